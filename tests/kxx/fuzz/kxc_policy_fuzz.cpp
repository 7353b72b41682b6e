// Fuzz target of the policy compiler: byte 0 holds the options (bit 0 guest
// mode, bit 1 statistics into memory), the rest is the policy text, compiled
// in process along the path of `kxc -r`. A compile that reaches the writer
// must give a file both readers accept; a compile that ends must end with
// status 1. Anything else aborts.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "cfg_read.h"
#include "kxc_memory_compile.h"
#include "kxx_format.h"

namespace {

[[noreturn]] void fail(const char *what, int rc) {
  fprintf(stderr, "kxc_policy: %s (%d)\n", what, rc);
  abort();
}

void check_file(const std::vector<uint8_t> &bytes) {
  kxc_aligned_image full(bytes.data(), bytes.size());
  int rc = kxx_read_filters(full.size, full.data());
  if (rc != 0) fail("the full reader refuses the written file", rc);
  const int32_t mini_size = reinterpret_cast<const kxx_config *>(full.data())->mini_size;
  if (mini_size <= 0 || size_t(mini_size) > bytes.size()) fail("mini size outside the file", mini_size);
  kxc_aligned_image mini(bytes.data(), size_t(mini_size));
  rc = kxx_read_filters_mini(mini.size, mini.data());
  if (rc != 0) fail("the mini reader refuses the leading part", rc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  kxc_memory_result run = kxc_compile_in_memory(data + 1, size - 1, data[0] & 3u);
  if (run.ended) {
    if (run.exit_status != 1) fail("the compile ended with an unexpected status", run.exit_status);
    return 0;
  }
  if (run.write_rc != 0) fail("the writer failed", run.write_rc);
  check_file(run.image);
  return 0;
}
