// Fuzz target of the active-content scanner: byte 0 picks the scan (pdf
// with the sniffed encoding, pdf, gifar, gifar in an archive, text, bin),
// byte 1 the read unit (low nibble) and the limit (high nibble); the rest is the
// file, served by the test plug-in from a memory file. A byte 0 of 0xD7
// picks the data-type check instead: byte 1 the engine's pair, byte 2 the
// extension, byte 3 the read unit.
// A byte 0 of 0xB5 runs scan control's content check over the bridge: bytes 1
// to 4 the engine's pair (two little-endian 16-bit values, forced for the
// file), byte 5 the result's flags (bits 7 and 2 count), byte 6 the
// extension, byte 7 the read unit; the file follows.
// The text and bin scans also read the whole file at the read units 1, 7,
// 4032 and the default: the answer must be the same at each, or the target
// stops with the results it got. The answer is what scan control makes of a
// result: nothing, the external style sheet (id 11) or active content. Which
// id a file with several findings reports first may follow the reads.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "check_dtype.h"
#include "keld.h"
#include "keld_test.h"
#include "orvd_scan_records.h"
#include "orvd_log.h"
#include "sapscan.h"
#include "scan_ctx.h"
#include "sctrl_ac_bridge.h"
#include "test_ioplugin.h"

namespace {

// Longer inputs are cut: every scan is linear, so this bounds its time.
constexpr size_t kMaxFile = 64 * 1024;
constexpr uint8_t kDtypeMode = 0xD7;
constexpr uint8_t kBridgeMode = 0xB5;
constexpr size_t kBridgeHeader = 8;

EZHANDLE engine = 0;

// The test plug-in over a memory file with the bytes; NULL on failure.
EZIOPlugIn *memory_plugin(const uint8_t *bytes, size_t size) {
  if (size > kMaxFile) size = kMaxFile;
  const int fd = memfd_create("active_content_fuzz", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  if (size && write(fd, bytes, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return nullptr;
  }
  return test_ioplugin_from_fd("/fuzz/input", fd);
}

// Every pair and extension the step list tells apart, and some it does not.
void fuzz_dtype(const uint8_t *data, size_t size) {
  static const int kPairs[][2] = {{-2, 0}, {-1, 0}, {-1, 16}, {-1, 11}, {5, -1}, {18, -1},
                                  {28, -1}, {28, 1}, {117, 0}, {4003, 0}, {7, 2}};
  static const char *const kExtensions[] = {nullptr, "", "js", "ES", "csv", "com", "xap", "txt",
                                            "alf", "otf", "sap", "SAPC", "html"};
  if (size < 4) return;
  const auto &pair = kPairs[data[1] % (sizeof kPairs / sizeof kPairs[0])];
  const char *ext = kExtensions[data[2] % (sizeof kExtensions / sizeof kExtensions[0])];
  EZIOPlugIn *plugin = memory_plugin(data + 4, size - 4);
  if (!plugin) return;
  sctrl_debug_read_unit = (data[3] & 0x0F) ? (data[3] & 0x0F) : 0x7FFFFFFF;
  int type = pair[0], subtype = pair[1];
  sapscan_check_dtype(plugin, ext, &type, &subtype);
  test_ioplugin_free(plugin);
}

// Whatever the pair, the flags and the bytes, one content check adds at most
// one detection, and a detection always comes with code 12.
void fuzz_bridge(const uint8_t *data, size_t size) {
  static const char *const kExtensions[] = {nullptr, "", "js", "csv", "com", "txt", "pdf", "html"};
  if (size < kBridgeHeader) return;
  const auto type = static_cast<int16_t>(data[1] | data[2] << 8);
  const auto subtype = static_cast<int16_t>(data[3] | data[4] << 8);
  const uint32_t flags = data[5] & (SCTRL_FLAG_RECLASSIFY | SCTRL_FLAG_ACTIVE_CONTENT);
  const char *ext = kExtensions[data[6] % (sizeof kExtensions / sizeof kExtensions[0])];
  sctrl_debug_read_unit = (data[7] & 0x0F) ? (data[7] & 0x0F) : 0x7FFFFFFF;
  EZIOPlugIn *plugin = memory_plugin(data + kBridgeHeader, size - kBridgeHeader);
  if (!plugin) return;
  orvd_scan_result *result = orvd_event_new_scan_result();
  if (!result) {
    test_ioplugin_free(plugin);
    return;
  }
  result->path = strdup("/fuzz/input");
  result->extension = ext ? strdup(ext) : nullptr;
  result->flags = flags;
  keld_test_force_data_type("", type, subtype);
  am_engine_check_mime_type(engine, plugin, result);
  if (result->result_code == 0 && (flags & SCTRL_FLAG_ACTIVE_CONTENT)) am_engine_scan_active_content(plugin, result);
  if (result->nr_virus_info > 1 || (result->nr_virus_info == 1) != (result->result_code == 12)) {
    fprintf(stderr, "bridge: pair (%d,%d) flags 0x%x gave %d detections, code %d\n", type, subtype, flags,
            result->nr_virus_info, result->result_code);
    abort();
  }
  orvd_event_free_scan_result(result);
  test_ioplugin_free(plugin);
}

using Scan = int (*)(EZIOPlugIn *, const char *, uint64_t, int);

int answer(int result) { return result <= 0 ? 0 : result == 11 ? 11 : 1; }

// The whole file at every read unit of the rule; aborts when they disagree.
void same_at_every_unit(EZIOPlugIn *plugin, Scan scan, const char *name, int encoding) {
  static const int kUnits[] = {1, 7, 4032, 0x7FFFFFFF};
  int answers[4];
  for (size_t i = 0; i < 4; ++i) {
    sctrl_debug_read_unit = kUnits[i];
    answers[i] = scan(plugin, "/fuzz/input", 0, encoding);
  }
  for (size_t i = 1; i < 4; ++i) {
    if (answer(answers[i]) == answer(answers[0])) continue;
    fprintf(stderr, "%s scan in encoding %d: read unit 1 gives %d, 7 gives %d, 4032 gives %d, the default %d\n",
            name, encoding, answers[0], answers[1], answers[2], answers[3]);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  orvd_log_mask = 0;  // the trace lines cost nothing when off
  am_engine_sap_init();
  if (EZInit(0, "ORV", 0, &engine) != 0) engine = 0;  // then every data-type query fails
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  if (data[0] == kDtypeMode) {
    fuzz_dtype(data, size);
    return 0;
  }
  if (data[0] == kBridgeMode) {
    fuzz_bridge(data, size);
    return 0;
  }
  const int mode = data[0] % 6;
  const int unit = data[1] & 0x0F;
  const uint64_t limit = static_cast<uint64_t>(data[1] >> 4) * 700;
  EZIOPlugIn *plugin = memory_plugin(data + 2, size - 2);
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
    case 3: sapscan_scan_gifar_jar(plugin, "/fuzz/input", data[1] % 3); break;
    case 4: {
      const int encoding = sapscan_get_encoding(plugin, &sniffed);
      sapscan_scan_text(plugin, "/fuzz/input", limit, encoding);
      if (sniffed != encoding) sapscan_scan_text(plugin, "/fuzz/input", limit, sniffed);
      same_at_every_unit(plugin, sapscan_scan_text, "text", encoding);
      if (sniffed != encoding) same_at_every_unit(plugin, sapscan_scan_text, "text", sniffed);
      break;
    }
    default:
      sapscan_scan_bin(plugin, "/fuzz/input", limit, data[1] % 3);
      same_at_every_unit(plugin, sapscan_scan_bin, "bin", data[1] % 3);
      break;
  }
  test_ioplugin_free(plugin);
  return 0;
}
