/*
 * Runs the string-literal decoder directly, without a policy file around it. The first test feeds
 * addprocstr a table of texts and checks the byte pool, the returned offset and the captured
 * stderr. The second drives hexpipe, which decodes hex digits up to a bar, on a bare buffer with a
 * stated amount of room. Both tables put accepted and refused texts side by side, so the length
 * limit is checked from both sides.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cfg_procstr.h"
#include "code_fixture.h"

TEST(KxcLiteral, EscapesAndHexSectionsDecodeIntoTheBytePool) {
  struct {
    std::string text;
    std::string bytes;    // decoded, when no message
    const char *message;  // the error, when the literal is refused
  } cases[] = {
      {"abc", "abc", nullptr},
      {"", "", nullptr},
      {"\\r\\n\\|\\\"\\\\", "\r\n|\"\\", nullptr},
      {"\\x41\\x4a\\x4A", "AJJ", nullptr},
      {"|41 42-43|d", "ABCd", nullptr},
      {"a||b", "ab", nullptr},
      {std::string(255, 'a'), std::string(255, 'a'), nullptr},
      {std::string(200, 'a') + "|" + std::string(110, '4') + "|", std::string(200, 'a') + std::string(55, 'D'),
       nullptr},
      {"\\x4", "", "missing hex byte"},
      {"\\x", "", "missing hex byte"},
      {"\\xzz", "", "invalid hex byte"},
      {"\\q", "", "unrecognised escape char"},
      {"ab\\", "", "missing escape char"},
      {"|4|", "", "parse error in hexpipe"},
      {"|4g|", "", "parse error in hexpipe"},
      {"|41", "", "unterminated hexpipe"},
      {std::string(256, 'a'), "", "edit string too long"},
      {std::string(300, 'a'), "", "edit string too long"},
      {"|" + std::string(512, '4') + "|", "", "edit string too long"},
      {std::string(200, 'a') + "|" + std::string(112, '4') + "|", "", "edit string too long"},
      {std::string(255, 'a') + "||", std::string(255, 'a'), nullptr},
  };
  for (const auto &c : cases) {
    CodeState s;
    // The pool length on entry is also the offset an accepted literal must return, and the length
    // a refused one must leave behind.
    const int32_t before = s.p->byte_pool_len;
    testing::internal::CaptureStderr();
    int32_t at = addprocstr(s.p, c.text.c_str());
    std::vector<std::string> lines = CodeState::split(testing::internal::GetCapturedStderr());
    if (c.message) {
      EXPECT_EQ(at, -1) << c.text;
      EXPECT_EQ(lines, std::vector<std::string>{std::string("0: error: ") + c.message}) << c.text;
      EXPECT_EQ(s.p->byte_pool_len, before) << c.text;
      continue;
    }
    EXPECT_EQ(at, before) << c.text;
    EXPECT_TRUE(lines.empty()) << c.text;
    // An entry is one length byte and then the decoded bytes, so "|41 42-43|d" grows the pool by
    // 5. This is an ASSERT because the lines below read that many bytes.
    ASSERT_EQ(s.p->byte_pool_len, before + 1 + int32_t(c.bytes.size())) << c.text;
    // The length has to fit one byte, which is why 200 letters plus 110 hex digits (55 bytes) pass
    // at 255, and two digits more are refused.
    EXPECT_EQ(s.p->byte_pool[at], uint8_t(c.bytes.size())) << c.text;
    EXPECT_EQ(std::string(reinterpret_cast<char *>(s.p->byte_pool) + at + 1, c.bytes.size()), c.bytes) << c.text;
  }
}

TEST(KxcLiteral, HexpipeStopsAtTheBarAndKeepsToItsRoom) {
  struct {
    const char *text;
    int room;
    int left;
    std::string bytes;
  } cases[] = {
      {"4142|x", 2, 2, "AB"}, {"4142|x", 1, -1, ""}, {"41", 4, 0, "A"},  {"", 4, 0, ""},
      {" 4a-4B |", 4, 1, "JK"}, {"41 4|", 4, -1, ""}, {"4 1|", 4, -1, ""}, {"zz|", 4, -1, ""},
  };
  for (const auto &c : cases) {
    uint8_t out[8] = {0};
    // The count goes in as the room and comes out as the number of bytes written.
    int count = c.room;
    const int length = int(strlen(c.text));
    // The result is the number of characters left, counting the bar itself: "4142|x" gives 2.
    // Without a bar it is 0, and a refusal gives -1.
    EXPECT_EQ(hexpipe(c.text, length, out, &count), c.left) << c.text;
    if (c.left >= 0) {
      EXPECT_EQ(count, int(c.bytes.size())) << c.text;
      EXPECT_EQ(std::string(reinterpret_cast<char *>(out), size_t(count)), c.bytes) << c.text;
    }
    for (int i = c.room; i < 8; ++i)
      EXPECT_EQ(out[i], 0) << c.text << " wrote past its room";
  }
}
