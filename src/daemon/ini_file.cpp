// The ini file: its "main" line holds kx_am's settings; every other line is
// a module argument line, read later by the feature manager.
#include <stdio.h>
#include <string.h>

#include <glib.h>

#include "daemon_options.h"
#include "orvd_file.h"

namespace {

const size_t kLineBuffer = 1024;
const char kMainKey[] = "main";

}  // namespace

void read_ini_file(const char *path) {
  size_t length = 0;
  int cut = 0;
  g_autofree char *text = orvd_read_bounded_file(path, ORVD_INI_FILE_LIMIT, &length, &cut);
  if (text != nullptr && length == 0) return;  // an empty file sets nothing
  FILE *fp = text != nullptr ? fmemopen(text, length, "r") : nullptr;
  if (fp == nullptr) {
    fprintf(stderr, "fopen(%s) failed\n", path != nullptr ? path : "(null)");
    return;
  }
  if (cut)
    fprintf(stderr, "ini file %s is larger than %d bytes: only the first %d are read\n", path,
            ORVD_INI_FILE_LIMIT, ORVD_INI_FILE_LIMIT);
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
