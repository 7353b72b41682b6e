// Pattern files: reading with every field bounded, the end line's check, the
// newest file of a prefix, versions and properties, and the keld_ptn tool.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "keld.h"
#include "keld_fixture.h"
#include "keld_test.h"
#include "pattern_file.h"

using namespace keld_fixture;

namespace {

// Tests the pattern format from its text up to the tool. Records are made into a file by
// MakePatternFile, which adds the end line with the record count and a digest, and
// ParsePatternFile reads it back or says what is wrong. Later tests put such files into a scratch
// directory and let an engine handle find, load and query them, and the last one runs keld_ptn as
// a separate process. Parse serves the cases that need only the return code and drops the content
// it read.
int Parse(const std::string &file, std::string *error = nullptr) {
  keld::PatternContent content;
  return keld::ParsePatternFile(file.data(), file.size(), &content, error);
}

// A record that MakePatternFile would also refuse, with the reason.
struct BadRecord {
  const char *why;
  // One record without its newline; the test places it under a valid header.
  std::string line;
};

// Every case breaks one rule and keeps the rest of the line valid, so a refusal can be traced to
// that rule. Some lie just past a limit, such as 18 characters where a major type may have 17. A
// tenth field is the optional maximum size, so it takes an eleventh to make a sig line too long.
TEST(PatternFile, RefusesMalformedRecords) {
  const std::string hex = "41424344";
  const BadRecord cases[] = {
      {"unknown kind", "sog\tN\tVirus\t0\t2\t0\t-\t*\t" + hex},
      {"too few fields", "sig\tN\tVirus\t0\t2\t0\t-\t*"},
      {"too many fields", "sig\tN\tVirus\t0\t2\t0\t-\t*\t" + hex + "\t10\t11"},
      {"major type of 18 characters", "sig\tN\tABCDEFGHIJKLMNOPQR\t0\t2\t0\t-\t*\t" + hex},
      {"empty name", "sig\t\tVirus\t0\t2\t0\t-\t*\t" + hex},
      {"name of 64 characters", "sig\t" + std::string(64, 'n') + "\tVirus\t0\t2\t0\t-\t*\t" + hex},
      {"level above 9", "sig\tN\tVirus\t10\t2\t0\t-\t*\t" + hex},
      {"negative level", "sig\tN\tVirus\t-1\t2\t0\t-\t*\t" + hex},
      {"action above 255", "sig\tN\tVirus\t0\t256\t0\t-\t*\t" + hex},
      {"unknown flag", "sig\tN\tVirus\t0\t2\t0\tx\t*\t" + hex},
      {"flag twice", "sig\tN\tVirus\t0\t2\t0\tcc\t*\t" + hex},
      {"anchored without offset", "sig\tN\tVirus\t0\t2\t0\ta\t*\t" + hex},
      {"offset past 2^31", "sig\tN\tVirus\t0\t2\t0\t-\t2147483649\t" + hex},
      {"odd hex", "sig\tN\tVirus\t0\t2\t0\t-\t*\t414"},
      {"not hex", "sig\tN\tVirus\t0\t2\t0\t-\t*\t41zz"},
      {"no bytes", "sig\tN\tVirus\t0\t2\t0\t-\t*\t"},
      {"1025 bytes", "sig\tN\tVirus\t0\t2\t0\t-\t*\t" + std::string(2050, 'a')},
      {"maximum size 0", "sig\tN\tVirus\t0\t2\t0\t-\t*\t" + hex + "\t0"},
      {"maximum size not a number", "sig\tN\tVirus\t0\t2\t0\t-\t*\t" + hex + "\t12k"},
      {"short SHA-1", "sha1\tN\tVirus\t0\t2\t0\t" + std::string(38, 'a')},
      {"white without SHA-1", "white"},
      {"white with two fields", "white\t" + std::string(40, 'a') + "\textra"},
      {"control character", "sig\tN\tVir\x01us\t0\t2\t0\t-\t*\t" + hex},
  };
  for (const BadRecord &c : cases) {
    std::string source = "KELDPTN\t1\t1\t0\n" + c.line + "\n";
    std::string file;
    std::string error;
    EXPECT_EQ(keld::MakePatternFile(source, &file, &error), EZ_ERR_PATTERN_FORMAT) << c.why;
    EXPECT_NE(error.find("line 2"), std::string::npos) << c.why << ": " << error;
  }
}

// Two error codes are kept apart: an end line that is missing, cut or followed by more text is a
// format error, while an intact end line that disagrees with the records is a checksum error.
TEST(PatternFile, ChecksTheEndLine) {
  std::string good = MakePattern(SigLine("A", "41424344") + "white\t" + std::string(40, 'b') + "\n");
  ASSERT_EQ(Parse(good), 0);
  size_t end = good.rfind("end\t");
  std::string body = good.substr(0, end);
  std::string digest = good.substr(good.rfind('\t') + 1, 64);
  std::string changed = good;
  // Only the letter between the two tabs changes, so the record stays well formed and the digest
  // alone gives the change away.
  changed[good.find("\tA\t") + 1] = 'B';
  // The good file has two records, so an end line saying 3 is wrong even with the right digest.
  // The build fills two decimal places of the version, and 100 would run into the digits of the
  // file number.
  const struct {
    const char *why;
    std::string file;
    int rc;
  } cases[] = {
      {"one byte of a record changed", changed, EZ_ERR_PATTERN_CHECKSUM},
      {"count off by one", body + "end\t3\t" + digest + "\n", EZ_ERR_PATTERN_CHECKSUM},
      {"digest of another text", body + "end\t2\t" + std::string(64, '0') + "\n", EZ_ERR_PATTERN_CHECKSUM},
      {"no end line (half copied)", body, EZ_ERR_PATTERN_FORMAT},
      {"cut inside the end line", good.substr(0, good.size() - 10), EZ_ERR_PATTERN_FORMAT},
      {"text after the end line", good + "sig\n", EZ_ERR_PATTERN_FORMAT},
      {"bad header", "KELDPTN\t2\t1\t0\n" + good.substr(good.find('\n') + 1), EZ_ERR_PATTERN_FORMAT},
      {"build above 99", "KELDPTN\t1\t1\t100\n" + good.substr(good.find('\n') + 1), EZ_ERR_PATTERN_FORMAT},
      {"empty", "", EZ_ERR_PATTERN_FORMAT},
  };
  for (const auto &c : cases) EXPECT_EQ(Parse(c.file), c.rc) << c.why;
}

TEST(PatternFile, ReadsEveryField) {
  std::string sha1 = std::string(39, 'c') + "d";
  std::string file = MakePattern("# comment lines and blank lines are dropped\n\n" +
                                     SigLine("Sig.A", "00ff10", 3, "Trojan", "caw", "7", "128") +
                                     "sha1\tHash.B\tSpyware\t1\t4\t25\t" + sha1 + "\n",
                                 42, 7);
  keld::PatternContent content;
  ASSERT_EQ(keld::ParsePatternFile(file.data(), file.size(), &content, nullptr), 0);
  EXPECT_EQ(content.major, 42u);
  EXPECT_EQ(content.build, 7u);
  ASSERT_EQ(content.signatures.size(), 1u);
  const keld::Signature &sig = content.signatures[0];
  EXPECT_EQ(sig.name, "Sig.A");
  EXPECT_EQ(sig.major_type, "Trojan");
  EXPECT_EQ(sig.level, 3);
  EXPECT_TRUE(sig.cleanable && sig.anchored && sig.rest_whitespace);
  EXPECT_EQ(sig.offset, 7);
  // The length is given because the first byte is NUL; a plain literal would end there and compare
  // as empty.
  EXPECT_EQ(sig.bytes, std::string("\x00\xff\x10", 3));
  EXPECT_EQ(sig.max_file_size, 128u);
  ASSERT_EQ(content.hashes.size(), 1u);
  EXPECT_EQ(keld::ToHex(content.hashes[0].sha1.data(), 20), sha1);
  EXPECT_EQ(content.hashes[0].first_action, 4);
  EXPECT_EQ(content.hashes[0].second_action, 25);
  // 12 * 100000 + 345 * 100 + 67. The number takes three decimal places and the build two, so
  // versions order by major, then number, then build.
  EXPECT_EQ(keld::PatternVersion(12, 345, 67), 1234567u);
}

class PatternDir : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(keld_test_live_handles(), 0);
    EXPECT_EQ(keld_test_loaded_sets(), 0);
  }
  ScratchDir dir_;
};

// The newest file is the one with the highest number in its name, and only a regular file named by
// the prefix and exactly three digits counts. 900, 901 and 999x would all beat 345 if they were
// let in, so finding 345 shows that each was passed over.
TEST_F(PatternDir, TheNewestNumberIsLoaded) {
  dir_.Write("kpf$zrq.009", MakePattern(SigLine("Old", "41414141"), 5, 1));
  dir_.Write("kpf$zrq.345", MakePattern(SigLine("New", "42424242"), 12, 67));
  dir_.Write("kpf$zrq.12", MakePattern(SigLine("Short", "43")));    // two digits
  dir_.Write("kpf$zrq.999x", MakePattern(SigLine("Long", "43")));   // a suffix after
  dir_.Write("qvblack.500", MakePattern(SigLine("Other", "43")));   // another prefix
  ASSERT_EQ(mkdir(dir_.File("kpf$zrq.900").c_str(), 0755), 0);     // not a file
  ASSERT_EQ(symlink("kpf$zrq.345", dir_.File("kpf$zrq.901").c_str()), 0);  // not followed

  EZHANDLE h = 0;
  ASSERT_EQ(EZInit(0, "ORV", 0, &h), 0);
  char suffix[EZ_PATTERN_SUFFIX_SIZE] = {};
  EXPECT_EQ(EZFindNewestPattern(h, dir_.path().c_str(), "kpf$zrq.", suffix), 0);
  EXPECT_STREQ(suffix, "345");
  EXPECT_EQ(EZFindNewestPattern(h, dir_.path().c_str(), "zqwpat.", suffix), EZ_ERR_NO_PATTERN);

  ASSERT_EQ(EZSetPatternPath(h, dir_.path().c_str()), 0);
  EZPATTERNINFO info;
  ASSERT_EQ(EZReadVirusPattern(h, 0, "kpf$zrq.", &info), 0);
  EXPECT_STREQ(info.FileName, "kpf$zrq.345");
  // Major 12 and build 67 come from the header inside the file, 345 from its name.
  EXPECT_EQ(info.Version, 1234567u);
  uint32_t version = 0;
  EXPECT_EQ(EZGetPatternProperty(h, EZPP_QUERY_VERSION, "kpf$zrq.", &version), 0);
  EXPECT_EQ(version, 1234567u);
  // qvblack.500 lies in the directory, but only what the handle has loaded can be queried.
  EXPECT_EQ(EZGetPatternProperty(h, EZPP_QUERY_VERSION, "qvblack.", &version), EZ_ERR_NOT_LOADED);
  EXPECT_EQ(EZGetPatternProperty(h, 0x7777, "kpf$zrq.", &version), EZ_ERR_UNKNOWN_ID);

  EZLASTPATTERN last;
  // This call needs no handle. A last argument of 1 has the file validated, with the outcome in
  // Status.
  ASSERT_EQ(EZGetLastPattern(dir_.path().c_str(), "kpf$zrq.", &last, 1), 0);
  EXPECT_STREQ(last.Name, "kpf$zrq.345");
  EXPECT_EQ(last.Number, 345);
  EXPECT_EQ(last.Status, 0);
  EXPECT_EQ(EZGetLastPattern(dir_.path().c_str(), "pluv$oth.", &last, 0), EZ_ERR_NO_PATTERN);
  EXPECT_EQ(EZQuit(h), 0);
}

// A failed read neither falls back to the older file nor drops what is loaded. Number 010 stays in
// force from start to end, while 011 is first cut in half and then altered.
TEST_F(PatternDir, ABrokenNewestFileFailsTheReadAndKeepsTheLoadedSet) {
  dir_.Write("kpf$zrq.010", MakePattern(SigLine("Good", "41414141")));
  EZHANDLE h = 0;
  ASSERT_EQ(EZInit(0, "ORV", 0, &h), 0);
  ASSERT_EQ(EZSetPatternPath(h, dir_.path().c_str()), 0);
  ASSERT_EQ(EZReadVirusPattern(h, 0, "kpf$zrq.", nullptr), 0);

  std::string newer = MakePattern(SigLine("Newer", "42424242"));
  dir_.Write("kpf$zrq.011", newer.substr(0, newer.size() / 2));  // half copied
  EXPECT_EQ(EZReadVirusPattern(h, 0, "kpf$zrq.", nullptr), EZ_ERR_PATTERN_FORMAT);
  EZLASTPATTERN last;
  ASSERT_EQ(EZGetLastPattern(dir_.path().c_str(), "kpf$zrq.", &last, 1), 0);
  EXPECT_EQ(last.Status, EZ_ERR_PATTERN_FORMAT);
  ASSERT_EQ(EZGetLastPattern(dir_.path().c_str(), "kpf$zrq.", &last, 0), 0);
  EXPECT_EQ(last.Status, 0);  // without validation the file is only named

  std::string tampered = newer;
  // Turns the name Newer into Mewer, which leaves a valid record under a digest that no longer
  // fits.
  tampered[tampered.find("Newer")] = 'M';
  dir_.Write("kpf$zrq.011", tampered);
  EXPECT_EQ(EZReadVirusPattern(h, 0, "kpf$zrq.", nullptr), EZ_ERR_PATTERN_CHECKSUM);

  uint32_t version = 0;
  EXPECT_EQ(EZGetPatternProperty(h, EZPP_QUERY_VERSION, "kpf$zrq.", &version), 0);
  // 1 * 100000 + 10 * 100 + 0. The single set counted below shows that the failed reads left
  // nothing extra loaded.
  EXPECT_EQ(version, 101000u);  // still number 010
  EXPECT_EQ(keld_test_loaded_sets(), 1);
  EXPECT_EQ(EZQuit(h), 0);
}

TEST_F(PatternDir, MajorTypesAndVirusProperties) {
  dir_.Write("kpf$zrq.001", MakePattern(SigLine("T1", "4141", 0, "Trojan") +
                                        SigLine("T2", "4242", 0, "Trojan") +
                                        "sha1\tS1\tSpyware\t0\t4\t25\t" + std::string(40, 'e') + "\n"));
  dir_.Write("qvblack.001", MakePattern(SigLine("V1", "4343", 0, "Virus")));
  EZHANDLE h = 0;
  ASSERT_EQ(EZInit(0, "ORV", 0, &h), 0);
  ASSERT_EQ(EZSetPatternPath(h, dir_.path().c_str()), 0);
  ASSERT_EQ(EZReadVirusPattern(h, 0, "kpf$zrq.", nullptr), 0);
  ASSERT_EQ(EZReadVirusPattern(h, 0, "qvblack.", nullptr), 0);

  // The list is asked for twice: without Records the call only fills in Count, so the caller can
  // size its array. Four patterns give 3 types, as T1 and T2 are both Trojan and types are
  // gathered over both files.
  EZMAJORTYPELIST list{0, nullptr};
  ASSERT_EQ(EZGetPatternProperty(h, EZPP_QUERY_MAJOR, nullptr, &list), 0);
  ASSERT_EQ(list.Count, 3u);
  EZVIRUSPROPERTY records[3];
  list.Records = records;
  ASSERT_EQ(EZGetPatternProperty(h, EZPP_QUERY_MAJOR, nullptr, &list), 0);
  ASSERT_EQ(list.Count, 3u);
  // The records are 22 bytes apart with the name at byte 4.
  const char *raw = reinterpret_cast<const char *>(records);
  // Reading by byte offset checks the layout itself: records begin at 0, 22 and 44. From byte 4 to
  // the next record there are 18 bytes, room for 17 characters and a NUL.
  EXPECT_STREQ(raw + 4, "Trojan");
  EXPECT_STREQ(raw + 22 + 4, "Spyware");
  EXPECT_STREQ(raw + 44 + 4, "Virus");

  EZVIRUSPROPERTY property;
  ASSERT_EQ(EZGetVirusPropertyByName(h, "S1", EZPP_QUERY_MAJOR, &property), 0);
  EXPECT_STREQ(property.MajorType, "Spyware");
  EXPECT_EQ(property.FirstAction, 4);
  EXPECT_EQ(property.SecondAction, 25);
  // A name found in no loaded set gives the same code as a prefix that is not loaded.
  EXPECT_EQ(EZGetVirusPropertyByName(h, "Nope", EZPP_QUERY_MAJOR, &property), EZ_ERR_NOT_LOADED);
  EXPECT_EQ(EZQuit(h), 0);
}

// Runs keld_ptn through the shell and returns what it printed, error messages included, since 2>&1
// joins both streams. The status is what pclose returns, a wait status and not the bare exit code:
// 0 when the tool exits with 0, and -1 also when the pipe could not be opened.
std::string RunTool(const std::string &arguments, int *status) {
  std::string command = std::string(KELD_PTN_TOOL) + " " + arguments + " 2>&1";
  FILE *pipe = popen(command.c_str(), "r");
  std::string output;
  char buffer[512];
  while (pipe != nullptr && fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  *status = pipe != nullptr ? pclose(pipe) : -1;
  return output;
}

TEST(PatternTool, MakesAndChecksFiles) {
  ScratchDir dir;
  std::string source = dir.Write("src.ptn", "KELDPTN\t1\t3\t4\n# c\n" + SigLine("A", "41424344"));
  int status = 0;
  RunTool("make " + source + " " + dir.File("kpf$zrq.200"), &status);
  ASSERT_EQ(status, 0);
  std::string output = RunTool("check " + dir.File("kpf$zrq.200"), &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("major 3 build 4, 1 sig"), std::string::npos) << output;

  // The major type here has 18 characters, one more than allowed, and the tool's message has to
  // name the limit.
  std::string too_long = dir.Write("long.ptn", "KELDPTN\t1\t3\t4\n" +
                                                   SigLine("A", "41", 0, "Eighteen_chars_xxx"));
  output = RunTool("make " + too_long + " " + dir.File("out"), &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(output.find("17 characters"), std::string::npos) << output;
  // A refused source must leave no output file behind.
  EXPECT_NE(access(dir.File("out").c_str(), F_OK), 0);

  // The shipped pattern serves twice: its first 100 bytes have to fail the check, and the whole
  // file has to pass.
  std::ifstream shipped(KELD_MAIN_PATTERN_FILE);
  ASSERT_TRUE(shipped.good());
  std::ostringstream text;
  text << shipped.rdbuf();
  dir.Write("broken", text.str().substr(0, 100));
  output = RunTool("check " + dir.File("broken"), &status);
  EXPECT_NE(status, 0) << output;
  // The single quotes keep the shell from splitting or expanding the path.
  output = RunTool(std::string("check '") + KELD_MAIN_PATTERN_FILE + "'", &status);
  EXPECT_EQ(status, 0) << output;
}

}  // namespace
