// Conversion of small VM documents into orvd_vm_config, and the scan-cache
// settings a conversion installs.
#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd_handler_convert.h"
#include "log_capture.h"
#include "orvd_record_alloc.h"
#include "orvd_scancache.h"
#include "scancache_tables.h"
#include "wx_environment.h"

using KxaPluginAm::CAmVmConfig;

namespace {

// The initializer zero-fills the bytes after the ten characters of text. Conversions made through
// Convert() use this id, and the scan-cache test reads its settings back under the same one.
const char kVm[48] = "vm-convert";

// Ties the record to its own free function, so a test that leaves early through an ASSERT still
// releases it. unique_ptr does not call the deleter for NULL, which is what a failed conversion
// returns.
struct VmDeleter {
  void operator()(orvd_vm_config *vm) const { orvd_event_free_vm_config(vm); }
};
using VmPtr = std::unique_ptr<orvd_vm_config, VmDeleter>;
// The same arrangement for a profile record converted on its own, outside any VM record.
struct AmDeleter {
  void operator()(orvd_am_config *am) const { orvd_event_free_am_config(am); }
};
using AmPtr = std::unique_ptr<orvd_am_config, AmDeleter>;

// Repeats the pattern until the text covers a week, then cuts it to exactly ORVD_HOURS_PER_WEEK
// characters, one per hour. Hours("1100") schedules hours 0 and 1, skips 2 and 3, schedules 4 and
// 5, and so on. The pattern must not be empty, or the loop would never end.
std::string Hours(const std::string &pattern) {
  std::string text;
  while (text.size() < ORVD_HOURS_PER_WEEK) text += pattern;
  return text.substr(0, ORVD_HOURS_PER_WEEK);
}

// A document of |body| under the root, parsed.
std::unique_ptr<CAmVmConfig> Doc(const std::string &body, const std::string &root = "") {
  // The body and the root attributes are pasted in as raw XML, so callers have to pass well-formed
  // markup and escape special characters themselves.
  std::string text = "<AmSecurityConfig " + root + ">" + body + "</AmSecurityConfig>";
  auto doc = std::make_unique<CAmVmConfig>();
  // ASSERT macros return without a value and so cannot be used in a function that returns one. A
  // parse error is therefore recorded here, with the text that caused it, and the caller still
  // gets a document.
  EXPECT_EQ(doc->FromXMLBuffer(text.data(), text.size(), nullptr), 0) << text;
  return doc;
}

// One profile with |attributes|, converted alone.
AmPtr Profile(const std::string &attributes, const std::string &extra = "") {
  // The profile's id is fixed at 1, which a logged message checked further down depends on. The
  // extra markup lands beside the profile list in the same document, so that list ids named by the
  // attributes can be resolved.
  auto doc = Doc("<AntiMalwares><AntiMalware id=\"1\" " + attributes + "/></AntiMalwares>" + extra);
  // The document is destroyed when this function returns, while the tests go on reading strings
  // from the record. The record therefore has to hold copies and must not point into the document.
  return AmPtr(convert_am_config(*doc, *doc->m_configs.At(0)));
}

// The last argument comes back as conf_from_agent. A failed conversion gives an empty pointer, so
// callers compare the result with nullptr before using it.
VmPtr Convert(const CAmVmConfig &doc) { return VmPtr(convert_vm_config(kVm, doc, 1)); }

// Builds profiles that carry nothing but an id. The order of the ids matters: it fixes each
// profile's index in the document, so in {10, 20, 30, 40} profile 40 has index 3.
std::string Profiles(const std::vector<int> &ids) {
  std::string text = "<AntiMalwares>";
  for (int id : ids) text += "<AntiMalware id=\"" + std::to_string(id) + "\"/>";
  return text + "</AntiMalwares>";
}

// The log mask, the allocation countdown and the CPU label outlive a single test. The fixture sets
// the first before each test and restores the other two afterwards, even when a fatal assertion
// has cut the test short.
class CmdHandlerConvert : public ::testing::Test {
 protected:
  // Opens the low eight mask bits, so that the messages the tests look for reach the capture.
  void SetUp() override { orvd_log_mask = 0xff; }
  void TearDown() override {
    // A negative count switches the forced allocation failures off, so a test that stops in the
    // middle of its countdown cannot make later ones fail.
    orvd_record_alloc_fail_after(-1);
    cmd_handler_set_cpu_label("UL");
  }
  // As a member it is constructed before SetUp and lives until the test is over, so it also sees
  // messages logged while the test builds its documents.
  LogCapture log_;
};

}  // namespace

// An empty document is valid input: the result is a VM record with no profiles, not a failure.
TEST_F(CmdHandlerConvert, DocumentWithoutProfilesLeavesEverySlotEmpty) {
  auto doc = Doc("");
  VmPtr vm = Convert(*doc);
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(vm->n_am_config, 0);
  EXPECT_STREQ(vm->uuid, kVm);
  EXPECT_EQ(vm->conf_from_agent, 1);
  const int8_t *slots = reinterpret_cast<const int8_t *>(&vm->assignment);
  // Walks the whole assignment structure byte by byte, which covers the manual slot, the scheduled
  // slot and every hour at once. The value -1 means that no profile is assigned, so a slot left at
  // 0 would wrongly name the first profile.
  for (size_t i = 0; i < sizeof vm->assignment; ++i) EXPECT_EQ(slots[i], -1) << i;
}

// Slots first refer to positions in the document, where 20 is at index 1 and 40 at index 3. Once
// 10 and 30 are dropped these become 0 and 1, and the slots have to be rewritten to match, or they
// would point past the two remaining records.
TEST_F(CmdHandlerConvert, CompactionDropsUnnamedProfilesAndRenumbersSlots) {
  // Profiles 10, 20, 30, 40: only 20 (manual), 40 (scheduled, real-time) are named.
  auto doc = Doc(Profiles({10, 20, 30, 40}) +
                 "<Schedules><Schedule id=\"1\" hourOfWeek=\"" + Hours("10") + "\"/></Schedules>"
                 "<AntiMalwareAssignments>"
                 "<AntiMalwareAssignment antiMalwareType=\"1\" antiMalwareId=\"20\"/>"
                 "<AntiMalwareAssignment antiMalwareType=\"2\" antiMalwareId=\"40\"/>"
                 "<AntiMalwareAssignment antiMalwareType=\"0\" antiMalwareId=\"40\" "
                 "antiMalwareRealTimePriority=\"1\" antiMalwareRealTimeScheduleId=\"1\"/>"
                 "</AntiMalwareAssignments>");
  VmPtr vm = Convert(*doc);
  ASSERT_NE(vm, nullptr);
  ASSERT_EQ(vm->n_am_config, 2);
  EXPECT_EQ(vm->am_config[0]->config_id, 20u);
  EXPECT_EQ(vm->am_config[1]->config_id, 40u);
  EXPECT_EQ(vm->assignment.manual_scan_index, 0);
  EXPECT_EQ(vm->assignment.schedule_scan_index, 1);
  // The pattern "10" schedules the even hours only. Those carry the new index 1 of profile 40, and
  // the odd hours stay at -1.
  for (int h = 0; h < ORVD_HOURS_PER_WEEK; ++h)
    EXPECT_EQ(vm->assignment.realtime_scan_index[h], h % 2 == 0 ? 1 : -1) << h;
}

// Calls convert_am_assignment directly, twice per row on the same slots and priorities, so the
// second call has to compete with what the first one left behind. No compaction runs here, so the
// owners are plain document indexes.
TEST_F(CmdHandlerConvert, RealTimeHoursGoToTheLowestPriority) {
  struct Case {
    const char *name;
    int first_priority, second_priority;
    std::string first_hours, second_hours;
    // Expected owner per hour for hours 0..3: 0 first profile, 1 second, -1 none.
    std::vector<int> owners;
  };
  const std::string all = Hours("1"), none = Hours("0");
  // In the first row profile 1 takes hours 0 and 1 at priority 5. Profile 2 wants hours 0 and 2 at
  // priority 3: it wins hour 0 because 3 is below 5, and takes hour 2 because it is free. Hour 1
  // stays with profile 1 and hour 3 with nobody, which gives {1, 0, 1, -1}. In the short-text row
  // the first schedule ends after hour 1, so the second gets hours 2 and 3 despite its worse
  // priority 9.
  const Case cases[] = {
      {"lower second wins overlap", 5, 3, Hours("1100"), Hours("1010"), {1, 0, 1, -1}},
      {"lower first keeps overlap", 3, 5, Hours("1100"), Hours("1010"), {0, 0, 1, -1}},
      {"equal: the earlier keeps", 4, 4, all, all, {0, 0, 0, 0}},
      {"127 never takes an hour", 127, 200, all, all, {-1, -1, -1, -1}},
      {"any character but 0 schedules", 1, 2, Hours("x0"), Hours("09"), {0, 1, 0, 1}},
      {"a short text lacks hours", 1, 9, "11", all, {0, 0, 1, 1}},
      {"nothing scheduled", 1, 1, none, none, {-1, -1, -1, -1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = Doc(Profiles({1, 2}) + "<Schedules><Schedule id=\"7\" hourOfWeek=\"" +
                   c.first_hours + "\"/><Schedule id=\"8\" hourOfWeek=\"" + c.second_hours +
                   "\"/></Schedules>");
    CAmVmConfig &d = *doc;
    orvd_am_assignment slots;
    // Filling with -1 sets every byte to 0xff, which reads as -1 in each int8_t slot, so all hours
    // start without an owner.
    memset(&slots, -1, sizeof slots);
    int8_t priority[ORVD_HOURS_PER_WEEK];
    // 127 is the largest int8_t and stands for an hour nobody has claimed. An assignment must be
    // strictly below the stored priority to take the hour, which is why priority 127 gets nothing
    // even when it comes first.
    memset(priority, 127, sizeof priority);
    // Type 0 is the real-time kind. The call has to return 0 even when the assignment wins no
    // hour, because losing on priority is not an error.
    auto assign = [&](int id, int prio, int schedule) {
      KxaPluginAm::CAmAssignment a;
      a.m_antiMalwareId = id;
      a.m_antiMalwareType = 0;
      a.m_antiMalwareRealTimePriority = prio;
      a.m_antiMalwareRealTimeScheduleId = schedule;
      EXPECT_EQ(convert_am_assignment(d, a, &slots, priority), 0);
    };
    // The order of these two calls is part of the test: with equal priorities the earlier
    // assignment keeps the hours.
    assign(1, c.first_priority, 7);
    assign(2, c.second_priority, 8);
    // Four hours are enough, since the repeated patterns are at most four characters long and the
    // short text ends within them.
    for (int h = 0; h < 4; ++h) EXPECT_EQ(slots.realtime_scan_index[h], c.owners[h]) << h;
    // Real-time assignments must leave the manual slot alone.
    EXPECT_EQ(slots.manual_scan_index, -1);
  }
}

// Profile 1 is named first as manual and as scheduled, then replaced by 3 and 2. Its only other
// mention has type 7, which fills no slot and so does not keep the profile alive.
TEST_F(CmdHandlerConvert, LaterManualAndScheduledAssignmentsOverwriteAndOtherTypesChangeNothing) {
  auto doc = Doc(Profiles({1, 2, 3}) +
                 "<AntiMalwareAssignments>"
                 "<AntiMalwareAssignment antiMalwareType=\"1\" antiMalwareId=\"1\"/>"
                 "<AntiMalwareAssignment antiMalwareType=\"2\" antiMalwareId=\"1\"/>"
                 "<AntiMalwareAssignment antiMalwareType=\"1\" antiMalwareId=\"3\"/>"
                 "<AntiMalwareAssignment antiMalwareType=\"2\" antiMalwareId=\"2\"/>"
                 "<AntiMalwareAssignment antiMalwareType=\"7\" antiMalwareId=\"1\"/>"
                 "</AntiMalwareAssignments>");
  VmPtr vm = Convert(*doc);
  ASSERT_NE(vm, nullptr);
  // Profile 1 only named by the dropped assignments: compacted away.
  ASSERT_EQ(vm->n_am_config, 2);
  // Reading the profile through its slot checks the renumbered index and the record behind it
  // together, without fixing the order of the remaining profiles.
  EXPECT_EQ(vm->am_config[vm->assignment.manual_scan_index]->config_id, 3u);
  EXPECT_EQ(vm->am_config[vm->assignment.schedule_scan_index]->config_id, 2u);
  // Kind 4 reached the scan cache, which refuses it.
  EXPECT_TRUE(log_.contains("scancache_vm_cfg_set"));
}

// Each row lists flag bits that must be on, bits that must be off, and the three archive limits.
// Rows with 0 in both flag columns test only the limits, as a zero mask matches any flags.
TEST_F(CmdHandlerConvert, FlagsAndCompressionRules) {
  struct Case {
    std::string attributes;
    uint32_t set, clear;
    uint32_t size, count, layer;
  };
  // The two file selections exclude each other: filesToScan 1 and 3 turn on the first set and
  // clear the second, while 0 and 2 do the opposite.
  const uint32_t all_file = SFLAG_PROCESS_ALL_FILE, active = SFLAG_ACTIVE_SCAN | SFLAG_SMART_DECOMPRESS;
  // The size is given in megabytes and stored in bytes: 5 becomes 5 << 20, or 5242880. 2048 gives
  // 0x80000000, which still fits an unsigned 32-bit field but not a signed one. A missing file
  // count becomes 10, whereas -5 becomes 0 and does not wrap to a huge unsigned number.
  const Case cases[] = {
      {"filesToScan=\"1\"", all_file, active, 0, 10, 0},
      {"filesToScan=\"3\"", all_file, active, 0, 10, 0},
      {"filesToScan=\"2\" scanCompressed=\"true\"", active | SFLAG_EXTRACT_ARCHIVE, all_file, 0, 10, 0},
      {"filesToScan=\"0\" scanCompressed=\"false\"", active, all_file | SFLAG_EXTRACT_ARCHIVE, 0, 10, 0},
      {"scanCompressedSmaller=\"5\" scanCompressedNumberOfFiles=\"7\" scanCompressedLayer=\"3\"", 0, 0,
       5u << 20, 7, 3},
      {"scanCompressedNumberOfFiles=\"-5\"", 0, 0, 0, 0, 0},
      // Large sizes keep the 32-bit pattern instead of overflowing a signed shift.
      {"scanCompressedSmaller=\"4095\"", 0, 0, 4095u << 20, 10, 0},
      {"scanCompressedSmaller=\"2048\"", 0, 0, 0x80000000u, 10, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.attributes);
    AmPtr am = Profile(c.attributes);
    ASSERT_NE(am, nullptr);
    EXPECT_EQ(am->flags & c.set, c.set);
    EXPECT_EQ(am->flags & c.clear, 0u);
    EXPECT_EQ(am->extract_file_size, c.size);
    EXPECT_EQ(am->extract_file_count, c.count);
    EXPECT_EQ(am->scanlayer_decompress, c.layer);
    // Bits the profile's switches do not touch keep the constructor's default.
    const uint32_t untouched = ~(SFLAG_ACTIVE_SCAN | SFLAG_SMART_DECOMPRESS | SFLAG_PROCESS_ALL_FILE |
                                 SFLAG_EXTRACT_ARCHIVE);
    EXPECT_EQ(am->flags & untouched, ORVD_AM_CONFIG_DEFAULT_FLAGS & untouched);
  }
}

// Covers the lookups twice: first through profiles that name lists by id, then by calling the
// lookup helpers directly.
TEST_F(CmdHandlerConvert, ListsAreReadByIdAndUnknownIdsStayNull) {
  // Two lists of each sort with different contents, so that picking the wrong list or filling the
  // wrong field shows up as a wrong string.
  const std::string lists =
      "<ScanFileLists><ScanFileList id=\"10\" items=\"/tmp/a\"/><ScanFileList id=\"11\" "
      "items=\"/usr/sbin/p\"/></ScanFileLists>"
      "<ScanFileExtLists><ScanFileExtList id=\"20\" items=\"EXE;SH\"/><ScanFileExtList id=\"21\" "
      "items=\"TMP\"/></ScanFileExtLists>"
      "<ScanDirectoryLists><ScanDirectoryList id=\"30\" items=\"/home/\"/><ScanDirectoryList "
      "id=\"31\" items=\"/proc/\"/></ScanDirectoryLists>";
  AmPtr am = Profile(
      "filesToScan=\"3\" scanFileExtList=\"20\" scanDirList=\"30\" excludedScanDirList=\"31\" "
      "excludedScanFileList=\"10\" excludedScanFileExtList=\"21\" excludedScanProcessFileList=\"11\"",
      lists);
  ASSERT_NE(am, nullptr);
  EXPECT_STREQ(am->extlist_Process, "EXE;SH");
  EXPECT_STREQ(am->scan_dir_list, "/home/");
  EXPECT_STREQ(am->exception_dir_list, "/proc/");
  EXPECT_STREQ(am->exception_file_list, "/tmp/a");
  EXPECT_STREQ(am->extlist_ProcessExclude, "TMP");
  EXPECT_STREQ(am->exception_proc_list, "/usr/sbin/p");

  // The extension list only counts for filesToScan 3; ids naming no list leave NULL.
  am = Profile("filesToScan=\"1\" scanFileExtList=\"20\" scanDirList=\"99\" excludedScanFileList=\"20\"",
               lists);
  // List 20 exists, but only among the extension lists. Naming it as an excluded file list must
  // find nothing, because each lookup stays within its own sort of list. Id 99 exists nowhere.
  ASSERT_NE(am, nullptr);
  EXPECT_EQ(am->extlist_Process, nullptr);
  EXPECT_EQ(am->scan_dir_list, nullptr);
  EXPECT_EQ(am->exception_file_list, nullptr);

  auto doc = Doc(lists);
  EXPECT_STREQ(find_dir_items(30, doc->m_scanDirectoryLists), "/home/");
  EXPECT_EQ(find_dir_items(32, doc->m_scanDirectoryLists), nullptr);
  // The index is the zero-based position in the list, not the id: 21 comes second and gives 1. An
  // unknown id gives -1, so callers must test for that before indexing.
  EXPECT_EQ(get_idobject_index(21, doc->m_scanFileExtLists), 1);
  EXPECT_EQ(get_idobject_index(22, doc->m_scanFileExtLists), -1);
  EXPECT_EQ(find_idobject(22, doc->m_scanFileExtLists), nullptr);
  EXPECT_EQ(count_idobject(doc->m_scanFileLists), 2);
  // This document has no schedules at all, and the lookup answers NULL just as it does for an
  // unknown id.
  EXPECT_EQ(get_hour_of_week(1, doc->m_schedules), nullptr);
}

// Uses plain TEST because the mapping is checked by its return value alone and needs neither the
// log nor any state restored.
TEST(CmdHandlerActionMapping, EveryAgentValueAndFallback) {
  // Agent values 1 to 5 have a counterpart. The neighbours 0 and 6 and the negative value check
  // both edges of that range and get the default fallback 255.
  const std::map<int32_t, uint8_t> mapped = {{1, 25}, {2, 4}, {3, 2}, {4, 3}, {5, 0},
                                             {0, 255}, {6, 255}, {-1, 255}};
  for (const auto &m : mapped) {
    EXPECT_EQ(map_agent_action(m.first), m.second) << m.first;
    // The second argument replaces the fallback only: 0 now gives 25 instead of 255, while 2 still
    // gives 4.
    EXPECT_EQ(map_agent_action(m.first, 25), m.first >= 1 && m.first <= 5 ? m.second : 25);
  }
}

// With scanAction 2 the profile's own action settings are used. The test covers the general pair
// first, then the actions per type and per level.
TEST_F(CmdHandlerConvert, CustomActions) {
  struct Case {
    std::string attributes;
    uint16_t first, second;
  };
  // The second action survives only beside some first actions. First 4 with second 3 gives 3 and
  // 2, and the unmapped first 0 with second 1 gives 255 and 25. After first 2, 3 or 5 the second
  // is dropped to 255, although the 4 given there would map to 3.
  const Case cases[] = {
      {"scanCustomAction1=\"3\" scanCustomAction2=\"4\"", 2, 255},
      {"scanCustomAction1=\"2\" scanCustomAction2=\"4\"", 4, 255},
      {"scanCustomAction1=\"5\" scanCustomAction2=\"4\"", 0, 255},
      {"scanCustomAction1=\"4\" scanCustomAction2=\"3\"", 3, 2},
      {"scanCustomAction1=\"1\" scanCustomAction2=\"6\"", 25, 255},
      {"scanCustomAction1=\"0\" scanCustomAction2=\"1\"", 255, 25},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.attributes);
    AmPtr am = Profile("scanAction=\"2\" " + c.attributes);
    ASSERT_NE(am, nullptr);
    EXPECT_EQ(am->active_action_enable, 0);
    EXPECT_EQ(am->action_1st, c.first);
    EXPECT_EQ(am->action_2nd, c.second);
  }

  AmPtr am = Profile(
      "scanAction=\"2\" scanCustomActionForOtherThreat=\"4\" scanCustomActionForTrojan=\"3\" "
      "scanCustomActionForVirus=\"2\" scanCustomActionForSpyware=\"5\" scanCustomActionForPacker=\"1\" "
      "scanCustomActionForGeneric=\"6\" scanCustomActionForEzapixPattern=\"4\" "
      "scanCustomActionForKeldLevel1=\"2\" scanCustomActionForKeldLevel2=\"4\" "
      "scanCustomActionForKeldLevel3=\"1\" scanCustomActionForKeldLevel4=\"0\" "
      "unScannableFileAction=\"3\"");
  ASSERT_NE(am, nullptr);
  // Agent action 4 appears as 3 with second action 2, in slots 0, 7 and 16. Slots 8 to 15 have no
  // setting and stay at 255. Slot 6 belongs to the generic setting, whose unmapped 6 falls back to
  // 25 here.
  const uint8_t first[17] = {3, 2, 4, 4, 0, 25, 25, 3, 255, 255, 255, 255, 255, 255, 255, 255, 3};
  const uint8_t second[17] = {2, 255, 255, 255, 255, 255, 255, 2, 255, 255, 255, 255, 255, 255, 255, 255, 2};
  for (int i = 0; i < 17; ++i) {
    EXPECT_EQ(am->action_by_type[i], first[i]) << i;
    EXPECT_EQ(am->action_2nd_by_type[i], second[i]) << i;
  }
  // Levels 1 to 4 were given 2, 4, 1 and 0. Unlike in the table by type, a first action of 25 or
  // 255 comes with second action 25 here.
  const uint8_t keld_first[4] = {4, 3, 25, 255}, keld_second[4] = {255, 2, 25, 25};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(am->action_keld_aggressive[i], keld_first[i]) << i;
    EXPECT_EQ(am->action_2nd_keld_aggressive[i], keld_second[i]) << i;
  }
  // The unscannable-file action 3 maps to 2. The generic value 6 has no mapping and gives 255 in
  // this field, unlike the 25 it leaves in slot 6 of the table.
  EXPECT_EQ(am->action_other, 2);
  EXPECT_EQ(am->action_generic, 255);
}

// With scanAction 1 the recommended action 25 is used throughout, and only the generic setting can
// still change a slot by type.
TEST_F(CmdHandlerConvert, RecommendedActions) {
  struct Case {
    const char *generic;
    uint8_t first, second;
  };
  // Generic 4 gives the pair 3 and 2; 2, 3 and 5 have no second action; the unmapped 0 and 6 keep
  // 255 as first action and get 25 as second.
  const Case cases[] = {{"1", 25, 25}, {"2", 4, 255}, {"3", 2, 255}, {"4", 3, 2}, {"5", 0, 255},
                        {"0", 255, 25}, {"6", 255, 25}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.generic);
    // The general and the virus action are set to 2 on purpose. That would give 4 if custom
    // settings were still read, so the 25s expected below prove that they are ignored.
    AmPtr am = Profile(std::string("scanAction=\"1\" scanCustomAction1=\"2\" scanCustomActionForVirus=\"2\" "
                                   "scanCustomActionForGeneric=\"") + c.generic + "\"");
    ASSERT_NE(am, nullptr);
    EXPECT_EQ(am->active_action_enable, 1);
    EXPECT_EQ(am->action_1st, 25);
    EXPECT_EQ(am->action_2nd, 25);
    for (int i = 0; i < 17; ++i) {
      EXPECT_EQ(am->action_by_type[i], i == 6 ? c.first : 25) << i;
      EXPECT_EQ(am->action_2nd_by_type[i], i == 6 ? c.second : 25) << i;
    }
    // The levels have a table of their own in this mode: the first level gets 2, the others 25,
    // and none has a second action.
    const uint8_t keld_first[4] = {2, 25, 25, 25};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(am->action_keld_aggressive[i], keld_first[i]);
      EXPECT_EQ(am->action_2nd_keld_aggressive[i], 255);
    }
  }
}

TEST_F(CmdHandlerConvert, CpuUsageAndLimit) {
  struct Case {
    std::string attributes;
    uint32_t level;
    uint8_t limit;
  };
  // Levels 1, 2 and 3 bring default limits of 20, 50 and 100, and the unknown level 9 is treated
  // as 3. An explicit limit wins over the default, as 70 does. 300 is cut to eight bits, and 300 -
  // 256 leaves 44.
  const Case cases[] = {
      {"cpuUsage=\"1\"", 1, 20}, {"cpuUsage=\"2\"", 2, 50}, {"cpuUsage=\"3\"", 3, 100},
      {"cpuUsage=\"9\"", 3, 100}, {"cpuUsage=\"1\" cpuLimit=\"70\"", 1, 70},
      // Only the low byte counts: 256 is 0 and takes the default.
      {"cpuUsage=\"2\" cpuLimit=\"256\"", 2, 50}, {"cpuUsage=\"2\" cpuLimit=\"300\"", 2, 44},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.attributes);
    AmPtr am = Profile(c.attributes);
    ASSERT_NE(am, nullptr);
    EXPECT_EQ(am->cpu_usage_level, c.level);
    EXPECT_EQ(am->cpu_limit, c.limit);
  }
}

// Checks three related rules: the range of the levels, prevention being held against detection,
// and which corrections are logged.
TEST_F(CmdHandlerConvert, DetectionPreventionAndKeldLevels) {
  struct Case {
    std::string attributes;
    uint32_t keld, detection, prevention, bm_detection, bm_prevention;
    std::vector<std::string> warnings;
  };
  const std::string kKeld = "GetKELDDetectionLevel out of valid range, set to default 2";
  const std::string kDet = "GetDetectionLevel out of valid range, set to default 2";
  const std::string kPrev = "GetPreventionLevel out of valid range, set to default 2";
  // Detection accepts 1 to 4, and 0 or 5 falls back to 2 with a warning. Prevention 3 with
  // detection 2 is also replaced by 2 and logged, although 3 alone would be in range. The bm
  // levels are corrected silently: detection 9 becomes 2, and prevention 4 beside detection 3
  // becomes 3. The keld level is looked at only when enabled, so a disabled 9 gives 0 without a
  // warning.
  const Case cases[] = {
      {"detectionLevel=\"3\" preventionLevel=\"2\" bmDetectionLevel=\"4\" bmPreventionLevel=\"3\"",
       0, 3, 2, 4, 3, {}},
      {"detectionLevel=\"0\" preventionLevel=\"1\"", 0, 2, 1, 2, 2, {kDet}},
      {"detectionLevel=\"5\" preventionLevel=\"1\"", 0, 2, 1, 2, 2, {kDet}},
      {"detectionLevel=\"2\" preventionLevel=\"3\"", 0, 2, 2, 2, 2, {kPrev}},
      {"detectionLevel=\"2\" preventionLevel=\"0\"", 0, 2, 2, 2, 2, {kPrev}},
      {"detectionLevel=\"4\" preventionLevel=\"4\" bmDetectionLevel=\"3\" bmPreventionLevel=\"4\"",
       0, 4, 4, 3, 3, {}},
      {"detectionLevel=\"1\" preventionLevel=\"1\" bmDetectionLevel=\"3\" bmPreventionLevel=\"3\"",
       0, 1, 1, 3, 3, {}},
      {"detectionLevel=\"1\" preventionLevel=\"1\" bmDetectionLevel=\"9\" bmPreventionLevel=\"1\"",
       0, 1, 1, 2, 1, {}},
      {"enableKeldDetection=\"true\" keldDetectionLevel=\"4\" detectionLevel=\"1\" preventionLevel=\"1\"",
       4, 1, 1, 2, 2, {}},
      {"enableKeldDetection=\"true\" keldDetectionLevel=\"0\" detectionLevel=\"1\" preventionLevel=\"1\"",
       2, 1, 1, 2, 2, {kKeld}},
      {"enableKeldDetection=\"false\" keldDetectionLevel=\"9\" detectionLevel=\"1\" preventionLevel=\"1\"",
       0, 1, 1, 2, 2, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.attributes);
    // A new capture for each row keeps the warnings of one row from counting in the next.
    LogCapture log;
    orvd_log_mask = 0xff;
    AmPtr am = Profile(c.attributes);
    ASSERT_NE(am, nullptr);
    EXPECT_EQ(am->cfg_keld_aggressive_level, c.keld);
    EXPECT_EQ(am->cfg_keld_detection_level, c.detection);
    EXPECT_EQ(am->cfg_keld_prevention_level, c.prevention);
    EXPECT_EQ(am->bmConfig.detection_level, c.bm_detection);
    EXPECT_EQ(am->bmConfig.prevention_level, c.bm_prevention);
    // Looks for all three warnings in every row, so that an unexpected one fails the test just
    // like a missing one.
    for (const std::string &w : {kKeld, kDet, kPrev}) {
      bool expected = false;
      for (const std::string &e : c.warnings) expected = expected || e == w;
      EXPECT_EQ(log.contains(w), expected) << w;
    }
  }
}

// The same switch is converted under two CPU labels. Under "UL" it enables the monitoring, under
// "EL" the result stays disabled even though the profile asks for it.
TEST_F(CmdHandlerConvert, BehaviourMonitoringFollowsTheCpuLabel) {
  const std::string settings =
      "<BehaviorMonitoringSetting pathExclusionEnabled=\"true\" pathExclusion=\"/srv/x\"/>";
  AmPtr am = Profile("hulvoEnabled=\"true\" hulvoReportEnabled=\"true\" "
                     "scanCustomActionForBehaviorMonitor=\"2\"",
                     settings);
  ASSERT_NE(am, nullptr);
  // Relies on the starting label, which TearDown also puts back after every test of this fixture.
  EXPECT_EQ(cmd_handler_cpu_label(), "UL");
  EXPECT_EQ(am->bmConfig.enabled, 1u);
  EXPECT_EQ(am->bmConfig.report_enabled, 1u);
  EXPECT_EQ(am->bmConfig.action, 4u);
  EXPECT_EQ(am->bmConfig.action_set, 1u);
  EXPECT_EQ(am->bmConfig.path_exclusion_enabled, 1u);
  EXPECT_STREQ(am->bmConfig.path_exclusion, "/srv/x");
  EXPECT_TRUE(log_.contains("[BM] CpuLabel=UL, am_config->config_id=1, am_config->bmConfig.enabled=1"));

  // The label is global state, so it affects every conversion from here until TearDown resets it.
  cmd_handler_set_cpu_label("EL");
  am = Profile("hulvoEnabled=\"true\" scanCustomActionForBehaviorMonitor=\"9\"");
  ASSERT_NE(am, nullptr);
  EXPECT_EQ(am->bmConfig.enabled, 0u);
  // Action 9 has no mapping, so the field holds 255 and action_set is 0. Readers can use
  // action_set to tell this from a real action such as the 4 above.
  EXPECT_EQ(am->bmConfig.action, 255u);
  EXPECT_EQ(am->bmConfig.action_set, 0u);
  EXPECT_EQ(am->bmConfig.path_exclusion, nullptr);
}

// These settings stand outside the profile in the document, yet the conversion copies them into
// the profile's record.
TEST_F(CmdHandlerConvert, EngineSettingsOfTheDocument) {
  const std::string settings =
      "<FileHashSetting maxFileHashFileSizeMB=\"30\" fileHashCalculationEnabled=\"true\" "
      "fileHashTypeSHA256Enabled=\"true\"/>"
      "<QuorvaneSetting soDetectionEnabled=\"true\" soSubmissionEnabled=\"false\"/>"
      "<KeldRuleSetting ruleExclusionEnabled=\"true\" ruleExclusion=\"R1;R2\"/>";
  AmPtr am = Profile("scanOle=\"true\" scanOleLayer=\"4\" scanNetworkDirectory=\"true\" "
                     "enableSnarewise=\"true\" enableSpywareScan=\"true\" "
                     "processWildcardExclusionEnabled=\"true\" scanFilesActivity=\"3\"",
                     settings);
  ASSERT_NE(am, nullptr);
  // The two hash switches set in the document give bits 0 and 3, which is 0x09.
  EXPECT_EQ(am->hash_config.flags, 0x09);
  EXPECT_EQ(am->hash_config.max_file_size_mb, 30u);
  EXPECT_EQ(am->soDetectionEnabled, 1u);
  EXPECT_EQ(am->soSubmissionEnabled, 0u);
  EXPECT_EQ(am->keld_rule_exclusion_enabled, 1u);
  EXPECT_STREQ(am->keld_rule_exclusion, "R1;R2");
  EXPECT_EQ(am->cfg_scanole, 1);
  EXPECT_EQ(am->scanlayer_ole, 4u);
  EXPECT_EQ(am->cfg_scan_network_directory, 1);
  EXPECT_EQ(am->cfg_MailQuill, 1);
  EXPECT_EQ(am->cfg_spyware, 1u);
  EXPECT_EQ(am->exception_proc_wildcard_enabled, 1u);
  EXPECT_EQ(am->scan_mode, 3u);

  // The hash bits above bit 3 are not the document's: they stay as they were.
  auto doc = Doc(Profiles({1}) + "<FileHashSetting fileHashTypeMD5Enabled=\"true\"/>");
  AmPtr first(convert_am_config(*doc, *doc->m_configs.At(0)));
  ASSERT_NE(first, nullptr);
  // The MD5 switch sets bit 1 by itself and does not need the calculation switch to be on.
  EXPECT_EQ(first->hash_config.flags, 0x02);
  EXPECT_EQ(first->keld_rule_exclusion, nullptr);
  // Mode 3 was kept above, but the unknown value 7 falls back to 1.
  EXPECT_EQ(Profile("scanFilesActivity=\"7\"")->scan_mode, 1u);
}

TEST_F(CmdHandlerConvert, SensorAndKernelExclusions) {
  // The parser matches these attribute names literally, including the spelling "kenel". Correcting
  // it here would leave the folder and file exclusions unread.
  auto doc = Doc(
      "<SensorDataSetting sensorIndicatorEnabled=\"true\" sensorActivityEnabled=\"true\" "
      "calculateAllFileHashesEnabled=\"true\" activityDataFormat=\"2\" activityDebugMode=\"3\" "
      "filteringRulesOverride=\"rule one\" zu3KwloEnabled=\"true\" z4hqIocEnabled=\"true\" "
      "fileChmodEventEnabled=\"true\" fileDeleteEventEnabled=\"true\" fileTypesAllSupported=\"true\"/>"
      "<KernelExclusionHiddenSetting kenelExcludeFolder=\"/opt/a\" kenelExcludeFile=\"/etc/b\" "
      "excludeProcess=\"/usr/bin/x\" excludeFolderAll=\"1\" excludeFileAll=\"2\" excludeProcessAll=\"3\"/>");
  VmPtr vm = Convert(*doc);
  ASSERT_NE(vm, nullptr);
  const orvd_sensor_config &s = vm->sensor;
  // Eight switches, each converted to 1, add up to 8. A single one that is lost brings the sum to
  // 7.
  EXPECT_EQ(s.sensorIndicatorEnabled + s.sensorActivityEnabled + s.calculateAllFileHashesEnabled +
                s.zu3KwloEnabled + s.z4hqIocEnabled + s.fileChmodEventEnabled +
                s.fileDeleteEventEnabled + s.fileTypesAllSupported,
            8);
  EXPECT_EQ(s.activityDataFormat, 2);
  EXPECT_EQ(s.activityDebugMode, 3);
  EXPECT_STREQ(s.filteringRulesOverride, "rule one");
  EXPECT_STREQ(vm->kernel_exclude_folder, "/opt/a");
  EXPECT_STREQ(vm->kernel_exclude_file, "/etc/b");
  EXPECT_STREQ(vm->kernel_exclude_process, "/usr/bin/x");
  EXPECT_STREQ(vm->kernel_exclude_folder_all, "1");
  EXPECT_STREQ(vm->kernel_exclude_file_all, "2");
  EXPECT_STREQ(vm->kernel_exclude_process_all, "3");
  // Every exclusion is logged with its own prefix, so a value stored under the wrong kind would
  // also show up here.
  for (const char *line :
       {"folder kernel_exclusion: /opt/a", "file kernel_exclusion: /etc/b",
        "process kernel_exclusion: /usr/bin/x", "folder kernel_exclusion for all: 1",
        "file kernel_exclusion for all: 2", "process kernel_exclusion for all: 3"})
    EXPECT_TRUE(log_.contains(line)) << line;
}

// Texts that do not convert to the C library's encoding (this test runs in the
// "C" locale): the override becomes empty, an exclusion stays NULL unlogged.
TEST_F(CmdHandlerConvert, UnconvertibleTextsOfSensorAndKernelExclusions) {
  // The bytes c3 a4 are one non-ASCII character in UTF-8. A hex escape swallows all hex digits
  // that follow it, so the character right after it in the literal must not be one.
  auto doc = Doc("<SensorDataSetting filteringRulesOverride=\"r\xc3\xa4\"/>"
                 "<KernelExclusionHiddenSetting kenelExcludeFolder=\"/opt/\xc3\xa4\" "
                 "kenelExcludeFile=\"/etc/b\"/>");
  VmPtr vm = Convert(*doc);
  ASSERT_NE(vm, nullptr);
  // The two kinds of text fail differently: the override is an empty string that can be read
  // without a check, while the exclusion below is NULL and has to be tested first.
  EXPECT_STREQ(vm->sensor.filteringRulesOverride, "");
  EXPECT_EQ(vm->kernel_exclude_folder, nullptr);
  EXPECT_STREQ(vm->kernel_exclude_file, "/etc/b");
  EXPECT_FALSE(log_.contains("folder kernel_exclusion: "));
  // The file exclusion comes after the folder in the same element and still arrives, so one
  // unusable text does not stop the others.
  EXPECT_TRUE(log_.contains("file kernel_exclusion: /etc/b"));
}

TEST_F(CmdHandlerConvert, FailuresReturnNullWithTheirMessages) {
  struct Case {
    const char *name;
    std::string body;
    std::vector<std::string> messages;
  };
  // In the first row profile 1 exists but schedule 9 does not, so the schedule lookup fails and
  // the assignment returns -1, with a message from both levels. In the second row profile 5 is
  // missing among one profile, hence ix=-1 and count=1.
  const Case cases[] = {
      {"real-time without schedule",
       Profiles({1}) + "<AntiMalwareAssignments><AntiMalwareAssignment antiMalwareType=\"0\" "
                       "antiMalwareId=\"1\" antiMalwareRealTimePriority=\"1\" "
                       "antiMalwareRealTimeScheduleId=\"9\"/></AntiMalwareAssignments>",
       {"get_hour_of_week() failed", "convert_am_assignment() failed: -1"}},
      {"unknown profile id",
       Profiles({1}) + "<AntiMalwareAssignments><AntiMalwareAssignment antiMalwareType=\"1\" "
                       "antiMalwareId=\"5\"/></AntiMalwareAssignments>",
       {"Get object index failed: GetAntiMalwareId=5, ix=-1, count=1"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    orvd_log_mask = 0xff;
    auto doc = Doc(c.body);
    // One bad assignment makes the whole conversion fail; no partly filled record is returned.
    EXPECT_EQ(Convert(*doc), nullptr);
    for (const std::string &m : c.messages) EXPECT_TRUE(log.contains(m)) << m;
  }
}

// Every allocation of a full conversion fails in turn: each ends in NULL and
// leaves nothing behind (the sanitizer's leak check watches).
TEST_F(CmdHandlerConvert, EveryAllocationFailureEndsInNull) {
  // Fills the string settings and names each list, so that the copies made for them are among the
  // allocations that can fail. Profile 2 has no assignment, so dropping a converted profile is
  // part of the run as well.
  auto doc = Doc(
      "<ScanFileLists><ScanFileList id=\"10\" items=\"/tmp/a\"/></ScanFileLists>"
      "<ScanFileExtLists><ScanFileExtList id=\"20\" items=\"EXE\"/></ScanFileExtLists>"
      "<ScanDirectoryLists><ScanDirectoryList id=\"30\" items=\"/home/\"/></ScanDirectoryLists>"
      "<KeldRuleSetting ruleExclusion=\"R\"/>"
      "<BehaviorMonitoringSetting pathExclusion=\"/p\"/>"
      "<SensorDataSetting filteringRulesOverride=\"f\"/>"
      "<KernelExclusionHiddenSetting kenelExcludeFolder=\"/a\" kenelExcludeFile=\"/b\" "
      "excludeProcess=\"/c\" excludeFolderAll=\"d\" excludeFileAll=\"e\" excludeProcessAll=\"f\"/>" +
      std::string("<AntiMalwares><AntiMalware id=\"1\" filesToScan=\"3\" scanFileExtList=\"20\" "
                  "scanDirList=\"30\" excludedScanDirList=\"30\" excludedScanFileList=\"10\" "
                  "excludedScanFileExtList=\"20\" excludedScanProcessFileList=\"10\"/>"
                  "<AntiMalware id=\"2\" filesToScan=\"3\" scanFileExtList=\"20\"/></AntiMalwares>"
                  "<AntiMalwareAssignments><AntiMalwareAssignment antiMalwareType=\"1\" "
                  "antiMalwareId=\"1\"/></AntiMalwareAssignments>"));
  bool strdup_seen = false, constructor_seen = false, vm_seen = false;
  int failures = 0;
  // Each round lets one more allocation succeed than the round before, which moves the failure one
  // step further through the conversion. The loop ends with the first round that needs no more
  // than it was allowed.
  for (int left = 0;; ++left) {
    LogCapture log;
    orvd_log_mask = 0xff;
    orvd_record_alloc_fail_after(left);
    VmPtr vm = Convert(*doc);
    // Switched off right after the conversion, so that the log checks and the next round's setup
    // are not hit by the forced failure.
    orvd_record_alloc_fail_after(-1);
    if (vm != nullptr) break;
    ++failures;
    // A round fails at one place only, so the messages are collected over all rounds and checked
    // after the loop.
    strdup_seen = strdup_seen || log.contains("strdup() failed");
    constructor_seen = constructor_seen || log.contains("orvd_event_new_am_config() failed");
    vm_seen = vm_seen || log.contains("orvd_event_new_vm_config() failed");
    // Stops the loop if the conversion never succeeds, for example because it fails for a reason
    // that has nothing to do with allocations.
    ASSERT_LT(left, 200);
  }
  // Without this, a countdown that had no effect would end the loop in its first round.
  EXPECT_GT(failures, 0);
  EXPECT_TRUE(strdup_seen);
  EXPECT_TRUE(constructor_seen);
  EXPECT_TRUE(vm_seen);
}

// Converts one document with a profile for each scan kind, then reads back what the conversion
// installed in the scan cache.
TEST_F(CmdHandlerConvert, ScanCacheReadBackShowsKindsPoliciesAndIdentities) {
  // The policy table outlives a test, so it is emptied first; otherwise entries from earlier
  // conversions could answer the lookups below.
  internal_scancache_policy_reset_for_test();
  const std::string hours = Hours("1");
  // Policy 5 is defined here but 8 is not. The assignment for im still has to come back as 8,
  // because the id is stored without needing a definition. The tenant id comes from the root
  // attribute.
  auto doc = Doc(
      "<ScanCachePolicys><ScanCachePolicy id=\"5\" useUSN=\"true\" expiryTimeSecs=\"3600\" "
      "includes=\"/home/*\" excludes=\"*.tmp\"/></ScanCachePolicys>"
      "<ScanCachePolicyAssignment amScheduled=\"5\" amOnDemand=\"5\" im=\"8\" amRealTime=\"5\"/>"
      "<Schedules><Schedule id=\"1\" hourOfWeek=\"" + hours + "\"/></Schedules>"
      "<AntiMalwares>"
      "<AntiMalware id=\"1\" name=\"a\" filesToScan=\"1\" scanAction=\"1\" cpuUsage=\"1\"/>"
      "<AntiMalware id=\"2\" name=\"b\" filesToScan=\"1\" scanAction=\"2\" cpuUsage=\"3\"/>"
      "<AntiMalware id=\"3\" name=\"c\" filesToScan=\"2\"/>"
      "</AntiMalwares><AntiMalwareAssignments>"
      "<AntiMalwareAssignment antiMalwareType=\"1\" antiMalwareId=\"1\"/>"
      "<AntiMalwareAssignment antiMalwareType=\"2\" antiMalwareId=\"2\"/>"
      "<AntiMalwareAssignment antiMalwareType=\"0\" antiMalwareId=\"3\" "
      "antiMalwareRealTimePriority=\"1\" antiMalwareRealTimeScheduleId=\"1\"/>"
      "</AntiMalwareAssignments>",
      "tenantId=\"1201\"");
  VmPtr vm = Convert(*doc);
  ASSERT_NE(vm, nullptr);
  struct Row {
    scancache_type_t kind;
    uint32_t policy;
  };
  std::map<int, std::string> digests;
  for (const Row &row : {Row{SCANCACHE_TYPE_AM, 5}, Row{SCANCACHE_TYPE_AM_S, 5},
                         Row{SCANCACHE_TYPE_AM_RT, 5}, Row{SCANCACHE_TYPE_IM, 8}}) {
    // Each successful get is paired with a put. The digest is copied into a std::string before the
    // put, as the entry must not be used afterwards.
    scancache_vmconfig_s *c = scancache_vm_cfg_get(kVm, row.kind);
    ASSERT_NE(c, nullptr) << row.kind;
    EXPECT_EQ(c->policy_id, row.policy);
    EXPECT_EQ(c->tenant_id, 1201u);
    digests[row.kind] = c->digest;
    scancache_vm_cfg_put(c);
  }
  // Profiles 1 and 2 differ only in what the identity leaves out.
  // Same policy and tenant: profiles 1 and 2 differ only in what the identity
  // leaves out and share it; profile 3 differs in "filesToScan".
  EXPECT_EQ(digests[SCANCACHE_TYPE_AM], digests[SCANCACHE_TYPE_AM_S]);
  EXPECT_NE(digests[SCANCACHE_TYPE_AM], digests[SCANCACHE_TYPE_AM_RT]);
  // Compares the text behind the identity directly. Profiles 1 and 2 differ in id, name,
  // scanAction and cpuUsage, so none of these may enter it, while filesToScan must.
  EXPECT_EQ(normalise_am_config(*doc->m_configs.At(0)), normalise_am_config(*doc->m_configs.At(1)));
  EXPECT_NE(normalise_am_config(*doc->m_configs.At(0)), normalise_am_config(*doc->m_configs.At(2)));
  // A policy is found by tenant and id together, so both have to match the document.
  scancache_policy_s *p = scancache_policy_get(1201, 5);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->expiry, 3600u);
  EXPECT_TRUE(p->use_usn());
  EXPECT_EQ(p->includes, "/home/*");
  EXPECT_EQ(p->excludes, "*.tmp");
  scancache_policy_put(p);
}
