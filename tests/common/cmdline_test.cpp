/*
 * Checks the building of shell command lines. escape_snprintf() rewrites single quotes and
 * orvd_gen_cmdline() wraps each word in them, and both must stay inside the given space when the
 * text is cut.
 */
#include "orvd_cmdline.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(EscapeSnprintf, ReplacesQuotesWithSnprintfSemantics) {
  // A quote becomes four characters, so "it's" needs 3 + 4 = 7. That full length is returned even
  // when space is 5 and just four characters and the terminator fit.
  struct Case {
    const char *text;
    size_t space;
    const char *written;
    int length;
  } cases[] = {
      {"abc", 10, "abc", 3},           {"it's", 10, "it'\\''s", 7},
      {"it's", 5, "it'\\", 7},         {"it's", 1, "", 7},
      {"''", 9, "'\\'''\\''", 8},      {"''", 8, "'\\'''\\'", 8},
      {"", 4, "", 0},                  {"abc", 3, "ab", 3},
  };
  for (const Case &c : cases) {
    char out[32];
    memset(out, 'X', sizeof(out));
    EXPECT_EQ(escape_snprintf(out, c.space, c.text), c.length) << c.text << " " << c.space;
    EXPECT_STREQ(out, c.written) << c.text << " " << c.space;
    EXPECT_EQ(out[c.space], 'X') << "wrote past the space";
  }
  char untouched = 'X';
  EXPECT_EQ(escape_snprintf(&untouched, 0, "it's"), 7);
  EXPECT_EQ(untouched, 'X');
}

TEST(GenCmdline, QuotesEveryWordAndAppendsTheExtraText) {
  const char *args[] = {"a b", "it's", nullptr};
  char buffer[128];
  EXPECT_EQ(orvd_gen_cmdline(buffer, sizeof(buffer), "/opt/x", "run", args, "2>&1"), 0);
  // The extra text stays unquoted so that the shell still reads it as a redirection.
  EXPECT_STREQ(buffer, "'/opt/x/run' 'a b' 'it'\\''s' 2>&1");

  const char *none[] = {nullptr};
  EXPECT_EQ(orvd_gen_cmdline(buffer, sizeof(buffer), "/opt/x", "", none, ""), 0);
  EXPECT_STREQ(buffer, "'/opt/x'");
  EXPECT_EQ(orvd_gen_cmdline(buffer, sizeof(buffer), "/opt/o'k", nullptr, none, nullptr), 0);
  EXPECT_STREQ(buffer, "'/opt/o'\\''k'");
}

TEST(GenCmdline, CutTextGivesMinusOneAndStaysInsideTheBuffer) {
  const char *args[] = {"a b", "it's", nullptr};
  const std::string full = "'/opt/x/run' 'a b' 'it'\\''s' 2>&1";
  // The full text has 33 characters, so size 33 still cuts one off and gives -1, and 34 is the
  // first size with room for the terminator.
  for (size_t size = 1; size <= full.size() + 1; ++size) {
    char buffer[64];
    memset(buffer, 'X', sizeof(buffer));
    int rc = orvd_gen_cmdline(buffer, size, "/opt/x", "run", args, "2>&1");
    EXPECT_EQ(rc, size > full.size() ? 0 : -1) << size;
    EXPECT_EQ(std::string(buffer), full.substr(0, size - 1)) << size;
    EXPECT_EQ(buffer[size], 'X') << size;
  }
}

}  // namespace
