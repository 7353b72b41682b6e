// Fuzz target of the active-content scanner: byte 0 picks the scan, byte 1
// the read unit (low nibble) and the limit (high nibble); the rest is the
// file, served by the test plug-in from a memory file.
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

#include "orvd_log.h"
#include "sapscan.h"
#include "scan_ctx.h"
#include "test_ioplugin.h"

namespace {

// Longer inputs are cut: every scan is linear, so this bounds its time.
constexpr size_t kMaxFile = 64 * 1024;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  orvd_log_mask = 0;  // the trace lines cost nothing when off
  sapscan_scan_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const int mode = data[0] % 4;
  const int unit = data[1] & 0x0F;
  const uint64_t limit = static_cast<uint64_t>(data[1] >> 4) * 700;
  size_t file_size = size - 2;
  if (file_size > kMaxFile) file_size = kMaxFile;
  const int fd = memfd_create("active_content_fuzz", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (file_size && write(fd, data + 2, file_size) != static_cast<ssize_t>(file_size)) {
    close(fd);
    return 0;
  }
  EZIOPlugIn *plugin = test_ioplugin_from_fd("/fuzz/input", fd);
  if (!plugin) return 0;
  sctrl_debug_read_unit = unit ? unit : 0x7FFFFFFF;
  int sniffed = 0;
  switch (mode) {
    case 0: {
      const int encoding = sapscan_get_encoding(plugin, &sniffed);
      sapscan_scan_pdf(plugin, "/fuzz/input", limit, encoding);
      if (sniffed != encoding) sapscan_scan_pdf(plugin, "/fuzz/input", limit, sniffed);
      break;
    }
    case 1: sapscan_scan_pdf(plugin, "/fuzz/input", limit, data[1] % 3); break;
    case 2: sapscan_scan_gifar(plugin, "/fuzz/input", limit, data[1] % 3); break;
    default: sapscan_scan_gifar_jar(plugin, "/fuzz/input", data[1] % 3); break;
  }
  test_ioplugin_free(plugin);
  return 0;
}
