// Real-time scan loaded by rt_harness with the dispatcher, the hook modules
// and scan control's double: its registrations, its verdicts on file events
// and scan requests as the hook module would send them, and its log lines.
#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "child_process.h"
#include "rt_harness_run.h"

namespace {

// Binds the harness path for the tests below. Each command gives one entry in results, in order,
// so results[i] is the answer to commands[i]; the tests index it that way and must be renumbered
// when a command is inserted.
HarnessRun RunHarness(const TempDir &dir, const std::vector<std::string> &options,
                      const std::vector<std::string> &commands) {
  return RunHarnessAt(RT_HARNESS_PATH, dir, options, commands);
}

// Log lines of stderr holding the text, in order.
std::vector<std::string> LogLines(const HarnessRun &h, const std::string &text) {
  // An entry starts at the match, not at the start of its line, so a prefix in front of the text
  // is cut off. That is why callers can compare by text alone or include the "[kx_am/N] | " prefix
  // to pin the level too.
  std::vector<std::string> found;
  size_t at = 0;
  while ((at = h.run.err.find(text, at)) != std::string::npos) {
    size_t end = h.run.err.find('\n', at);
    found.push_back(h.run.err.substr(at, end - at));
    // The search goes on from the line end, so a line holding the text twice counts once. On a
    // last line without a newline, end is npos: substr then takes the rest and the next find
    // returns npos, which ends the loop.
    at = end;
  }
  return found;
}

TEST(AmscanHarness, StartsWithItsArgumentsAndSixRegistrations) {
  TempDir dir;
  // The argument string mixes a repeated key, a word without "=" and a switch set to 0, so that
  // the logged values below show what the parser makes of each.
  HarnessRun h = RunHarness(
      dir, {"-P", "1", "-m", "0xff", "-a", "deferred_scan_workers=4,containerImg=/a,containerImg=/opt/x,oops,isContainerCheckEnabled=0"},
      {"regs", "stop"});
  ASSERT_EQ(h.run.status, 0) << h.run.err;
  ASSERT_EQ(h.results.size(), 2u);
  // The list covers all loaded modules, sorted by event id. Six of the ten entries belong to
  // 0x500400; the others are those of 0x332000 and 0x7ff000, so a change in those modules'
  // registrations breaks this check as well.
  EXPECT_EQ(h.results[0],
            "0x500400 0x119005 2 0 0; 0x500400 0x11900d 2 0 0; 0x332000 0x11900e 2 0 0; "
            "0x500400 0x11900e 2 0 0; 0x500400 0x11900f 2 0 0; 0x500400 0x119010 2 0 0; "
            "0x500400 0x119011 2 0 0; 0x332000 0x119013 2 0 0; 0x7ff000 0x11918d 1 0 0; 0x7ff000 0x11918e 1 0 0");
  std::vector<std::string> lines = LogLines(h, "[kx_am/5] | ");
  std::vector<std::string> arguments;
  // The prefix "[kx_am/5] | " is 12 characters long, so the argument text starts at offset 12 and
  // ends before the next " | ".
  for (const std::string &line : lines)
    if (line.find(":ParseArg") != std::string::npos) arguments.push_back(line.substr(12, line.find(" | ", 12) - 12));
  // Keys that were not passed appear with their defaults, such as -1 for deferred_scan_enable. Of
  // the two containerImg values the later one remains, "oops" leaves no line, and
  // isContainerCheckEnabled is logged as 1 although the string passes 0.
  EXPECT_EQ(arguments, std::vector<std::string>({"deferred_scan_enable=-1", "deferred_scan_workers=4",
                                                 "deferred_scan_queue_size=16384",
                                                 "_deferred_scan_pause_interval=150000",
                                                 "_deferred_scan_rest_interval=10000", "isContainerCheckEnabled=1",
                                                 "containerImg=/opt/x", "containerStorage="}));
  EXPECT_EQ(LogLines(h, "[AMSCAN] Stopping AMSCAN").size(), 1u);
}

// The first command meets all the conditions of the container exclusion and gets 2: event 11908D,
// a file under containerStorage, the engine's image and no flags. The next three each change one
// of them (image, flags, event id) and get 1 after a scan. The event with location=2 also gets 1,
// but without a scan.
TEST(AmscanHarness, VerdictsOfTheFileEventPathAndTheScanRequestPath) {
  TempDir dir;
  mkdir(dir.file("layers").c_str(), 0700);
  std::string layer = MakeFile(dir, "layers/f", "content");
  std::string plain = MakeFile(dir, "plain", "content");
  std::string marker = MakeFile(dir, "marker", "x KX-RT-TEST-DENY x");
  const std::string engine = " image=/usr/bin/dockerd";
  for (bool appliance : {false, true}) {
    SCOPED_TRACE(appliance);
    std::vector<std::string> options = {"-P", "1", "-m", "0xff", "-a", "containerStorage=" + dir.file("layers/")};
    if (appliance) options.push_back("-K");
    HarnessRun h = RunHarness(dir, options,
                              {"evt --direct 11908D " + layer + engine, "evt --direct 11908D " + layer + " image=/bin/sh",
                               "evt --direct 11908D " + layer + engine + " flags=1",
                               "evt --direct 11908C " + layer + engine, "evt --direct 11908C " + plain + " location=2",
                               "evt --direct 1191C2 " + marker, "req 119005 " + plain, "req 119005 " + plain,
                               "evt --direct 119011 " + plain, "evt --direct 119101 " + plain,
                               "req --direct 500401 " + plain, "evt --direct 119999 " + plain, "stop"});
    ASSERT_EQ(h.run.status, 0) << h.run.err;
    // Results 8 to 11 are four commands that end in 0, while the log check further down expects a
    // single "Unsupported event type" line for the whole run.
    EXPECT_EQ(h.results, std::vector<std::string>({"2", "1", "1", "1", "1", "3", "1", "1", "0", "0", "0", "0", "ok"}));
    // Scanned: the three non-excluded container cases, the marker, both
    // requests; off the appliance the clean layer file is scanned once and
    // then answered from the AMRT cache.
    EXPECT_EQ(Matching(ReadLines(dir.file("scanctrl")), "scan 0x47d000 action=.*").size(), appliance ? 6u : 4u);
    // Just the marker file is denied: its verdict 3 above and the action=3 in the scan journal are
    // the same decision seen from both ends.
    EXPECT_EQ(Matching(ReadLines(dir.file("scanctrl")), "scan 0x47d000 action=3 .*marker\"").size(), 1u);
    EXPECT_EQ(LogLines(h, "Exclude container file path:\"" + layer + "\"").size(), 1u);
    EXPECT_EQ(LogLines(h, "[kx_am/6] | [AMSCAN] Unsupported event type").size(), 1u);
    // Both passes use one directory. Without the removal, the count of the second pass could
    // include the scans of the first.
    unlink(dir.file("scanctrl").c_str());
  }
}

// "--result none" sends the event with no result to fill in and is answered "none"; "--result 5"
// hands over a result of another type, which keeps its 0. Real-time scan must log the problem and
// leave such a result alone.
TEST(AmscanHarness, MissingOrForeignResultsAreLoggedAndTheScanStillRuns) {
  TempDir dir;
  std::string plain = MakeFile(dir, "plain", "content");
  HarnessRun h = RunHarness(dir, {"-P", "1", "-m", "0xff"},
                            {"evt --direct --result none 11908C " + plain + " location=2",
                             "evt --direct --result 5 11908C " + plain + " location=2",
                             "evt --direct --result none 11908C " + plain, "evt --direct --result 5 1191C0 " + plain,
                             "stop"});
  ASSERT_EQ(h.run.status, 0) << h.run.err;
  EXPECT_EQ(h.results, std::vector<std::string>({"none", "0", "none", "0", "ok"}));
  // Two commands carry no result and two a foreign one, yet each of the two complaints is expected
  // once per run.
  EXPECT_EQ(LogLines(h, "[kx_am/3] | [AMSCAN] SetAction to a NULL recv_data").size(), 1u);
  EXPECT_EQ(LogLines(h, "[kx_am/3] | [AMSCAN]  SetAction to an invalid event dispatch result").size(), 1u);
  // The two scans come from the events without location=2; a missing place for the verdict does
  // not keep the file from being scanned.
  EXPECT_EQ(Matching(ReadLines(dir.file("scanctrl")), "scan 0x47d000 .*").size(), 2u);
}

// The preset writes 9 into the metrics words beforehand, so a word that is still 9 was not
// written. Here the first five, which belong to deferred scan, stay at 9 because no configuration
// has been sent, and the last two are set to 0.
TEST(AmscanHarness, MetricsWordsAndThePatternUpdate) {
  TempDir dir;
  HarnessRun h = RunHarness(dir, {"-P", "1", "-m", "0xff"}, {"metrics preset=9", "pattern", "purges", "stop"});
  ASSERT_EQ(h.run.status, 0) << h.run.err;
  EXPECT_EQ(h.results, std::vector<std::string>({"9 9 9 9 9 0 0", "rc=0", "1", "ok"}));
  EXPECT_EQ(LogLines(h, "[kx_am/7] | [AMSCAN] Flush AMRT cache due to pattern update").size(), 1u);
}

// A burst runs its command on a number of threads, a number of times on each, and answers
// "verdict=count". With 16 threads the totals are 16*20=320 clean events, 16*10=160 denied ones
// and 16*5=80 requests; a single differing verdict would show up as another count.
TEST(AmscanHarness, SixteenThreadsOfFileEventsAndRequests) {
  TempDir dir;
  std::string plain = MakeFile(dir, "plain", "content");
  std::string marker = MakeFile(dir, "marker", "KX-RT-TEST-DENY");
  for (bool appliance : {true, false}) {
    SCOPED_TRACE(appliance);
    std::vector<std::string> options = {"-P", "1", "-m", "0"};
    if (appliance) options.push_back("-K");
    HarnessRun h = RunHarness(dir, options,
                              {"burst 16 20 evt --direct 11908C " + plain, "burst 16 10 evt --direct 1191C1 " + marker,
                               "burst 16 5 req 119005 " + plain, "stop"});
    ASSERT_EQ(h.run.status, 0) << h.run.err;
    EXPECT_EQ(h.results, std::vector<std::string>({"1=320", "3=160", "1=80", "ok"}));
    size_t scanned = Matching(ReadLines(dir.file("scanctrl")), "scan 0x47d000 action=.*").size();
    if (appliance) {
      // On the appliance nothing is answered from the cache: 320 + 160 + 80 = 560 scans.
      EXPECT_EQ(scanned, 560u);
    } else {
      // Denies and requests are always scanned; of the clean file events
      // only each thread's first can miss the cache.
      EXPECT_GE(scanned, 241u);
      EXPECT_LE(scanned, 256u);
    }
    unlink(dir.file("scanctrl").c_str());
  }
}

}  // namespace

namespace {

// The file events real-time scan has registered, from a "regs" line: every
// entry of 0x500400 but the six it registers at start.
std::string FileRegistrations(const std::string &regs) {
  // An explicit list of ids, not a filter on the six start-up ones. A file event with an id
  // outside these ranges is dropped from the answer without notice, so the pattern has to grow
  // along with the registrations.
  static const std::regex entry("0x500400 (0x1190(8[0-9a-f])|0x119101|0x1191c[0-3]|0x11908[0-9a-f]) [0-9] [0-9] [0-9]");
  std::string found;
  // The first 9 characters of a match are "0x500400 ", the same for each entry, and are left out
  // of the result.
  for (auto it = std::sregex_iterator(regs.begin(), regs.end(), entry); it != std::sregex_iterator(); ++it)
    found += (found.empty() ? "" : "; ") + it->str().substr(9);
  return found;
}

// The real-time status events the observer received, as "on"/"off" words in
// sorted order: they go out asynchronously, so two of them may arrive in
// either order; the synchronous registrations show which came last.
std::string Statuses(const TempDir &dir) {
  std::vector<std::string> words;
  // Event 0x11918d becomes "on" and 0x11918e becomes "off"; the pattern lets no other status event
  // through.
  for (const std::string &line : Matching(ReadLines(dir.file("status")), "receive 0x7ff000 0x11918[de] .*"))
    words.push_back(line.find("0x11918d") != std::string::npos ? "on" : "off");
  // Sorting puts "off" before "on" whatever the order of arrival, so "off on" says that one of
  // each was received and not which was first.
  std::sort(words.begin(), words.end());
  std::string found;
  for (const std::string &word : words) found += (found.empty() ? "" : " ") + word;
  return found;
}

// Levels 1 and 2 lead to this set. The entries are in ascending order of id, as "regs" prints
// them.
const char kFull[] =
    "0x11908c 2 0 0; 0x11908d 2 0 0; 0x11908f 2 0 0; 0x119101 2 0 0; 0x1191c0 2 0 0; 0x1191c1 2 1 0; "
    "0x1191c2 2 1 0; 0x1191c3 2 1 0";
// Four of the ids in kFull, with 0x1191c0 carrying a middle number of 1 instead of 0. That
// difference makes the case going from level 3 to level 1 telling: the entry has to end as "2 0
// 0", so the later registration must replace the earlier one.
const char kReduced[] = "0x11908c 2 0 0; 0x11908f 2 0 0; 0x1191c0 2 1 0; 0x1191c1 2 1 0";

}  // namespace

// A "global" command sets the feature and the level, and the "vm" command after it brings the
// schedule. On platform 1 each "vm" produces one status event, so two configurations in a row give
// two words, such as "on on". Registrations need both the feature and the hour; the status depends
// on the hour alone.
TEST(AmscanHarness, ConfigurationsRegisterTheFileEventsOfTheHourAndSendTheStatus) {
  const struct {
    const char *name;
    const char *platform;
    std::vector<std::string> commands;
    std::string registered;
    std::string statuses;
  } cases[] = {
      {"level 1, real-time on", "1", {"global am=1 cpu=1", "vm u1 slots=all:0"}, kFull, "on"},
      {"level 2, real-time on", "1", {"global am=1 cpu=2", "vm u1 slots=all:1"}, kFull, "on"},
      {"level 3, real-time on", "1", {"global am=1 cpu=3", "vm u1 slots=all:0"}, kReduced, "on"},
      {"level 1, off hours", "1", {"global am=1 cpu=1", "vm u1 slots=none"}, "", "off"},
      {"AM feature off: no registration, the status still follows the hour", "1",
       {"global am=0 cpu=1", "vm u1 slots=all:0"}, "", "on"},
      {"level 3, then level 1: the reduced registrations are not withdrawn first", "1",
       {"global am=1 cpu=3", "vm u1 slots=all:0", "global am=1 cpu=1", "vm u1 slots=all:0"},
       "0x11908c 2 0 0; 0x11908d 2 0 0; 0x11908f 2 0 0; 0x119101 2 0 0; 0x1191c0 2 0 0; 0x1191c1 2 1 0; "
       "0x1191c2 2 1 0; 0x1191c3 2 1 0",
       "on on"},
      {"level 1 registered, then an off hour at level 3 withdraws everything", "1",
       {"global am=1 cpu=1", "vm u1 slots=all:0", "global am=1 cpu=3", "vm u1 slots=none"}, "", "off on"},
      {"level 3 registered, then an off hour at level 1", "1",
       {"global am=1 cpu=3", "vm u1 slots=all:0", "global am=1 cpu=1", "vm u1 slots=none"}, "", "off on"},
      {"platform 0 registers nothing and sends no status", "0", {"global am=1 cpu=1", "vm u1 slots=all:0"}, "",
       ""},
      {"the appliance registers its set whatever the schedule", "2", {"global am=0 cpu=1", "vm u1 slots=none"},
       "0x119080 2 0 0; 0x119083 2 0 0", ""},
      {"the appliance set is registered once", "2",
       {"global am=1 cpu=1", "vm u1 slots=all:0", "vm u1 slots=all:0"}, "0x119080 2 0 0; 0x119083 2 0 0", ""},
  };
  for (const auto &one : cases) {
    SCOPED_TRACE(one.name);
    // A fresh directory for each case keeps the status journal of one case out of the next.
    TempDir dir;
    std::vector<std::string> commands = one.commands;
    // The status events go out asynchronously: give the observer time.
    commands.push_back("sleep 300");
    // The registrations are read after the configuration and before "stop", which would withdraw
    // them.
    commands.push_back("regs");
    commands.push_back("stop");
    HarnessRun h = RunHarness(dir, {"-P", one.platform, "-m", "0xff"}, commands);
    ASSERT_EQ(h.run.status, 0) << h.run.err;
    ASSERT_EQ(h.results.size(), commands.size());
    for (size_t i = 0; i < one.commands.size(); ++i) EXPECT_EQ(h.results[i], "rc=0") << one.commands[i];
    // Behind the case's own n commands come "sleep" at index n and "regs" at n + 1.
    EXPECT_EQ(FileRegistrations(h.results[one.commands.size() + 1]), one.registered);
    EXPECT_EQ(Statuses(dir), one.statuses);
    if (std::string(one.platform) == "2") {
      EXPECT_EQ(LogLines(h, "[kx_am/4] | [AMSCAN] Register realtime events for KXVA 1").size(), 1u);
      // The first "vm" registers the set and later ones find it done. Taking off "global" and that
      // first "vm" leaves the repeats: 2 commands give 0 lines, 3 give 1.
      EXPECT_EQ(LogLines(h, "[AMSCAN] KXVA AmscanCore::RegisterEvents() (done)").size(), one.commands.size() - 2);
      // The status is skipped once for each "vm", which is each command but the leading "global".
      EXPECT_EQ(LogLines(h, "[AMSCAN] orvd_running_platform (2) != KXA_RUNNING_PLATFORM_LINUX and skip  "
                            "AmscanCore::SendRealtimeStatus()").size(),
                one.commands.size() - 1);
    }
  }
}

// "purges" reads a running total. The first configuration brings it to 2, then the pattern update,
// the global and the VM configuration add one each: 3, 4 and 5. The last "global" makes it 6, and
// the "vm" refused for its missing UUID adds nothing.
TEST(AmscanHarness, ConfigurationsAndPatternUpdatesEmptyTheCacheAndPurgeOnce) {
  TempDir dir;
  std::string plain = MakeFile(dir, "plain", "content");
  const std::string access = "evt --direct 11908C " + plain;
  HarnessRun h = RunHarness(dir, {"-P", "1", "-m", "0xff"},
                            {"global am=1 cpu=1", "vm u1 slots=all:0", "purges", access, access, "pattern", "purges",
                             access, access, "global am=1 cpu=1", "purges", access, "vm u1 slots=all:0", "purges",
                             access, "global", "vm", "purges", "stop"});
  ASSERT_EQ(h.run.status, 0) << h.run.err;
  EXPECT_EQ(h.results, std::vector<std::string>({"rc=0", "rc=0", "2", "1", "1", "rc=0", "3", "1", "1", "rc=0", "4",
                                                 "1", "rc=0", "5", "1", "rc=0", "error vm needs a UUID", "6", "ok"}));
  // Scanned: the first access after each flush.
  EXPECT_EQ(Matching(ReadLines(dir.file("scanctrl")), "scan 0x47d000 action=1 .*").size(), 4u);
  // Only two accesses repeat one with no flush in between: the second after the first
  // configuration and the second after the pattern update. The two later accesses each follow a
  // flush of their own, which gives 4 scans and 2 hits for 6 accesses.
  EXPECT_EQ(LogLines(h, "[AMSCAN] Hit AMRT cache, skip scanning, target=" + plain).size(), 2u);
}

TEST(AmscanHarness, TheScheduleCheckFollowsTheHourOfTheLastConfiguration) {
  // The time zone moves the local hour away from the one configured slot and
  // back; a run across a turn of the hour is tried again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The start time is kept to recognise a run during which the hour changed; the configured slot
    // and the schedule checks would then refer to different hours.
    time_t before = time(nullptr);
    TempDir dir;
    // In a POSIX zone string the sign counts westward, so XXX-3 puts local time three hours ahead
    // of UTC and out of the one configured slot. "sched" then runs the schedule check without a
    // new configuration.
    HarnessRun h = RunHarness(dir, {"-P", "1", "-m", "0xff"},
                              {"global am=1 cpu=1", "vm u1 slots=hour:0", "regs", "purges", "tz XXX-3", "sched",
                               "regs", "purges", "sched", "purges", "tz UTC", "sched", "regs", "purges", "sleep 300",
                               "stop"});
    // Tested before any assertion, so that a run across the turn of the hour is dropped rather
    // than reported as a failure.
    if (time(nullptr) / 3600 != before / 3600) continue;
    ASSERT_EQ(h.run.status, 0) << h.run.err;
    ASSERT_EQ(h.results.size(), 16u);
    EXPECT_EQ(FileRegistrations(h.results[2]), kFull);
    EXPECT_EQ(h.results[3], "2");
    // Off hour: everything withdrawn, and the profile change purged once.
    EXPECT_EQ(h.results[5], "rc=0");
    EXPECT_EQ(FileRegistrations(h.results[6]), "");
    EXPECT_EQ(h.results[7], "3");
    // The same hour again changes nothing to purge.
    EXPECT_EQ(h.results[9], "3");
    EXPECT_EQ(FileRegistrations(h.results[12]), kFull);
    EXPECT_EQ(h.results[13], "4");
    // One status from the "vm" command and one from each of the three "sched" commands: on, off,
    // off, on. The second check in the off hour sends its status again although it purges nothing.
    EXPECT_EQ(Statuses(dir), "off off on on");
    return;
  }
  // Reached only when neither attempt got to the return, so the test cannot pass without having
  // checked anything.
  FAIL() << "the hour turned during both runs";
}

namespace {

// Shorter waits than the defaults of 150000 and 10000, so that a worker gets to a queued file well
// within the sleeps of these tests.
const char kQuickWorkers[] = "_deferred_scan_pause_interval=20000,_deferred_scan_rest_interval=0";

// The patterns passed here describe a journal line from its start and close with ".*" where the
// rest does not matter.
size_t Count(const TempDir &dir, const char *journal, const std::string &pattern) {
  return Matching(ReadLines(dir.file(journal)), pattern).size();
}

}  // namespace

// An argument of 1 turns deferral on even though the global setting is 0; without the argument,
// whose default is -1, the global setting decides. In both cases the first access gets 2 at once,
// and the second gets 1 because the worker's scan has finished by then.
TEST(AmscanHarness, ADeferredAccessIsAllowedAtOnceAndItsFileScannedLaterOnce) {
  const struct {
    const char *name;
    std::string args;
    const char *global;
  } cases[] = {
      {"by the argument", std::string("deferred_scan_enable=1,") + kQuickWorkers, "global am=1 deferred=0"},
      {"by the global default", kQuickWorkers, "global am=1 deferred=1"},
  };
  for (const auto &one : cases) {
    SCOPED_TRACE(one.name);
    TempDir dir;
    std::string plain = MakeFile(dir, "plain", "content");
    const std::string access = "evt --direct 11908C " + plain;
    HarnessRun h = RunHarness(dir, {"-P", "1", "-m", "0xff", "-a", one.args},
                              {one.global, access, "sleep 400", access, "metrics", "stop"});
    ASSERT_EQ(h.run.status, 0) << h.run.err;
    // The clean deferred verdict answers the second access from the cache.
    EXPECT_EQ(h.results, std::vector<std::string>({"rc=0", "2", "ok", "1", "0 0 0 0 1 0 0", "ok"}));
    // The event handler asks 0x319000 for a duplicate of the request to queue. There is one for
    // two accesses, as the second is answered before it comes to deferral.
    EXPECT_EQ(Count(dir, "rthook", "receive 0x319000 0x319006 0x500400 1 .*"), 1u);
    EXPECT_EQ(Count(dir, "rthook", "dup 0x319000 answered=1"), 1u);
    EXPECT_EQ(Count(dir, "scanctrl", "scan 0x47d000 .*"), 1u);
    // A scan sent by a worker carries flags=0x8000, while the immediate scans in the next test
    // carry 0x0; this tells the two paths apart in the journal.
    EXPECT_EQ(Count(dir, "scanctrl", "scan 0x47d000 action=1 flags=0x8000 profile=1 .* path=\"" + plain + "\""), 1u);
    EXPECT_EQ(LogLines(h, "[kx_am/7] | [AMSCAN] enqueued: " + plain).size(), 1u);
  }
}

// With room for two, a is queued, a again is a duplicate, b is queued and d finds the queue full.
// All four accesses are answered 2, refused or not. The four commands after them are scanned at
// once and get 1, even for the files b, c and d.
TEST(AmscanHarness, DeferralRefusalsAndTheIdsThatAreNeverDeferred) {
  TempDir dir;
  std::string a = MakeFile(dir, "a", "content"), b = MakeFile(dir, "b", "content");
  std::string c = MakeFile(dir, "c", "content"), d = MakeFile(dir, "d", "content");
  // No worker: what is queued stays queued.
  HarnessRun h = RunHarness(
      dir, {"-P", "1", "-m", "0xff", "-a", "deferred_scan_enable=1,deferred_scan_workers=0,deferred_scan_queue_size=2"},
      {"global am=1", "evt --direct 11908C " + a, "evt --direct 1191C3 " + a, "evt --direct 11908F " + b,
       "evt --direct 1191C1 " + d, "evt --direct 11908D " + c, "evt --direct 1191C0 " + d, "req 119005 " + b,
       "req --direct 119080 " + c, "metrics", "stop"});
  ASSERT_EQ(h.run.status, 0) << h.run.err;
  EXPECT_EQ(h.results,
            std::vector<std::string>({"rc=0", "2", "2", "2", "2", "1", "1", "1", "1", "1 0 1 2 0 0 0", "ok"}));
  EXPECT_EQ(LogLines(h, "[kx_am/6] | [AMSCAN] drop duplicated events").size(), 1u);
  EXPECT_EQ(LogLines(h, "[kx_am/5] | [AMSCAN] deferred queue is full, drop a new event").size(), 1u);
  // The duplicate is requested before the queue decides, so the two refused events ask for one as
  // well: 4 requests for 2 queued events.
  EXPECT_EQ(Count(dir, "rthook", "receive 0x319000 0x319006 .*"), 4u);
  EXPECT_EQ(Count(dir, "scanctrl", "scan 0x47d000 action=1 flags=0x0 .*"), 4u);

  // Without a duplicate the file is not scanned at all.
  TempDir refused;
  std::string file = MakeFile(refused, "f", "content");
  // The -s option makes 0x319000 refuse the duplicate. The access is still answered 2, and the
  // metrics stay at zero because the event never gets as far as the queue.
  h = RunHarness(refused, {"-P", "1", "-m", "0xff", "-s", "319000=dup=refuse", "-a",
                           std::string("deferred_scan_enable=1,") + kQuickWorkers},
                 {"global am=1", "evt --direct 11908C " + file, "sleep 200", "metrics", "stop"});
  ASSERT_EQ(h.run.status, 0) << h.run.err;
  EXPECT_EQ(h.results, std::vector<std::string>({"rc=0", "2", "ok", "0 0 0 0 0 0 0", "ok"}));
  EXPECT_EQ(LogLines(h, "[kx_am/3] | [AMSCAN] Failed to allocate duplicated scan request data").size(), 1u);
  EXPECT_EQ(Count(refused, "scanctrl", "scan 0x47d000 .*"), 0u);
}

TEST(AmscanHarness, DuplicatesWithPluginsOfTheirOwnLeaveNoDescriptorOpen) {
  TempDir dir;
  const int kFiles = 300;
  // The warm-up file goes through one complete deferred scan, so that descriptors opened once and
  // kept are part of the first "fds" reading.
  std::vector<std::string> commands = {"global am=1", "evt --direct 11908C " + MakeFile(dir, "warm", "x"),
                                       "sleep 200", "fds"};
  for (int i = 0; i < kFiles; ++i)
    commands.push_back("evt --direct 11908C " + MakeFile(dir, ("f" + std::to_string(i)).c_str(), "content"));
  commands.insert(commands.end(), {"sleep 3000", "fds", "metrics", "stop"});
  HarnessRun h = RunHarness(dir, {"-P", "1", "-m", "0", "-s", "319000=dup=plugin", "-a",
                                  "deferred_scan_enable=1,_deferred_scan_pause_interval=1000,"
                                  "_deferred_scan_rest_interval=0"},
                            commands);
  ASSERT_EQ(h.run.status, 0) << h.run.err;
  ASSERT_EQ(h.results.size(), commands.size());
  EXPECT_EQ(Matching(h.results, "2").size(), (size_t)kFiles + 1);
  // 300 files and the warm-up one make 301 scans sent, with nothing dropped and nothing left in
  // the queue. Only then does comparing the descriptors mean something.
  EXPECT_EQ(h.results[commands.size() - 2], "0 0 0 0 301 0 0");
  // Index 3 is the "fds" before the files, size - 3 the one after them. Equal numbers mean that
  // each duplicate's own plug-in was closed with its request.
  EXPECT_EQ(h.results[commands.size() - 3], h.results[3]);
  EXPECT_EQ(Count(dir, "scanctrl", "scan 0x47d000 action=1 flags=0x8000 .*"), (size_t)kFiles + 1);
}
