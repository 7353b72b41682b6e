// Cache policies: building the pattern maps from the list texts and matching
// file names against them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "scancache_tables.h"

namespace {

std::vector<std::string> Patterns(const PolicyWrapper::SpecMap &map) {
  std::vector<std::string> patterns;
  for (const auto &item : map) patterns.push_back(item.first);
  return patterns;
}

struct MatchCase {
  const char *includes;
  const char *excludes;
  const char *name;
  bool admitted;
};

template <size_t N>
void ExpectMatches(const MatchCase (&cases)[N]) {
  for (const MatchCase &c : cases) {
    PolicyWrapper policy(1, 2, 60, 0, c.includes, c.excludes);
    EXPECT_EQ(policy.match(c.name), c.admitted)
        << "includes=" << (c.includes ? c.includes : "(null)")
        << " excludes=" << (c.excludes ? c.excludes : "(null)") << " name=" << c.name;
  }
}

TEST(PolicyWrapper, MatchesOverInclusionAndExclusion) {
  const MatchCase cases[] = {
      {"*.EXE,*.dll", "*setup*", "C:/Tools/Setup.exe", false},  // excluded
      {"*.EXE,*.dll", "*setup*", "a.DLL", true},
      {"*.EXE,*.dll", "*setup*", "a.txt", false},               // not included
      {"", "", "anything at all", true},
      {nullptr, nullptr, "anything at all", true},
      {"", "*.log", "/var/x.LOG", false},                       // empty inclusion includes all
      {"", "*.log", "/var/x.txt", true},
      {"*.exe", "", "/usr/lib/deep/dir/tool.exe", true},        // "*" also matches "/"
      {"/tmp/*", "", "/tmp/a/b/c", true},
      {"?.bin", "", "a.bin", true},                             // "?" is one character
      {"?.bin", "", "ab.bin", false},
      {" *.exe", "", "a.exe", false},                           // spaces are kept
      {"*.exe", "", "a.exe.bak", false},                        // the whole name must match
      {"*.ÄRGER", "", "/home/ärger/datei.ärger", true},         // UTF-8 case folding
      {"*.exe", "*", "a.exe", false},
      {"*.exe", "", "bad\xF0name.exe", true},                   // not UTF-8: admitted
      {"*.exe", "", "C:/TOOLS/A.EXE", true},                    // ASCII, upper case
      {"*.ini", "", "C:/BOOT.INI", true},                       // ASCII with an 'I'
  };
  ExpectMatches(cases);
  PolicyWrapper policy(1, 2, 60, 0, "*", "");
  EXPECT_FALSE(policy.match(nullptr));
}

// Patterns with one leading or trailing "*" or none are matched by comparing
// the name's end, start or whole; these are the edges of those comparisons.
TEST(PolicyWrapper, PlainPatternsMatchAtTheNamesEdges) {
  const MatchCase cases[] = {
      {"*.exe", "", ".exe", true},                  // "*" matches nothing too
      {"*.exe", "", "exe", false},                  // name shorter than the end
      {"/tmp/*", "", "/tmp/", true},
      {"/tmp/*", "", "/tm", false},
      {"/tmp/x", "", "/tmp/x", true},
      {"/tmp/x", "", "/tmp/xy", false},             // the whole name, not its start
      {"", "/tmp/x,*.tmp", "/tmp/x.TMP", false},    // the second item decides
      {"*", "", "", true},
      {"*ärger", "", "/x/ÄÄRGER", true},            // multi-byte end, case folded
      {"*.Ärger", "", "/x/ÄÄrger", false},
  };
  ExpectMatches(cases);
}

// Names are lower-cased like the patterns, whichever way each one takes: a
// pattern that is a name itself must admit that name, for every ASCII
// character that is not a wildcard.
TEST(PolicyWrapper, EveryAsciiCharacterLowerCasesLikeItsPattern) {
  for (int c = 0x20; c < 0x7f; ++c) {
    if (c == '*' || c == '?' || c == ',') continue;
    const std::string name = std::string("/Data/") + char(c) + "x";
    PolicyWrapper policy(1, 2, 60, 0, name.c_str(), "");
    EXPECT_TRUE(policy.match(name.c_str())) << "character 0x" << std::hex << c;
    PolicyWrapper other(1, 2, 60, 0, "/data/#x", "");
    EXPECT_EQ(other.match(name.c_str()), c == '#') << "character 0x" << std::hex << c;
  }
}

TEST(PolicyWrapper, ListsBuildOnePatternPerDistinctLowerCasedItem) {
  LogCapture log;
  orvd_log_mask = 0xff;
  PolicyWrapper empty_items(1, 1, 0, 0, ",,*.tmp,", "");
  EXPECT_EQ(Patterns(empty_items.inclusions()), (std::vector<std::string>{"*.tmp"}));
  PolicyWrapper same_in_two_cases(1, 1, 0, 0, "*.txt,*.TXT", "B*,a*");
  EXPECT_EQ(Patterns(same_in_two_cases.inclusions()), (std::vector<std::string>{"*.txt"}));
  EXPECT_EQ(Patterns(same_in_two_cases.exclusions()), (std::vector<std::string>{"a*", "b*"}));
  EXPECT_FALSE(same_in_two_cases.EmptyListsCheck());

  PolicyWrapper broken(1, 1, 0, 0, "ok*,bad\xC3", ",,,");
  EXPECT_EQ(Patterns(broken.inclusions()), (std::vector<std::string>{"ok*"}));
  EXPECT_TRUE(broken.exclusions().empty());
  EXPECT_TRUE(log.contains("Can't convert utf8 string to lower cases."));
  // The texts are kept as given.
  EXPECT_EQ(broken.includes, "ok*,bad\xC3");
  EXPECT_EQ(broken.excludes, ",,,");
  EXPECT_TRUE(PolicyWrapper(1, 1, 0, 0, ",", nullptr).EmptyListsCheck());
}

TEST(PolicyWrapper, MatchLogsTheItemThatDecided) {
  LogCapture log;
  orvd_log_mask = 0xff;
  PolicyWrapper policy(1, 1, 0, 0, "*.exe", "*setup*");
  EXPECT_FALSE(policy.match("C:/Setup.EXE"));
  EXPECT_TRUE(log.contains("filename C:/Setup.EXE matches inclusion item *.exe"));
  EXPECT_TRUE(log.contains("filename C:/Setup.EXE matches exclusion item *setup*"));
}

}  // namespace
