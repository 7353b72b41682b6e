// Throughput of the active-content scans through the file-access plug-in
// (reads included): the PDF and GIF-archive lexers and, as the reader's
// ceiling, scan_file with a handler that consumes everything; the
// data-type check's classifications per second over the corpus; then the
// text scan over an HTML/SVG/XML corpus beside peer tokenizers on the same
// files.
//
//   ac_scan_bench [--dir DIR] [--repeat N] [--synthetic-mib N]
//                 [--html-dir DIR] [--html-mib N] [--peers DIR] [--threads N]
//
// Every regular file of DIR is scanned N times per mode; a seeded synthetic
// PDF-like file of the given size is scanned once per mode as well. The HTML
// corpus (extracted documents and N MiB of generated pages) is written into
// --html-dir once; --html-mib 0 skips the text mode. Peers: parse5 from
// --peers (installed by tools/bench/peers/install.sh) and Debian's html5lib.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "ac_html_corpus.h"
#include "check_dtype.h"
#include "orvd_log.h"
#include "sapscan.h"
#include "scan_ctx.h"
#include "test_ioplugin.h"

extern char **environ;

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

size_t size_of(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

// Seconds to text-scan every file once on `threads` threads. A thread takes
// the next file when it is done with its last, as a pool's threads take work:
// files dealt out in turn left the thread with the largest share (5 to 7 %
// more bytes than the average over the generated pages) setting the time.
double text_scan_seconds(const std::vector<std::string> &files, int threads, size_t *detections) {
  std::atomic<size_t> found{0}, next{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      for (size_t i = next++; i < files.size(); i = next++) {
        EZIOPlugIn *plugin = test_ioplugin_open(files[i].c_str());
        if (!plugin) continue;
        found += sapscan_scan_text(plugin, files[i].c_str(), 0, 0) > 0;
        test_ioplugin_free(plugin);
      }
    });
  for (std::thread &w : workers) w.join();
  *detections = found;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs a peer (argv, no shell) and reads its "ENGINE CORPUS BYTES SECONDS" lines.
std::map<std::string, double> run_peer(std::vector<std::string> args) {
  std::map<std::string, double> mbps;
  int out[2];
  if (pipe(out) != 0) return mbps;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char chunk[4096];
  for (ssize_t n; rc == 0 && (n = read(out[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  if (rc == 0) waitpid(pid, &status, 0);
  if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  char engine[64], corpus[64];
  double bytes = 0, seconds = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (sscanf(line.c_str(), "%63s %63s %lf %lf", engine, corpus, &bytes, &seconds) == 4 && seconds > 0)
      mbps[corpus] = bytes / 1e6 / seconds;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return mbps;
}

void text_mode(const std::string &html_dir, double html_mib, const std::string &peers_dir, int threads) {
  if (!ac_html_corpus_build(html_dir, AC_BENCH_CORPORA_DIR, static_cast<size_t>(html_mib * 1024 * 1024))) {
    printf("mode=text: cannot write the corpus into %s\n", html_dir.c_str());
    return;
  }
  const char *sets[] = {"documents", "generated"};
  std::vector<std::string> args_parse5 = {"node", peers_dir + "/parse5_tokenize.mjs"};
  std::vector<std::string> args_html5lib = {"/usr/bin/python3", PEER_SCRIPT_DIR "/html5lib_tokenize.py"};
  for (const char *set : sets) {
    for (auto *args : {&args_parse5, &args_html5lib}) {
      args->push_back(set);
      args->push_back(html_dir + "/" + set);
    }
  }
  const std::map<std::string, double> parse5 =
      access((peers_dir + "/node_modules/parse5").c_str(), R_OK) == 0 ? run_peer(args_parse5)
                                                                      : std::map<std::string, double>{};
  const std::map<std::string, double> html5lib = run_peer(args_html5lib);
  for (const char *set : sets) {
    const std::vector<std::string> files = files_in(html_dir + "/" + set);
    size_t bytes = 0, detections = 0, parallel_detections = 0;
    for (const std::string &f : files) bytes += size_of(f);
    text_scan_seconds(files, 1, &detections);  // warms the page cache
    const double one = text_scan_seconds(files, 1, &detections);
    const double many = text_scan_seconds(files, threads, &parallel_detections);
    const double scanner = one > 0 ? bytes / 1e6 / one : 0;
    double faster = 0;
    for (const auto *peer : {&parse5, &html5lib}) {
      const auto it = peer->find(set);
      if (it != peer->end() && it->second > faster) faster = it->second;
    }
    printf("mode=text      input=%-9s files=%zu bytes=%zu detections=%zu engine=scanner  %.1f MB/s", set, files.size(),
           bytes, detections, scanner);
    if (faster > 0) printf(" (%.2fx the faster peer)", scanner / faster);
    printf("\n");
    for (const auto &peer : {std::make_pair("parse5", &parse5), std::make_pair("html5lib", &html5lib)}) {
      const auto it = peer.second->find(set);
      if (it == peer.second->end())
        printf("mode=text      input=%-9s engine=%-8s missing\n", set, peer.first);
      else
        printf("mode=text      input=%-9s engine=%-8s %.1f MB/s\n", set, peer.first, it->second);
    }
    printf("mode=text      input=%-9s engine=scanner  threads=%d aggregate %.1f MB/s (detections=%zu)\n", set,
           threads, many > 0 ? bytes / 1e6 / many : 0, parallel_detections);
  }
}

}  // namespace

int main(int argc, char **argv) {
  std::string dir = AC_BENCH_DEFAULT_DIR;
  int repeat = 200;
  double synthetic_mib = 32, html_mib = 32;
  std::string html_dir = AC_BENCH_HTML_DIR, peers_dir = AC_BENCH_PEERS_DIR;
  int threads = 16;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--dir")) dir = argv[i + 1];
    else if (!strcmp(argv[i], "--html-dir")) html_dir = argv[i + 1];
    else if (!strcmp(argv[i], "--html-mib")) html_mib = atof(argv[i + 1]);
    else if (!strcmp(argv[i], "--peers")) peers_dir = argv[i + 1];
    else if (!strcmp(argv[i], "--threads")) threads = atoi(argv[i + 1]) > 0 ? atoi(argv[i + 1]) : 1;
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
  if (html_mib > 0) text_mode(html_dir, html_mib, peers_dir, threads);
  sapscan_scan_fini();
  return 0;
}
