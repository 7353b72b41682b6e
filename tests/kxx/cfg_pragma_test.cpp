#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cfg_pragma.h"
#include "code_fixture.h"

namespace {

std::vector<std::string> pragma(CodeState &s, const std::string &text) {
  testing::internal::CaptureStderr();
  kxc_pragma(s.p, text.c_str());
  std::vector<std::string> lines = CodeState::split(testing::internal::GetCapturedStderr());
  // Clears the errors a case provokes on purpose, so that they do not carry over into the next
  // call on the same state.
  s.p->error_count = 0;
  return lines;
}

using Lines = std::vector<std::string>;

}  // namespace

TEST(KxcPragma, EachFormAndItsSyntaxError) {
  // Starting at 9 tells two outcomes apart: a syntax error leaves the tag alone, while a bad name
  // or number resets it to 0. Leading blanks make use_tag unrecognised, but declare_tag is still
  // recognised and fails on its syntax. The note repeats the text with its line end, hence the
  // empty line after it.
  struct {
    const char *text;
    int tag;  // the pragma tag afterwards (it starts at 9 in every case)
    Lines messages;
  } cases[] = {
      {"#pragma use_tag(\"URI\")\n", 2, {}},
      {"#pragma use_tag(\"\")\n", 0, {}},
      {"#pragma use_tag(\"nope\")\n", 0, {"0: error: invalid tag name"}},
      {"#pragma use_tag(uri)\n", 9, {"0: error: syntax error in use_tag pragma"}},
      {"  #pragma use_tag(\"uri\")\n", 9, {"note: unrecognised pragma   #pragma use_tag(\"uri\")", ""}},
      {"#pragma tag(3)\n", 3, {}},
      {"#pragma tag(16)\n", 0, {"0: error: tag out of range"}},
      {"#pragma tag(-2)\n", 0, {"0: error: tag out of range"}},
      {"#pragma tag x\n", 9, {"0: error: syntax error in tag pragma"}},
      {"#pragma declare_tag 5\n", 9, {"0: error: syntax error in declare_tag pragma"}},
      {"  #pragma declare_tag(5, \"x\")\n", 9, {"0: error: syntax error in declare_tag pragma"}},
      {"#pragma once\n", 9, {"note: unrecognised pragma #pragma once", ""}},
  };
  for (const auto &c : cases) {
    CodeState s;
    s.p->pragma_tag = 9;
    EXPECT_EQ(pragma(s, c.text), c.messages) << c.text;
    EXPECT_EQ(s.p->pragma_tag, c.tag) << c.text;
  }
}

TEST(KxcPragma, DeclaredNamesPersistAndSelectTags) {
  CodeState s;
  EXPECT_EQ(pragma(s, "#pragma declare_tag(5, \"mine\")\n"), Lines{});
  EXPECT_STREQ(tag_names[5], "mine");
  // Declaring the same name again for its tag is accepted silently, and use_tag ignores case.
  EXPECT_EQ(pragma(s, "#pragma declare_tag(5, \"mine\")\n"), Lines{});
  EXPECT_EQ(pragma(s, "#pragma use_tag(\"MINE\")\n"), Lines{});
  EXPECT_EQ(s.p->pragma_tag, 5);

  // A second name for the tag is reported and still taken.
  EXPECT_EQ(pragma(s, "#pragma declare_tag(5, \"other\")\n"), Lines{"0: error: tag name already defined"});
  EXPECT_STREQ(tag_names[5], "other");

  // A number outside 0-15 names tag 1, which already has its name.
  EXPECT_EQ(pragma(s, "#pragma declare_tag(16, \"far\")\n"),
            (Lines{"0: error: invalid tag value", "0: error: tag name already defined"}));
  EXPECT_STREQ(tag_names[1], "far");
  EXPECT_EQ(pragma(s, "#pragma declare_tag(-1, \"farther\")\n"),
            (Lines{"0: error: invalid tag value", "0: error: tag name already defined"}));
  EXPECT_STREQ(tag_names[1], "farther");
  // An out-of-range number must change tag 1 alone, so the names after it are checked too.
  for (int tag = 2; tag < KXC_TAGS; ++tag)
    EXPECT_STRNE(tag_names[tag], "farther") << tag;

  // At most 32 characters are captured.
  EXPECT_EQ(pragma(s, "#pragma declare_tag(6, \"" + std::string(40, 'n') + "\")\n"), Lines{});
  EXPECT_EQ(std::string(tag_names[6]), std::string(32, 'n'));

  // A new run starts from the fixed names again.
  kxc_parse_reset(s.p);
  EXPECT_STREQ(tag_names[1], "bwd");
  EXPECT_STREQ(tag_names[5], "");
}

TEST(KxcPragma, GetTagByNumberAndByName) {
  // A bare number counts as a number only when it is not zero, so 0 is looked up as a name and
  // fails, while #0 is accepted. Failures also return 0, so the message is what separates them
  // from a real tag 0.
  struct {
    const char *text;
    int tag;
    const char *message;
  } cases[] = {
      {"#3", 3, nullptr},   {"3", 3, nullptr},    {"0x0f", 15, nullptr}, {"#0", 0, nullptr},
      {"URI", 2, nullptr},  {"SetCount", 4, nullptr}, {"bwd", 1, nullptr}, {"uriquery", 3, nullptr},
      {"16", 0, "0: error: tag out of range"},  {"#16", 0, "0: error: tag out of range"},
      {"0", 0, "0: error: invalid tag name"},   {"nope", 0, "0: error: invalid tag name"},
      {"", 0, "0: error: invalid tag name"},
  };
  for (const auto &c : cases) {
    CodeState s;
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_tag(s.p, c.text), c.tag) << c.text;
    Lines lines = CodeState::split(testing::internal::GetCapturedStderr());
    EXPECT_EQ(lines, c.message ? Lines{c.message} : Lines{}) << c.text;
  }
}
