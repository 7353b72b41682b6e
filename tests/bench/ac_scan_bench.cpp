// Throughput of the active-content scans through the file-access plug-in
// (reads included): the PDF and GIF-archive lexers and, as the reader's
// ceiling, scan_file with a handler that consumes everything; and the
// data-type check's classifications per second over the corpus.
//
//   ac_scan_bench [--dir DIR] [--repeat N] [--synthetic-mib N]
//
// Every regular file of DIR is scanned N times per mode; a seeded synthetic
// PDF-like file of the given size is scanned once per mode as well.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "check_dtype.h"
#include "orvd_log.h"
#include "sapscan.h"
#include "scan_ctx.h"
#include "test_ioplugin.h"

namespace {

int consume_all(scan_ctx *, const unsigned char *, const unsigned char *pos, size_t len, const unsigned char **next,
                int) {
  *next = pos + len;
  return 0;
}

int scan_consume_all(EZIOPlugIn *plugin, const char *path, uint64_t limit, int encoding) {
  return scan_file(plugin, path, limit, encoding, consume_all);
}

struct Mode {
  const char *name;
  int (*scan)(EZIOPlugIn *, const char *, uint64_t, int);
};

std::vector<std::string> files_in(const std::string &dir) {
  std::vector<std::string> files;
  if (DIR *d = opendir(dir.c_str())) {
    while (const dirent *e = readdir(d)) {
      const std::string path = dir + "/" + e->d_name;
      struct stat st;
      if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(path);
    }
    closedir(d);
  }
  return files;
}

std::string synthetic_pdf(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  static const char *pieces[] = {"1 0 obj << /Type /Page /Parent 2 0 R >> endobj\n", "/Font << /F1 5 0 R >>\n",
                                 "stream\nBT /F1 12 Tf 72 712 Td (Hello world) Tj ET\nendstream\n",
                                 "<< /JSX (x) /Names [ (a) 1 0 R ] >>\n", "/Length 44 /Filter /FlateDecode\n"};
  std::string text = "%PDF-1.7\n";
  while (text.size() < size) {
    if (rng() % 4 == 0) {
      std::string binary(64 + rng() % 512, '\0');
      for (char &c : binary) c = static_cast<char>(rng() % 0x2F + 0x30);  // no "/" in the noise
      text += binary + "\n";
    } else {
      text += pieces[rng() % 5];
    }
  }
  text.resize(size);
  return text;
}

}  // namespace

int main(int argc, char **argv) {
  std::string dir = AC_BENCH_DEFAULT_DIR;
  int repeat = 200;
  double synthetic_mib = 32;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--dir")) dir = argv[i + 1];
    else if (!strcmp(argv[i], "--repeat")) repeat = atoi(argv[i + 1]);
    else if (!strcmp(argv[i], "--synthetic-mib")) synthetic_mib = atof(argv[i + 1]);
  }
  orvd_log_mask = 0;
  sapscan_scan_init();
  char synthetic_path[] = "/tmp/ac_scan_bench_XXXXXX";
  const int fd = mkstemp(synthetic_path);
  if (fd < 0) return 1;
  const std::string synthetic = synthetic_pdf(static_cast<size_t>(synthetic_mib * 1024 * 1024), 1219);
  if (write(fd, synthetic.data(), synthetic.size()) != static_cast<ssize_t>(synthetic.size())) return 1;
  close(fd);

  const Mode modes[] = {{"pdf", sapscan_scan_pdf}, {"gifar", sapscan_scan_gifar}, {"scan_file", scan_consume_all}};
  const std::vector<std::string> corpus = files_in(dir);
  printf("ac_scan_bench: corpus %s (%zu files, %d rounds), synthetic %zu bytes\n", dir.c_str(), corpus.size(), repeat,
         synthetic.size());
  for (const Mode &mode : modes) {
    for (int set = 0; set < 2; ++set) {
      const std::vector<std::string> files = set == 0 ? corpus : std::vector<std::string>{synthetic_path};
      const int rounds = set == 0 ? repeat : 1;
      if (files.empty()) continue;
      size_t bytes = 0, detections = 0;
      const auto start = std::chrono::steady_clock::now();
      for (int r = 0; r < rounds; ++r)
        for (const std::string &path : files) {
          EZIOPlugIn *plugin = test_ioplugin_open(path.c_str());
          if (!plugin) continue;
          int32_t size = 0;
          plugin->cf_GetSize(plugin->user_data, &size);
          bytes += static_cast<size_t>(size);
          detections += mode.scan(plugin, path.c_str(), 0, 0) > 0;
          test_ioplugin_free(plugin);
        }
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      printf("mode=%-9s input=%-9s bytes=%zu detections=%zu %.1f MB/s\n", mode.name, set == 0 ? "corpus" : "synthetic",
             bytes, detections, seconds > 0 ? bytes / 1e6 / seconds : 0.0);
    }
  }
  // The engine's plain-text pair, as for the files the check refines most.
  size_t classified = 0, changed = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < repeat; ++r)
    for (const std::string &path : corpus) {
      EZIOPlugIn *plugin = test_ioplugin_open(path.c_str());
      if (!plugin) continue;
      int type = 18, subtype = -1;
      sapscan_check_dtype(plugin, nullptr, &type, &subtype);
      ++classified;
      changed += type != 18 || subtype != -1;
      test_ioplugin_free(plugin);
    }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (classified)
    printf("mode=dtype     input=corpus    classifications=%zu changed=%zu %.0f per second\n", classified, changed,
           seconds > 0 ? classified / seconds : 0.0);
  unlink(synthetic_path);
  sapscan_scan_fini();
  return 0;
}
