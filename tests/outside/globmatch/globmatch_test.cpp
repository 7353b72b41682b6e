#include <gtest/gtest.h>

#include "globmatch.h"

namespace {

TEST(MatchWildcardUtf8, Table) {
  struct Case {
    const char *pattern;
    const char *text;
    int match;
  } cases[] = {
      {"*", "", 1},
      {"", "", 1},
      {"", "a", 0},
      {"*.log", "/var/app/x.log", 1},  // "*" runs across "/"
      {"/tmp/*", "/tmp/a/b/c", 1},
      {"C:\\*\\x.txt", "C:\\a\\b\\x.txt", 1},  // and across "\"; "\" is no escape
      {"\\*", "\\anything", 1},
      {"*.log", "/var/app/x.log.1", 0},  // the whole text must match
      {"a?c", "abc", 1},
      {"a?c", "ac", 0},
      {"a?c", "abbc", 0},
      {"a?c", "a\xC3\xA9" "c", 1},  // "?" is one character of two bytes
      {"a??c", "a\xC3\xA9" "c", 0},
      {"*.LOG", "x.log", 0},  // case-sensitive
      {"[ab]", "a", 0},       // no classes
      {"[ab]", "[ab]", 1},
      {"\xC3\xA9t\xC3\xA9*", "\xC3\xA9t\xC3\xA9 2024", 1},
      {nullptr, "a", 0},
      {"*", nullptr, 0},
      {"*", "bad \xFF byte", 0},  // invalid UTF-8 text
      {"\xC3*", "\xC3\xA9", 0},   // invalid UTF-8 pattern
  };
  for (const Case &c : cases)
    EXPECT_EQ(match_wildcard_utf8(c.pattern, c.text) != 0, c.match != 0)
        << (c.pattern ? c.pattern : "NULL") << " ~ " << (c.text ? c.text : "NULL");
}

}  // namespace
