// Throughput of the scan engine's signature matcher on seeded random data
// with 1, 100 and 10,000 seeded signatures, beside a naive search (every
// signature compared at every position) and, for one signature, memmem; and
// of a whole EZScanResource of a file with the 10,000 signatures loaded.
//
//   keld_match_bench [--size-mib N] [--naive-mib N] [--seed S] [--largest N]
//
// --largest replaces the 10,000 of the biggest set (the smoke test's short run).
//
// Prints figures only; the exit code says whether matcher and naive search
// agreed on which planted signatures the data holds.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench_machine.h"
#include "keld.h"
#include "keld_test.h"
#include "matcher.h"
#include "pattern_file.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double MBps(size_t bytes, double seconds) { return seconds > 0 ? bytes / 1e6 / seconds : 0; }

std::vector<keld::Signature> MakeSignatures(size_t count, std::mt19937 *rng) {
  std::uniform_int_distribution<int> length(8, 32);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<keld::Signature> sigs(count);
  for (size_t i = 0; i < count; ++i) {
    sigs[i].name = "B" + std::to_string(i);
    sigs[i].major_type = "Virus";
    sigs[i].bytes.resize(static_cast<size_t>(length(*rng)));
    for (char &c : sigs[i].bytes) c = static_cast<char>(byte(*rng));
  }
  return sigs;
}

// Plants a few of the signatures so that the search has something to find.
std::set<uint32_t> Plant(const std::vector<keld::Signature> &sigs, std::string *data,
                         std::mt19937 *rng) {
  std::set<uint32_t> planted;
  std::uniform_int_distribution<size_t> where(0, data->size() - 64);
  std::uniform_int_distribution<size_t> which(0, sigs.size() - 1);
  for (int i = 0; i < 4; ++i) {
    size_t index = which(*rng);
    data->replace(where(*rng), sigs[index].bytes.size(), sigs[index].bytes);
    planted.insert(static_cast<uint32_t>(index));
  }
  return planted;
}

std::set<uint32_t> MatcherScan(const keld::SignatureMatcher &matcher, const std::string &data,
                               size_t limit) {
  keld::MatchScan scan;
  scan.Begin({&matcher});
  const size_t chunk = 64 * 1024;
  for (size_t pos = 0; pos < limit; pos += chunk) {
    scan.Feed(reinterpret_cast<const uint8_t *>(data.data()) + pos, std::min(chunk, limit - pos));
  }
  scan.Finish();
  std::set<uint32_t> found;
  for (const keld::Hit &hit : scan.hits(0)) found.insert(hit.signature);
  return found;
}

std::set<uint32_t> NaiveScan(const std::vector<keld::Signature> &sigs, const std::string &data,
                             size_t limit) {
  std::set<uint32_t> found;
  for (size_t pos = 0; pos < limit; ++pos) {
    for (size_t i = 0; i < sigs.size(); ++i) {
      const std::string &bytes = sigs[i].bytes;
      if (pos + bytes.size() <= limit && data[pos] == bytes[0] &&
          memcmp(data.data() + pos, bytes.data(), bytes.size()) == 0) {
        found.insert(static_cast<uint32_t>(i));
      }
    }
  }
  return found;
}

// Whole scans of the data as a file: MB/s of one scan (page cache warm) and,
// for a 4 KiB file, scans per second, where the per-scan costs show.
struct EngineFigures {
  double mbps = 0;
  double small_per_second = 0;
  double small_typed_per_second = 0;  // with the extract-archive flag: typed
};

EngineFigures EngineScan(const std::vector<keld::Signature> &sigs, const std::string &data) {
  char dir_template[] = "/tmp/keld_bench.XXXXXX";
  if (mkdtemp(dir_template) == nullptr) return EngineFigures{};
  std::string dir = dir_template;
  std::string source = "KELDPTN\t1\t1\t0\n";
  for (const keld::Signature &sig : sigs) {
    source += "sig\t" + sig.name + "\tVirus\t0\t2\t0\t-\t*\t" +
              keld::ToHex(reinterpret_cast<const uint8_t *>(sig.bytes.data()), sig.bytes.size()) +
              "\n";
  }
  std::string file;
  keld::MakePatternFile(source, &file, nullptr);
  std::ofstream(dir + "/kpf$zrq.001", std::ios::binary) << file;
  std::string object = dir + "/object";
  std::ofstream(object, std::ios::binary) << data;
  std::string small = dir + "/small";
  std::ofstream(small, std::ios::binary) << data.substr(0, 4096);
  EZHANDLE master = 0;
  EZInit(0, "ORV", 0, &master);
  EZSetPatternPath(master, dir.c_str());
  EngineFigures figures;
  if (EZReadVirusPattern(master, 0, "kpf$zrq.", nullptr) == 0) {
    EZSCANRESOURCE target{object.c_str(), object.c_str(), nullptr, EZ_RESOURCE_PATH};
    EZScanResource(master, &target, nullptr);  // warm the page cache
    auto start = Clock::now();
    EZScanResource(master, &target, nullptr);
    figures.mbps = MBps(data.size(), Seconds(start));
    EZSCANRESOURCE small_target{small.c_str(), small.c_str(), nullptr, EZ_RESOURCE_PATH};
    const int scans = 2000;
    start = Clock::now();
    for (int i = 0; i < scans; ++i) EZScanResource(master, &small_target, nullptr);
    figures.small_per_second = scans / Seconds(start);
    EZSetExtractArchiveFlag(master, 1);
    start = Clock::now();
    for (int i = 0; i < scans / 10; ++i) EZScanResource(master, &small_target, nullptr);
    figures.small_typed_per_second = scans / 10 / Seconds(start);
  }
  EZQuit(master);
  unlink(object.c_str());
  unlink(small.c_str());
  unlink((dir + "/kpf$zrq.001").c_str());
  rmdir(dir.c_str());
  return figures;
}

}  // namespace

int main(int argc, char **argv) {
  double size_mib = 256;
  double naive_mib = 4;
  uint32_t seed = 20261219;
  size_t largest = 10000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--size-mib") == 0) size_mib = atof(argv[i + 1]);
    if (strcmp(argv[i], "--naive-mib") == 0) naive_mib = atof(argv[i + 1]);
    if (strcmp(argv[i], "--seed") == 0) seed = static_cast<uint32_t>(atol(argv[i + 1]));
    if (strcmp(argv[i], "--largest") == 0) largest = static_cast<size_t>(atol(argv[i + 1]));
  }
  std::mt19937 rng(seed);
  std::string data(static_cast<size_t>(size_mib * 1024 * 1024), '\0');
  for (size_t i = 0; i + 4 <= data.size(); i += 4) {
    uint32_t word = rng();
    memcpy(&data[i], &word, 4);
  }
  printf("machine: nproc %ld, CPU \"%s\"; seed %u; %.0f MiB random data, naive over %.2f MiB\n",
         sysconf(_SC_NPROCESSORS_ONLN), cpu_name().c_str(), seed, size_mib, naive_mib);
  printf("| signatures | compile s | matcher MB/s | naive MB/s | memmem MB/s | matcher / naive | EZScanResource MB/s | 4 KiB scans/s | typed 4 KiB scans/s |\n");
  printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  bool agreed = true;
  for (size_t count : {size_t{1}, size_t{100}, largest}) {
    std::vector<keld::Signature> sigs = MakeSignatures(count, &rng);
    auto start = Clock::now();
    std::unique_ptr<keld::SignatureMatcher> matcher;
    if (keld::SignatureMatcher::Build(sigs, &matcher) != 0) {
      printf("matcher build failed for %zu signatures\n", count);
      return 1;
    }
    double compile = Seconds(start);
    // Speed on data that holds none of the signatures: a matcher may stop
    // early once every signature has matched, which would flatter it.
    start = Clock::now();
    std::set<uint32_t> found = MatcherScan(*matcher, data, data.size());
    double matcher_mbps = MBps(data.size(), Seconds(start));

    // Agreement on a slice with a few signatures planted in it. The naive
    // search is quadratic in the set; the big set gets a smaller slice.
    size_t naive_bytes = std::min(data.size(), static_cast<size_t>(naive_mib * 1024 * 1024));
    if (count > 100) naive_bytes = std::min(naive_bytes, size_t{256 * 1024});
    std::string check = data.substr(0, naive_bytes);
    std::set<uint32_t> planted = Plant(sigs, &check, &rng);
    start = Clock::now();
    std::set<uint32_t> naive = NaiveScan(sigs, check, check.size());
    double naive_mbps = MBps(check.size(), Seconds(start));
    std::set<uint32_t> matched = MatcherScan(*matcher, check, check.size());
    if (matched != naive || !std::includes(matched.begin(), matched.end(), planted.begin(),
                                           planted.end())) {
      printf("matcher and naive search disagree for %zu signatures\n", count);
      agreed = false;
    }

    std::string memmem_text = "-";
    if (count == 1) {
      start = Clock::now();
      const char *p = data.data();
      size_t left = data.size();
      size_t hits = 0;
      while (const void *at = memmem(p, left, sigs[0].bytes.data(), sigs[0].bytes.size())) {
        ++hits;
        size_t skip = static_cast<size_t>(static_cast<const char *>(at) - p) + 1;
        p += skip;
        left -= skip;
      }
      char text[32];
      snprintf(text, sizeof text, "%.1f", MBps(data.size(), Seconds(start)));
      memmem_text = text;
      if ((hits > 0) != (found.count(0) > 0)) agreed = false;
    }
    std::string engine_text = "- | - | -";
    if (count == largest) {
      EngineFigures figures = EngineScan(sigs, data);
      char text[64];
      snprintf(text, sizeof text, "%.1f | %.0f | %.0f", figures.mbps, figures.small_per_second,
               figures.small_typed_per_second);
      engine_text = text;
    }
    printf("| %zu | %.3f | %.1f | %.3f | %s | %.0fx | %s |\n", count, compile, matcher_mbps,
           naive_mbps, memmem_text.c_str(), naive_mbps > 0 ? matcher_mbps / naive_mbps : 0,
           engine_text.c_str());
  }
  return agreed ? 0 : 1;
}
