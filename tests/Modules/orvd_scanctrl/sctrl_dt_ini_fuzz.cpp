// Any bytes as the data-type override file: load, look up, dump, read the
// dump back (which must give the same rows), reset.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "dt_table.h"

namespace {

// Empty until work_dir() has made the directory, which is how later calls know to reuse it.
std::string g_dir;

void remove_work_dir() {
  // The files go first, since rmdir() removes only an empty directory.
  unlink((g_dir + "/dt.ini").c_str());
  unlink((g_dir + "/dt_qvdt.dbg").c_str());
  rmdir(g_dir.c_str());
}

/* A directory of this process's own, removed at exit. */
const std::string &work_dir() {
  if (g_dir.empty()) {
    // mkdtemp() writes the final name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/sctrl_dt_ini_XXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    g_dir = pattern;
    atexit(remove_work_dir);
  }
  return g_dir;
}

bool write_file(const std::string &path, const uint8_t *data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // A short write counts as failure. Empty input skips the write and leaves an empty file, which
  // is still a valid case.
  bool written = size == 0 || write(fd, data, size) == (ssize_t)size;
  close(fd);
  return written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string input = work_dir() + "/dt.ini";
  const std::string dump = work_dir() + "/dt_qvdt.dbg";
  if (!write_file(input, data, size)) return 0;
  InitDataTypeTable(input.c_str());
  for (int32_t i = 0; i < g_ulNumOfDtTable; i++) {
    const DataTypeTableEntry *row = FindDataTypeTableEntry(DataTypeTable[i].type, DataTypeTable[i].subtype);
    if (row->mime_type == nullptr || row->expected_exts == nullptr || row->claimed_exts == nullptr)
      __builtin_trap();
  }
  (void)FindDataTypeTableEntry(-1, 18);
  DumpDataTypeTable(dump.c_str());
  // Kept before the dump is loaded, because loading replaces the global table and its count.
  const int32_t rows = g_ulNumOfDtTable;
  InitDataTypeTable(dump.c_str());
  if (g_ulNumOfDtTable != rows) __builtin_trap();
  // The table outlives this call, so it is reset to keep one input from affecting the next.
  ResetDataTypeTable();
  return 0;
}
