// One policy compiled in this process along the path of `kxc -r`: the text
// comes from a memory stream, the file goes into memory, and the run's end on
// a fatal error comes back here through the exit hook instead of ending
// the process. Shared by the fuzz targets and the tests of repeated compiles.
#ifndef KXC_MEMORY_COMPILE_H
#define KXC_MEMORY_COMPILE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// Options of one compile.
enum {
  KXC_MEMORY_GUEST = 1,  // guest mode, set directly: no lock file is taken
  KXC_MEMORY_STATS = 2,  // statistics into memory
};

struct kxc_memory_result {
  bool ended = false;           // the compiler ended the run (exit hook)
  int exit_status = 0;          // its status when it did
  bool reached_writer = false;  // parsing completed and the writer ran
  int write_rc = 0;             // the writer's result
  std::vector<uint8_t> image;   // the written file
  std::string stats;            // the statistics lines
};

// kxc_reset() runs before and after the compile, so nothing of it stays.
kxc_memory_result kxc_compile_in_memory(const void *text, size_t size, unsigned options);

// An 8-aligned writable copy of bytes [0, size) for the readers.
struct kxc_aligned_image {
  std::vector<uint64_t> words;
  size_t size = 0;
  kxc_aligned_image(const uint8_t *bytes, size_t n);
  uint8_t *data() { return reinterpret_cast<uint8_t *>(words.data()); }
};

#endif
