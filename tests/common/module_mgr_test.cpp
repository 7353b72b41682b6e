// The module manager with real module libraries: the test modules, each
// tracing its operations into the scenario's trace file.
#include <pthread.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "module_scenario.h"
#include "orvd_event.h"
#include "orvd_ids.h"

namespace {

// This id sorts between kScanCtrl (0x47d000) and kTest (0x7ff000). The library traces init, start,
// stop and destroy but no notify_stop, so the stop sequence below has to pass over it in that one
// phase.
constexpr uint32_t kSparse = 0x601000;

// Modules of the CORE feature need no entry in a feature list: ReactToActiveFeatures adds CORE and
// TEST itself, so they stay up even when the list passed is empty.
MappingModule Core(uint32_t id, const std::string &args = "") {
  return {"CORE", TestModuleFile(id), id, args};
}
// The AM feature is off until a list names it, which makes this the module that the tests switch
// on and off at run time.
MappingModule Am(const std::string &args = "") {
  return {"AM", TestModuleFile(kAmScan), kAmScan, args};
}
MappingModule TestFeature() { return {"TEST", "liborvd_test_module.so", kTest, ""}; }
MappingModule Sparse() { return {"CORE", "liborvd_test_module_sparse.so", kSparse, ""}; }

// Routes one event through HandleEvent on the calling thread and drops the result buffer, since
// the tests check only the return code: the module's own answer when it is started, 0 when it is
// configured but not started, -1 when the id is unknown.
int Handle(ModuleMgr &manager, uint32_t target, uint32_t type) {
  _orvd_event *event = orvd_event_alloc(0);
  event->target = target;
  event->type = type;
  void *result = nullptr;
  uint64_t size = 0;
  int rc = manager.HandleEvent(event, &result, &size);
  orvd_event_release(event);
  return rc;
}

// Builds the expected text of modules.dmp. The caller has to list each configured record, stopped
// ones too, in ascending id order; {true, kScanCtrl} becomes "[STARTED] MID=0x0047d000" and a
// newline.
std::string Dump(std::initializer_list<std::pair<bool, uint32_t>> lines) {
  std::string text;
  for (const auto &line : lines) {
    char one[64];
    snprintf(one, sizeof one, "[%s] MID=0x%.08x\n", line.first ? "STARTED" : "STOPPED", line.second);
    text += one;
  }
  return text;
}

// CORE/TEST modules started, then the AM feature switched on.
void StartWithAm(ModuleMgr &manager) {
  ASSERT_TRUE(manager.InitAllModules());
  ASSERT_TRUE(manager.StartAllModules());
  // A named vector is needed because ReactToActiveFeatures changes the list it is given: {"AM"}
  // comes back as {"AM", "CORE", "TEST"}.
  std::vector<std::string> am{"AM"};
  ASSERT_TRUE(manager.ReactToActiveFeatures(am));
}

// Stopping comes first, so that the modules have run their stop before the release destroys them
// and closes their libraries.
void ShutDown(ModuleMgr &manager) {
  manager.StopAllModules();
  manager.ReleaseAllModules();
}

// Creates an empty file. A module configured with block=<name> stays inside its receive until that
// file exists, so calling this is how a test lets the receive go on.
void Touch(const std::string &path) {
  FILE *file = fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  fclose(file);
}

// FindModule also returns records that are configured but not loaded, so finding one proves
// nothing by itself. A loaded record has library, ops and handle all set; after a failed load or
// an unload all three are null.
bool IsLoaded(ModuleMgr &manager, uint32_t id) {
  _orvd_module *module = manager.FindModule(id);
  return module != nullptr && module->library != nullptr && module->ops != nullptr &&
         module->handle != nullptr;
}

TEST(ModuleMgr, StartsInAscendingIdAndShutsDownInOrder) {
  // kAmScan comes last in the mapping although its id is the third lowest, so the sorted dump
  // below cannot come from mapping order. The stop_send argument makes kScanCtrl send event
  // 0x119018 synchronously to the dispatcher from inside its own stop.
  ModuleScenario s({Core(kDispatcher), Core(kScanCtrl, "stop_send=0x119000:0x119018"), Sparse(),
                    TestFeature(), Am()});
  SKIP_WITHOUT_MODULES(s);
  s.Run([&](ModuleMgr &manager, LogCapture &log) {
    ASSERT_NO_FATAL_FAILURE(StartCoreModules(manager));
    // The two phases do not mix: each active module is initialised before the first one is
    // started. kAmScan has no line because its feature is off.
    EXPECT_EQ(s.Trace(), (Lines{"init 0x119000", "init 0x47d000", "init 0x601000", "init 0x7ff000",
                                "start 0x119000", "start 0x47d000", "start 0x601000",
                                "start 0x7ff000"}));
    EXPECT_EQ(ReadFile(s.file("modules.dmp")),
              Dump({{true, kDispatcher}, {true, kScanCtrl}, {false, kAmScan}, {true, kSparse},
                    {true, kTest}}));
    EXPECT_TRUE(log.contains(LogLine(7, "[MODULE] Active Module ID = 0x00119000")));
    EXPECT_TRUE(log.contains(LogLine(5, "[MODULE] Load module " + ModuleLibPath(TestModuleFile(kScanCtrl)) +
                                        " successfully")));
    EXPECT_TRUE(log.contains(LogLine(5, "[MODULE] Start module " +
                                        ModuleLibPath("liborvd_test_module.so") + " successfully")));
    // Readiness looks only at modules of active features, so the stopped kAmScan does not count
    // against it.
    EXPECT_TRUE(manager.ActiveModulesReady());
    EXPECT_TRUE(manager.IsModuleStarted(kScanCtrl));
    EXPECT_FALSE(manager.IsModuleStarted(kAmScan));
    // An id that is not in the mapping gives the same false as a stopped module; the call does not
    // tell the two apart.
    EXPECT_FALSE(manager.IsModuleStarted(0x999000));

    // A second start of a started module does not reach the module.
    EXPECT_FALSE(manager.StartModule(manager.FindModule(kScanCtrl)));
    EXPECT_EQ(s.TraceOf(kScanCtrl), (Lines{"init 0x47d000", "start 0x47d000"}));

    // The trace file only grows, so the line count taken here lets TraceSince compare just what
    // the stop adds.
    size_t started_lines = s.Trace().size();
    manager.StopAllModules();
    Lines stop = s.TraceSince(started_lines);
    // The stop has three steps: the dispatcher gets event 0x119013 while everything still runs,
    // then notify_stop goes out in descending id order, then stop in the same order. The
    // dispatcher has the lowest id and so stops last, which is why it can still receive what
    // kScanCtrl sends from its stop.
    EXPECT_EQ(stop, (Lines{"receive 0x119000 0x119013", "receive_done 0x119000",
                           "notify_stop 0x7ff000", "notify_stop 0x47d000", "notify_stop 0x119000",
                           "stop 0x7ff000", "stop 0x601000", "stop 0x47d000",
                           // the stop's synchronous send completes inside the stop
                           "receive 0x119000 0x119018", "receive_done 0x119000",
                           "stop_sent 0x47d000 0x119000", "stop 0x119000"}));
    EXPECT_TRUE(log.contains(LogLine(5, "Send disable hook event successfully")));
    EXPECT_TRUE(log.contains(LogLine(5, "[MODULE] Stop all modules done (")));
    EXPECT_EQ(ReadFile(s.file("modules.dmp")),
              Dump({{false, kDispatcher}, {false, kScanCtrl}, {false, kAmScan}, {false, kSparse},
                    {false, kTest}}));

    size_t stopped_lines = s.Trace().size();
    manager.ReleaseAllModules();
    Lines release = s.TraceSince(stopped_lines);
    // Destruction also goes from the highest id to the lowest, the reverse of init.
    EXPECT_EQ(release, (Lines{"destroy 0x7ff000", "destroy 0x601000", "destroy 0x47d000",
                              "destroy 0x119000"}));
    EXPECT_TRUE(log.contains(LogLine(5, "[MODULE] Release all modules done (")));
    EXPECT_TRUE(s.TraceOf(kAmScan).empty());
    for (uint32_t id : {kDispatcher, kScanCtrl, kSparse, kTest}) EXPECT_FALSE(IsLoaded(manager, id));
    // Null pointers in the record would not show a leaked library reference, so the process's own
    // mappings are checked as well.
    EXPECT_FALSE(LibraryMapped(TestModuleFile(kScanCtrl)));
    EXPECT_FALSE(LibraryMapped("liborvd_test_module.so"));
  });
}

TEST(ModuleMgr, InitAndStartStopAtTheFirstFailure) {
  // Each row makes kScanCtrl fail at one stage. The trace field holds the complete expected trace,
  // so a missing line matters as much as a present one.
  struct Case {
    const char *args;
    Lines trace;
    bool init_ok;
    int failing_level;
    const char *failing_text;
  } cases[] = {
      {"init=null", {"init 0x119000", "init 0x47d000"}, false, 2, "[MODULE] Load module "},
      {"start=fail",
       {"init 0x119000", "init 0x47d000", "init 0x7ff000", "start 0x119000", "start 0x47d000"},
       true, 3, "[MODULE] Start module "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    // TestFeature has the highest id and comes after the failing module. In the first row it must
    // not be initialised; in the second it is initialised but must not be started.
    ModuleScenario s({Core(kDispatcher), Core(kScanCtrl, c.args), TestFeature()});
    SKIP_WITHOUT_MODULES(s);
    s.Run([&](ModuleMgr &manager, LogCapture &log) {
      EXPECT_EQ(manager.InitAllModules(), c.init_ok);
      // Starting makes sense only after a complete init, so the init=null row ends with the failed
      // InitAllModules.
      if (c.init_ok) {
        EXPECT_FALSE(manager.StartAllModules());
      }
      EXPECT_EQ(s.Trace(), c.trace);
      std::string path = ModuleLibPath(TestModuleFile(kScanCtrl));
      EXPECT_TRUE(log.contains(LogLine(c.failing_level, c.failing_text + path + " failed")));
      // A failed load leaves the record configured, a failed start loaded.
      EXPECT_EQ(IsLoaded(manager, kScanCtrl), c.init_ok);
      EXPECT_EQ(LibraryMapped(TestModuleFile(kScanCtrl)), c.init_ok);
      EXPECT_FALSE(manager.IsModuleStarted(kScanCtrl));
      EXPECT_FALSE(manager.ActiveModulesReady());
      EXPECT_TRUE(log.contains(LogLine(5, "[MODULE] module " + path + " not ready")));
      // The dump is absent after a failed init and after a failed start; the manager leaves no
      // file that describes a half-started set.
      EXPECT_FALSE(FileExists(s.file("modules.dmp")));
    });
  }
}

TEST(ModuleMgr, EachLoadFailureLogsItsLineAndClosesTheLibrary) {
  struct Case {
    uint32_t id;
    std::string file;
    std::string args;
    // For an id mismatch the line gives the configured id first and the library's own id second:
    // 0x00600c00 from the mapping, then 0x0047d000 from the kScanCtrl library.
    std::string line;  // after the path
  } cases[] = {
      {0x600000, "liborvd_not_there.so", "", " failed: "},
      {0x600800, "liborvd_test_module_no_entry.so", "", " operations failed: "},
      {0x600C00, TestModuleFile(kScanCtrl), "", " mismatched: 0x00600c00, 0x0047d000"},
      {0x600400, "liborvd_test_module_no_id.so", "", " mismatched: 0x00600400, 0x00000000"},
      {kAmScan, TestModuleFile(kAmScan), "init=null", " failed"},
  };
  // Paired with cases by index, so a new row needs its prefix at the same position. The expected
  // log line is prefixes[i], the library path, then the row's line.
  const char *prefixes[] = {"[MODULE] Open shared object ", "[MODULE] Get module ",
                            "[MODULE] Module ID of ", "[MODULE] Module ID of ",
                            "[MODULE] Load module "};
  std::vector<MappingModule> mapping{Core(kDispatcher)};
  // BAD is not an active feature, so InitAllModules further down succeeds and loads only the
  // dispatcher. The bad records are reached only through direct LoadModule calls.
  for (const Case &c : cases) mapping.push_back({"BAD", c.file, c.id, c.args});
  ModuleScenario s(mapping);
  SKIP_WITHOUT_MODULES(s);
  s.Run([&](ModuleMgr &manager, LogCapture &log) {
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
      const Case &c = cases[i];
      SCOPED_TRACE(c.file);
      _orvd_module *module = manager.FindModule(c.id);
      ASSERT_NE(module, nullptr);
      EXPECT_FALSE(manager.LoadModule(module));
      EXPECT_TRUE(log.contains(LogLine(2, prefixes[i] + ModuleLibPath(c.file) + c.line)));
      EXPECT_EQ(module->library, nullptr);
      EXPECT_EQ(module->ops, nullptr);
      EXPECT_EQ(module->handle, nullptr);
      EXPECT_FALSE(LibraryMapped(c.file));
    }
    // Only the last row gets as far as the module's init; the id is compared before init, so the
    // mismatched kScanCtrl library leaves no trace. An init that returns null is not followed by a
    // destroy.
    EXPECT_EQ(s.Trace(), (Lines{"init 0x500400"}));
    // A record that is not loaded cannot be started; a loaded one not loaded again.
    EXPECT_FALSE(manager.StartModule(manager.FindModule(kAmScan)));
    EXPECT_TRUE(log.contains(LogLine(7, "[MODULE] Invalid start module parameter")));
    ASSERT_TRUE(manager.InitAllModules());
    EXPECT_FALSE(manager.LoadModule(manager.FindModule(kDispatcher)));
    EXPECT_TRUE(log.contains(LogLine(7, "[MODULE] Invalid load module parameter")));
    manager.ReleaseAllModules();
  });
}

TEST(ModuleMgr, FeatureChangesLoadAndUnloadOnlyFeatureModules) {
  ModuleScenario s({Core(kDispatcher), TestFeature(), Am()});
  SKIP_WITHOUT_MODULES(s);
  s.Run([&](ModuleMgr &manager, LogCapture &log) {
    ASSERT_TRUE(manager.InitAllModules());
    // Loaded but not started CORE/TEST modules are brought up by a change too.
    std::vector<std::string> features{"AM"};
    EXPECT_TRUE(manager.ReactToActiveFeatures(features));
    EXPECT_EQ(features, (std::vector<std::string>{"AM", "CORE", "TEST"}));
    EXPECT_TRUE(log.contains(LogLine(7, "Active features: AM CORE TEST  | ")));
    EXPECT_TRUE(log.contains(LogLine(7, "Enable modules: 0x00119000 0x00500400 0x007ff000  | ")));
    EXPECT_TRUE(log.contains(LogLine(5, "[MODULE] Load and start module " +
                                        ModuleLibPath(TestModuleFile(kAmScan)) +
                                        " due to feature is on")));
    // Unlike the all-modules calls, a feature change finishes one module before going on to the
    // next, in ascending id order. A module that was loaded but not started is destroyed and
    // initialised afresh before its start.
    EXPECT_EQ(s.Trace(), (Lines{"init 0x119000", "init 0x7ff000", "destroy 0x119000",
                                "init 0x119000", "start 0x119000", "init 0x500400",
                                "start 0x500400", "destroy 0x7ff000", "init 0x7ff000",
                                "start 0x7ff000"}));
    EXPECT_EQ(ReadFile(s.file("modules.dmp")),
              Dump({{true, kDispatcher}, {true, kAmScan}, {true, kTest}}));

    size_t before = s.Trace().size();
    // The old dump is removed first, so that the read below can succeed only if this change wrote
    // a new one.
    unlink(s.file("modules.dmp").c_str());
    std::vector<std::string> none;
    EXPECT_TRUE(manager.ReactToActiveFeatures(none));
    // The dispatcher and the TEST module are already started and still active, so they add no
    // lines; only the feature that went off is taken down.
    EXPECT_EQ(s.TraceSince(before),
              (Lines{"notify_stop 0x500400", "stop 0x500400", "destroy 0x500400"}));
    EXPECT_TRUE(log.contains(LogLine(5, "[MODULE] Unload module " +
                                        ModuleLibPath(TestModuleFile(kAmScan)) +
                                        " due to feature is off")));
    EXPECT_FALSE(LibraryMapped(TestModuleFile(kAmScan)));
    EXPECT_EQ(ReadFile(s.file("modules.dmp")),
              Dump({{true, kDispatcher}, {false, kAmScan}, {true, kTest}}));

    // The same list again changes nothing and still writes the dump.
    before = s.Trace().size();
    unlink(s.file("modules.dmp").c_str());
    // The earlier call added CORE and TEST to this vector, so it is emptied to pass the same input
    // again.
    none.clear();
    EXPECT_TRUE(manager.ReactToActiveFeatures(none));
    EXPECT_EQ(s.Trace().size(), before);
    EXPECT_EQ(ReadFile(s.file("modules.dmp")),
              Dump({{true, kDispatcher}, {false, kAmScan}, {true, kTest}}));
    ShutDown(manager);
  });
}

TEST(ModuleMgr, ReloadModule) {
  ModuleScenario s({Core(kDispatcher), Core(kScanCtrl)});
  SKIP_WITHOUT_MODULES(s);
  s.Run([&](ModuleMgr &manager, LogCapture &log) {
    ASSERT_TRUE(manager.InitAllModules());
    ASSERT_TRUE(manager.StartAllModules());
    // An unknown id is refused with a log line, before any module is touched.
    EXPECT_FALSE(manager.ReloadModule(0x999000));
    EXPECT_TRUE(log.contains(LogLine(3, "[MODULE] Invalid module ID (0x00999000) requested")));
    size_t before = s.Trace().size();
    EXPECT_TRUE(manager.ReloadModule(kScanCtrl));
    // A reload runs the full cycle from notify_stop to start for this one module; TraceSince
    // covers the whole trace, so the dispatcher is seen to stay untouched.
    EXPECT_EQ(s.TraceSince(before),
              (Lines{"notify_stop 0x47d000", "stop 0x47d000", "destroy 0x47d000", "init 0x47d000",
                     "start 0x47d000"}));
    // The number in brackets is the module id in decimal: 4706304 is 0x47d000.
    EXPECT_TRUE(log.contains(LogLine(6, "[MODULE] Reload module(" +
                                        ModuleLibPath(TestModuleFile(kScanCtrl)) + "(4706304)) done")));
    EXPECT_TRUE(manager.IsModuleStarted(kScanCtrl));
    ShutDown(manager);
  });
}

TEST(ModuleMgr, HandleEventCodes) {
  ModuleScenario s({Core(kDispatcher), Core(kScanCtrl, "rc=7"), Am()});
  SKIP_WITHOUT_MODULES(s);
  s.Run([&](ModuleMgr &manager, LogCapture &log) {
    ASSERT_TRUE(manager.InitAllModules());
    ASSERT_TRUE(manager.StartAllModules());
    EXPECT_EQ(Handle(manager, 0x999000, 0x999001), -1);
    EXPECT_TRUE(log.contains(LogLine(4, "Event to module ID 0x00999000 is not found, skipped")));
    // An event for a configured but stopped module is dropped silently with 0, whereas an unknown
    // id gives -1 and a log line. The message count proves the silence.
    size_t messages = log.messages().size();
    EXPECT_EQ(Handle(manager, kAmScan, 0x500401), 0);
    EXPECT_EQ(log.messages().size(), messages);
    EXPECT_EQ(Handle(manager, kScanCtrl, 0x47D00C), 7);
    // DeliverToModule ignores the target: the dispatcher's fan-out.
    _orvd_event *event = orvd_event_alloc(0);
    event->target = kDispatcher;
    event->type = 0x119005;
    // The module to deliver to is named by the first argument, and event->target must come back
    // unchanged because the same event may go to several modules.
    EXPECT_EQ(manager.DeliverToModule(kScanCtrl, event, nullptr, nullptr), 7);
    EXPECT_EQ(event->target, kDispatcher);
    orvd_event_release(event);
    // The default route of the sends is the manager.
    EXPECT_EQ(SendSync(kScanCtrl, 0x47D00E), 0);
    EXPECT_EQ(s.TraceOf(kScanCtrl), (Lines{"init 0x47d000", "start 0x47d000",
                                           "receive 0x47d000 0x47d00c", "receive_done 0x47d000",
                                           "receive 0x47d000 0x119005", "receive_done 0x47d000",
                                           "receive 0x47d000 0x47d00e", "receive_done 0x47d000"}));
    EXPECT_TRUE(s.TraceOf(kAmScan).empty());
    ShutDown(manager);
  });
}

TEST(ModuleMgr, SettingsFromModuleArgs) {
  // Shows the length limit. "a=" and 505 letters make 507 characters, ",b=" brings it to 510, and
  // the first digit of 1234 is number 511. Since b is expected to read "1", parsing sees 511
  // characters, and c lies beyond the cut.
  std::string long_args = "a=" + std::string(505, 'v') + ",b=1234,c=3" + std::string(80, 'w');
  struct Case {
    const char *file;
    std::string args;
    // The rows fix the parsing rules. An entry without "=" or without a key ends the parse, so
    // what follows it is lost; an empty entry between commas is skipped; for a repeated key the
    // last value wins; a value ends at a second "=", so k=v=w gives v; a key with an empty value
    // counts as absent.
    std::vector<std::pair<const char *, const char *>> settings;  // NULL value: absent
  } cases[] = {
      {"liborvd_s1.so", "a=1,b,c=3", {{"a", "1"}, {"b", nullptr}, {"c", nullptr}}},
      {"liborvd_s2.so", "a=1,a=2", {{"a", "2"}}},
      {"liborvd_s3.so", "a=1,,c=3", {{"a", "1"}, {"c", "3"}}},
      {"liborvd_s4.so", "k=v=w,x=", {{"k", "v"}, {"x", nullptr}}},
      {"liborvd_s5.so", "=x,a=1", {{"a", nullptr}}},
      {"liborvd_s6.so", long_args, {{"b", "1"}, {"c", nullptr}}},
  };
  std::vector<MappingModule> mapping{Core(kDispatcher)};
  uint32_t id = 0x610000;
  // Ids run from 0x610400 in steps of 0x400 to keep the records distinct. The libraries are not
  // loaded in this test; only their paths serve as keys for the settings.
  for (const Case &c : cases) mapping.push_back({"CFG", c.file, id += 0x400, ""});
  ModuleScenario s(mapping);
  SKIP_WITHOUT_MODULES(s);
  s.Run([&](ModuleMgr &, LogCapture &) {
    // The scenario's mapping puts the trace first; settings are parsed from
    // the records' args, so give each its own args through a fresh parse.
    ModuleMgr &manager = ModuleMgr::GetInstance();
    std::vector<ORVDModuleInfo_t> infos;
    for (const Case &c : cases) {
      ORVDModuleInfo_t info;
      info.name = ModuleLibPath(c.file);
      info.args = c.args;
      infos.push_back(info);
    }
    manager.ParseConfigIni(infos);
    for (const Case &c : cases) {
      SCOPED_TRACE(c.args.substr(0, 40));
      for (const auto &setting : c.settings) {
        // The marker shows that a failed lookup leaves the caller's string as it was.
        std::string value = "untouched";
        bool found = manager.GetConfigIni(ModuleLibPath(c.file), setting.first, value);
        EXPECT_EQ(found, setting.second != nullptr) << setting.first;
        EXPECT_EQ(value, setting.second != nullptr ? setting.second : "untouched");
      }
    }
    std::string value;
    EXPECT_FALSE(manager.GetConfigIni(ModuleLibPath("liborvd_none.so"), "a", value));
    // The dispatcher was not in infos, yet its trace setting is still found: a further
    // ParseConfigIni adds to the settings and does not replace the whole set.
    EXPECT_TRUE(manager.GetConfigIni(ModuleLibPath(TestModuleFile(kDispatcher)), "trace", value));
    EXPECT_EQ(value, s.trace_path());
  });
}

TEST(ModuleMgr, UnloadWaitsForABlockedReceive) {
  ModuleScenario s({Core(kDispatcher), Am("block=" + std::string("release"))});
  SKIP_WITHOUT_MODULES(s);
  s.Run([&](ModuleMgr &manager, LogCapture &) {
    StartWithAm(manager);
    // The synchronous send returns only after the receive does, and that receive blocks, so it
    // needs a thread of its own.
    std::thread sender([] { SendSync(kAmScan, 0x500401); });
    // The unload may begin only once the receive is under way; otherwise the module could be gone
    // before the event arrives and there would be nothing to wait for.
    ASSERT_TRUE(s.WaitForTrace("receive 0x500400 0x500401"));
    std::atomic<bool> unloaded{false};
    std::thread unloader([&] {
      std::vector<std::string> none;
      manager.ReactToActiveFeatures(none);
      unloaded = true;
    });
    // stop is called while the receive is still blocked; it is the destroy that waits. The pause
    // afterwards gives a faulty unload time to finish early and be noticed.
    ASSERT_TRUE(s.WaitForTrace("stop 0x500400"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(unloaded.load());
    // The waiting unload does not hold the lock, and the stopped module
    // receives nothing more.
    EXPECT_TRUE(manager.IsModuleStarted(kDispatcher));
    EXPECT_EQ(Handle(manager, kAmScan, 0x500402), 0);
    // The sender is still executing code from this library, so unmapping it now would crash that
    // thread.
    EXPECT_TRUE(LibraryMapped(TestModuleFile(kAmScan)));
    Touch(s.file("release"));
    sender.join();
    unloader.join();
    // receive_done must come before destroy, since the handle has to outlive the receive that uses
    // it.
    EXPECT_EQ(s.TraceOf(kAmScan),
              (Lines{"init 0x500400", "start 0x500400", "receive 0x500400 0x500401",
                     "notify_stop 0x500400", "stop 0x500400", "receive_done 0x500400",
                     "destroy 0x500400"}));
    EXPECT_FALSE(LibraryMapped(TestModuleFile(kAmScan)));
    ShutDown(manager);
  });
}

TEST(ModuleMgr, UnloadFromInsideItsOwnReceiveIsFinishedByTheNextUnload) {
  ModuleScenario s({Core(kDispatcher), Am("react=")});
  SKIP_WITHOUT_MODULES(s);
  s.Run([&](ModuleMgr &manager, LogCapture &log) {
    StartWithAm(manager);
    // Its receive switches its own feature off.
    SendSync(kAmScan, 0x500401);
    // The feature change reports success (the 1 after receive_react) although no destroy follows.
    // Waiting here for the running receive to end would mean the thread waiting for itself.
    EXPECT_EQ(s.TraceOf(kAmScan),
              (Lines{"init 0x500400", "start 0x500400", "receive 0x500400 0x500401",
                     "notify_stop 0x500400", "stop 0x500400", "receive_react 0x500400 1",
                     "receive_done 0x500400"}));
    EXPECT_TRUE(log.contains(LogLine(3, "[MODULE] Unload module " +
                                        ModuleLibPath(TestModuleFile(kAmScan)) +
                                        " requested from inside its own event handling")));
    EXPECT_FALSE(manager.IsModuleStarted(kAmScan));
    // Stopped but still loaded is the state left behind: the record keeps its library, ops and
    // handle until a later unload from outside the receive.
    EXPECT_TRUE(IsLoaded(manager, kAmScan));
    std::vector<std::string> none;
    EXPECT_TRUE(manager.ReactToActiveFeatures(none));
    EXPECT_EQ(s.TraceOf(kAmScan).back(), "destroy 0x500400");
    EXPECT_FALSE(IsLoaded(manager, kAmScan));
    EXPECT_FALSE(LibraryMapped(TestModuleFile(kAmScan)));
    ShutDown(manager);
  });
}

TEST(ModuleMgr, FeatureChangeDuringShutDownRestartsNothing) {
  ModuleScenario s({Core(kDispatcher), Am("block=release,react=AM")});
  SKIP_WITHOUT_MODULES(s);
  s.Run([&](ModuleMgr &manager, LogCapture &log) {
    StartWithAm(manager);
    _orvd_event *event = orvd_event_alloc(0);
    event->target = kAmScan;
    event->type = 0x500401;
    // Sent asynchronously so that a pool thread is held in the receive while this test goes on to
    // the shutdown.
    send_orvd_event_async(event);
    orvd_event_release(event);
    ASSERT_TRUE(s.WaitForTrace("receive 0x500400 0x500401"));
    std::thread shut_down([&] { ShutDown(manager); });
    // The dispatcher is stopped last, so once this line appears the stop phase has reached each
    // module and the manager is refusing changes.
    ASSERT_TRUE(s.WaitForTrace("stop 0x119000"));
    EXPECT_FALSE(manager.ReloadModule(kDispatcher));
    EXPECT_TRUE(log.contains(LogLine(5, "[MODULE] Module manager is stopping, reload of 0x00119000 ignored")));
    // Released only now, so that the module's own ReactToActiveFeatures call falls within the
    // shutdown.
    Touch(s.file("release"));
    shut_down.join();
    EXPECT_TRUE(log.contains(LogLine(5, "[MODULE] Module manager is stopping, feature change ignored")));
    // The ignored feature change still returns 1, whereas the ignored reload above returned false.
    // No second init or start may appear between that call and the destroy.
    EXPECT_EQ(s.TraceOf(kAmScan),
              (Lines{"init 0x500400", "start 0x500400", "receive 0x500400 0x500401",
                     "notify_stop 0x500400", "stop 0x500400", "receive_react 0x500400 1",
                     "receive_done 0x500400", "destroy 0x500400"}));
    EXPECT_EQ(s.TraceOf(kDispatcher).back(), "destroy 0x119000");
  });
}

TEST(ModuleMgr, LockTakingMembersCalledFromStartAreRefused) {
  // start_call lists manager members, separated by colons, that the module calls from inside its
  // own start, on the thread that holds the module lock.
  ModuleScenario s({Core(kDispatcher), Core(kScanCtrl, "start_call=react:reload:started:ready")});
  SKIP_WITHOUT_MODULES(s);
  s.Run([&](ModuleMgr &manager, LogCapture &log) {
    ASSERT_TRUE(manager.InitAllModules());
    ASSERT_TRUE(manager.StartAllModules());
    // A refused call returns at once, as waiting for a lock its own thread holds would never end.
    // The feature change answers 1 and the other three 0, so a 0 from them here says nothing about
    // the real state.
    EXPECT_EQ(s.TraceOf(kScanCtrl),
              (Lines{"init 0x47d000", "start 0x47d000", "start_call 0x47d000 react=1",
                     "start_call 0x47d000 reload=0", "start_call 0x47d000 started=0",
                     "start_call 0x47d000 ready=0"}));
    for (const char *member :
         {"ReactToActiveFeatures", "ReloadModule", "IsModuleStarted", "ActiveModulesReady"})
      EXPECT_TRUE(log.contains(LogLine(3, std::string("[MODULE] ") + member +
                                          " called while the module lock is held by this thread, "
                                          "ignored")))
          << member;
    // The same member gives the true answer once the start has returned and the lock is free.
    EXPECT_TRUE(manager.ActiveModulesReady());
    ShutDown(manager);
  });
}

TEST(ModuleMgr, AsyncStartModule) {
  ModuleScenario s({Core(kDispatcher), Core(kScanCtrl, "start=fail")});
  SKIP_WITHOUT_MODULES(s);
  s.Run([&](ModuleMgr &manager, LogCapture &log) {
    ASSERT_TRUE(manager.InitAllModules());
    for (uint32_t id : {kDispatcher, kScanCtrl}) {
      pthread_t thread;
      // AsyncStartModule has the form of a pthread entry point and takes the module record as its
      // argument. The join makes sure the start has finished before the state is checked.
      ASSERT_EQ(pthread_create(&thread, nullptr, &ModuleMgr::AsyncStartModule,
                               manager.FindModule(id)),
                0);
      pthread_join(thread, nullptr);
    }
    EXPECT_TRUE(manager.IsModuleStarted(kDispatcher));
    EXPECT_FALSE(manager.IsModuleStarted(kScanCtrl));
    // The thread's result is not collected, so the log line is where the failure and its code can
    // be seen.
    EXPECT_TRUE(log.contains(LogLine(3, "Async start module " + ModuleLibPath(TestModuleFile(kScanCtrl)) +
                                        " failed: rc=1")));
    ShutDown(manager);
  });
}

TEST(ModuleMgr, AfterTheExitHookRoutingAnswersWithoutTouchingAnything) {
  ModuleScenario s({Core(kDispatcher), Core(kScanCtrl)});
  SKIP_WITHOUT_MODULES(s);
  s.Run([&](ModuleMgr &manager, LogCapture &log) {
    ASSERT_NO_FATAL_FAILURE(StartCoreModules(manager));
    // Calls the exit hook directly while the process lives on, which lets the test look at the
    // state that late events would meet. The hook itself destroys the modules, so no ShutDown
    // follows.
    manager.CleanUpModuleInstanceMap();
    EXPECT_EQ(s.TraceOf(kScanCtrl).back(), "destroy 0x47d000");
    size_t messages = log.messages().size();
    EXPECT_EQ(Handle(manager, kScanCtrl, 0x47D00C), -1);
    // In normal running an unknown id also logs a "not found" line; after the hook it gives the
    // same -1 without one.
    EXPECT_EQ(Handle(manager, 0x999000, 0x999001), -1);
    EXPECT_EQ(log.messages().size(), messages);
    // Records stay, so late deliveries have something to look at.
    EXPECT_NE(manager.FindModule(kScanCtrl), nullptr);
  });
}

TEST(ModuleMgr, ExitWhileAsyncEventsAreDeliveredIsClean) {
  // The sleep slows each receive: 300 events at 300 microseconds are 90 milliseconds of work in
  // total, so plenty is still queued when the child exits.
  ModuleScenario s({Core(kDispatcher), Core(kScanCtrl, "sleep_us=300")});
  SKIP_WITHOUT_MODULES(s);
  s.Run([&](ModuleMgr &manager, LogCapture &) {
    ASSERT_TRUE(manager.InitAllModules());
    ASSERT_TRUE(manager.StartAllModules());
    for (int i = 0; i < 300; ++i) {
      _orvd_event *event = orvd_event_alloc(0);
      event->target = kScanCtrl;
      event->type = 0x47D00C;
      send_orvd_event_async(event);
      orvd_event_release(event);
    }
    // Waits for one finished delivery, so that the exit happens in the middle of the work and not
    // before it has begun.
    ASSERT_TRUE(s.WaitForTrace("receive_done 0x47d000"));
    // Returning ends the child with exit() while the pools still deliver.
  });
  // These checks run in the parent after the child has ended, because a crash or a sanitizer
  // report during exit comes too late for checks inside the child.
  EXPECT_EQ(s.child().signal, 0);
  EXPECT_EQ(s.child().err.find("AddressSanitizer"), std::string::npos) << s.child().err;
  EXPECT_EQ(s.child().err.find("runtime error"), std::string::npos) << s.child().err;
  Lines trace = s.TraceOf(kScanCtrl);
  ASSERT_FALSE(trace.empty());
  // destroy being the last line shows that no receive ran on the module afterwards, and the count
  // shows that the exit path destroyed it once.
  EXPECT_EQ(trace.back(), "destroy 0x47d000");
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "destroy 0x47d000"), 1);
}

}  // namespace
