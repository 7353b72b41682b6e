/*
 * Tests a Horspool-style substring search in two stages: a pattern is prepared into a table of
 * skip distances, then data is scanned with that table from a given offset. Fixed patterns pin the
 * table's contents, random ones compare the scan with a plain byte-by-byte search, and the last
 * test covers the bounds. A scan yields the offset just past the match, or -1.
 */
#include "hpstring.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "kxc_globals.h"

namespace {

// Takes the pattern by reference because preparation may lower it in place; scans must then be
// given that same changed string.
hp_table prepared(std::string &pattern, bool nocase) {
  hp_table table{};
  hp_prep(reinterpret_cast<unsigned char *>(pattern.data()), static_cast<int>(pattern.size()), &table,
          nocase);
  table.nocase = nocase;
  return table;
}

int scan(const hp_table &table, const std::string &pattern, const std::string &data, int start) {
  return hp_scan(&table, reinterpret_cast<const unsigned char *>(pattern.data()),
                 reinterpret_cast<const unsigned char *>(data.data()), static_cast<int>(data.size()),
                 start);
}

// Folds the data but not the pattern, so a case-insensitive caller must pass a lowered pattern.
// The start must not be negative, as it becomes an unsigned index.
int naive_scan(const std::string &pattern, const std::string &data, int start, bool nocase) {
  for (size_t at = start; at + pattern.size() <= data.size(); ++at) {
    bool equal = true;
    for (size_t k = 0; k < pattern.size() && equal; ++k) {
      const unsigned char byte = static_cast<unsigned char>(data[at + k]);
      equal = (nocase ? trlower[byte] : byte) == static_cast<unsigned char>(pattern[k]);
    }
    if (equal) return static_cast<int>(at + pattern.size());
  }
  return -1;
}

TEST(HpPrep, SkipDistances) {
  std::string pattern = "abcab";
  const hp_table table = prepared(pattern, false);
  EXPECT_EQ(5, table.length);
  for (int byte = 0; byte < 256; ++byte) {
    // The distance is the length minus one minus the byte's last position, leaving out the final
    // byte: a at 3 gives 5-1-3 = 1, b at 1 gives 3. Counting the final b would give 0 and the
    // search could not advance.
    const int expected = byte == 'a' ? 1 : byte == 'b' ? 3 : byte == 'c' ? 2 : 5;
    EXPECT_EQ(expected, table.skip[byte]) << byte;
  }
}

TEST(HpPrep, CaseInsensitiveLowersAllButTheLastByteAndSkipsBothCases) {
  std::string pattern = "ABCAB";
  const hp_table table = prepared(pattern, true);
  EXPECT_EQ("abcaB", pattern);
  for (int byte : {'a', 'A'}) EXPECT_EQ(1, table.skip[byte]);
  for (int byte : {'b', 'B'}) EXPECT_EQ(3, table.skip[byte]);
  for (int byte : {'c', 'C'}) EXPECT_EQ(2, table.skip[byte]);
  EXPECT_EQ(5, table.skip['x']);
}

TEST(HpScan, AgreesWithNaiveSearch) {
  // Few letters in both cases make full and partial matches frequent; 0xe9 is negative where char
  // is signed, which exposes a missing unsigned conversion.
  const std::string alphabet = "abAB\xe9z";
  for (unsigned seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    const bool nocase = rng() % 2;
    std::string pattern;
    for (unsigned n = 1 + rng() % 6; n > 0; --n) pattern += alphabet[rng() % alphabet.size()];
    if (nocase)
      for (char &c : pattern) c = static_cast<char>(trlower[static_cast<unsigned char>(c)]);
    std::string data;
    for (unsigned n = rng() % 80; n > 0; --n) data += alphabet[rng() % alphabet.size()];
    // Preparation works on a copy, so the naive search keeps its own pattern.
    std::string compiled_pattern = pattern;
    const hp_table table = prepared(compiled_pattern, nocase);
    SCOPED_TRACE(pattern + " in " + data);
    for (int start = 0; start <= static_cast<int>(data.size()); start += 1 + static_cast<int>(rng() % 7))
      ASSERT_EQ(naive_scan(pattern, data, start, nocase), scan(table, compiled_pattern, data, start))
          << start;
  }
}

TEST(HpScan, EdgesOfTheSearch) {
  std::string pattern = "needle";
  const hp_table table = prepared(pattern, false);
  EXPECT_EQ(6, scan(table, pattern, "needle", 0));
  EXPECT_EQ(-1, scan(table, pattern, "needl", 0));
  // From offset 1 just five bytes remain, too few for the six-byte pattern.
  EXPECT_EQ(-1, scan(table, pattern, "needle", 1));
  EXPECT_EQ(-1, scan(table, pattern, "needle", 7));
  EXPECT_EQ(-1, scan(table, pattern, "needle", -1));
  std::string empty;
  const hp_table empty_table = prepared(empty, false);
  // An empty pattern matches at once, so the end offset equals the start.
  EXPECT_EQ(3, scan(empty_table, empty, "abcdef", 3));
}

}  // namespace
