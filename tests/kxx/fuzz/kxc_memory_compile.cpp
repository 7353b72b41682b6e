#include "kxc_memory_compile.h"

#include <sys/types.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cfg_parse.h"
#include "cfg_write.h"
#include "kxc.h"
#include "kxc_globals.h"
#include "kxc_switches.h"

namespace {

// The run's end, carried back to the caller. An exception rather than a
// jump: the handlers the end leaves hold C++ objects whose destructors must run.
struct run_ended {
  int status;
};

void return_to_caller(int status) { throw run_ended{status}; }

// Returns 1 when the compiler ended the run, with its status in *status.
int parse_guarded(BIO *stream, kxx_config *config, int *status) {
  void (*const saved_hook)(int) = kxc_exit_hook;
  kxc_exit_hook = return_to_caller;
  int ended = 0;
  try {
    parsefilters("/nonexistent-kxc-input-dir", stream, config);
  } catch (const run_ended &end) {
    *status = end.status;
    ended = 1;
  }
  kxc_exit_hook = saved_hook;
  return ended;
}

// A seekable memory file: the writer goes back to its start to put the
// digest into the header, which an open_memstream stream would cut there.
struct memory_file {
  std::vector<uint8_t> bytes;
  size_t position = 0;

  static ssize_t write(void *cookie, const char *data, size_t n) {
    memory_file *m = static_cast<memory_file *>(cookie);
    if (m->bytes.size() < m->position + n) m->bytes.resize(m->position + n);
    memcpy(m->bytes.data() + m->position, data, n);
    m->position += n;
    return ssize_t(n);
  }
  static int seek(void *cookie, off64_t *offset, int whence) {
    memory_file *m = static_cast<memory_file *>(cookie);
    const off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? off64_t(m->position)
                                                                     : off64_t(m->bytes.size());
    if (base + *offset < 0) return -1;
    m->position = size_t(base + *offset);
    *offset = off64_t(m->position);
    return 0;
  }
  FILE *open() {
    cookie_io_functions_t functions = {nullptr, write, seek, nullptr};
    return fopencookie(this, "wb", functions);
  }
};

}  // namespace

kxc_aligned_image::kxc_aligned_image(const uint8_t *bytes, size_t n)
    : words(n / 8 + 1), size(n) {
  if (n) memcpy(words.data(), bytes, n);
}

kxc_memory_result kxc_compile_in_memory(const void *text, size_t size, unsigned options) {
  kxc_memory_result result;
  kxc_reset();
  kxc_use_bio = 0;
  kxc_is_guest = (options & KXC_MEMORY_GUEST) ? 1 : 0;
  char *stats_buffer = nullptr;
  size_t stats_length = 0;
  if (options & KXC_MEMORY_STATS) kxc_statsfp = open_memstream(&stats_buffer, &stats_length);

  // fmemopen refuses an empty buffer; a one-byte buffer read as empty stands in.
  static char empty[1];
  FILE *input = size ? fmemopen(const_cast<void *>(text), size, "rb") : fmemopen(empty, 1, "r");
  if (input && !size) fgetc(input);
  BIO *stream = input ? kxc_crypto_setup(input) : nullptr;
  if (!stream) {
    if (input) fclose(input);
    kxc_reset();
    free(stats_buffer);
    result.ended = true;
    result.exit_status = -1;
    return result;
  }
  kxx_config config;
  memset(&config, 0, sizeof config);
  result.ended = parse_guarded(stream, &config, &result.exit_status) != 0;
  kxc_crypto_cleanup(stream);
  fclose(input);
  if (!result.ended) {
    result.reached_writer = true;
    memory_file out;
    FILE *file = out.open();
    result.write_rc = file ? kxx_write_filters(&config, file) : -1;
    if (file && fclose(file) != 0) result.write_rc = -1;
    result.image = std::move(out.bytes);
  }
  kxx_free_compilation(&config);
  if (kxc_statsfp) fflush(kxc_statsfp);
  if (stats_buffer) result.stats.assign(stats_buffer, stats_length);
  kxc_reset();  // closes the statistics stream
  free(stats_buffer);
  return result;
}
