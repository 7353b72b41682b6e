// Records the text scan's outcome for every file it is given, so that a
// change meant only to make the scan faster can be checked against the
// outcome of the code before it: one line per file and read unit with the
// result, the number of log lines and a hash of their texts.
//
//   ac_text_results [--shard I/N] [--log] PATH...
//
// --log also writes every log line to stderr, to see where two runs part.
// A PATH that is a directory contributes its regular files (recursively).
// Read units: 1 (files under 20 KB only), 7, 4032 and the default.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "orvd_log.h"
#include "sapscan.h"
#include "scan_ctx.h"
#include "test_ioplugin.h"

namespace {

struct LogDigest {
  uint64_t hash = 1469598103934665603ull;
  size_t lines = 0;
};

bool echo_log = false;

void digest_line(const gchar *, GLogLevelFlags level, const gchar *message, gpointer self) {
  auto *d = static_cast<LogDigest *>(self);
  ++d->lines;
  if (echo_log) fprintf(stderr, "%s\n", message ? message : "");
  // The source line a message names moves with every edit: it is left out.
  const char *text = message ? message : "";
  const char *source = strstr(text, ".cpp:");
  const char *line_end = source ? source + 5 + strspn(source + 5, "0123456789") : nullptr;
  for (const char *p = text; *p; ++p) {
    if (source && p == source + 5) {
      p = line_end;
      if (!*p) break;
    }
    d->hash = (d->hash ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
  }
  d->hash = (d->hash ^ static_cast<unsigned>(level)) * 1099511628211ull;
}

void collect(const std::string &path, std::vector<std::string> *files) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return;
  if (S_ISREG(st.st_mode)) {
    files->push_back(path);
    return;
  }
  if (!S_ISDIR(st.st_mode)) return;
  if (DIR *d = opendir(path.c_str())) {
    while (const dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) collect(path + "/" + e->d_name, files);
    closedir(d);
  }
}

}  // namespace

int main(int argc, char **argv) {
  unsigned shard = 0, shards = 1;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--shard") && i + 1 < argc) {
      if (sscanf(argv[++i], "%u/%u", &shard, &shards) != 2 || shards == 0 || shard >= shards) return 2;
      continue;
    }
    if (!strcmp(argv[i], "--log")) {
      echo_log = true;
      continue;
    }
    collect(argv[i], &files);
  }
  std::sort(files.begin(), files.end());
  LogDigest digest;
  g_log_set_default_handler(digest_line, &digest);
  orvd_log_mask = 0xff;
  sapscan_scan_init();
  const int units[] = {1, 7, 4032, 0x7FFFFFFF};
  for (size_t i = shard; i < files.size(); i += shards) {
    struct stat st;
    if (stat(files[i].c_str(), &st) != 0) continue;
    for (const int unit : units) {
      if (unit == 1 && st.st_size >= 20 * 1024) continue;
      EZIOPlugIn *plugin = test_ioplugin_open(files[i].c_str());
      if (!plugin) continue;
      sctrl_debug_read_unit = unit;
      digest = LogDigest();
      const int result = sapscan_scan_text(plugin, files[i].c_str(), 0, 0);
      test_ioplugin_free(plugin);
      printf("%s unit=%d result=%d log=%zu/%016llx\n", files[i].c_str(), unit, result, digest.lines,
             static_cast<unsigned long long>(digest.hash));
    }
  }
  sapscan_scan_fini();
  return 0;
}
