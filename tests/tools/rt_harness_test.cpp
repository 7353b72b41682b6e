// rt_harness run as its own process with a script on stdin: its mapping,
// the dispatcher's registrations and injector, the probes' journals.
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stddef.h>
#include <string.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "orvd_global_config.h"
#include "orvd_vm_config.h"
#include "program_run.h"
#include "rt_harness_run.h"

namespace {

// The tests share this path: a script of commands goes to the harness process, which hands back
// its exit status and one result per command, in command order. The probes write journals into the
// same directory, and the tests read them once the process has ended. The results show what the
// sender saw and the journals what the receiver saw, so most cases check both.
HarnessRun RunHarness(const TempDir &dir, const std::vector<std::string> &options,
                      const std::vector<std::string> &commands) {
  return RunHarnessAt(RT_HARNESS_PATH, dir, options, commands);
}

// The real-time scan probe registers two ids and answers 3 in the result.
const std::vector<std::string> kProbe = {
    "-P", "1", "-m", "0", "-s", "500400=register=11908C/2/0/0+119005/2/0/0,action=3,payload=8"};

TEST(RtHarness, InjectsThroughTheDispatcherUntilTheHooksAreDisabled) {
  TempDir dir;
  std::string file = MakeFile(dir, "plain", "content");
  // The order of the script matters. After "send 119013" the injector answers -1, so the cases
  // that expect 3 or 0 from the injector come before it, and those after it either use --direct or
  // test the refusal.
  HarnessRun h = RunHarness(dir, kProbe,
                            {"regs", "evt 11908C " + file, "req 119005 " + file + " pid=77",
                             "evt 1191C0 " + file, "evt 11908C " + dir.file("missing"), "send 119013",
                             "evt 11908C " + file, "evt --direct 11908C " + file,
                             "evt --direct --result 5 1191C1 " + file, "req --direct --result none 119080 " + file,
                             "evt --result none 11908C " + file, "metrics preset=9", "bogus", "stop"});
  ASSERT_EQ(h.run.status, 0) << h.run.err;
  // One string per command, compared as a whole vector, so a missing, extra or reordered answer
  // fails the test as well as a wrong one.
  EXPECT_EQ(h.results, std::vector<std::string>({
                           "0x500400 0x119005 2 0 0; 0x332000 0x11900e 2 0 0; 0x332000 0x119013 2 0 0; "
                           "0x500400 0x11908c 2 0 0; 0x7ff000 0x11918d 1 0 0; 0x7ff000 0x11918e 1 0 0",
                           "3", "3",
                           "0",  // nobody registered: nobody answered
                           "error cannot build the event for " + dir.file("missing"),
                           "rc=0",
                           "-1",  // the injector refuses once the hooks are off
                           "3",   // straight to real-time scan
                           "0",   // a result of another type is not written
                           "none", "error --result needs --direct",
                           "9 9 9 9 9 9 9", "error unknown command: bogus", "ok"}));
  std::vector<std::string> journal = ReadLines(dir.file("rtscan"));
  // The probe's receive lines name the payload: a file event's 120 bytes and
  // a bare request's 320, whose first bytes are its empty VM id. 0x11908C
  // came once through the injector and once straight.
  EXPECT_EQ(Matching(journal, "receive 0x500400 0x11908c 0x319000 1 size=120 hex=[0-9a-f]{16}").size(), 2u);
  EXPECT_EQ(Matching(journal, "receive 0x500400 0x119005 0x319000 1 size=320 hex=0{16}").size(), 1u);
  // Three results are written: two through the injector before the hooks went off and one
  // straight. The direct calls with "--result 5" and "--result none" add receive lines but no
  // receive_result line.
  EXPECT_EQ(Matching(journal, "receive_result 0x500400 0").size(), 3u);
  // The probe did not register 0x1191c1, nor 0x119080 below. Both still arrive because --direct
  // goes past the dispatcher's registrations.
  EXPECT_EQ(Matching(journal, "receive 0x500400 0x1191c1 0x319000 1 size=120 hex=[0-9a-f]{16}").size(), 1u);
  EXPECT_EQ(Matching(journal, "receive 0x500400 0x119080 0x319000 1 size=320 hex=0{16}").size(), 1u);
}

TEST(RtHarness, SixteenInjectingThreadsLeaveWholeJournalLines) {
  TempDir dir;
  std::string file = MakeFile(dir, "plain", "content");
  HarnessRun h = RunHarness(dir, kProbe, {"burst 16 25 evt 11908C " + file, "burst 16 5 req 119005 " + file, "stop"});
  ASSERT_EQ(h.run.status, 0) << h.run.err;
  // A burst reports each answer with its count: 16 threads times 25 calls gives "3=400" and 16
  // times 5 gives "3=80". Any other answer from a single call would change the text.
  EXPECT_EQ(h.results, std::vector<std::string>({"3=400", "3=80", "ok"}));
  std::vector<std::string> journal = ReadLines(dir.file("rtscan"));
  EXPECT_EQ(Matching(journal, "receive 0x500400 0x11908c 0x319000 1 size=120 hex=[0-9a-f]{16}").size(), 400u);
  EXPECT_EQ(Matching(journal, "receive 0x500400 0x119005 0x319000 1 size=320 hex=0{16}").size(), 80u);
  // 400 events plus 80 requests make 480. A line broken up by another thread would no longer fit
  // its pattern and would lower one of these counts.
  EXPECT_EQ(Matching(journal, "receive_result 0x500400 0").size(), 480u);
  EXPECT_EQ(Matching(journal, "receive_done 0x500400 0x(11908c|119005)").size(), 480u);
  for (const char *name : {"rtscan", "kernel_hook", "scanctrl", "status"}) {
    struct stat st;
    ASSERT_EQ(stat(dir.file(name).c_str(), &st), 0) << name;
    // The mask drops the file type bits from st_mode, leaving the permissions: read and write for
    // the owner, nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
}

// The bytes of the payload a probe journaled for an event ("hex=" words).
std::string PayloadOf(const std::vector<std::string> &journal, const std::string &event) {
  std::smatch match;
  // The pattern fixes the probe 0x500400 and the sender 0x132000, and takes the event as it is
  // journaled, in lower case with 0x. A line of size 0 without a "hex=" word does not match.
  std::regex expression("receive 0x500400 " + event + " 0x132000 1 size=[0-9]+ hex=([0-9a-f]*).*");
  // The first matching line wins. No match gives an empty string, which RecordOf then reports as a
  // size mismatch.
  for (const std::string &line : journal)
    if (std::regex_match(line, match, expression)) {
      std::string hex = match[1], bytes;
      // Two digits make one byte, so "00ff10" becomes the bytes 0x00, 0xff and 0x10. The bound i +
      // 1 keeps a lone last digit from being read as a byte.
      for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += (char)std::stoi(hex.substr(i, 2), nullptr, 16);
      return bytes;
    }
  return "";
}

// Rebuilds a plain struct from journaled bytes, so Record must be trivially copyable. Pointers in
// it are addresses of the harness process and must not be followed here.
template <typename Record>
Record RecordOf(const std::string &bytes) {
  Record record;
  memset(&record, 0, sizeof record);
  // A failed EXPECT does not stop the function, so the copy below is clamped to the shorter size
  // and whatever is missing stays zero.
  EXPECT_EQ(bytes.size(), sizeof record);
  memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof record));
  return record;
}

TEST(RtHarness, ConfigurationsAndRequestsReachTheRegisteredModule) {
  TempDir dir;
  // The payload setting limits how many bytes the probe journals: with 8, a 120-byte event leaves
  // 16 hex digits. It must be at least the size of the structs decoded below, hence 1024.
  HarnessRun h = RunHarness(
      dir, {"-P", "1", "-m", "0", "-s",
            "500400=register=11900D/2/0/0+11900E/2/0/0+11900F/2/0/0+119010/2/0/0+119011/2/0/0,payload=1024"},
      {"global am=1 deferred=1 cpu=3", "vm vm-7 slots=all:1 profiles=2 sensor=1", "pattern", "sched",
       "metrics", "scans", "purges", "journal status", "stop"});
  ASSERT_EQ(h.run.status, 0) << h.run.err;
  EXPECT_EQ(h.results, std::vector<std::string>({"rc=0", "rc=0", "rc=0", "rc=0", "0 0 0 0 0 0 0", "none", "0",
                                                 "init 0x7ff000 trace=" + dir.file("status") +
                                                     ",register=11918D/1/0/0+11918E/1/0/0 | start 0x7ff000",
                                                 "ok"}));
  std::vector<std::string> journal = ReadLines(dir.file("rtscan"));
  auto global = RecordOf<orvd_global_config>(PayloadOf(journal, "0x11900d"));
  EXPECT_EQ(global.enabled_features, ORVD_FEATURE_AM);
  EXPECT_EQ(global.enableWriteDeferredScan, 1);
  EXPECT_EQ(global.cpu_usage_level, 3);
  auto vm = RecordOf<orvd_vm_config>(PayloadOf(journal, "0x11900e"));
  EXPECT_STREQ(vm.uuid, "vm-7");
  EXPECT_EQ(vm.n_am_config, 2);
  // Only tested against null: the profiles it pointed to lived in the other process.
  EXPECT_NE(vm.am_config, nullptr);
  for (int8_t slot : vm.assignment.realtime_scan_index) EXPECT_EQ(slot, 1);
  EXPECT_EQ(vm.sensor.sensorIndicatorEnabled, 1);
  // These events carry no data, so they are counted by their "size=0" lines instead of being
  // decoded.
  for (const char *event : {"0x11900f", "0x119011", "0x119010"})
    EXPECT_EQ(Matching(journal, std::string("receive 0x500400 ") + event + " 0x132000 1 size=0").size(), 1u) << event;
}

TEST(RtHarness, NoSlotsMeansEveryHourOff) {
  TempDir dir;
  HarnessRun h = RunHarness(dir, {"-P", "1", "-m", "0", "-s", "500400=register=11900E/2/0/0,payload=1024"},
                            {"vm vm-8 slots=none profiles=0", "vm vm-9 slots=some", "stop"});
  ASSERT_EQ(h.run.status, 0) << h.run.err;
  EXPECT_EQ(h.results, std::vector<std::string>({"rc=0", "error slots must be all:N, hour:N or none", "ok"}));
  auto vm = RecordOf<orvd_vm_config>(PayloadOf(ReadLines(dir.file("rtscan")), "0x11900e"));
  EXPECT_STREQ(vm.uuid, "vm-8");
  EXPECT_EQ(vm.n_am_config, 0);
  // An off slot is -1, not 0. As RecordOf fills missing bytes with zeros, this check also fails if
  // the payload never arrived, which the zero checks around it would not notice.
  for (int8_t slot : vm.assignment.realtime_scan_index) EXPECT_EQ(slot, -1);
  EXPECT_EQ(vm.sensor.sensorIndicatorEnabled, 0);
}

// The agent bridge's host: the double (in place of the id's default), a
// probe sending a core event at its start, and the start-up sends of -W.
TEST(RtHarness, WarmStartReachesTheBridgeBeforeStateReadyAndCoreEventsAreReleased) {
  TempDir dir;
  HarnessRun h = RunHarness(dir, {"-P", "1", "-m", "0", "-d", dir.path(), "-W", "-x", "liborvd_bridge_double.so:132000",
                                  "-s", "232000=core_event=0x1004FF:id"},
                            {"sleep 300", "cores", "stop"});
  ASSERT_EQ(h.run.status, 0) << h.run.err;
  // This has to be an ASSERT because the next line indexes the vector.
  ASSERT_EQ(h.results.size(), 3u);
  // The "id" payload is the sending probe's own id in little-endian order: 0x00232000 is stored as
  // the bytes 00 20 23 00.
  EXPECT_EQ(h.results[1], "core 0x1004ff 0x232000 size=4 hex=00202300");
  std::vector<std::string> bridge = Matching(ReadLines(dir.file("probe_132000")), "receive.*");
  // Comparing the whole list fixes the order too: 0x13200e is received and finished before
  // 0x119016 arrives, and the bridge receives nothing else.
  EXPECT_EQ(bridge, std::vector<std::string>({"receive 0x132000 0x13200e 0x100400 1", "receive_done 0x132000 0x13200e",
                                              "receive 0x132000 0x119016 0x100400 1",
                                              "receive_done 0x132000 0x119016"}));
  struct stat st;
  EXPECT_EQ(stat(dir.file("feature_set_mapping.cfg").c_str(), &st), 0) << "-d is the working directory";
}

// Turns bytes into the hex text that the raw builder takes, so a path, even with its final zero
// byte, can travel as one word of a command.
std::string Hex(const std::string &bytes) {
  std::string text;
  char pair[3];
  // The loop variable is unsigned so that high bytes are not sign-extended. As a negative int,
  // 0x80 would print as ffffff80 and be cut to "ff" by the three-byte buffer.
  for (unsigned char c : bytes) {
    snprintf(pair, sizeof pair, "%02x", c);
    text += pair;
  }
  return text;
}

TEST(RtHarness, InjectedEventsGetEachReplyForm) {
  TempDir dir;
  std::string out = dir.file("topn");
  std::string link = dir.file("link");
  // The link may be made before its target exists. By the time the script uses it, the earlier
  // 564006 command has created the target, so the failed open is not due to a missing file.
  ASSERT_EQ(symlink(out.c_str(), link.c_str()), 0);
  // Each reply names an event, a form and its argument. An event may have several, taken in the
  // order given: 564007 first waits and then answers 1.
  std::string args =
      "564000=payload=16,reply=564001:int:-7,reply=564002:hex:0102:max,reply=564003:hex:01020304:2,"
      "reply=564004:text:ready,reply=564005:words:3+4+5,reply=564006:file:top-files,reply=564007:delay:300,"
      "reply=564007:int:1";
  auto started = std::chrono::steady_clock::now();
  HarnessRun h = RunHarness(
      dir, {"-P", "1", "-m", "0", "-s", args},
      {"inject 564001 564000 raw 00ff10", "inject 564002 564000 none", "inject 564003 564000 none",
       "inject 564004 564000 none", "inject 564005 564000 none --result 5",
       "inject 564005 564000 none --result 1", "inject 564006 564000 raw " + Hex(out + std::string(1, '\0')),
       "inject 564006 564000 raw " + Hex(link), "inject 564007 564000 none", "inject 564001 564000 none --async",
       "sleep 500",  // the asynchronous one is journaled before the stop
       "inject 564001 564000 raw 0", "inject 564001 564000 bogus", "stop"});
  auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(h.run.status, 0) << h.run.err;
  // The hex form's last field sets the reported size, whatever the data length: "max" gives 2^64 -
  // 1, and 2 is reported for four bytes. Text counts its final zero, so "ready" gives 6. Words
  // fill a larger result from the front and leave the rest zero, while result type 1 is refused
  // and stays all zero.
  EXPECT_EQ(h.results, std::vector<std::string>({"rc=0 reply=-7", "rc=0 result_size=18446744073709551615",
                                                 "rc=0 result_size=2", "rc=0 result_size=6",
                                                 "rc=0 words=3+4+5+0+0+0+0+0+0", "rc=0 words=0+0+0", "rc=0",
                                                 "rc=0", "rc=0 reply=1", "rc=0", "ok",
                                                 "error raw needs one even-length hex text",
                                                 "error unknown builder bogus", "ok"}));
  std::vector<std::string> journal = ReadLines(dir.file("probe_564000"));
  EXPECT_EQ(Matching(journal, "receive 0x564000 0x564001 0x132000 1 size=3 hex=00ff10").size(), 1u);
  // The field before the size is 0 for the --async injection and 1 for those the sender waits for.
  EXPECT_EQ(Matching(journal, "receive 0x564000 0x564001 0x132000 0 size=0").size(), 1u);
  EXPECT_EQ(Matching(journal, "reply 0x564000 0x564005 words refused").size(), 1u);
  EXPECT_EQ(Matching(journal, "reply 0x564000 0x564006 file wrote " + out).size(), 1u);
  // The sender got rc=0 for this one as well, so only the journal tells the refused link from the
  // written file.
  EXPECT_EQ(Matching(journal, "reply 0x564000 0x564006 file cannot open " + link + ": .*").size(), 1u);
  // The delay is taken before the int reply and before the sender goes on.
  EXPECT_EQ(Matching(journal, "reply 0x564000 0x564007 (delay held 300 ms|int size=4)"),
            std::vector<std::string>({"reply 0x564000 0x564007 delay held 300 ms", "reply 0x564000 0x564007 int size=4"}));
  EXPECT_GE(elapsed, std::chrono::milliseconds(300));
  EXPECT_EQ(ReadFile(out), "top-files");
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
