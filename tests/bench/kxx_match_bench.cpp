// Compile time of the multi-pattern trie and matching throughput of the
// compiled table against the plain reference matcher, over one seeded text.
//
// Usage: kxx_match_bench [--quick] [word-list]   (default /usr/share/dict/words)
// Without a readable list it uses a seeded generated one and says so.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ac_build.h"
#include "bench_machine.h"
#include "hpstring.h"
#include "kxc_globals.h"
#include "pattern_set_scanner.h"
#include "reference_matcher.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A path that cannot be opened gives an empty vector, the same result as a file with no usable
// line; main takes either as the sign to generate a list. Duplicate words are kept.
std::vector<std::string> read_words(const char *path) {
  std::vector<std::string> words;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The upper limit of 255 matters later: compile_words stores each length in a single byte,
    // where 256 would become 0.
    if (!line.empty() && line.size() <= 255) words.push_back(line);
  }
  return words;
}

// The fixed seed gives the same list on every run with the same standard library. Words may
// repeat, since nothing filters duplicates.
std::vector<std::string> generated_words(size_t count) {
  std::mt19937 rng(4242);
  std::vector<std::string> words;
  while (words.size() < count) {
    std::string word;
    // Gives 2 to 11 letters: rng() % 10 is 0 to 9, so a remainder of 3 makes a 5-letter word.
    for (unsigned n = 2 + rng() % 10; n > 0; --n) word += static_cast<char>('a' + rng() % 26);
    // About one word in eight gets a capital first letter; in ASCII 'a' is 97 and 'A' is 65, hence
    // the 32.
    if (rng() % 8 == 0) word[0] = static_cast<char>(word[0] - 32);
    words.push_back(word);
  }
  return words;
}

// Words of the list with their case changed now and then, between noise.
std::string seeded_text(const std::vector<std::string> &words, size_t size) {
  // A fixed seed ties the text to the word list and size alone. The list must not be empty,
  // because its size is the divisor when a word is picked.
  std::mt19937 rng(99);
  const char noise[] = " \t\n.,;:!?-'\"()0123456789";
  std::string text;
  // The last pass starts below size and adds at most a 255-byte word and 3 noise bytes, so 300
  // spare bytes avoid any reallocation.
  text.reserve(size + 300);
  while (text.size() < size) {
    std::string word = words[rng() % words.size()];
    if (rng() % 4 == 0)
      for (char &c : word) c = static_cast<char>(trupper[static_cast<unsigned char>(c)]);
    text += word;
    for (unsigned n = 1 + rng() % 3; n > 0; --n) {
      const unsigned kind = rng() % 10;
      // Eight times in ten this picks from noise, leaving out its terminating NUL; otherwise it
      // appends any byte value, NUL included, so the text has to be handled by length.
      text += kind < 8 ? noise[rng() % (sizeof(noise) - 1)] : static_cast<char>(rng() % 256);
    }
  }
  // Cuts off the overshoot, which may leave the last word incomplete.
  text.resize(size);
  return text;
}

// Everything one set size produces, with the time of each build phase. main releases builder and
// set by explicit calls after the scans, while records frees itself.
struct Compiled {
  ac_builder builder{};
  kxx_pattern_set set{};
  std::vector<std::vector<unsigned char>> records;
  uint32_t builder_states = 0;
  double insert_ms = 0, fail_ms = 0, complete_ms = 0, flatten_ms = 0;
};

// Takes the first count words through four phases, each timed alone and each working on the
// builder the previous one left, so their order is fixed. count must not exceed words.size(); main
// drops larger sizes beforehand.
void compile_words(const std::vector<std::string> &words, size_t count, Compiled &out) {
  ac_reset_rule_ids();
  // All records are allocated and given their lengths before the clock starts, so the insert
  // figure leaves that out. The outer vector does not grow afterwards, which keeps the pointers
  // passed to addpattern1 valid.
  out.records.assign(count, std::vector<unsigned char>(KXX_RULE_ENTRY_SIZE, 0));
  for (size_t i = 0; i < count; ++i) out.records[i][AC_RULE_LENGTH_BYTE] = static_cast<unsigned char>(words[i].size());
  Clock::time_point start = Clock::now();
  for (size_t i = 0; i < count; ++i)
    addpattern1(&out.builder, reinterpret_cast<const unsigned char *>(words[i].data()),
                static_cast<int>(words[i].size()), out.records[i].data());
  out.insert_ms = ms_since(start);
  out.builder_states = out.builder.count;
  start = Clock::now();
  add_faillinks(&out.builder);
  out.fail_ms = ms_since(start);
  start = Clock::now();
  optimizepattern(&out.builder);
  out.complete_ms = ms_since(start);
  start = Clock::now();
  compilepattern(&out.builder, &out.set);
  out.flatten_ms = ms_since(start);
}

uint64_t set_bytes(const kxx_pattern_set &set) {
  const uint64_t entries = set.rule_count + set.extra_rule_count + 1;
  // The 64-bit operands keep the products from wrapping: 5,000,000 dense states times 1024 is
  // 5,120,000,000, more than 32 bits hold.
  return uint64_t{set.dense_count} * 1024 + 4ull * set.compressed_count + 4ull * set.sparse_count +
         8ull * set.state_count + entries * (KXX_RULE_ENTRY_SIZE + KXX_RULE_AUX_SIZE) +
         4ull * (set.counter_count + 1);
}

template <typename Run>
double best_mb_per_s(const std::string &text, int rounds, Run run) {
  // Keeps the fastest round, as interruptions by other work can only lower a rate. MB means
  // 1,000,000 bytes: 4,194,304 bytes in 0.01 s is about 419.4 MB/s.
  double best = 0;
  for (int round = 0; round < rounds; ++round) {
    const Clock::time_point start = Clock::now();
    run();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    best = std::max(best, text.size() / 1e6 / seconds);
  }
  return best;
}

}  // namespace

int main(int argc, char **argv) {
  bool quick = false;
  const char *list_path = "/usr/share/dict/words";
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--quick") == 0)
      quick = true;
    else
      list_path = argv[i];
  }
  kxc_stdout = 0;  // the compiler's summary line would only clutter the figures

  std::vector<std::string> words = read_words(list_path);
  const bool generated = words.empty();
  if (generated) {
    printf("word list %s not readable: using a seeded generated list\n", list_path);
    words = generated_words(100000);
  }
  // Each set is the first count words, so without the shuffle the 1000-word set would be
  // alphabetical neighbours sharing prefixes. The fixed seed repeats the order, and smaller sets
  // are contained in larger ones.
  std::shuffle(words.begin(), words.end(), std::mt19937(7));  // the list is sorted
  printf("machine: nproc %u, CPU %s\n", std::thread::hardware_concurrency(), cpu_name().c_str());
  printf("words: %zu from %s\n", words.size(), generated ? "seeded generator" : list_path);

  const size_t text_size = quick ? (256u << 10) : (4u << 20);
  const int rounds = quick ? 1 : 3;
  // The text draws on the whole list, so a smaller set matches only part of the words in it.
  const std::string text = seeded_text(words, text_size);
  const auto *text_bytes = reinterpret_cast<const unsigned char *>(text.data());
  printf("text: %zu bytes, seeded\n\n", text.size());

  std::vector<size_t> sizes = {1000, 10000, words.size()};
  if (quick) sizes = {1000};
  // A list of 5000 words leaves 1000 and 5000. A quick run with fewer than 1000 words leaves no
  // size, and the table stays empty.
  sizes.erase(std::remove_if(sizes.begin(), sizes.end(), [&](size_t n) { return n > words.size(); }),
              sizes.end());
  // unique removes only neighbouring duplicates, which suffices here: a list of exactly 1000 words
  // has already lost its 10000 and become 1000, 1000.
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());

  printf("%8s %9s %8s %8s %11s %9s %9s %9s %9s %9s %10s %10s %12s\n", "words", "states", "dense",
         "sparse", "set bytes", "insert", "fail", "complete", "flatten", "total ms", "table MB/s",
         "ref MB/s", "hits");
  for (size_t count : sizes) {
    Compiled compiled;
    compile_words(words, count, compiled);
    const kxx_pattern_set &set = compiled.set;
    ReferenceMatcher reference;
    for (size_t i = 0; i < count; ++i) reference.add(words[i], static_cast<int>(i));

    uint64_t table_hits = 0, reference_hits = 0;
    const double table_rate = best_mb_per_s(text, rounds, [&] {
      // Assigned rather than added, so the count stands for one pass however many rounds run.
      table_hits = count_pattern_set_hits(set, text_bytes, text.size());
    });
    // The reference is slow; one round is enough for its figure.
    const double reference_rate = best_mb_per_s(text, 1, [&] {
      reference_hits = reference.count_hits(text_bytes, text.size());
    });
    const double total_ms =
        compiled.insert_ms + compiled.fail_ms + compiled.complete_ms + compiled.flatten_ms;
    printf("%8zu %9u %8u %8u %11llu %9.1f %9.1f %9.1f %9.1f %9.1f %10.1f %10.1f %12llu\n", count,
           set.state_count, set.dense_count, set.state_count - set.dense_count,
           static_cast<unsigned long long>(set_bytes(set)), compiled.insert_ms, compiled.fail_ms,
           compiled.complete_ms, compiled.flatten_ms, total_ms, table_rate, reference_rate,
           static_cast<unsigned long long>(table_hits));
    fflush(stdout);
    // Both are released before the comparison, so the early return on a mismatch has nothing left
    // to free. The set reference must not be used below this point.
    ac_builder_free(&compiled.builder);
    ac_pattern_set_free(&compiled.set);
    if (table_hits != reference_hits) {
      fprintf(stderr, "the table scanner found %llu hits and the reference %llu for %zu words\n",
              static_cast<unsigned long long>(table_hits),
              static_cast<unsigned long long>(reference_hits), count);
      return 1;
    }
  }

  // One long literal: Horspool against memmem.
  std::string literal = "kxx-match-benchmark-literal-needle";
  std::string haystack = text;
  // Overwrites in place, so the length stays the same. With 4,194,304 bytes the step is 599,186
  // and six copies fit; a seventh at 4,194,302 would run past the end.
  for (size_t at = haystack.size() / 7; at + literal.size() < haystack.size(); at += haystack.size() / 7)
    haystack.replace(at, literal.size(), literal);
  hp_table table{};
  // hp_prep takes a writable pointer, so it gets a copy and memmem still searches for the
  // untouched literal.
  std::string prepared = literal;
  hp_prep(reinterpret_cast<unsigned char *>(prepared.data()), static_cast<int>(prepared.size()), &table, 0);
  const auto *hay = reinterpret_cast<const unsigned char *>(haystack.data());
  int hp_found = 0, memmem_found = 0;
  const double hp_rate = best_mb_per_s(haystack, rounds, [&] {
    hp_found = 0;
    // The result goes straight back in as the next start, so the loop relies on hp_scan returning
    // a position beyond the match just found; a negative result ends it.
    for (int at = 0; (at = hp_scan(&table, reinterpret_cast<const unsigned char *>(prepared.data()), hay,
                                   static_cast<int>(haystack.size()), at)) >= 0;)
      ++hp_found;
  });
  const double memmem_rate = best_mb_per_s(haystack, rounds, [&] {
    memmem_found = 0;
    const char *at = haystack.data();
    const char *end = at + haystack.size();
    while ((at = static_cast<const char *>(memmem(at, end - at, literal.data(), literal.size()))) != nullptr) {
      ++memmem_found;
      // Skipping the whole literal loses no match, since no ending of this literal is also its
      // beginning and two copies cannot overlap.
      at += literal.size();
    }
  });
  printf("\nliteral of %zu bytes: hp_scan %.1f MB/s, memmem %.1f MB/s, %d matches\n", literal.size(),
         hp_rate, memmem_rate, hp_found);
  if (hp_found != memmem_found) {
    fprintf(stderr, "hp_scan found %d matches and memmem %d\n", hp_found, memmem_found);
    return 1;
  }
  return 0;
}
