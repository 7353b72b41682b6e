// The ini file: its "main" line holds kx_am's settings; every other line is
// a module argument line, read later by the feature manager.
#include <stdio.h>
#include <string.h>

#include "daemon_options.h"

namespace {

const size_t kLineBuffer = 1024;
const char kMainKey[] = "main";

}  // namespace

void read_ini_file(const char *path) {
  FILE *fp = path != nullptr ? fopen(path, "re") : nullptr;
  if (fp == nullptr) {
    fprintf(stderr, "fopen(%s) failed\n", path != nullptr ? path : "(null)");
    return;
  }
  // A line longer than the buffer comes in pieces, each taken as a line.
  char line[kLineBuffer];
  while (fgets(line, sizeof(line), fp) != nullptr) {
    char *equals = strchr(line, '=');
    if (equals == nullptr) continue;
    *equals = '\0';
    const char *value = equals + 1;
    if (*value == '\0') continue;
    if (strcmp(line, kMainKey) == 0) parse_option_string(value);
  }
  fclose(fp);
}
