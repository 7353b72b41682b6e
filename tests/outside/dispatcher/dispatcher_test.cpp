// The dispatcher module loaded by the module manager beside test modules
// that trace what reaches them.
#include <dlfcn.h>
#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include "module_scenario.h"
#include "orvd_dispatch.h"
#include "orvd_dispatcher.h"
#include "orvd_event.h"
#include "test_receiver.h"

namespace {

// The event type that the tests inject as a file event.
constexpr uint32_t kFileEvent = 0x119005;

MappingModule Dispatcher() { return {"CORE", "liborvd_dispatcher.so", kDispatcher, ""}; }
MappingModule Core(uint32_t id, const std::string &args) {
  return {"CORE", TestModuleFile(id), id, args};
}

// Entry points of the dispatcher, looked up by name in the library the manager loaded. Both stay
// null if the module or the symbol is not found, so they have to be checked before use.
struct DispatcherExports {
  orvd_dispatcher_inject_file_event_fn inject = nullptr;
  orvd_dispatcher_snapshot_fn snapshot = nullptr;

  explicit DispatcherExports(ModuleMgr &manager) {
    _orvd_module *module = manager.FindModule(kDispatcher);
    if (module == nullptr || module->library == nullptr) return;
    inject = reinterpret_cast<orvd_dispatcher_inject_file_event_fn>(
        dlsym(module->library, "orvd_dispatcher_inject_file_event"));
    snapshot = reinterpret_cast<orvd_dispatcher_snapshot_fn>(
        dlsym(module->library, "orvd_dispatcher_snapshot"));
  }
  // Lists the registrations one per line: module, event, then the three numbers of the entry in
  // their order, priority first. An empty table gives an empty string.
  std::string Snapshot() const {
    char text[4096];
    snapshot(text, sizeof text);
    return text;
  }
  // Injects an event without payload. A caller that wants the shared result record passes data;
  // the others leave it null.
  int Inject(uint32_t event, int32_t data[3] = nullptr) const {
    return inject(event, nullptr, 0, nullptr, data);
  }
};

// Runs body with the scenario's modules initialised and started.
void RunStarted(ModuleScenario &s,
                const std::function<void(ModuleMgr &, const DispatcherExports &, LogCapture &)> &body) {
  s.Run([&](ModuleMgr &manager, LogCapture &log) {
    // A fatal failure in the helper would return from the helper alone; the wrapper ends this
    // lambda too.
    ASSERT_NO_FATAL_FAILURE(StartCoreModules(manager));
    // The lookup needs a loaded library, so it comes after the modules are started.
    DispatcherExports exports(manager);
    ASSERT_NE(exports.inject, nullptr);
    ASSERT_NE(exports.snapshot, nullptr);
    // A failed ASSERT inside body returns from body only, so the modules are still stopped and
    // released afterwards.
    body(manager, exports, log);
    manager.StopAllModules();
    manager.ReleaseAllModules();
  });
}

void Register(uint32_t module, orvd_dispatch_event_entry entry) {
  EXPECT_EQ(ORVDDispatchEventRegister(module, 1, &entry), 0);
}

TEST(Dispatcher, KeepsACopyOfEachRegistrationOncePerModuleAndEvent) {
  ModuleScenario s({Dispatcher(), Core(kScanCtrl, ""), Core(kAmScan, "")});
  SKIP_WITHOUT_MODULES(s);
  RunStarted(s, [&](ModuleMgr &, const DispatcherExports &dispatcher, LogCapture &log) {
    orvd_dispatch_event_entry entries[1] = {{kFileEvent, 2, 0, 0}};
    EXPECT_EQ(ORVDDispatchEventRegister(kScanCtrl, 1, entries), 0);
    entries[0] = {0xDEAD, 9, 9, 9};  // the caller reuses its array
    EXPECT_EQ(dispatcher.Snapshot(), "0x47d000 0x119005 2 0 0\n");
    Register(kAmScan, {kFileEvent, 2, 0, 0});
    // Same module and event as before: the entry is replaced by 3 1 4 and not added a second time,
    // and it now sorts behind the priority 2 of 0x500400.
    Register(kScanCtrl, {kFileEvent, 3, 1, 4});
    EXPECT_EQ(EventDispatchRegister(kScanCtrl, 0x119080, 1, 0, 0), 0);
    // 0x119080 has priority 1 and is still listed last, so priority orders only the entries of one
    // event.
    std::string expected =
        "0x500400 0x119005 2 0 0\n0x47d000 0x119005 3 1 4\n0x47d000 0x119080 1 0 0\n";
    EXPECT_EQ(dispatcher.Snapshot(), expected);
    char small[5];
    // The return value is the full length even when the buffer is too small; the 5 bytes hold four
    // characters and the terminator.
    EXPECT_EQ(dispatcher.snapshot(small, sizeof small), (int)expected.size());
    EXPECT_STREQ(small, "0x50");

    EXPECT_EQ(dispatcher.Inject(kFileEvent), 0);
    Lines receives;
    // The blank after "receive" keeps the receive_done lines out.
    for (const std::string &line : s.Trace())
      if (line.rfind("receive ", 0) == 0) receives.push_back(line);
    // Ascending priority: the re-registration moved 0x47D000 behind.
    EXPECT_EQ(receives, (Lines{"receive 0x500400 0x119005", "receive 0x47d000 0x119005"}));

    // The dump writes the table to the log, one line per registration and then their number.
    SendSync(kDispatcher, ORVD_EVENT_DISPATCHER_DUMP);
    EXPECT_TRUE(log.contains(LogLine(5, "Registration: moduleID=0x00500400, eventID=0x00119005, "
                                    "priority=2, mode=0, flag=0")));
    EXPECT_TRUE(log.contains(LogLine(5, "Registration: moduleID=0x0047d000, eventID=0x00119080, "
                                    "priority=1, mode=0, flag=0")));
    EXPECT_TRUE(log.contains(LogLine(5, "Registrations: 3")));
  });
}

TEST(Dispatcher, ReceiversShareTheRecordAndItsResult) {
  ModuleScenario s({Dispatcher(), Core(kScanCtrl, "action=1,out=1"), Core(kAmScan, "action=3,out=1")});
  SKIP_WITHOUT_MODULES(s);
  RunStarted(s, [&](ModuleMgr &, const DispatcherExports &dispatcher, LogCapture &) {
    // Priority 1 puts 0x500400 ahead of 0x47D000, whichever of them registers first.
    Register(kAmScan, {kFileEvent, 1, 0, 0});
    Register(kScanCtrl, {kFileEvent, 2, 0, 0});
    // Starting from -1 shows that the 2 checked below was written during the injection.
    int32_t data[3] = {-1, -1, -1};
    // 0x500400 answers first (deny), 0x47D000 sees that and allows.
    EXPECT_EQ(dispatcher.Inject(kFileEvent, data), ORVD_DISPATCH_ACTION_ALLOW);
    EXPECT_EQ(data[1], 2);
    EXPECT_EQ(s.TraceOf(kAmScan).back(), "receive_done 0x500400");
    // The last number of each line is the action the receiver found on entry: 0 for the first, and
    // for the second the 3 that 0x500400 had just set.
    Lines results;
    for (const std::string &line : s.Trace())
      if (line.rfind("receive_result", 0) == 0) results.push_back(line);
    EXPECT_EQ(results, (Lines{"receive_result 0x500400 0", "receive_result 0x47d000 3"}));
    // The payload passes to the event and is freed with it.
    EXPECT_EQ(dispatcher.inject(kFileEvent, calloc(1, 16), 16, free, nullptr),
              ORVD_DISPATCH_ACTION_ALLOW);

    // Without an attached result the first out-values become the result and
    // the later ones are freed (a leak would fail the child).
    Register(kAmScan, {ORVD_EVENT_DISPATCHER_GET_METRICS, 1, 0, 0});
    Register(kScanCtrl, {ORVD_EVENT_DISPATCHER_GET_METRICS, 2, 0, 0});
    _orvd_event *event = nullptr;
    // Passing the address hands the event back after the send, so that its result can be read; the
    // test then has to release it.
    SendSync(kDispatcher, ORVD_EVENT_DISPATCHER_GET_METRICS, &event);
    ASSERT_NE(event->result_data, nullptr);
    EXPECT_EQ(event->result_size, 8u);
    // The value is the id of 0x500400, the receiver with the lower priority number, so the later
    // one did not replace it.
    EXPECT_EQ(*static_cast<uint64_t *>(event->result_data), kAmScan);
    orvd_event_release(event);
  });
}

TEST(Dispatcher, WithdrawalsAndCounts) {
  ModuleScenario s({Dispatcher(), Core(kScanCtrl, ""), Core(kAmScan, "")});
  SKIP_WITHOUT_MODULES(s);
  RunStarted(s, [&](ModuleMgr &, const DispatcherExports &dispatcher, LogCapture &) {
    Register(kScanCtrl, {kFileEvent, 2, 0, 0});
    Register(kAmScan, {kFileEvent, 2, 0, 0});
    Register(kAmScan, {0x119080, 2, 0, 0});
    // Withdrawing one event of one module must leave the other module's entry for the same event
    // in place.
    ORVD_EVENT_ID ids[1] = {kFileEvent};
    EXPECT_EQ(ORVDDispatchEventUnregister(kScanCtrl, 1, ids), 0);
    // Remembers the length of the trace, so that only lines added from here on are compared.
    size_t before = s.Trace().size();
    dispatcher.Inject(kFileEvent);
    EXPECT_EQ(s.TraceSince(before), (Lines{"receive 0x500400 0x119005", "receive_done 0x500400"}));
    // A positive count without ids withdraws nothing; a negative count
    // withdraws everything and never looks at the list.
    const auto *unreadable = reinterpret_cast<const ORVD_EVENT_ID *>(uintptr_t{0x10});
    EXPECT_EQ(ORVDDispatchEventUnregister(kAmScan, 2, nullptr), 0);
    EXPECT_EQ(dispatcher.Snapshot(), "0x500400 0x119005 2 0 0\n0x500400 0x119080 2 0 0\n");
    EXPECT_EQ(ORVDDispatchEventUnregister(kAmScan, -1, unreadable), 0);
    EXPECT_EQ(dispatcher.Snapshot(), "");
    // Registering with a negative count succeeds and adds nothing. The address 0x10 is not mapped,
    // so reading the list would crash the test.
    const auto *unreadable_entries = reinterpret_cast<const orvd_dispatch_event_entry *>(uintptr_t{0x10});
    EXPECT_EQ(ORVDDispatchEventRegister(kAmScan, -1, unreadable_entries), 0);
    EXPECT_EQ(dispatcher.Snapshot(), "");
    // An entry has to exist first, or the empty snapshot after EventDispatchUnregister would prove
    // nothing.
    EXPECT_EQ(EventDispatchRegister(kAmScan, 0x119080, 1, 0, 0), 0);
    EXPECT_EQ(EventDispatchUnregister(kAmScan), 0);
    EXPECT_EQ(dispatcher.Snapshot(), "");
    before = s.Trace().size();
    // With no receiver left, an injection gives 0 and adds no line to the trace.
    EXPECT_EQ(dispatcher.Inject(kFileEvent), 0);
    EXPECT_EQ(s.Trace().size(), before);
  });
}

TEST(Dispatcher, ReceiversMayRegisterAndWithdrawInsideTheirReceive) {
  // On each receive one module withdraws its registrations and the other adds one for 0x119080, so
  // the table changes while the dispatcher is delivering from it.
  ModuleScenario s({Dispatcher(), Core(kScanCtrl, "receive_withdraw=1"),
                    Core(kAmScan, "receive_register=119080/2/0/0")});
  SKIP_WITHOUT_MODULES(s);
  RunStarted(s, [&](ModuleMgr &, const DispatcherExports &dispatcher, LogCapture &) {
    // The withdrawing module comes first, so 0x500400 has yet to be served when the table shrinks.
    Register(kScanCtrl, {kFileEvent, 1, 0, 0});
    Register(kAmScan, {kFileEvent, 2, 0, 0});
    EXPECT_EQ(dispatcher.Inject(kFileEvent), 0);
    // 0x47D000 is gone, and the entry added during the receive stands beside the one that was
    // there.
    EXPECT_EQ(dispatcher.Snapshot(), "0x500400 0x119005 2 0 0\n0x500400 0x119080 2 0 0\n");
    // The same from a pool thread.
    Register(kScanCtrl, {0x119080, 1, 0, 0});
    _orvd_event *event = orvd_event_alloc(0);
    event->target = kDispatcher;
    event->type = 0x119080;
    send_orvd_event_async(event);
    // The test gives up its reference while the event may still be waiting, so delivery cannot
    // depend on it.
    orvd_event_release(event);
    // Delivery runs on another thread; without this wait the snapshot could be taken before the
    // receivers have run.
    ASSERT_TRUE(WaitForPending(get_orvd_ctx(), 0));
    // The table is as before: 0x47D000 withdrew its new entry, and 0x500400 registered an event it
    // already had.
    EXPECT_EQ(dispatcher.Snapshot(), "0x500400 0x119005 2 0 0\n0x500400 0x119080 2 0 0\n");
  });
}

TEST(Dispatcher, DisabledHooksStopFileEventsOnly) {
  ModuleScenario s({Dispatcher(), Core(kScanCtrl, "")});
  SKIP_WITHOUT_MODULES(s);
  RunStarted(s, [&](ModuleMgr &manager, const DispatcherExports &dispatcher, LogCapture &) {
    Register(kScanCtrl, {kFileEvent, 2, 0, 0});
    Register(kScanCtrl, {ORVD_EVENT_DISPATCHER_STATE_READY, 2, 0, 0});
    // Injection refuses this event with -1 while the hooks are still on, although it has a
    // receiver. Sent as an ordinary event further down, it is delivered.
    EXPECT_EQ(dispatcher.Inject(ORVD_EVENT_DISPATCHER_STATE_READY), -1);
    manager.SendDisableHookEvent();
    size_t before = s.Trace().size();
    EXPECT_EQ(dispatcher.Inject(kFileEvent), -1);
    // A file event that arrives as a message is dropped too, not only an injected one.
    SendSync(kDispatcher, kFileEvent);
    EXPECT_EQ(s.Trace().size(), before);
    SendSync(kDispatcher, ORVD_EVENT_DISPATCHER_STATE_READY);
    EXPECT_EQ(s.TraceSince(before), (Lines{"receive 0x47d000 0x119016", "receive_done 0x47d000"}));
    // Its start arms the hooks again.
    _orvd_module *module = manager.FindModule(kDispatcher);
    manager.StopModule(module);
    // The registration made before the stop survives the restart: nothing registers again, and the
    // injection below still reaches 0x47D000.
    ASSERT_TRUE(manager.StartModule(module));
    before = s.Trace().size();
    EXPECT_EQ(dispatcher.Inject(kFileEvent), 0);
    EXPECT_EQ(s.TraceSince(before), (Lines{"receive 0x47d000 0x119005", "receive_done 0x47d000"}));
  });
}

TEST(Dispatcher, WorkerLikeStartAndShutDown) {
  // The registrations here come from the modules themselves: the bridge makes its own, and the
  // test module takes its entry from the argument, with the event number in hexadecimal.
  ModuleScenario s({Dispatcher(), {"CORE", "liborvd_bridge_double.so", kBridge, "react=AM"},
                    {"TEST", "liborvd_test_module.so", kTest, "register=119013/1/0/0"},
                    {"AM", TestModuleFile(kAmScan), kAmScan, ""}});
  SKIP_WITHOUT_MODULES(s);
  // Uses Run directly and not RunStarted, because stopping and releasing are steps to be checked
  // here, with a look at the table between them.
  s.Run([&](ModuleMgr &manager, LogCapture &log) {
    ASSERT_NO_FATAL_FAILURE(StartCoreModules(manager));
    DispatcherExports dispatcher(manager);
    ASSERT_NE(dispatcher.snapshot, nullptr);
    // Two entries belong to the bridge, 0x132000, and the one between them to the test module.
    EXPECT_EQ(dispatcher.Snapshot(),
              "0x132000 0x11900c 2 1 0\n0x7ff000 0x119013 1 0 0\n0x132000 0x119016 1 1 0\n");
    EventDispatchDump();
    // The dump is requested without waiting for it, so its log lines can be expected only once
    // nothing is pending.
    ASSERT_TRUE(WaitForPending(get_orvd_ctx(), 0));
    EXPECT_TRUE(log.contains(LogLine(5, "Registrations: 3")));

    SendSync(kBridge, ORVD_EVENT_CMDHANDLER_RELOAD_ALL_CONFIG);
    EXPECT_TRUE(log.contains("reload all config: doing"));
    EXPECT_TRUE(log.contains("reload all config: done"));
    // The configuration it applies switches the AM feature on.
    EXPECT_TRUE(manager.IsModuleStarted(kAmScan));
    SendSync(kDispatcher, ORVD_EVENT_DISPATCHER_STATE_READY);
    EXPECT_TRUE(log.contains(LogLine(2, "Create cmd_handler_main_thread to accept IPC commands")));

    // The dispatcher must still serve the other modules while they stop, and its snapshot is read
    // before the release.
    manager.StopAllModules();
    // Withdrawals made while stopping were served: nothing is left.
    EXPECT_EQ(dispatcher.Snapshot(), "");
    EXPECT_TRUE(log.contains(
        LogLine(7, "Send unregister event to Event Dispatcher successfully: moduleID=0x00132000")));
    manager.ReleaseAllModules();

    // The whole life of the bridge in order: the reload request 0x13200e with its reaction, the
    // ready event 0x119016, and then notify, stop and destroy once each.
    EXPECT_EQ(s.TraceOf(kBridge),
              (Lines{"init 0x132000", "start 0x132000", "receive 0x132000 0x13200e",
                     "receive_react 0x132000 1", "receive_done 0x132000", "receive 0x132000 0x119016", "receive_done 0x132000",
                     "notify_stop 0x132000", "stop 0x132000", "destroy 0x132000"}));
    // Both searches run over this one copy, since their positions can be compared only within the
    // same container.
    Lines trace = s.Trace();
    // The test module is registered for 0x119013 and has to receive it before the first module is
    // told about the stop.
    auto disable = std::find(trace.begin(), trace.end(), "receive 0x7ff000 0x119013");
    auto first_notify = std::find_if(trace.begin(), trace.end(), [](const std::string &line) {
      return line.rfind("notify_stop", 0) == 0;
    });
    EXPECT_NE(disable, trace.end());
    EXPECT_LT(disable - trace.begin(), first_notify - trace.begin());
  });
}

}  // namespace
