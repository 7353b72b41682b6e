// ioplugin_check DIR: one line per check ("ok NAME" or "FAIL NAME: why"),
// then "N passed, M failed"; exit 0 only when none failed. Each check works
// in a fresh directory made under DIR and removed afterwards.
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "ioplugin_cases.h"

namespace {

int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
  return remove(path);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  int passed = 0;
  int failed = 0;
  for (const IopluginCase &check : IopluginCases()) {
    std::string pattern = std::string(argv[1]) + "/ioplugin_check_XXXXXX";
    std::string why;
    if (mkdtemp(&pattern[0]) == nullptr) {
      why = "cannot make a directory in " + std::string(argv[1]);
    } else {
      why = check.run(pattern);
      nftw(pattern.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }
    if (why.empty()) {
      printf("ok %s\n", check.name);
      ++passed;
    } else {
      printf("FAIL %s: %s\n", check.name, why.c_str());
      ++failed;
    }
    fflush(stdout);
  }
  printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
