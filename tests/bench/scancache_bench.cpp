// scancache_bench [MS_PER_RUN]: operations per second of scan-cache lookup
// hits, lookup misses and additions into a full cache (each one evicts),
// with 1, 2, 4 and 8 threads, all on one slot or spread over the three slots
// that hold entries (AM, AM-RT, IM). Prints one table, each figure for
// several threads beside its ratio to the one-thread figure of its row;
// asserts nothing.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <thread>
#include <vector>

#include "orvd_scancache.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kEntries = 20000;  // per slot
const scancache_type_t kSpread[] = {SCANCACHE_TYPE_AM, SCANCACHE_TYPE_AM_RT, SCANCACHE_TYPE_IM};
const int kThreadCounts[] = {1, 2, 4, 8};

enum class Operation { kHit, kMiss, kAdd };
const char *const kOperationNames[] = {"lookup hit", "lookup miss", "add + evict"};

orvd_file_attr_basic attributes() {
  orvd_file_attr_basic attr;
  memset(&attr, 0, sizeof attr);
  attr.creation_time = 1700000000;
  attr.modification_time = 1700000100;
  attr.size = 65536;
  return attr;
}

void add_one(scancache_type_t type, const char *name) {
  static const orvd_file_attr_basic attr = attributes();
  void *blob = malloc(64);
  memset(blob, 0x5a, 64);
  scancache_add("bench-vm", type, name, 120, &attr, nullptr, 0, blob, 64);
}

void fill(scancache_type_t type) {
  char name[64];
  for (uint32_t i = 0; i < kEntries; ++i) {
    snprintf(name, sizeof name, "/data/files/f%u.bin", i);
    add_one(type, name);
  }
}

// A lookup's name: the prefix, the number and ".bin", as "%s%u.bin" would
// print them. A formatted print per call cost about a tenth of a hit's time
// in the timed loop; this costs a few nanoseconds.
struct NamePrefix {
  const char *text;
  size_t length;
};
const NamePrefix hit_name = {"/data/files/f", strlen("/data/files/f")};
const NamePrefix miss_name = {"/data/other/m", strlen("/data/other/m")};

void put_name(const NamePrefix &prefix, uint32_t number, char *name) {
  char *digits = name + prefix.length;
  memcpy(name, prefix.text, prefix.length);
  char *at = std::to_chars(digits, digits + 10, number).ptr;  // a uint32_t has at most 10 digits
  memcpy(at, ".bin", sizeof ".bin");
}

scancache_type_t type_of(int thread, bool spread) { return spread ? kSpread[thread % 3] : 0; }

double run(Operation operation, int threads, bool spread, int ms) {
  scancache_flush_all();
  for (int t = 0; t < (spread ? 3 : 1); ++t) fill(type_of(t, spread));
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> total{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      const scancache_type_t type = type_of(t, spread);
      const orvd_file_attr_basic attr = attributes();
      char name[64];
      uint64_t done = 0;
      uint32_t seed = 2654435761u * (t + 1);
      while (!stop.load(std::memory_order_relaxed)) {
        for (int batch = 0; batch < 64; ++batch, ++done) {
          seed = seed * 1664525u + 1013904223u;
          if (operation == Operation::kAdd) {
            snprintf(name, sizeof name, "/data/new/t%d-%llu.bin", t, (unsigned long long)done);
            add_one(type, name);
            continue;
          }
          put_name(operation == Operation::kHit ? hit_name : miss_name, seed % kEntries, name);
          void *blob = nullptr;
          uint32_t size = 0;
          scancache_get("bench-vm", type, name, &attr, nullptr, 0, &blob, &size);
          free(blob);
        }
      }
      total.fetch_add(done);
    });
  Clock::time_point start = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  stop = true;
  for (std::thread &worker : workers) worker.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return total.load() / seconds;
}

}  // namespace

int main(int argc, char **argv) {
  // The loop's names must be the ones the fill printed.
  for (uint32_t number : {0u, 7u, 10u, 19999u, 4294967295u}) {
    char printed[64], put[64];
    snprintf(printed, sizeof printed, "/data/files/f%u.bin", number);
    put_name(hit_name, number, put);
    if (strcmp(printed, put) != 0) {
      fprintf(stderr, "scancache_bench: name %s instead of %s\n", put, printed);
      return 1;
    }
  }
  int ms = argc > 1 ? atoi(argv[1]) : 300;
  if (ms <= 0) ms = 300;
  scancache_stats rows[SCANCACHE_TYPES] = {};
  for (int type = 0; type < SCANCACHE_TYPES; ++type) scancache_cfgstats(type, &rows[type]);
  scancache_policy_set(1, 7, 3600, 0, "", "*.tmp");
  for (scancache_type_t type : kSpread) scancache_vm_cfg_set("bench-vm", type, 7, 1, "profile");
  scancache_cfg(scancache_config_s{kEntries, kEntries, kEntries});

  printf("scancache_bench: %u entries per slot, %d ms per run, operations per second\n\n",
         kEntries, ms);
  printf("| operation | slots |");
  for (int threads : kThreadCounts) printf(" %d thread%s |", threads, threads == 1 ? "" : "s");
  printf("\n|---|---|");
  for (size_t i = 0; i < sizeof kThreadCounts / sizeof *kThreadCounts; ++i) printf("---:|");
  printf("\n");
  for (Operation operation : {Operation::kHit, Operation::kMiss, Operation::kAdd}) {
    for (bool spread : {false, true}) {
      printf("| %s | %s |", kOperationNames[(int)operation], spread ? "spread over 3" : "one");
      fflush(stdout);
      double one_thread = 0;
      for (int threads : kThreadCounts) {
        double figure = run(operation, threads, spread, ms);
        if (threads == 1) {
          one_thread = figure;
          printf(" %.0f |", figure);
        } else {
          printf(" %.0f (%.2fx) |", figure, one_thread > 0 ? figure / one_thread : 0.0);
        }
        fflush(stdout);
      }
      printf("\n");
    }
  }
  const scancache_stats &am = rows[SCANCACHE_TYPE_AM];
  printf("\nrow AM: query=%u hit=%u miss=%u expire=%u add=%u evict=%u collision=%u\n", am.query,
         am.hit, am.miss, am.expire, am.add, am.evict, am.collision);
  scancache_flush_all();
  for (int type = 0; type < SCANCACHE_TYPES; ++type) scancache_cfgstats(type, nullptr);
  return 0;
}
