#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "child_process.h"
#include "log_capture.h"
#include "orvd_agent_version.h"
#include "orvd_prefix.h"

namespace {

struct Numbers {
  // Starts at -1 so that an output set to 0 can be told from one never written.
  int32_t v[4] = {-1, -1, -1, -1};
};

struct TearDownCase {
  const char *text;
  bool valid;
  int32_t expected[4];
};

TEST(AgentVersion, TearDownFollowsScanfRules) {
  // White space is skipped before a number but not before a dot, so "1. 2.\t3.4" passes and "1
  // .2.3.4" fails. Text after the fourth number is ignored. A refused text zeroes all four
  // outputs, even those parsed before the fault: "20.0.1" gives 0, 0, 0, 0.
  const TearDownCase cases[] = {
      {"20.0.1.345", true, {20, 0, 1, 345}},
      {"1.2.3.4-beta", true, {1, 2, 3, 4}},
      {"  7.-1.+2.3", true, {7, -1, 2, 3}},
      {"1. 2.\t3.4", true, {1, 2, 3, 4}},
      {"2147483647.0.0.-2147483648", true, {2147483647, 0, 0, INT32_MIN}},
      {"20.0.1", false, {0, 0, 0, 0}},
      {"1 .2.3.4", false, {0, 0, 0, 0}},
      {"a.b.c.d", false, {0, 0, 0, 0}},
      {"", false, {0, 0, 0, 0}},
      {"1.2.3.2147483648", false, {0, 0, 0, 0}},
      {"99999999999999999999.1.1.1", false, {0, 0, 0, 0}},
  };
  AgentVersion &version = AgentVersion::GetInstance();
  for (const TearDownCase &c : cases) {
    LogCapture capture;
    Numbers n;
    EXPECT_EQ(version.TearDownVersionString(c.text, &n.v[0], &n.v[1], &n.v[2], &n.v[3]), c.valid)
        << c.text;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(n.v[i], c.expected[i]) << c.text << " #" << i;
    if (!c.valid) {
      ASSERT_EQ(capture.messages().size(), 1U) << c.text;
      // rfind with position 0 tests for a prefix, so whatever follows the last bar is left
      // unchecked. The spelling "Inavlid" is part of the expected message.
      EXPECT_EQ(capture.messages()[0].rfind(
                    std::string("[kx_am/3] | Inavlid agent version string format: ") + c.text + " | ", 0),
                0U);
    } else {
      EXPECT_TRUE(capture.messages().empty());
    }
  }
  // Unlike malformed text, a null pointer leaves the outputs as they were.
  LogCapture capture;
  Numbers untouched;
  EXPECT_FALSE(version.TearDownVersionString(nullptr, &untouched.v[0], &untouched.v[1],
                                             &untouched.v[2], &untouched.v[3]));
  EXPECT_EQ(untouched.v[0], -1);
  EXPECT_TRUE(capture.contains("[kx_am/3] | Invalid agent version string format: empty string | "));
}

void ExpectStored(const std::string &text, int32_t a, int32_t b, int32_t c, int32_t d) {
  std::string stored;
  Numbers n;
  // Both getters must succeed even when nothing has been stored yet.
  EXPECT_TRUE(AgentVersion::GetInstance().GetAgentFullVersionString(stored));
  EXPECT_TRUE(AgentVersion::GetInstance().GetAgentVersionIntegers(&n.v[0], &n.v[1], &n.v[2], &n.v[3]));
  EXPECT_EQ(stored, text);
  EXPECT_EQ(n.v[0], a);
  EXPECT_EQ(n.v[1], b);
  EXPECT_EQ(n.v[2], c);
  EXPECT_EQ(n.v[3], d);
}

// Each scenario in its own process: the singleton lives for the process.
class AgentVersionFile : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = ORVDPrefix::GetInstance().GetAgentVersionFilePath();
    std::string dir = ORVDPrefix::GetInstance().GetWorkDir();
    ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
    unlink(path_.c_str());
  }
  void TearDown() override { unlink(path_.c_str()); }
  void Write(const std::string &bytes) {
    FILE *fp = fopen(path_.c_str(), "w");
    ASSERT_NE(fp, nullptr) << path_;
    fwrite(bytes.data(), 1, bytes.size(), fp);
    fclose(fp);
  }
  // Runs ReadAgentVersionFromFile in a fresh process and checks the result.
  void ExpectRead(bool result, const std::string &text, int32_t a, int32_t b, int32_t c, int32_t d) {
    ChildResult child = RunInChild(scratch_.path(), [&] {
      EXPECT_EQ(AgentVersion::GetInstance().ReadAgentVersionFromFile(), result);
      ExpectStored(text, a, b, c, d);
      return 0;
    });
    EXPECT_CHILD_OK(child);
  }
  std::string path_;
  TempDir scratch_;
};

TEST(AgentVersionSet, StoresTextAndNumbersOnSuccessOnly) {
  TempDir dir;
  ChildResult child = RunInChild(dir.path(), [] {
    LogCapture capture;
    orvd_log_mask = 0xff;
    ExpectStored("0.0.0.0", 0, 0, 0, 0);
    EXPECT_TRUE(AgentVersion::GetInstance().SetAgentVersion("1.2.3.4-beta"));
    ExpectStored("1.2.3.4-beta", 1, 2, 3, 4);
    EXPECT_FALSE(AgentVersion::GetInstance().SetAgentVersion("20.0.1"));
    EXPECT_FALSE(AgentVersion::GetInstance().SetAgentVersion(nullptr));
    // Since a refused parse zeroes its outputs, this also shows that the stored numbers are not
    // overwritten by a failed set.
    ExpectStored("1.2.3.4-beta", 1, 2, 3, 4);
    AgentVersion::GetInstance().DumpAgentVersion();
    EXPECT_TRUE(capture.contains("[kx_am/5] | Agent Version is 1.2.3.4-beta | "));
    return 0;
  });
  EXPECT_CHILD_OK(child);
}

TEST_F(AgentVersionFile, FirstTokenOfTheFile) {
  Write("  7.1.0.12\nmore text\n");
  ExpectRead(true, "7.1.0.12", 7, 1, 0, 12);
}

TEST_F(AgentVersionFile, TextEndsAtTheFirstNul) {
  // The length 15 is 7 + 1 + 7; without it the string would end at the NUL and "garbage" would
  // never reach the file.
  Write(std::string("6.0.0.1\0garbage", 15));
  ExpectRead(true, "6.0.0.1", 6, 0, 0, 1);
}

TEST_F(AgentVersionFile, OverLongTokenIsReadBounded) {
  Write("1.2.3.4" + std::string(400, 'x'));
  ExpectRead(true, "1.2.3.4" + std::string(255 - 7, 'x'), 1, 2, 3, 4);
}

TEST_F(AgentVersionFile, OutOfRangeNumberIsRefused) {
  // 4294967296 is 2^32, which would become 0 if cut to 32 bits instead of refused.
  Write("1.2.3.4294967296\n");
  ExpectRead(false, "0.0.0.0", 0, 0, 0, 0);
}

TEST_F(AgentVersionFile, BlankFileIsRefused) {
  Write(" \n\t ");
  ExpectRead(false, "0.0.0.0", 0, 0, 0, 0);
}

TEST_F(AgentVersionFile, MissingFileLeavesTheDefault) {
  ExpectRead(false, "0.0.0.0", 0, 0, 0, 0);
}

}  // namespace
