// The test library that builds configuration records from JSON, and the
// bridge double's recorder of scan results and quarantine-full reports.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "module_scenario.h"
#include "orvd_ids.h"
#include "orvd_scan_records.h"
#include "test_config_json.h"
#include "test_receiver.h"

namespace {

// The JSON keys are the C field names themselves, so renaming a field in the record also changes
// the JSON that tests must write.
TEST(TestConfigJson, GlobalRecordTakesFieldsByTheirNames) {
  char error[128] = "";
  orvd_global_config *config = kx_test_global_config_json(
      R"({"pluv_enable": 1, "pluv_servers": ["s1", "s2"], "maxFileScanSize": 100,
          "conf_from_agent": 1, "pluv_proxy_password": "pw", "enabled_features": 2,
          "durationSecond": 5000000000, "kxm_proxy": {"enabled": 1, "address": "proxy"}})",
      error, sizeof error);
  ASSERT_NE(config, nullptr) << error;
  EXPECT_EQ(config->pluv_enable, 1);
  // The count isn't given in the JSON; it follows from the array's length. The list also ends with
  // a null pointer, checked at index 2.
  ASSERT_EQ(config->n_pluv_servers, 2);
  EXPECT_STREQ(config->pluv_servers[1], "s2");
  EXPECT_EQ(config->pluv_servers[2], nullptr);
  EXPECT_EQ(config->maxFileScanSize, 100);
  EXPECT_EQ(config->conf_from_agent, 1);
  EXPECT_STREQ(config->pluv_proxy_password, "pw");
  EXPECT_EQ(config->enabled_features, 2);
  // 5000000000 doesn't fit in 32 bits, so this fails if the value is narrowed on the way.
  EXPECT_EQ(config->durationSecond, 5000000000);
  EXPECT_EQ(config->kxm_proxy.enabled, 1);
  EXPECT_STREQ(config->kxm_proxy.address, "proxy");
  // The caller owns the returned record and frees it with the matching event function.
  orvd_event_free_global_config(config);
}

TEST(TestConfigJson, MachineRecordWithProfilesAndSlots) {
  char error[128] = "";
  orvd_vm_config *config = kx_test_vm_config_json(
      R"({"uuid": "vm-1", "conf_from_agent": 1, "manual_scan_index": 1, "schedule_scan_index": 0,
          "realtime_scan_index": {"5": 1, "167": 0},
          "sensor": {"sensorActivityEnabled": 1},
          "profiles": [{"scan_mode": 3, "action_by_type": [0, 2, 3], "hash_config": {"flags": 9},
                        "extlist_Process": "exe,dll"},
                       {"cfg_scan_network_directory": 1, "config_id": 7}]})",
      error, sizeof error);
  ASSERT_NE(config, nullptr) << error;
  EXPECT_STREQ(config->uuid, "vm-1");
  EXPECT_EQ(config->conf_from_agent, 1);
  ASSERT_EQ(config->n_am_config, 2);
  EXPECT_EQ(config->assignment.manual_scan_index, 1);
  EXPECT_EQ(config->assignment.schedule_scan_index, 0);
  // Slots the object doesn't name hold -1, which sets them apart from the valid profile index 0
  // given for slot 167.
  EXPECT_EQ(config->assignment.realtime_scan_index[0], -1);
  EXPECT_EQ(config->assignment.realtime_scan_index[5], 1);
  EXPECT_EQ(config->assignment.realtime_scan_index[167], 0);
  EXPECT_EQ(config->sensor.sensorActivityEnabled, 1);
  const orvd_am_config *first = config->am_config[0];
  EXPECT_EQ(first->scan_mode, 3u);
  EXPECT_EQ(first->action_by_type[1], 2);
  // Only three entries were given, so index 3 is the first one past the array and keeps its
  // default.
  EXPECT_EQ(first->action_by_type[3], ORVD_AM_CONFIG_DEFAULT_ACTION);  // default kept
  EXPECT_EQ(first->hash_config.flags, 9);
  EXPECT_STREQ(first->extlist_Process, "exe,dll");
  EXPECT_EQ(config->am_config[1]->cfg_scan_network_directory, 1);
  EXPECT_EQ(config->am_config[1]->config_id, 7u);
  orvd_event_free_vm_config(config);

  config = kx_test_vm_config_json(R"({"uuid": "vm-2", "realtime_scan_index": 0, "profiles": [{}]})",
                                  error, sizeof error);
  ASSERT_NE(config, nullptr) << error;
  // A plain number in place of the object fills every slot, so none stays at -1.
  for (int8_t index : config->assignment.realtime_scan_index) EXPECT_EQ(index, 0);
  orvd_event_free_vm_config(config);
}

TEST(TestConfigJson, RefusesUnknownNamesAndWrongKinds) {
  // In order: an unknown name, a string where a number belongs, a number where a string belongs,
  // and text that doesn't parse.
  const char *refused[] = {
      R"({"no_such_field": 1})",
      R"({"maxFileScanSize": "100"})",
      R"({"pluv_servers": [1]})",
      "not json",
  };
  for (const char *json : refused) {
    char error[128] = "";
    EXPECT_EQ(kx_test_global_config_json(json, error, sizeof error), nullptr) << json;
    // The buffer is emptied for each case, so a message found here comes from this call and not
    // from an earlier one.
    EXPECT_NE(error[0], '\0') << json;
  }
  char error[128] = "";
  // A misspelled name is refused inside a nested profile too, and the message gives the field's
  // name.
  EXPECT_EQ(kx_test_vm_config_json(R"({"uuid": "v", "profiles": [{"scan_mod": 1}]})", error, sizeof error),
            nullptr);
  EXPECT_STREQ(error, "no field scan_mod");
  EXPECT_EQ(kx_test_vm_config_json(R"({"profiles": []})", error, sizeof error), nullptr);
  // Slot 168 is one past the last, 167. The null buffer with size 0 shows that a caller may leave
  // out the error text.
  EXPECT_EQ(kx_test_vm_config_json(R"({"uuid": "v", "realtime_scan_index": {"168": 0}})", nullptr, 0),
            nullptr);
  orvd_am_config *profile = kx_test_am_config_json(R"({"action_by_type": [1, 2, 3, 4, 5, 6, 7, 8, 9,
      10, 11, 12, 13, 14, 15, 16, 17, 18]})", error, sizeof error);
  EXPECT_EQ(profile, nullptr);  // 18 entries for 17 bytes
}

// A whole description: the global part first, then each machine in order;
// a refused part is reported in its place and counted, the others still come.
TEST(TestConfigJson, DescriptionGivesTheGlobalPartThenEachMachine) {
  struct Seen {
    std::vector<std::string> parts;
  } seen;
  // The lambda captures nothing, so it can serve as a plain callback, and its state comes in
  // through arg. A call brings a global record, a machine record or an error text; the callback
  // owns the record it gets and frees it after copying what it needs.
  auto part = [](void *arg, int machine, orvd_global_config *global, orvd_vm_config *vm, const char *error) {
    auto *s = static_cast<Seen *>(arg);
    if (global != nullptr) {
      s->parts.push_back("global " + std::to_string(global->maxFileScanSize));
      orvd_event_free_global_config(global);
    } else if (vm != nullptr) {
      s->parts.push_back(std::to_string(machine) + " " + vm->uuid);
      orvd_event_free_vm_config(vm);
    } else {
      s->parts.push_back(std::to_string(machine) + " refused: " + error);
    }
  };
  char error[128] = "";
  EXPECT_EQ(kx_test_config_description_json(
                R"({"global": {"maxFileScanSize": 3}, "machines": [{"uuid": "a"}, {"nope": 1}, {"uuid": "c"}]})",
                part, &seen, error, sizeof error),
            1);
  ASSERT_EQ(seen.parts.size(), 4u);
  EXPECT_EQ(seen.parts[0], "global 3");
  EXPECT_EQ(seen.parts[1], "0 a");
  // A refused machine keeps its position, so the next one is still reported as number 2.
  EXPECT_EQ(seen.parts[2].rfind("1 refused: ", 0), 0u) << seen.parts[2];
  EXPECT_EQ(seen.parts[3], "2 c");

  seen.parts.clear();
  EXPECT_EQ(kx_test_config_description_json(R"({"global": {"maxFileScanSize": "x"}})", part, &seen, error,
                                            sizeof error),
            1);
  ASSERT_EQ(seen.parts.size(), 1u);
  // The global part has no place in the machine list and is reported as -1. Leaving out the list
  // isn't an error, so this is the only part.
  EXPECT_EQ(seen.parts[0].rfind("-1 refused: ", 0), 0u) << seen.parts[0];
  // Here -1 is the return value and means that the description as a whole could not be used,
  // unlike a count of refused parts.
  EXPECT_EQ(kx_test_config_description_json("[1]", part, &seen, error, sizeof error), -1);
  EXPECT_STREQ(error, "not a JSON object");
}

// ---- the bridge double's recorder ----------------------------------------

TEST(BridgeDoubleRecorder, WritesOneLinePerScanResultAndQuarantineReport) {
  TempDir place;
  std::string record = place.file("record.jsonl");
  ModuleScenario s({{"CORE", "liborvd_bridge_double.so", kBridge, "record=" + record}});
  SKIP_WITHOUT_MODULES(s);
  s.Run([&](ModuleMgr &manager, LogCapture &log) {
    ASSERT_NO_FATAL_FAILURE(StartCoreModules(manager));
    orvd_scan_result *result = orvd_event_new_scan_result();
    result->result_code = 2;
    strcpy(result->uuid, "vm-1");
    // The strings are heap copies because the result travels with its own free function and
    // outlives this code's use of it.
    result->path = strdup("/tmp/eicar");
    result->quarantine_id = strdup("q-1");
    result->quarantine_type = 3;
    // calloc leaves the fields not set below at zero, which is why the expected line ends with
    // action_2nd_result 0.
    auto *info = static_cast<orvd_scan_virus_info *>(calloc(1, sizeof(orvd_scan_virus_info)));
    strcpy(info->name, "Test.Virus");
    info->type = 2;
    info->kind = 1;
    info->action_1st = 2;
    info->action_2nd = 25;
    info->action_1st_result = -1;
    // With a single detection the same node is both head and tail, and the count has to be set to
    // match.
    result->virus_info_head = result->virus_info_tail = info;
    result->nr_virus_info = 1;
    _orvd_event *event = orvd_event_alloc(0);
    event->target = kBridge;
    event->source = 0x232000;
    event->type = ORVD_EVENT_CMDHANDLER_SCAN_VM_RESULT;
    event->payload = result;
    event->payload_size = sizeof *result;
    event->payload_free = reinterpret_cast<orvd_free_fn>(orvd_event_free_scan_result);
    send_orvd_event_async(event);
    // This gives up the sender's own reference; after it the event must not be used here again.
    orvd_event_release(event);

    unsigned char *full = static_cast<unsigned char *>(calloc(1, 80));
    strcpy(reinterpret_cast<char *>(full), "vm-2");
    uint64_t used = 12, limit = 10, size = 4096;
    // The payload is laid out by hand: the machine's name at the start, then three 64-bit values
    // at 56, 64 and 72, the last ending exactly at byte 80. memcpy stores them without casting the
    // byte buffer.
    memcpy(full + 56, &used, 8);
    memcpy(full + 64, &limit, 8);
    memcpy(full + 72, &size, 8);
    event = orvd_event_alloc(0);
    event->target = kBridge;
    event->source = kScanCtrl;
    event->type = ORVD_EVENT_CMDHANDLER_QTN_FULL;
    event->payload = full;
    event->payload_size = 80;
    // The payload is one block with no inner allocations, so plain free is enough, unlike the scan
    // result above.
    event->payload_free = free;
    send_orvd_event_async(event);
    orvd_event_release(event);
    // Sending is asynchronous, so both events must be handled before the modules are stopped, or a
    // line could be missing from the record.
    ASSERT_TRUE(WaitForPending(get_orvd_ctx(), 0));
    EXPECT_TRUE(log.contains("record_scan_result() - scan vm result"));
    manager.StopAllModules();
    manager.ReleaseAllModules();
  });
  // The two events travel on different pools: their lines may come in either order.
  std::vector<std::string> lines = ReadLines(record);
  // Sorting gives a fixed order: the lines first differ in the event number, where the 6 of
  // 0x132006 sorts before the a of 0x13200a, so the scan result comes first.
  std::sort(lines.begin(), lines.end());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            R"({"event":"0x132006","source":"0x232000","code":2,"uuid":"vm-1","path":"/tmp/eicar",)"
            R"("quarantine_id":"q-1","quarantine_type":3,"detections":[{"name":"Test.Virus","type":2,)"
            R"("kind":1,"action_1st":2,"action_2nd":25,"action_1st_result":-1,"action_2nd_result":0}]})");
  EXPECT_EQ(lines[1], R"({"event":"0x13200a","source":"0x47d000","vm":"vm-2","per_vm":0,"used_kb":12,)"
                      R"("limit_mb":10,"file_size":4096})");
}

}  // namespace
