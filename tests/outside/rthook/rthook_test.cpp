// The real-time hook module loaded by the module manager beside the
// dispatcher and the process-exclusion module, receiving what scan control
// sends it.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <thread>

#include "module_scenario.h"
#include "orvd_rthook.h"
#include "orvd_scan_records.h"

namespace {

// The same numbers are given to the module manager at loading and used as event targets, so they
// have to agree in both places.
constexpr uint32_t kRtHook = 0x319000;
constexpr uint32_t kProcExcl = 0x24B000;

// Sends an event without a payload and returns the send's code. With sync the module has handled
// it on return; without, the caller must wait for the effect, as with WaitUntil().
int SendFromScanControl(uint32_t type, bool sync) {
  _orvd_event *event = orvd_event_alloc(0);
  EXPECT_NE(event, nullptr);
  if (event == nullptr) return -1;
  event->target = kRtHook;
  event->source = kScanCtrl;
  event->type = type;
  int rc = sync ? send_orvd_event_sync(event) : send_orvd_event_async(event);
  EXPECT_EQ(event->result_data, nullptr);  // no reply
  orvd_event_release(event);
  return rc;
}

int Lines(const LogCapture &log, const std::string &start) {
  int lines = 0;
  // Counts the messages that begin with the text: rfind with position 0 finds nothing later in the
  // message, and each true comparison adds 1.
  for (const std::string &message : log.messages()) lines += message.rfind(start, 0) == 0;
  return lines;
}

// Polls until done() holds, ten seconds at most: an asynchronous event is
// counted and logged by the dispatcher's thread, one after the other.
template <typename Done>
bool WaitUntil(Done done) {
  // The steady clock keeps the limit correct when the system time is changed.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return done();
}

TEST(RtHookModule, CountsPurgesAndUnloadedAnnouncements) {
  ModuleScenario s({{"CORE", "liborvd_dispatcher.so", kDispatcher, ""},
                    {"CORE", "liborvd_rthook.so", kRtHook, ""},
                    {"CORE", "liborvd_procexcl.so", kProcExcl, ""}});
  SKIP_WITHOUT_MODULES(s);
  s.Run([&](ModuleMgr &manager, LogCapture &log) {
    ASSERT_NO_FATAL_FAILURE(StartCoreModules(manager));
    _orvd_module *module = manager.FindModule(kRtHook);
    ASSERT_TRUE(module != nullptr && module->library != nullptr);
    // The counter function is looked up in the library handle that the manager holds, so it reads
    // the counters of the very module that receives the events.
    auto count = reinterpret_cast<orvd_rthook_event_count_fn>(dlsym(module->library, "orvd_rthook_event_count"));
    ASSERT_NE(count, nullptr);

    EXPECT_EQ(SendFromScanControl(ORVD_EVENT_RTSCAN_PURGE_ALL_CACHE, true), 0);
    // Synchronous: counted when the send returns.
    EXPECT_EQ(count(ORVD_EVENT_RTSCAN_PURGE_ALL_CACHE), 1);
    EXPECT_EQ(SendFromScanControl(ORVD_EVENT_RTSCAN_PURGE_ALL_CACHE, true), 0);
    EXPECT_EQ(count(ORVD_EVENT_RTSCAN_PURGE_ALL_CACHE), 2);
    EXPECT_EQ(SendFromScanControl(ORVD_EVENT_COMMON_SCANCTRL_UNLOADED, false), 0);
    // The asynchronous send returns before the module need have seen the event, so the count has
    // to be polled.
    EXPECT_TRUE(WaitUntil([&] { return count(ORVD_EVENT_COMMON_SCANCTRL_UNLOADED) == 1; }));
    // Success means that the event was delivered, not that the module knows its type.
    EXPECT_EQ(SendFromScanControl(0x319001, true), 0);  // another event: accepted, not counted
    EXPECT_EQ(count(0x319001), 0);
    EXPECT_EQ(count(ORVD_EVENT_RTSCAN_PURGE_ALL_CACHE), 2);

    // The number in the text is the sender's id, kScanCtrl, padded to eight digits. Both purges
    // were sent synchronously, so their lines are expected without waiting.
    EXPECT_EQ(Lines(log, LogLine(5, "[RTHOOK] purge all cache requested by module 0x0047d000")), 2);
    const std::string unloaded = LogLine(5, "[RTHOOK] scan control unloaded, told by module 0x0047d000");
    // The log line needs its own wait, as it may follow the count that was seen above.
    EXPECT_TRUE(WaitUntil([&] { return Lines(log, unloaded) == 1; })) << Lines(log, unloaded);
    manager.StopAllModules();
    manager.ReleaseAllModules();
  });
}

// A request as a hook module lends it: every owned text set, a plug-in of
// its own and a borrowed configuration.
orvd_scan_request *LentRequest() {
  // The texts are heap copies because the request is released later with
  // orvd_event_free_scan_request(). Every field gets a value that differs from zero, so that a
  // field missing from the duplicate is noticed.
  orvd_scan_request *request = orvd_event_new_scan_request();
  snprintf(request->uuid, sizeof request->uuid, "vm-dup");
  request->profile_type = 1;
  request->location = 2;
  // Two bits with different fates: the duplicate must lose ORVD_SCAN_REQUEST_NO_OWN_PLUGIN and
  // keep 0x4.
  request->flags = ORVD_SCAN_REQUEST_NO_OWN_PLUGIN | 0x4;
  request->request_flags = 0x5;
  request->path = strdup("/srv/a file");
  request->aux_text = strdup("aux");
  request->real_path = strdup("/real/a file");
  request->container_id = strdup("c1");
  request->process_image_path = strdup("/usr/bin/cat");
  request->aux_text_2 = strdup("two");
  request->aux_text_3 = strdup("three");
  request->size = 77;
  request->mtime = 123456789;
  request->pid = 99;
  // A zeroed plug-in is enough, since the test needs just a non-null pointer that must not turn up
  // in the duplicate.
  request->io_plugin = static_cast<EZIOPlugIn *>(calloc(1, sizeof(EZIOPlugIn)));
  // Any non-null address does here. The pointer is borrowed, so callers set it back to null before
  // they free the request.
  request->am_config = reinterpret_cast<orvd_am_config *>(request);  // never read
  return request;
}

// Sends 0x319006 from real-time scan with the request lent; the reply, if any.
orvd_scan_request *AskDuplicate(orvd_scan_request *lent, uint64_t lent_size = sizeof(orvd_scan_request)) {
  _orvd_event *event = orvd_event_alloc(0);
  event->target = kRtHook;
  event->source = kAmScan;
  event->type = ORVD_EVENT_RTSCAN_DUP_SCAN_REQUEST;
  event->payload = lent;
  event->payload_size = lent_size;
  // The send is synchronous, so the module is done with the lent request when it returns and the
  // payload can be taken back.
  send_orvd_event_sync(event);
  // With the payload still attached, releasing the event would free a request that belongs to the
  // caller.
  event->payload = nullptr;  // lent, detached again
  event->payload_size = 0;
  auto *copy = static_cast<orvd_scan_request *>(event->result_data);
  if (copy != nullptr) {
    EXPECT_EQ(event->result_size, 320u);
    // The reply names the function that frees it, so whoever ends up with the event can release a
    // scan request correctly.
    EXPECT_EQ(event->result_free, reinterpret_cast<orvd_free_fn>(orvd_event_free_scan_request));
    // Without this, the release below would free the copy that is about to be returned.
    event->result_data = nullptr;  // the asker owns the reply from now on
    event->result_size = 0;
  }
  orvd_event_release(event);
  return copy;
}

// Equal text at a different address: a pointer that was merely carried over passes the comparison
// of the text but fails the last check.
void ExpectOwnCopy(const char *original, const char *copy, const char *name) {
  ASSERT_NE(copy, nullptr) << name;
  EXPECT_STREQ(copy, original) << name;
  EXPECT_NE(copy, original) << name;
}

TEST(RtHookModule, DuplicatesALentScanRequestIndependently) {
  // The full record is answered, the same record is refused when the module's arguments say so,
  // and one that is a single byte short (319 of 320) is refused for its size.
  struct Case {
    const char *args;
    uint64_t lent_size;
    bool answered;
  } cases[] = {{"", 320, true}, {"dup=refuse", 320, false}, {"", 319, false}};
  for (const Case &c : cases) {
    // The arguments are given when a module is loaded, so each case needs a scenario of its own.
    ModuleScenario s({{"CORE", "liborvd_dispatcher.so", kDispatcher, ""},
                      {"CORE", "liborvd_rthook.so", kRtHook, c.args}});
    SKIP_WITHOUT_MODULES(s);
    s.Run([&](ModuleMgr &manager, LogCapture &log) {
      ASSERT_NO_FATAL_FAILURE(StartCoreModules(manager));
      orvd_scan_request *lent = LentRequest();
      orvd_scan_request *copy = AskDuplicate(lent, c.lent_size);
      // Only a request that cannot be copied is worth a log line.
      EXPECT_EQ(log.contains("[RTHOOK] no duplicate of the scan request from module 0x00500400 (payload size 319)"),
                c.lent_size == 319);
      if (!c.answered) {
        EXPECT_EQ(copy, nullptr) << c.args;
      } else {
        ASSERT_NE(copy, nullptr);
        ExpectOwnCopy(lent->path, copy->path, "path");
        ExpectOwnCopy(lent->aux_text, copy->aux_text, "aux_text");
        ExpectOwnCopy(lent->real_path, copy->real_path, "real_path");
        ExpectOwnCopy(lent->container_id, copy->container_id, "container_id");
        ExpectOwnCopy(lent->process_image_path, copy->process_image_path, "process_image_path");
        ExpectOwnCopy(lent->aux_text_2, copy->aux_text_2, "aux_text_2");
        ExpectOwnCopy(lent->aux_text_3, copy->aux_text_3, "aux_text_3");
        EXPECT_STREQ(copy->uuid, "vm-dup");
        EXPECT_EQ(copy->profile_type, 1);
        EXPECT_EQ(copy->location, 2);
        EXPECT_EQ(copy->size, 77u);
        EXPECT_EQ(copy->mtime, 123456789);
        EXPECT_EQ(copy->pid, 99);
        // The duplicate carries neither the lender's plug-in nor the borrowed configuration, so it
        // stays valid after the lender frees its request. Its request_flags start at zero.
        EXPECT_EQ(copy->io_plugin, nullptr);
        EXPECT_EQ(copy->am_config, nullptr);
        EXPECT_EQ(copy->request_flags, 0);
        // What is left of the lent flags once ORVD_SCAN_REQUEST_NO_OWN_PLUGIN is removed.
        EXPECT_EQ(copy->flags, 0x4u);
      }
      // Each freed on its own: the sanitizer sees any shared text.
      lent->am_config = nullptr;
      orvd_event_free_scan_request(lent);
      // In the two refused cases copy is null, so the free function has to accept null.
      orvd_event_free_scan_request(copy);
      manager.StopAllModules();
      manager.ReleaseAllModules();
    });
  }
}

TEST(RtHookModule, JournalsEveryEventWithItsPayload) {
  ModuleScenario s({{"CORE", "liborvd_dispatcher.so", kDispatcher, ""},
                    {"CORE", "liborvd_rthook.so", kRtHook, ""}});
  SKIP_WITHOUT_MODULES(s);
  s.Run([&](ModuleMgr &manager, LogCapture &) {
    ASSERT_NO_FATAL_FAILURE(StartCoreModules(manager));
    EXPECT_EQ(SendFromScanControl(ORVD_EVENT_RTSCAN_PURGE_ALL_CACHE, true), 0);
    _orvd_event *event = orvd_event_alloc(0);
    event->target = kRtHook;
    event->source = kAmScan;
    event->type = ORVD_EVENT_RTSCAN_SKIP_ODS_FILE_SYSTEM;
    // Unlike the lent request, this text is given away with the event: nothing detaches it, and
    // the test does not free it. The quotes in it check the escaping.
    event->payload = strdup("/mnt/\"quoted\"");
    // The NUL is counted, since the journal shows a payload as text only if it is terminated. The
    // path has 13 characters, hence size=14 below.
    event->payload_size = strlen(static_cast<char *>(event->payload)) + 1;
    send_orvd_event_sync(event);
    orvd_event_release(event);
    orvd_scan_request *lent = LentRequest();
    orvd_scan_request *copy = AskDuplicate(lent);
    lent->am_config = nullptr;
    orvd_event_free_scan_request(lent);
    orvd_event_free_scan_request(copy);
    manager.StopAllModules();
    manager.ReleaseAllModules();
  });
  std::vector<std::string> journal;
  // Read after the scenario has run and the modules are stopped, so the journal is complete. The
  // filter drops the lines of the other modules, and the leading space makes the id match as a
  // field of its own.
  for (const std::string &line : ReadLines(s.trace_path()))
    if (line.find(" 0x319000") != std::string::npos) journal.push_back(line);
  // In the order of sending: the purge without a payload, the path with its quotes escaped, and
  // the scan request with its size alone. The duplicate adds a second line with its outcome.
  EXPECT_EQ(journal, std::vector<std::string>({"receive 0x319000 0x319003 0x47d000 1 size=0",
                            "receive 0x319000 0x319005 0x500400 1 size=14 text=\"/mnt/\\\"quoted\\\"\"",
                            "receive 0x319000 0x319006 0x500400 1 size=320", "dup 0x319000 answered=1"}));
}

}  // namespace
