// The process-exclusion module loaded by the module manager beside the
// dispatcher and the real-time hook module, asked the way scan control
// asks: a borrowed record, a synchronous send, the reply in the out-values.
#include <string.h>

#include "module_scenario.h"
#include "orvd_procexcl.h"

namespace {

constexpr uint32_t kRtHook = 0x319000;
constexpr uint32_t kProcExcl = 0x24B000;

// -1 without a reply, else the reply's first byte.
int Ask(const orvd_process_exclusion_match &record, uint64_t payload_size = sizeof(orvd_process_exclusion_match)) {
  orvd_process_exclusion_match copy = record;
  _orvd_event *event = orvd_event_alloc(0);
  EXPECT_NE(event, nullptr);
  if (event == nullptr) return -2;
  event->target = kProcExcl;
  event->source = kScanCtrl;
  event->type = ORVD_EVENT_PROCESS_EXCLUSION_MATCH;
  event->payload = &copy;
  event->payload_size = payload_size;
  EXPECT_EQ(send_orvd_event_sync(event), 0);
  int answer = -1;
  if (event->result_data != nullptr) {
    EXPECT_EQ(event->result_size, 1u);
    answer = *static_cast<const uint8_t *>(event->result_data);
  }
  event->payload = nullptr;  // borrowed: the release must not free it
  orvd_event_release(event);
  EXPECT_EQ(memcmp(&copy, &record, sizeof copy), 0) << "the module changed the sender's record";
  return answer;
}

TEST(ProcExclModule, AnswersByThePatternsOfItsArguments) {
  // The scenario puts "trace=<file>," before the arguments; the leading ";"
  // keeps that text a pattern of its own, which matches no image path.
  ModuleScenario s({{"CORE", "liborvd_dispatcher.so", kDispatcher, ""},
                    {"CORE", "liborvd_rthook.so", kRtHook, ""},
                    {"CORE", "liborvd_procexcl.so", kProcExcl, ";/usr/sbin/*;*/bin/backup?;;/opt/app/run"}});
  SKIP_WITHOUT_MODULES(s);
  s.Run([&](ModuleMgr &manager, LogCapture &) {
    ASSERT_NO_FATAL_FAILURE(StartCoreModules(manager));
    auto queries =
        LoadedModuleSymbol<orvd_procexcl_query_count_fn>(manager, kProcExcl, "orvd_procexcl_query_count");
    ASSERT_NE(queries, nullptr);

    struct Case {
      const char *image_path;
      int answer;
    } cases[] = {
        {"/usr/sbin/sshd", 1},
        {"/usr/sbin/deep/er", 1},
        {"/home/u/bin/backup1", 1},
        {"/home/u/bin/backup12", 0},
        {"/opt/app/run", 1},
        {"/opt/app/run2", 0},
        {"/USR/SBIN/sshd", 0},
        {"/usr/bin/bash", 0},
        {"", 0},
    };
    for (const Case &c : cases) {
      orvd_process_exclusion_match record = {ORVD_PROCESS_EXCLUSION_MATCH_KIND, c.image_path, {0, 0}};
      EXPECT_EQ(Ask(record), c.answer) << c.image_path;
    }
    EXPECT_EQ(queries(), static_cast<int64_t>(sizeof cases / sizeof cases[0]));

    // Records that are not a match request get no reply.
    orvd_process_exclusion_match no_path = {ORVD_PROCESS_EXCLUSION_MATCH_KIND, nullptr, {0, 0}};
    orvd_process_exclusion_match other_kind = {2, "/usr/sbin/sshd", {0, 0}};
    orvd_process_exclusion_match good = {ORVD_PROCESS_EXCLUSION_MATCH_KIND, "/usr/sbin/sshd", {0, 0}};
    EXPECT_EQ(Ask(no_path), -1);
    EXPECT_EQ(Ask(other_kind), -1);
    EXPECT_EQ(Ask(good, 16), -1);
    manager.StopAllModules();
    manager.ReleaseAllModules();
  });
}

}  // namespace
