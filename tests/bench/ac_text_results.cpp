// Records the text scan's outcome for every file it is given, so that a
// change meant only to make the scan faster can be checked against the
// outcome of the code before it: one line per file and read unit with the
// result, the number of log lines and a hash of their texts (`log=`), and
// the same over the lines that are not a fork's own trace (`kept=`).
//
//   ac_text_results [--shard I/N] [--log] PATH...
//
// A fork's own trace lines are the notices that tell of a fork itself, which
// a reading that decides a construct without a fork, or feeds a fork in other
// pieces, logs otherwise: its start in the parent ("[p:q]:Forked <kind> -
// ctx(k,d) @a/b"), its end in the parent ("[p:q]:Destroy ctx(k,d) = r @a/b")
// and the spans of its lexer loop ("[k:d]:active_content_text_buf(o,n)
// doing: ..." and "... done: ...", k a fork kind, 1 to 10). Every other line,
// a fork's keyword lookups and refusals included, is kept.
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

struct LineDigest {
  uint64_t hash = 1469598103934665603ull;
  size_t lines = 0;
};

struct LogDigest {
  LineDigest all, kept;
};

bool echo_log = false;

// A fork's own trace line: a notice ("[kx_am/5] | " before the text) of the
// kinds named at the top.
bool fork_trace_line(const char *message) {
  static const char notice[] = "[kx_am/5] | ";
  if (strncmp(message, notice, sizeof notice - 1) != 0) return false;
  const char *text = message + sizeof notice - 1;
  unsigned kind = 0, depth = 0;
  int used = 0;
  if (sscanf(text, "[%u:%u]:%n", &kind, &depth, &used) != 2 || used == 0) return false;
  const char *rest = text + used;
  const char *bar = strstr(rest, " | ");
  const size_t size = bar ? static_cast<size_t>(bar - rest) : strlen(rest);
  const std::string line(rest, size);
  if (line.compare(0, 12, "Destroy ctx(") == 0) return true;
  if (line.compare(0, 7, "Forked ") == 0) return line.find(" - ctx(") != std::string::npos;
  return kind >= 1 && kind <= 10 && line.compare(0, 24, "active_content_text_buf(") == 0 &&
         (line.find(") doing: ") != std::string::npos || line.find(") done: ") != std::string::npos);
}

void add_line(LineDigest *d, GLogLevelFlags level, const char *text) {
  ++d->lines;
  // The source line a message names moves with every edit: it is left out.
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

void digest_line(const gchar *, GLogLevelFlags level, const gchar *message, gpointer self) {
  auto *d = static_cast<LogDigest *>(self);
  const char *text = message ? message : "";
  if (echo_log) fprintf(stderr, "%s\n", text);
  add_line(&d->all, level, text);
  if (!fork_trace_line(text)) add_line(&d->kept, level, text);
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
      printf("%s unit=%d result=%d log=%zu/%016llx kept=%zu/%016llx\n", files[i].c_str(), unit, result,
             digest.all.lines, static_cast<unsigned long long>(digest.all.hash), digest.kept.lines,
             static_cast<unsigned long long>(digest.kept.hash));
    }
  }
  sapscan_scan_fini();
  return 0;
}
