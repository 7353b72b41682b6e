// Verdicts per second of the real-time road in one process: the dispatcher's
// injector, the dispatcher, real-time scan and scan control's double
// (verdict 1), after a global and an all-hours VM configuration. Injected
// accesses are built as a hook builds them (the file-event builder, the
// request from the descriptor's stat, a plug-in over a duplicated open
// descriptor): cache hits on a cached working set, and misses, every access
// with a new cache stamp, so each one is a synchronous scan reading the
// file through the plug-in. Then real opens by a forked child through the
// kernel hook on fanotify: an unmarked baseline, kernel cache hits, AMRT
// cache hits (kcache=0) and misses (each a freshly written file).
//
//   rt_verdict_bench [--quick] [--seconds S] [--workers N] [--peer-dir DIR]
//
// Each road runs in a child process of its own, as the rig's module manager
// is one per process. Nothing is asserted about speed. --peer-dir times the
// same opens by the same kind of child on DIR without the rig, where a peer
// allow/deny daemon watches (tools/bench/peers/fapolicyd_opens.sh), and
// prints our rates over its rates for the cache-hit and miss rows.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "amscan_ioplugin.h"
#include "bench_machine.h"
#include "fanotify_probe.h"
#include "orvd_dispatch.h"
#include "orvd_event.h"
#include "orvd_file_events.h"
#include "orvd_global_config.h"
#include "orvd_log.h"
#include "orvd_vm_config.h"
#include "rt_rig.h"

extern "C" int orvd_running_platform;

namespace {

using Clock = std::chrono::steady_clock;

const int kThreads[] = {1, 4, 16};
constexpr int kWorkingSet = 64;  // files per thread: 16 x 64 fit both caches
double g_seconds = 1.0;
int g_miss_files = 400;          // fresh files per thread for the real misses
int g_workers = 4;               // the kernel hook's workers

double seconds_since(Clock::time_point begin) {
  return std::chrono::duration<double>(Clock::now() - begin).count();
}

void write_file(const std::string &path) {
  static const std::string content(4096, 'a');
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (write(fd, content.data(), content.size()) != (ssize_t)content.size()) perror("write");
  close(fd);
}

std::string file_name(const std::string &dir, const std::string &prefix, int thread, int i) {
  return dir + "/" + prefix + std::to_string(thread) + "_" + std::to_string(i);
}

// ---- the opener: a child forked before the rig starts, so its opens are
// another process's; it takes one command per line on a pipe and answers
// "OPENS FAILURES SECONDS".
void opener_loop(int commands, int answers) {
  FILE *in = fdopen(commands, "r");
  char line[4096];
  while (fgets(line, sizeof line, in) != nullptr) {
    char mode[16], dir[2048], prefix[64];
    int threads = 0, count = 0;
    double seconds = 0;
    if (sscanf(line, "%15s %d %d %lf %2047s %63s", mode, &threads, &count, &seconds, dir, prefix) != 6) break;
    std::atomic<long> opens{0}, failures{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    bool once = strcmp(mode, "once") == 0;
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([&, t] {
        std::vector<std::string> files;
        for (int i = 0; i < count; ++i) files.push_back(file_name(dir, prefix, t, i));
        while (!go.load()) std::this_thread::yield();
        auto until = Clock::now() + std::chrono::duration<double>(seconds);
        long mine = 0, failed = 0;
        for (size_t i = 0;; ++i) {
          if (once ? i >= files.size() : (i % 64 == 0 && Clock::now() >= until)) break;
          int fd = open(files[i % files.size()].c_str(), O_RDONLY | O_CLOEXEC);
          if (fd < 0) ++failed;
          else close(fd);
          ++mine;
        }
        opens += mine;
        failures += failed;
      });
    auto begin = Clock::now();
    go = true;
    for (auto &worker : workers) worker.join();
    double spent = seconds_since(begin);
    char answer[128];
    int length = snprintf(answer, sizeof answer, "%ld %ld %.6f\n", opens.load(), failures.load(), spent);
    if (write(answers, answer, length) != length) break;
  }
  _exit(0);
}

struct Opener {
  pid_t pid = -1;
  int commands = -1, answers = -1;
  bool Start() {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return false;
    pid = fork();
    if (pid == 0) {
      close(to_child[1]);
      close(from_child[0]);
      opener_loop(to_child[0], from_child[1]);
    }
    close(to_child[0]);
    close(from_child[1]);
    commands = to_child[1];
    answers = from_child[0];
    return pid > 0;
  }
  // Opens per second; a negative value when some open failed.
  double Run(const char *mode, int threads, int count, double seconds, const std::string &dir,
             const std::string &prefix) {
    char line[4096];
    int length = snprintf(line, sizeof line, "%s %d %d %f %s %s\n", mode, threads, count, seconds, dir.c_str(),
                          prefix.c_str());
    if (write(commands, line, length) != length) return 0;
    char answer[128] = {0};
    ssize_t got = read(answers, answer, sizeof answer - 1);
    if (got <= 0) return 0;
    long opens = 0, failures = 0;
    double spent = 1;
    sscanf(answer, "%ld %ld %lf", &opens, &failures, &spent);
    if (failures != 0) return -1;
    return spent > 0 ? opens / spent : 0;
  }
  void Stop() {
    if (commands >= 0) close(commands);
    if (pid > 0) waitpid(pid, nullptr, 0);
    if (answers >= 0) close(answers);
  }
};

void configure() {
  orvd_global_config *global = orvd_event_new_global_config(0);
  global->enabled_features |= ORVD_FEATURE_AM;
  global->cpu_usage_level = 1;
  RigSendToDispatcher(ORVD_EVENT_DISPATCHER_GLOBAL_CONFIG, global, sizeof *global,
                     reinterpret_cast<orvd_free_fn>(orvd_event_free_global_config));
  orvd_vm_config *vm = orvd_event_new_vm_config("bench", 1);
  vm->am_config[0] = orvd_event_new_am_config();
  for (int8_t &slot : vm->assignment.realtime_scan_index) slot = 0;
  RigSendToDispatcher(ORVD_EVENT_DISPATCHER_VM_CONFIG, vm, sizeof *vm,
                     reinterpret_cast<orvd_free_fn>(orvd_event_free_vm_config));
}

// One injected access as a hook builds it; the action word (-1 refused).
int inject_access(RtRig &rig, const std::string &path, int fd, int64_t stamp) {
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  EZIOPlugIn *plugin = copy >= 0 ? CreateAmscanIOPlugin(path.c_str(), nullptr, 0, 0, copy, nullptr) : nullptr;
  orvd_file_access access = orvd_file_access_of(path.c_str());
  access.fd = fd;
  access.pid = 1;
  access.vm_id = "bench";
  orvd_file_common_t *payload = orvd_file_event_build(&access, plugin);
  if (payload == nullptr) return -1;
  if (stamp != 0) payload->scan_request->mtime = stamp;
  int action = rig.inject(0x11908C, payload, sizeof *payload, reinterpret_cast<orvd_free_fn>(ORVDFileCommonFree),
                          nullptr);
  if (action < 0) ORVDFileCommonFree(payload);
  return action;
}

// Verdicts per second with `threads` injecting threads; misses give each
// access a stamp never used before.
double injected(RtRig &rig, const std::string &dir, int threads, bool misses) {
  std::vector<std::vector<std::pair<std::string, int>>> files(threads);
  for (int t = 0; t < threads; ++t)
    for (int i = 0; i < kWorkingSet; ++i) {
      std::string path = file_name(dir, "inj", t, i);
      files[t].push_back({path, open(path.c_str(), O_RDONLY | O_CLOEXEC)});
    }
  // The working set enters the cache first.
  for (auto &set : files)
    for (auto &file : set) inject_access(rig, file.first, file.second, 0);
  static std::atomic<int64_t> next_stamp{1000000};
  std::atomic<long> verdicts{0}, wrong{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      auto until = Clock::now() + std::chrono::duration<double>(g_seconds);
      long mine = 0, bad = 0;
      for (size_t i = 0;; ++i) {
        if (i % 16 == 0 && Clock::now() >= until) break;
        auto &file = files[t][i % files[t].size()];
        if (inject_access(rig, file.first, file.second, misses ? next_stamp.fetch_add(1) : 0) != 1) ++bad;
        ++mine;
      }
      verdicts += mine;
      wrong += bad;
    });
  auto begin = Clock::now();
  go = true;
  for (auto &worker : workers) worker.join();
  double spent = seconds_since(begin);
  for (auto &set : files)
    for (auto &file : set) close(file.second);
  if (wrong.load() != 0) fprintf(stderr, "rt_verdict_bench: %ld verdicts other than 1\n", wrong.load());
  return verdicts / spent;
}

// The rows of a road, for the parent's ratios: "name|r1|r2|r3" lines.
FILE *g_rates = nullptr;

void print_row(const std::string &name, const std::vector<double> &rates) {
  if (g_rates != nullptr) {
    fprintf(g_rates, "%s", name.c_str());
    for (double rate : rates) fprintf(g_rates, "|%f", rate);
    fprintf(g_rates, "\n");
    fflush(g_rates);
  }
  printf("| %s |", name.c_str());
  for (double rate : rates) {
    if (rate < 0) printf(" failed |");
    else printf(" %.0f |", rate);
  }
  printf("\n");
  fflush(stdout);
}

// One road in this process: the rig with the kernel hook marking `marked`
// (when fanotify is there) with the given kernel cache size.
// The peer's road: the same opens on its watched directory, no rig.
int run_peer(const std::string &dir) {
  for (int t = 0; t < 16; ++t)
    for (int i = 0; i < kWorkingSet; ++i) write_file(file_name(dir, "hit", t, i));
  Opener opener;
  if (!opener.Start()) return 1;
  std::vector<double> hits, misses;
  for (int threads : kThreads) {
    opener.Run("once", threads, kWorkingSet, 0, dir, "hit");
    hits.push_back(opener.Run("loop", threads, kWorkingSet, g_seconds, dir, "hit"));
    std::string prefix = "miss" + std::to_string(threads) + "_";
    for (int t = 0; t < threads; ++t)
      for (int i = 0; i < g_miss_files; ++i) write_file(file_name(dir, prefix, t, i));
    misses.push_back(opener.Run("once", threads, g_miss_files, 0, dir, prefix));
  }
  opener.Stop();
  print_row("peer opens, cache hit", hits);
  print_row("peer opens, miss (fresh file)", misses);
  return 0;
}

int run_road(const std::string &road, const std::string &work) {
  if (road.rfind("peer:", 0) == 0) return run_peer(road.substr(5));
  bool real = road != "injected";
  std::string marked = work + "/marked", plain = work + "/plain";
  mkdir(marked.c_str(), 0700);
  mkdir(plain.c_str(), 0700);
  for (int t = 0; t < 16; ++t)
    for (int i = 0; i < kWorkingSet; ++i) {
      write_file(file_name(plain, "inj", t, i));
      write_file(file_name(marked, "hit", t, i));
    }
  Opener opener;
  if (real && !opener.Start()) return 1;
  RigOptions options;
  options.journal_dir = work;
  options.journals = false;
  if (real)
    options.module_args[kRigKernelHook] =
        "paths=" + marked + ",workers=" + std::to_string(g_workers) + ",kcache=" + std::string(road == "amrt" ? "0" : "4096");
  RtRig rig(options, work);
  if (!rig.Start()) {
    rig.StopCore();
    opener.Stop();
    return 1;
  }
  configure();
  if (road == "injected") {
    for (bool misses : {false, true}) {
      std::vector<double> rates;
      for (int threads : kThreads) rates.push_back(injected(rig, plain, threads, misses));
      print_row(misses ? "injected, miss (synchronous scan)" : "injected, AMRT cache hit", rates);
    }
  } else if (road == "kernel") {
    std::vector<double> baseline, hits, misses;
    for (int threads : kThreads) {
      baseline.push_back(opener.Run("loop", threads, kWorkingSet, g_seconds, plain, "inj"));
      opener.Run("once", threads, kWorkingSet, 0, marked, "hit");  // into both caches
      hits.push_back(opener.Run("loop", threads, kWorkingSet, g_seconds, marked, "hit"));
      std::string prefix = "miss" + std::to_string(threads) + "_";
      for (int t = 0; t < threads; ++t)
        for (int i = 0; i < g_miss_files; ++i) write_file(file_name(marked, prefix, t, i));
      misses.push_back(opener.Run("once", threads, g_miss_files, 0, marked, prefix));
    }
    print_row("real opens, unmarked baseline", baseline);
    print_row("real opens, kernel cache hit", hits);
    print_row("real opens, miss (fresh file, synchronous scan)", misses);
  } else {
    std::vector<double> hits;
    for (int threads : kThreads) {
      opener.Run("once", threads, kWorkingSet, 0, marked, "hit");
      hits.push_back(opener.Run("loop", threads, kWorkingSet, g_seconds, marked, "hit"));
    }
    print_row("real opens, AMRT cache hit (kcache=0)", hits);
  }
  rig.Stop();
  opener.Stop();
  return 0;
}

}  // namespace

// Ours over the peer's, per thread count.
void print_ratio(std::map<std::string, std::vector<double>> &rows, const std::string &ours,
                 const std::string &peers) {
  if (!rows.count(ours) || !rows.count(peers)) return;
  printf("| %s / %s |", ours.c_str(), peers.c_str());
  for (size_t i = 0; i < rows[ours].size() && i < rows[peers].size(); ++i) {
    if (rows[peers][i] > 0 && rows[ours][i] > 0) printf(" %.2f |", rows[ours][i] / rows[peers][i]);
    else printf(" - |");
  }
  printf("\n");
}

int main(int argc, char **argv) {
  std::string peer_dir;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--quick") == 0) {
      g_seconds = 0.05;
      g_miss_files = 20;
    } else if (strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      g_seconds = atof(argv[++i]);
    } else if (strcmp(argv[i], "--workers") == 0 && i + 1 < argc) {
      g_workers = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--peer-dir") == 0 && i + 1 < argc) {
      peer_dir = argv[++i];
    }
  }
  orvd_log_mask = 0;
  orvd_running_platform = 1;  // Linux: real-time scan registers the file events
  setvbuf(stdout, nullptr, _IOLBF, 0);
  printf("rt_verdict_bench: CPU \"%s\", nproc %u, %.2f s per figure, %d kernel hook workers; verdict 1 from scan "
         "control's double\n",
         cpu_name().c_str(), std::thread::hardware_concurrency(), g_seconds, g_workers);
  printf("| road | 1 thread /s | 4 threads /s | 16 threads /s |\n|---|---:|---:|---:|\n");
  std::string refusal = FanotifyRefusal();
  std::vector<std::string> roads = {"injected"};
  if (refusal.empty()) {
    roads.push_back("kernel");
    roads.push_back("amrt");
  }
  if (!peer_dir.empty() && refusal.empty()) roads.push_back("peer:" + peer_dir);
  std::map<std::string, std::vector<double>> rows;
  int status = 0;
  for (const std::string &road : roads) {
    char pattern[] = "/tmp/rt_verdict_bench_XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    std::string work = pattern;
    pid_t child = fork();
    if (child == 0) {
      if (chdir(work.c_str()) != 0) _exit(1);
      g_rates = fopen((work + "/rates").c_str(), "w");
      int rc = run_road(road, work);
      fflush(stdout);
      _exit(rc);
    }
    int child_status = 0;
    waitpid(child, &child_status, 0);
    if (!WIFEXITED(child_status) || WEXITSTATUS(child_status) != 0) {
      fprintf(stderr, "rt_verdict_bench: the %s road failed\n", road.c_str());
      status = 1;
    }
    for (const std::string &line : [&] {
           std::vector<std::string> lines;
           std::ifstream in(work + "/rates");
           for (std::string one; std::getline(in, one);) lines.push_back(one);
           return lines;
         }()) {
      std::vector<std::string> fields = RigSplit(line, '|');
      if (fields.empty()) continue;
      for (size_t f = 1; f < fields.size(); ++f) rows[fields[0]].push_back(atof(fields[f].c_str()));
    }
    std::string remove = "rm -rf '" + work + "'";
    if (system(remove.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", work.c_str());
  }
  if (!refusal.empty()) printf("| real opens | skipped: %s | | |\n", refusal.c_str());
  if (!peer_dir.empty()) {
    print_ratio(rows, "real opens, kernel cache hit", "peer opens, cache hit");
    print_ratio(rows, "real opens, AMRT cache hit (kcache=0)", "peer opens, cache hit");
    print_ratio(rows, "real opens, miss (fresh file, synchronous scan)", "peer opens, miss (fresh file)");
  }
  printf("reference: about 15800 decisions per second reported in the field for a widely deployed "
         "file-access allow/deny daemon\n");
  return status;
}
