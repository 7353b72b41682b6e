// rt_harness run as its own process with a script on stdin: its mapping,
// the dispatcher's registrations and injector, the probes' journals.
#include <stdio.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "program_run.h"

namespace {

struct HarnessRun {
  ProgramRun run;
  std::vector<std::string> results;  // one line per command
};

HarnessRun RunHarness(const TempDir &dir, const std::vector<std::string> &options,
                      const std::vector<std::string> &commands) {
  std::string script = dir.file("script");
  FILE *out = fopen(script.c_str(), "w");
  for (const std::string &command : commands) fprintf(out, "%s\n", command.c_str());
  fclose(out);
  std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" < \"$KX_SCRIPT\"", RT_HARNESS_PATH,
                                   "-j", dir.path()};
  args.insert(args.end(), options.begin(), options.end());
  g_setenv("KX_SCRIPT", script.c_str(), TRUE);
  HarnessRun harness;
  harness.run = RunProgram("/bin/sh", args);
  std::string line;
  for (char c : harness.run.out) {
    if (c != '\n') {
      line += c;
      continue;
    }
    harness.results.push_back(line);
    line.clear();
  }
  return harness;
}

std::string MakeFile(const TempDir &dir, const char *name, const char *content) {
  std::string path = dir.file(name);
  FILE *out = fopen(path.c_str(), "w");
  fputs(content, out);
  fclose(out);
  return path;
}

// The real-time scan probe registers two ids and answers 3 in the result.
const std::vector<std::string> kProbe = {
    "-P", "1", "-m", "0", "-s", "500400=register=11908C/2/0/0+119005/2/0/0,action=3,payload=8"};

std::vector<std::string> Matching(const std::vector<std::string> &lines, const std::string &pattern) {
  std::vector<std::string> found;
  std::regex expression(pattern);
  for (const std::string &line : lines)
    if (std::regex_match(line, expression)) found.push_back(line);
  return found;
}

TEST(RtHarness, InjectsThroughTheDispatcherUntilTheHooksAreDisabled) {
  TempDir dir;
  std::string file = MakeFile(dir, "plain", "content");
  HarnessRun h = RunHarness(dir, kProbe,
                            {"regs", "evt 11908C " + file, "req 119005 " + file + " pid=77",
                             "evt 1191C0 " + file, "evt 11908C " + dir.file("missing"), "send 119013",
                             "evt 11908C " + file, "metrics preset=9", "bogus", "stop"});
  ASSERT_EQ(h.run.status, 0) << h.run.err;
  EXPECT_EQ(h.results, std::vector<std::string>({
                           "0x500400 0x119005 2 0 0; 0x500400 0x11908c 2 0 0; "
                           "0x7ff000 0x11918d 1 0 0; 0x7ff000 0x11918e 1 0 0",
                           "3", "3",
                           "0",  // nobody registered: nobody answered
                           "error cannot build the event for " + dir.file("missing"),
                           "rc=0",
                           "-1",  // the injector refuses once the hooks are off
                           "9 9 9 9 9 9 9", "error unknown command: bogus", "ok"}));
  std::vector<std::string> journal = ReadLines(dir.file("rtscan"));
  // The probe's receive lines name the payload: a file event's 120 bytes and
  // a bare request's 320, whose first bytes are its empty VM id.
  EXPECT_EQ(Matching(journal, "receive 0x500400 0x11908c 0x319000 1 size=120 hex=[0-9a-f]{16}").size(), 1u);
  EXPECT_EQ(Matching(journal, "receive 0x500400 0x119005 0x319000 1 size=320 hex=0{16}").size(), 1u);
  EXPECT_EQ(Matching(journal, "receive_result 0x500400 0").size(), 2u);
}

TEST(RtHarness, SixteenInjectingThreadsLeaveWholeJournalLines) {
  TempDir dir;
  std::string file = MakeFile(dir, "plain", "content");
  HarnessRun h = RunHarness(dir, kProbe, {"burst 16 25 evt 11908C " + file, "burst 16 5 req 119005 " + file, "stop"});
  ASSERT_EQ(h.run.status, 0) << h.run.err;
  EXPECT_EQ(h.results, std::vector<std::string>({"3=400", "3=80", "ok"}));
  std::vector<std::string> journal = ReadLines(dir.file("rtscan"));
  EXPECT_EQ(Matching(journal, "receive 0x500400 0x11908c 0x319000 1 size=120 hex=[0-9a-f]{16}").size(), 400u);
  EXPECT_EQ(Matching(journal, "receive 0x500400 0x119005 0x319000 1 size=320 hex=0{16}").size(), 80u);
  EXPECT_EQ(Matching(journal, "receive_result 0x500400 0").size(), 480u);
  EXPECT_EQ(Matching(journal, "receive_done 0x500400 0x(11908c|119005)").size(), 480u);
  for (const char *name : {"rtscan", "kernel_hook", "scanctrl", "status"}) {
    struct stat st;
    ASSERT_EQ(stat(dir.file(name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
}

}  // namespace
