// Journal lines: what they say of a payload, how the file is made, and that
// concurrent writers leave whole lines.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "orvd_trace.h"

namespace {

// The bytes are a std::string because its length is independent of NULs, which several cases
// contain.
struct PayloadCase {
  const char *name;
  std::string bytes;  // empty with null_payload: no payload
  bool null_payload;
  size_t max_hex;
  const char *expected;
};

TEST(TracePayload, SizeHexAndText) {
  // The literals with a NUL inside need the explicit length, or the string would end at the first
  // one. A payload counts as text when its first NUL is followed by zeros only: "a\0\0\0" is text,
  // "id\0\x01" is not. The hex part stops after max_hex bytes, so "abc" with 2 gives 6162.
  const PayloadCase cases[] = {
      {"no payload", "", true, 8, "size=0"},
      {"text, no hex", std::string("ab\0", 3), false, 0, "size=3 text=\"ab\""},
      {"hex cut at N", std::string("abc\0", 4), false, 2, "size=4 hex=6162 text=\"abc\""},
      {"text in a larger zeroed buffer", std::string("a\0\0\0", 4), false, 0, "size=4 text=\"a\""},
      {"record with a text first", std::string("id\0\x01", 4), false, 4, "size=4 hex=69640001"},
      {"no NUL: not a text", "xyz", false, 8, "size=3 hex=78797a"},
      {"escaped", std::string("\"q\\\n\xff\0", 6), false, 0,
       "size=6 text=\"\\\"q\\\\\\x0a\\xff\""},
      {"empty text", std::string("\0", 1), false, 1, "size=1 hex=00 text=\"\""},
  };
  for (const PayloadCase &c : cases) {
    const void *payload = c.null_payload ? nullptr : c.bytes.data();
    EXPECT_EQ(TracePayload(payload, c.bytes.size(), c.max_hex), c.expected) << c.name;
  }
}

TEST(TraceModuleArgs, PairsAtTheFirstEquals) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Entries without an equals sign, like "flag", and empty ones are dropped. "key=a=b" keeps the
  // later sign in its value, and "empty=" is kept with an empty value.
  const struct {
    const char *args;
    Pairs expected;
  } cases[] = {
      {nullptr, {}},
      {"", {}},
      {"trace=/tmp/j,dup=refuse", {{"trace", "/tmp/j"}, {"dup", "refuse"}}},
      {"flag,,key=a=b,empty=", {{"key", "a=b"}, {"empty", ""}}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(TraceModuleArgs(c.args), c.expected) << (c.args ? c.args : "NULL");
}

TEST(TraceLine, FileIsPrivateAndLinksAreRefused) {
  TempDir dir;
  std::string path = dir.file("journal");
  // With no umask, the 0600 checked below must come from the mode used to create the file.
  umask(0);
  EXPECT_TRUE(TraceLine(path, TraceText("op", 0x47D000, "a b")));
  umask(022);
  // The second line is appended to the first, and an empty text leaves no space at the end of its
  // line.
  EXPECT_TRUE(TraceLine(path, TraceText("stop", 0x47D000, "")));
  EXPECT_EQ(ReadFile(path), "op 0x47d000 a b\nstop 0x47d000\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::string link = dir.file("link");
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  EXPECT_FALSE(TraceLine(link, "through the link"));
  EXPECT_EQ(ReadFile(path), "op 0x47d000 a b\nstop 0x47d000\n");
  EXPECT_FALSE(TraceLine("", "nowhere"));
}

TEST(TraceLine, ConcurrentWritersLeaveWholeLines) {
  TempDir dir;
  std::string path = dir.file("journal");
  constexpr int kThreads = 16;
  constexpr int kLines = 200;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&, t] {
      // Each writer has its own letter and length, from 100 to 655 characters, so a line mixed
      // from two writers cannot pass for a whole one.
      std::string padding(100 + t * 37, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i)
        TraceLine(path, TraceText("receive", 0x7FF000, std::to_string(t) + " " + padding));
    });
  for (std::thread &writer : writers) writer.join();
  std::vector<std::string> lines = ReadLines(path);
  // 16 * 200 = 3200 lines; a lost or split one changes the number.
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  for (const std::string &line : lines) {
    // "receive 0x7ff000 " takes 17 characters, so the writer's number starts at position 17 and
    // ends at the next space.
    size_t space = line.find(' ', 17);
    ASSERT_NE(space, std::string::npos) << line;
    int t = std::stoi(line.substr(17, space - 17));
    EXPECT_EQ(line, TraceText("receive", 0x7FF000,
                              std::to_string(t) + " " + std::string(100 + t * 37, static_cast<char>('a' + t))));
  }
}

}  // namespace
