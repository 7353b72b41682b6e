// Drives fwprobe: every run is a fresh process, hence a fresh context and a
// thread-pool mode chosen anew.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "program_run.h"

namespace {

// One finished run of the probe. The exit status stays -1 until run_probe fills it in, and the raw
// texts are kept beside the parsed values for checks on whole messages.
struct ProbeRun {
  int exit_status = -1;
  std::map<std::string, std::string> values;
  std::string out;
  std::string err;

  // A missing key gives a text that names it, so a comparison fails with a readable reason instead
  // of throwing or adding an empty entry. Two different missing keys also compare unequal.
  std::string at(const std::string &key) const {
    auto found = values.find(key);
    return found == values.end() ? "<missing " + key + ">" : found->second;
  }
};

// Runs the probe to its end and turns its standard output into values. It asserts nothing itself,
// so a test checks exit_status before it relies on the values.
ProbeRun run_probe(const std::vector<std::string> &args) {
  ProgramRun program = RunProgram(FWPROBE_PATH, args);
  ProbeRun run;
  run.exit_status = program.status;
  run.out = program.out;
  run.err = program.err;
  std::istringstream lines(program.out);
  std::string line;
  while (std::getline(lines, line)) {
    size_t equals = line.find('=');
    // Splits at the first '=', so a value may hold further ones. Lines without '=' remain only in
    // out, and a key printed twice keeps its last value.
    if (equals != std::string::npos) run.values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return run;
}

std::string event_key(int index, const char *field) {
  return "event." + std::to_string(index) + "." + field;
}

// An asynchronous, a synchronous and a droppable send draw from one counter, and the first number
// handed out is 1, not 0.
TEST(FwprobeEvents, FirstSequenceNumbersAfterContextCreation) {
  ProbeRun run = run_probe({"events", "a", "s", "d"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.at("event.1.seq"), "1");
  EXPECT_EQ(run.at("event.2.seq"), "2");
  EXPECT_EQ(run.at("event.3.seq"), "3");
  EXPECT_EQ(run.at("delivered"), "3");
  EXPECT_EQ(run.at("pending"), "0");
}

// The start value is the last number used, so the first send gets 65534 + 1 = 65535. The next one
// wraps to 0, which is a valid number and is not skipped.
TEST(FwprobeEvents, SequenceWrapsAfter65535) {
  ProbeRun run = run_probe({"events", "--start-seq", "65534", "a", "a", "s", "a"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.at("event.1.seq"), "65535");
  EXPECT_EQ(run.at("event.2.seq"), "0");
  EXPECT_EQ(run.at("event.3.seq"), "1");
  EXPECT_EQ(run.at("event.4.seq"), "2");
}

// The held.* values are taken while the gate is closed, the plain ones after it has opened. The
// synchronous send counts as pending like the others, and the fourth send still goes out although
// the third is blocked, which gives 4 pending with 1 blocked.
TEST(FwprobeEvents, ClosedGateHoldsAsyncSendsAndBlocksSyncSendsUntilResume) {
  ProbeRun run = run_probe({"events", "--gate", "closed", "a", "d", "s", "a"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.at("held.pending"), "4");
  EXPECT_EQ(run.at("held.delivered"), "0");
  EXPECT_EQ(run.at("held.sync_blocked"), "1");
  EXPECT_EQ(run.at("delivered"), "4");
  EXPECT_EQ(run.at("pending"), "0");
  EXPECT_EQ(run.at("dropped"), "0");
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(run.at(event_key(i, "delivered")), "1") << i;
}

// One row of the drop rule. Each letter of sends is one event: d droppable, a plain asynchronous,
// s and S synchronous.
struct DropCase {
  const char *limit;  // nullptr: the default
  std::string sends;
  std::vector<int> dropped;  // 1-based indices
  int sync_blocked;
};

TEST(FwprobeEvents, DropRule) {
  // A droppable event goes when it would lift pending above the limit. For limit 2 and "dddasd": d
  // makes 1, d makes 2, the third d would make 3 and is dropped, a makes 3, s makes 4, and the
  // last d is dropped again. That leaves four kept events, although the limit is 2.
  const DropCase cases[] = {
      {"2", "dddasd", {3, 6}, 1},  // droppable async only, strictly above the limit
      {"3", "ddd", {}, 0},         // at the limit nothing goes
      {"1", "ad", {2}, 0},
      {"1", "aaaa", {}, 0},        // plain events are never dropped
      {"1", "dSS", {}, 2},         // nor synchronous ones
      {"0", "dddddddd", {}, 0},    // 0: no limit
      {nullptr, std::string(5001, 'd'), {5001}, 0},  // the default 5000
  };
  for (const DropCase &c : cases) {
    SCOPED_TRACE(std::string(c.limit ? c.limit : "default") + " " + c.sends.substr(0, 20));
    // With the gate closed nothing is delivered during the sends, so pending depends only on what
    // was sent before and the dropped indices are exact.
    std::vector<std::string> args{"events", "--gate", "closed"};
    if (c.limit) args.insert(args.end(), {"--max-event", c.limit});
    args.push_back(c.sends);
    ProbeRun run = run_probe(args);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const int sent = static_cast<int>(c.sends.size());
    const int kept = sent - static_cast<int>(c.dropped.size());
    EXPECT_EQ(run.at("dropped"), std::to_string(c.dropped.size()));
    EXPECT_EQ(run.at("held.pending"), std::to_string(kept));
    EXPECT_EQ(run.at("held.sync_blocked"), std::to_string(c.sync_blocked));
    EXPECT_EQ(run.at("delivered"), std::to_string(kept));
    EXPECT_EQ(run.at("pending"), "0");
    int pending_before = 0;
    for (int i = 1; i <= sent; ++i) {
      // The per-event checks are ASSERTs, so the first mismatch ends the test; the default case
      // alone has 5001 events that could each report one.
      bool dropped = std::find(c.dropped.begin(), c.dropped.end(), i) != c.dropped.end();
      ASSERT_EQ(run.at(event_key(i, "dropped")), dropped ? "1" : "0") << i;
      ASSERT_EQ(run.at(event_key(i, "delivered")), dropped ? "0" : "1") << i;
      // A drop leaves pending as it was.
      int pending_after = std::stoi(run.at(event_key(i, "pending_after_send")));
      // For "dddasd" with limit 2 the values run 1, 2, 2, 3, 4, 4: a step of one for a kept event
      // and none for a dropped one.
      ASSERT_EQ(pending_after, pending_before + (dropped ? 0 : 1)) << i;
      pending_before = pending_after;
    }
  }
}

// One start of the probe with its ini value and configuration file. changed1 and changed2 are the
// expected answers to whether asking for mode 1 or 2 would change the mode: only the mode not in
// use gives true, and neither does once the ini value has fixed it.
struct PoolModeCase {
  const char *name;
  const char *ini;     // nullptr: not given (0)
  const char *config;  // nullptr: no file
  int mode;
  bool changed1, changed2;
  const char *log;     // expected on stderr, nullptr: no message at all
};

TEST(FwprobePoolMode, ModeChosenAtStart) {
  const char *const kFromConfig = "[kx_am/2] | Thread pool mode from config is ";
  // An ini value of 1 or 2 wins over the file; 3 counts as not given. A file value other than 1 or
  // 2 is logged as 0 and leaves mode 1, also for "2x", while blanks around the number are ignored.
  // The root element is matched by the start of its name, so AmGlobalConfigV2 is read and
  // GlobalConfig is not.
  const PoolModeCase cases[] = {
      {"no file", nullptr, nullptr, 1, false, true, nullptr},
      {"no file, ini 2", "2", nullptr, 2, false, false, nullptr},
      {"file 1", nullptr, "<AmGlobalConfig threadPoolMode=\"1\"/>", 1, false, true, "1"},
      {"file 2", nullptr, "<AmGlobalConfig threadPoolMode=\"2\"></AmGlobalConfig>", 2, true, false, "2"},
      {"ini 2 fixes file 1", "2", "<AmGlobalConfig threadPoolMode=\"1\"/>", 2, false, false, "1"},
      {"ini 1 fixes file 2", "1", "<AmGlobalConfig threadPoolMode=\"2\"/>", 1, false, false, "2"},
      {"ini 3 leaves it to the file", "3", "<AmGlobalConfig threadPoolMode=\"2\"/>", 2, true, false, "2"},
      {"value 0", nullptr, "<AmGlobalConfig threadPoolMode=\"0\"/>", 1, false, true, "0"},
      {"value 3", nullptr, "<AmGlobalConfig threadPoolMode=\"3\"/>", 1, false, true, "0"},
      {"value -1", nullptr, "<AmGlobalConfig threadPoolMode=\"-1\"/>", 1, false, true, "0"},
      {"not a number", nullptr, "<AmGlobalConfig threadPoolMode=\"two\"/>", 1, false, true, "0"},
      {"trailing text", nullptr, "<AmGlobalConfig threadPoolMode=\"2x\"/>", 1, false, true, "0"},
      {"blanks around", nullptr, "<AmGlobalConfig threadPoolMode=\" 2\t\"/>", 2, true, false, "2"},
      {"missing attribute", nullptr, "<AmGlobalConfig other=\"2\"/>", 1, false, true, "0"},
      {"other root", nullptr, "<GlobalConfig threadPoolMode=\"2\"/>", 1, false, true, "0"},
      {"name with suffix", nullptr, "<AmGlobalConfigV2 threadPoolMode=\"2\"/>", 2, true, false, "2"},
      {"declaration first", nullptr,
       "<?xml version=\"1.0\"?>\n<!-- x -->\n<AmGlobalConfig threadPoolMode=\"2\">\n</AmGlobalConfig>\n",
       2, true, false, "2"},
      {"malformed", nullptr, "<AmGlobalConfig threadPoolMode=\"2\">", 1, false, true, "malformed"},
      {"malformed, ini 2", "2", "<AmGlobalConfig threadPoolMode=", 2, false, false, "malformed"},
  };
  for (const PoolModeCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"poolmode"};
    if (c.ini) args.insert(args.end(), {"--ini", c.ini});
    if (c.config) args.insert(args.end(), {"--config", c.config});
    ProbeRun run = run_probe(args);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.at("mode"), std::to_string(c.mode));
    // Mode 0 is no request for a change, whatever the start mode was.
    EXPECT_EQ(run.at("changed.0"), "false");
    EXPECT_EQ(run.at("changed.1"), c.changed1 ? "true" : "false");
    EXPECT_EQ(run.at("changed.2"), c.changed2 ? "true" : "false");
    if (c.log == nullptr) {
      // Without a file the probe must stay silent: not just this message but any line with the
      // logger's tag fails the case.
      EXPECT_EQ(run.err.find("[kx_am/"), std::string::npos) << run.err;
    } else if (std::string(c.log) == "malformed") {
      // A file that does not parse is reported as a load failure and never as a mode read from it.
      // This holds with ini 2 as well, so the file is read even when the ini value decides.
      EXPECT_NE(run.err.find("[kx_am/3] | Failed to load ./amgblcfg.xml"), std::string::npos)
          << run.err;
      EXPECT_EQ(run.err.find(kFromConfig), std::string::npos) << run.err;
    } else {
      // The " |" behind the value closes the match, so an expected 2 cannot be met by a longer
      // number that begins with 2.
      EXPECT_NE(run.err.find(kFromConfig + std::string(c.log) + " |"), std::string::npos)
          << run.err;
      EXPECT_EQ(run.err.find("Failed to load"), std::string::npos) << run.err;
    }
  }
}

TEST(FwprobeGencmd, QuotedTextEmptyNameAndCut) {
  // Directory and name are joined and quoted as one word, and a quote inside an argument becomes
  // '\''. What follows "--" is added without quotes so that the shell sees the redirection. The
  // whole text is 33 characters long.
  const std::string full = "'/opt/x/run' 'a b' 'it'\\''s' 2>&1";
  ProbeRun run = run_probe({"gencmd", "128", "/opt/x", "run", "a b", "it's", "--", "2>&1"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.at("rc"), "0");
  EXPECT_EQ(run.at("text"), full);

  // An empty name leaves the directory alone, without a slash at its end.
  run = run_probe({"gencmd", "128", "/opt/x", ""});
  EXPECT_EQ(run.at("rc"), "0");
  EXPECT_EQ(run.at("text"), "'/opt/x'");

  run = run_probe({"gencmd", "20", "/opt/x", "run", "a b", "it's", "--", "2>&1"});
  EXPECT_EQ(run.at("rc"), "-1");
  // A buffer of 20 holds 19 characters and the NUL: the result is an error, but the text is still
  // terminated and holds as much as fits.
  EXPECT_EQ(run.at("text"), full.substr(0, 19));

  // 33 bytes would hold the characters without the NUL and fail; 34 are just enough.
  run = run_probe({"gencmd", std::to_string(full.size()), "/opt/x", "run", "a b", "it's", "--", "2>&1"});
  EXPECT_EQ(run.at("rc"), "-1");  // no room left for the NUL
  run = run_probe({"gencmd", std::to_string(full.size() + 1), "/opt/x", "run", "a b", "it's", "--", "2>&1"});
  EXPECT_EQ(run.at("rc"), "0");
}

}  // namespace

namespace {

// The numbers are for a 64-bit build. Offsets are checked beside the sizes because two swapped
// fields can leave a size unchanged. In EZIOPlugIn, user_data at 8 and cf_Free at 80 leave (80 -
// 16) / 8 = 8 pointer slots between them. A change to a shared record has to be made here on
// purpose.
TEST(FwprobeRecords, PrintsTheSharedLayouts) {
  ProbeRun run = run_probe({"records"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"size.EZIOPlugIn", "96"},
      {"offset.EZIOPlugIn.user_data", "8"},
      {"offset.EZIOPlugIn.cf_Free", "80"},
      {"size.orvd_am_config", "400"},
      {"offset.orvd_am_config.bmConfig", "352"},
      {"size.orvd_vm_config", "344"},
      {"offset.orvd_vm_config.sensor", "240"},
      {"size.orvd_global_config", "504"},
      {"offset.orvd_global_config.reserved_176", "176"},
      {"offset.orvd_global_config.enabled_features", "248"},
      {"size.orvd_proxy_config", "40"},
      {"size.orvd_scan_request", "320"},
      {"offset.orvd_scan_request.process_image_path", "288"},
      {"size.orvd_scan_result", "1008"},
      {"offset.orvd_scan_result.nr_virus_info", "128"},
      {"offset.orvd_scan_result.source_info", "752"},
      {"size.orvd_rtscan_config", "752"},
      {"size.orvd_bm_report_event_t", "272"},
      {"size.orvd_object_common", "104"},
      {"size.orvd_process_suspicious_t", "152"},
      {"size.orvd_file_common_t", "120"},
      {"size.orvd_dispatch_metrics", "16824"},
      {"offset.orvd_dispatch_metrics.ac_evtFilePreCreateHandled", "16088"},
      {"offset.orvd_dispatch_metrics.async_network_events", "14704"},
  };
  for (const auto &[key, value] : expected) EXPECT_EQ(run.at(key), value) << key;
}

TEST(FwprobeRecords, OneRecordOnlyAndUnknownNamesRefused) {
  ProbeRun run = run_probe({"records", "orvd_proxy_config"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  // Counts distinct keys, so a line about any other record would raise the number. The password at
  // 32 is the last 8-byte field of the 40-byte record.
  EXPECT_EQ(run.values.size(), 7u);  // the size and six offsets
  EXPECT_EQ(run.at("offset.orvd_proxy_config.password"), "32");
  EXPECT_EQ(run_probe({"records", "no_such_record"}).exit_status, 2);
}

}  // namespace

namespace {

// The same machine and policy for every scan-cache run: m1 under policy 7 of
// tenant 1 for types 0 and 1, entries living 10 s, *.exe and *.dll cached
// unless their name holds "setup".
void expect_values(const ProbeRun &run, const std::map<std::string, std::string> &expected) {
  for (const auto &item : expected) EXPECT_EQ(run.at(item.first), item.second) << item.first;
}

// Puts four operations (vm, vm, policy, clock) before the caller's, so the caller's first
// operation is number 5 and its results carry the prefix "5.". The vm operation takes policy
// before tenant (7, 1), while policy and match take tenant before policy (1, 7).
std::vector<std::string> scancache_args(std::vector<std::string> ops) {
  std::vector<std::string> args{"scancache", "vm",     "m1", "0",  "7",     "1",       "prof",
                                "vm",        "m1",     "1",  "7",  "1",     "prof",    "policy",
                                "1",         "7",      "10", "0",  "*.EXE,*.dll", "*setup*",
                                "clock",     "1000"};
  args.insert(args.end(), ops.begin(), ops.end());
  return args;
}

TEST(FwprobeScancache, EvictionExpiryCollisionAndSharedSlot) {
  const std::string attrs = "1,2,3,4";
  // With room for two entries, adding C drops A, whose 10 is below B's 50, and L becomes 10; a 30
  // there would mean that the second add of A had replaced the first. At clock 1011 the entries
  // are 11 s old, past their 10 s. B is removed when it is looked up, while C, just as old but not
  // asked for again, still counts in N.
  ProbeRun run = run_probe(scancache_args({
      "sizes", "0", "2", "0",                     // 5
      "add", "m1", "0", "A.exe", "10", attrs,     // 6
      "add", "m1", "0", "A.exe", "30", attrs,     // 7: collision, the first stays
      "add", "m1", "0", "B.exe", "50", attrs,     // 8
      "add", "m1", "0", "C.exe", "5", attrs,      // 9: evicts A
      "get", "m1", "0", "A.exe", attrs,           // 10
      "get", "m1", "1", "C.exe", attrs,           // 11: type 1 reads slot 0
      "clock", "1011",                            // 12
      "get", "m1", "0", "B.exe", attrs,           // 13: expired
      "add", "m1", "0", "notes.txt", "1", attrs,  // 14: not admitted
      "add", "m2", "0", "A.exe", "1", attrs,      // 15: no machine configuration
  }));
  ASSERT_EQ(run.exit_status, 0) << run.err;
  // The four counted adds are operations 6 to 9, the collision included; the refused 14 and 15 are
  // not among them. The three queries split into one hit (11), one miss (10) and one expiry (13),
  // so an expired entry is no miss. The type 1 lookup counts in row AM and leaves AM-S at 0.
  expect_values(run, {{"7.N", "1"},
                      {"9.L", "10"},
                      {"10.hit", "0"},
                      {"11.hit", "1"},
                      {"11.blob", "blob-9"},
                      {"13.hit", "0"},
                      {"13.N", "1"},
                      {"row.AM.max", "2"},
                      {"row.AM.size", "1"},
                      {"row.AM.add", "4"},
                      {"row.AM.expire", "1"},
                      {"row.AM.evict", "1"},
                      {"row.AM.collision", "1"},
                      {"row.AM.query", "3"},
                      {"row.AM.hit", "1"},
                      {"row.AM.miss", "1"},
                      {"row.AM-S.query", "0"},
                      {"row.AM-RT.max", "100000"}});
}

TEST(FwprobeScancache, PolicyMatchesAndIdentityDigests) {
  // Matching ignores case both ways: a.DLL meets *.dll, and Setup.exe meets *.EXE but is then
  // ruled out by *setup*. A policy number that was never set up answers no-policy rather than
  // false. Operations 10 and 13 are vm lines, which is why the results skip those numbers.
  ProbeRun run = run_probe(scancache_args({
      "match", "1", "7", "C:/Tools/Setup.exe", "match", "1", "7", "a.DLL",
      "match", "1", "7", "a.txt", "match", "1", "8", "a.exe",
      "identity", "m1", "0", "vm", "m1", "2", "9", "3", "", "identity", "m1", "2",
      "identity", "m1", "3", "vm", "m1", "4", "9", "3", "x", "identity", "m1", "4"}));
  ASSERT_EQ(run.exit_status, 0) << run.err;
  expect_values(run, {{"5.match", "false"},
                      {"6.match", "true"},
                      {"7.match", "false"},
                      {"8.match", "no-policy"},
                      {"9.key", "m1/ 0"},
                      {"11.key", "m1/ 2"},
                      {"11.policy", "9"},
                      {"11.tenant", "3"},
                      {"12.identity", "none"},
                      {"14.identity", "none"}});  // type 4 is refused
  // SHA-256 over policy id and tenant id (host order) and the id text.
  auto identity = [](uint32_t policy, uint32_t tenant, const std::string &id) {
    std::string bytes(reinterpret_cast<const char *>(&policy), 4);
    bytes.append(reinterpret_cast<const char *>(&tenant), 4);
    bytes += id;
    g_autofree char *hex = g_compute_checksum_for_data(
        G_CHECKSUM_SHA256, reinterpret_cast<const guchar *>(bytes.data()), bytes.size());
    return std::string(hex);
  };
  EXPECT_EQ(run.at("9.identity"), identity(7, 1, "prof"));
  EXPECT_EQ(run.at("11.identity"), identity(9, 3, ""));
}

TEST(FwprobeScancache, BadOperationsAreRefused) {
  // Exit status 2 stands for a refused command line: here too few arguments, three attributes
  // instead of four, and an unknown operation. The last line shows that rows needs no set-up.
  EXPECT_EQ(run_probe({"scancache", "add", "m1", "0", "x"}).exit_status, 2);
  EXPECT_EQ(run_probe({"scancache", "get", "m1", "0", "x", "1,2,3"}).exit_status, 2);
  EXPECT_EQ(run_probe({"scancache", "frobnicate"}).exit_status, 2);
  EXPECT_EQ(run_probe({"scancache", "rows"}).exit_status, 0);
}

// Returns void because the ASSERT macros need it. A failed ASSERT leaves only this function, and
// the calling test goes on.
void WriteText(const std::string &path, const std::string &text, mode_t mode = 0644) {
  FILE *fp = fopen(path.c_str(), "wb");
  ASSERT_NE(fp, nullptr) << path;
  fwrite(text.data(), 1, text.size(), fp);
  fclose(fp);
  // The mode is set explicitly because the one fopen gives a new file depends on the umask.
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// A file that cannot be read gives the same empty text as an empty one, so a check that a text is
// absent also passes when the log was never made.
std::string ReadText(const std::string &path) {
  g_autofree char *contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) return "";
  return std::string(contents, length);
}

// The logger from outside: queued or direct, by priority and mask, with and
// without a listed guest uuid.
TEST(FwprobeLog, QueuedDirectAndGuestLines) {
  // Mask 0x1f has bits 0 to 4 set, so priority 4 (0x10) is written and priority 7 (0x80) is not. A
  // uuid missing from the guest list still gets its line in the main log, only no guest log.
  const struct {
    std::vector<std::string> args;
    const char *enabled;
    bool in_main;
    const char *guest_exists;  // nullptr: no uuid given
    const char *line_end;      // how the line of the text ends
  } cases[] = {
      {{"--level", "4", "--mask", "0x1f"}, "1", true, nullptr, " | log_probe.cpp:"},
      {{"--level", "7", "--mask", "0x1f"}, "0", false, nullptr, ""},
      {{"--direct"}, "1", true, nullptr, "::log"},
      {{"--uuid", "vm-a", "--guests", "vm-a,vm-b"}, "1", true, "1", ":vm-a:"},
      {{"--uuid", "vm-c", "--guests", "vm-a,vm-b"}, "1", true, "0", ":vm-c:"},
  };
  for (const auto &c : cases) {
    // A new directory for each case, since all of them log the same text and an older line would
    // satisfy the search.
    TempDir dir;
    std::vector<std::string> args{"log", "--dir", dir.path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("text of the case");
    SCOPED_TRACE(args[3]);
    ProbeRun run = run_probe(args);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.at("enabled"), c.enabled);
    std::string main = ReadText(dir.file("kx_am.log"));
    EXPECT_EQ(main.find("text of the case") != std::string::npos, c.in_main) << main;
    if (c.in_main) {
      size_t at = main.find("text of the case");
      // From the text to the end of its line, so line_end is looked for behind the message and not
      // in the prefix before it.
      std::string line = main.substr(at, main.find('\n', at) - at);
      EXPECT_NE(line.find(c.line_end), std::string::npos) << line;
    }
    if (c.guest_exists != nullptr) {
      EXPECT_EQ(run.at("guest.exists"), c.guest_exists);
      std::string guest = ReadText(run.at("guest.log"));
      EXPECT_EQ(guest.find("text of the case") != std::string::npos,
                std::string(c.guest_exists) == "1")
          << guest;
    }
    // Log records made and freed must balance in every case, also when the mask holds the line
    // back.
    EXPECT_EQ(run.at("made"), run.at("freed"));
  }
}

TEST(FwprobePrefix, InstallationPathsFollowTheBuildAndSystemPathsStay) {
  ProbeRun run = run_probe({"prefix", "/var/log/kx"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  // The two roots are taken from the probe's own output, so the test holds for whatever
  // installation prefix was built in; only the paths below them are compared.
  const std::string bin = run.at("bin_dir"), base = run.at("base_dir");
  EXPECT_EQ(run.at("lib_dir"), bin + "lib/");
  EXPECT_EQ(run.at("work_dir"), base + "am/");
  EXPECT_EQ(run.at("pid_file"), base + "am/kx_am.pid");
  EXPECT_EQ(run.at("unix_shm_path"), base + "am/kx_am.shm");
  EXPECT_EQ(run.at("am_cmd_line"), bin + "kx_am");
  EXPECT_EQ(run.at("init_file"), bin + "kx_am.init");
  EXPECT_EQ(run.at("log_file"), base + "am/kx_am.log");
  // The directory given on the command line changes only this variant; log_file above stays below
  // base_dir.
  EXPECT_EQ(run.at("log_file.dir"), "/var/log/kx/kx_am.log");
  EXPECT_EQ(run.at("agent_pid_file"), "/var/run/kx_agent.pid");
  EXPECT_EQ(run.at("linux_shm_path"), "/dev/shm/kxam");
  EXPECT_EQ(run.at("running_mode"), "0");
  EXPECT_EQ(run.at("same_instance"), "1");
  // First and last occurrence coincide, so the mode message is printed at most once although the
  // probe asks for the instance repeatedly or not at all.
  EXPECT_EQ(run.err.find("Mode -> ORVD_KXA_MODE"), run.err.rfind("Mode -> ORVD_KXA_MODE"));
}

TEST(FwprobeVersion, FilesAndTexts) {
  TempDir dir;
  // A version needs four numbers in range. If one is missing or too large, all four read as 0, so
  // nothing of 1.2.3 is left in the out-of-range case. The length 12 in the NUL case keeps the
  // text behind the NUL, which a plain literal would lose.
  const struct {
    const char *name;
    std::string content;  // for a file; "-" for no file
    std::vector<std::string> numbers;
    const char *result;
    const char *text;
  } cases[] = {
      {"blanks and more lines", "  7.1.0.12\nmore text", {"7", "1", "0", "12"}, "1", "7.1.0.12"},
      {"NUL after the version", std::string("1.2.3.4\0junk", 12), {"1", "2", "3", "4"}, "1", "1.2.3.4"},
      {"suffix kept", "1.2.3.4-beta", {"1", "2", "3", "4"}, "1", "1.2.3.4-beta"},
      {"three numbers", "20.0.1", {"0", "0", "0", "0"}, "0", "0.0.0.0"},
      {"out of range", "1.2.3.99999999999", {"0", "0", "0", "0"}, "0", "0.0.0.0"},
      {"no file", "-", {"0", "0", "0", "0"}, "0", "0.0.0.0"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file("version");
    // The path is the same for every case, so the old file has to go before the case without a
    // file.
    unlink(path.c_str());
    if (c.content != "-") WriteText(path, c.content);
    ProbeRun run = run_probe({"version", path});
    // An unreadable version is still a successful run; only the result field tells it apart.
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.at("result"), c.result);
    EXPECT_EQ(run.at("text"), c.text);
    const char *fields[] = {"major", "minor", "release", "build"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(run.at(fields[i]), c.numbers[i]) << fields[i];
  }
  ProbeRun text = run_probe({"version", "--text", "20.0.1.345"});
  EXPECT_EQ(text.at("result"), "1");
  EXPECT_EQ(text.at("build"), "345");
}

TEST(FwprobeFeatures, ModulesAndActiveIdsOfAMappingOrTheReasonItFails) {
  ProbeRun run = run_probe({"features", "--mapping", TEST_MAPPING, "--active", "NONE"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.at("mapping"), "1");
  // The test mapping grows as modules land: every CORE and TEST module it
  // names is active at start, the dispatcher, the bridge probe and the TEST
  // module among them; real-time scan (AM) only once AM is active.
  const std::string active = run.at("active");
  EXPECT_EQ(active.find("0x00500400"), std::string::npos);
  ProbeRun with_am = run_probe({"features", "--mapping", TEST_MAPPING, "--active", "AM"});
  ASSERT_EQ(with_am.exit_status, 0) << with_am.err;
  // The list after AM has become active is taken as the full set of modules.
  const std::string all = with_am.at("active.1");
  EXPECT_NE(all.find("0x00500400"), std::string::npos);
  // Ids are separated by commas, so n commas mean n + 1 modules; the count thus follows the
  // mapping without a fixed number here.
  EXPECT_EQ(run.at("modules"), std::to_string(std::count(all.begin(), all.end(), ',') + 1));
  EXPECT_NE(run.at("module.0x00119000.name").find("liborvd_dispatcher.so"), std::string::npos);
  for (const char *id : {"0x00119000", "0x00132000", "0x007ff000"})
    EXPECT_NE(active.find(id), std::string::npos) << id;
  // With NONE no further group becomes active, so the second list must equal the one at start.
  EXPECT_EQ(run.at("active.1"), run.at("active"));

  // Another key than the mapping's reads as garbage: the operator's line says so.
  TempDir dir;
  std::string key = dir.file("kx.key");
  WriteText(key, "key=" + std::string(64, 'a') + "\n", 0600);
  ProbeRun wrong = run_probe({"features", "--mapping", TEST_MAPPING, "--key", key});
  EXPECT_EQ(wrong.exit_status, 1);
  // The key file itself is read (key 1) and the failure comes only with the mapping; that run ends
  // with 1, unlike the 2 of a refused command line.
  EXPECT_EQ(wrong.at("key"), "1");
  EXPECT_EQ(wrong.at("mapping"), "0");
  EXPECT_NE(wrong.err.find("wrong content key (content_key_file) or corrupt file"),
            std::string::npos)
      << wrong.err;
}

// The state block's roles on the installation's state file: the monitor
// zeroes it, the worker stores reasons, the printer only reads.
TEST(FwprobeStates, RolesAndSetters) {
  // Has to run first: it clears counts left in the state file by earlier runs, which would spoil
  // the exact numbers below. The later processes see each other's values only through that file.
  ProbeRun monitor = run_probe({"states", "monitor", "init", "deinit"});
  ASSERT_EQ(monitor.exit_status, 0) << monitor.err;
  EXPECT_EQ(monitor.at("1.init"), "1");
  const std::string path = monitor.at("path");
  ProbeRun worker = run_probe({"states", "worker", "init", "set", "3", "set", "3", "set", "7",
                               "counts", "set", "1", "deinit"});
  ASSERT_EQ(worker.exit_status, 0) << worker.err;
  // The prefix is the position of the word on the command line, not a count of operations: init is
  // 1, set 3 takes 2 and 3, the second set 4 and 5, so set 7 starts at 6 and counts is 8.
  EXPECT_EQ(worker.at("2.set.3"), "1");
  EXPECT_EQ(worker.at("6.set.7"), "1");
  // Places count from reason 0, so the 2 in fourth place is reason 3, set twice. Reason 1 is set
  // only after this line, so it is still 0 here and shows as 1 in the printer's run.
  EXPECT_EQ(worker.at("8.counts"), "1 0 0 2 0");
  EXPECT_NE(worker.err.find("Update restart count for Change Thread Pool, count=2"), std::string::npos);
  ProbeRun printer = run_probe({"states", "printer", "initmem", "set", "2", "print", "deinitmem"});
  ASSERT_EQ(printer.exit_status, 0) << printer.err;
  EXPECT_EQ(printer.at("1.initmem"), "1");
  EXPECT_EQ(printer.at("2.set.2"), "0");  // read-only
  EXPECT_NE(printer.out.find("Restart reason (1) count:\n\tOut of memory: 1\n\tIPC command hang: 0\n"
                             "\tChange thread pool mode: 2\n"),
            std::string::npos)
      << printer.out;
  // Unlike init, initmem leaves the contents alone, so the worker's last reason, 1, is still
  // there. Reading it also clears it, hence 0 the second time.
  ProbeRun reader = run_probe({"states", "monitor", "initmem", "getclear", "getclear", "deinitmem"});
  EXPECT_EQ(reader.at("2.getclear"), "1");
  EXPECT_EQ(reader.at("3.getclear"), "0");
  // Without the file the printer's initmem fails, and counts then gives zeros instead of ending
  // the run.
  unlink(path.c_str());
  ProbeRun missing = run_probe({"states", "printer", "initmem", "counts"});
  EXPECT_EQ(missing.at("1.initmem"), "0");
  EXPECT_EQ(missing.at("2.counts"), "0 0 0 0 0");
  EXPECT_EQ(run_probe({"states", "nobody"}).exit_status, 2);
}

}  // namespace
