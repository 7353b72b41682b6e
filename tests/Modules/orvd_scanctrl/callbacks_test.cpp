// The engine callbacks fed hand-built control blocks and virus information
// in the engine's layout: detection events, their final action, the member
// actions and the counters the whole-file decision reads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine_workdir.h"
#include "log_capture.h"
#include "orvd_scan_records.h"
#include "record_log_lines.h"
#include "sctrl_callbacks.h"
#include "sctrl_caps.h"
#include "sctrl_engine.h"
#include "sctrl_result_lists.h"

namespace {

using engine_workdir::WorkDir;

// One signature line for the test pattern. The marker text derives from the name, and a1 and a2
// are the first and second action that the engine recommends for it.
std::string Sig(const std::string &name, const std::string &major, int a1, int a2) {
  return engine_workdir::ActionSigLine(name, "MARK-" + name, major, a1, a2);
}

const uint8_t kSha1[20] = {0xde, 0xad, 0xbe, 0xef, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// The same twenty bytes as the callbacks write them: upper case, two digits per byte, so 10
// becomes 0A and 16 becomes 10.
const char kSha1Hex[] = "DEADBEEF0102030405060708090A0B0C0D0E0F10";

// What a test says about one detection node; Report fills in the rest. The list action matters for
// hits of the custom lists.
struct Node {
  uint16_t kind;
  const char *name;
  uint16_t list_action;
};

// Loads a small pattern into a real engine handle and prepares a scan result whose action tables
// hold recognisable numbers. The tests then call the callbacks directly and read what they left in
// the result.
class CallbacksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pattern is written to and read from the current directory, so nothing below may run
    // unless the working directory has been entered.
    ASSERT_TRUE(wd_.entered());
    orvd_log_mask = 0xff;
    wd_.WritePattern("kpf$zrq.", 11,
                     Sig("Troj.A", "Trojan", 4, 2) + Sig("Gen.A", "Generic", 3, 4) +
                         Sig("Odd.A", "Nothing", 0, 3) + Sig("EZX_Thing", "Virus", 3, 3) +
                         Sig("PACP_X", "Packer", 25, 25) + Sig("PACP_CORRUPTPE.STD1", "Packer", 25, 25));
    ASSERT_EQ(EZInit(0, "ORV", 0, &handle_), 0);
    ASSERT_EQ(EZSetPatternPath(handle_, "."), 0);
    ASSERT_EQ(EZReadVirusPattern(handle_, 0, "kpf$zrq.", nullptr), 0);
    result_ = orvd_event_new_scan_result();
    ASSERT_NE(result_, nullptr);
    // Appears in the log in hex, as [SCAN/2A], which some tests search for.
    result_->scan_id = 0x2a;
    result_->path = strdup("/data/file.bin");
    result_->flags = 0x01;
    // Distinct values, so that every table position can be told apart.
    for (int i = 0; i < 17; i++) {
      // The value tells table and position: 101 is the first action of type 1, 141 its second.
      result_->action_by_type[i] = (uint8_t)(100 + i);
      result_->action_2nd_by_type[i] = (uint8_t)(140 + i);
    }
    for (int i = 0; i < 4; i++) {
      // Entries 0 to 3 hold the first actions for detection levels 1 to 4, entries 4 to 7 the
      // second ones. Level 3 thus gives 53 and 63.
      result_->keld_actions[i] = (uint8_t)(51 + i);
      result_->keld_actions[4 + i] = (uint8_t)(61 + i);
    }
    // Entries 8 and 9 override the action of QHW and UDF hits; 255 means no override.
    result_->keld_actions[8] = result_->keld_actions[9] = 255;
    user_data_ = {result_, nullptr};
  }
  void TearDown() override {
    orvd_event_free_scan_result(result_);
    EZQuit(handle_);
    // These two are globals and outlive the fixture. Without the reset a test that changes them
    // would alter the ones after it.
    sctrl_ezapix_scan_mode = 0;
    sctrl_virus_info_count = SCTRL_INFO_COUNT_UNLIMITED;
  }

  // Reports one object at time 1 with action -1 through the process-file
  // callback; the action as the callback left it.
  int Report(int status, int layer, const std::vector<Node> &nodes, int32_t level = 0,
             uint32_t version = EZ_VIRUSINFO_VERSION, int *rc = nullptr) {
    // Given its full size at once, because the Next pointers refer to elements of the vector and
    // would dangle if it grew.
    std::vector<EZDETECTNODE> list(nodes.size());
    for (size_t i = 0; i < nodes.size(); i++) {
      list[i].Valid = 1;
      list[i].Kind = nodes[i].kind;
      list[i].LongName = nodes[i].name;
      // Only custom-list nodes carry a hash, so a hash in the result shows which kind of hit it
      // came from.
      list[i].Sha1 = nodes[i].kind == EZ_DETECT_GLOBAL ? nullptr : kSha1;
      list[i].ListAction = nodes[i].list_action;
      list[i].Next = i + 1 < list.size() ? &list[i + 1] : nullptr;
    }
    EZVIRUSINFO info{};
    info.VirusName = nodes.empty() ? "" : nodes[0].name;
    info.Version = version;
    info.Level = level;
    info.DetectionList = list.empty() ? nullptr : list.data();
    EZPFCB pfcb = Block(status, layer);
    // A clean object or an engine error comes without virus information, as the callback must
    // expect.
    pfcb.VirusInfo = status > 0 ? &info : nullptr;
    int action = -1;
    // The list and the information live on this stack frame. What the tests read from the result
    // afterwards must therefore have been copied by the callback.
    int value = sctrl_process_file(handle_, &pfcb, EZ_TIME_OBJECT, &action);
    if (rc != nullptr) *rc = value;
    return action;
  }

  // A control block for an object at the given depth: layer 0 is the scanned file itself, 1 and 2
  // are the nested archives, and anything deeper is "x.exe". The overload with one argument reads
  // a result block instead.
  EZPFCB Block(int status, int layer) {
    EZPFCB pfcb{};
    pfcb.Status = status;
    pfcb.CompressLayer = layer;
    pfcb.UserData = &user_data_;
    pfcb.NameInArchive[0] = "/data/file.bin";
    pfcb.NameInArchive[1] = "outer.zip";
    pfcb.NameInArchive[2] = "inner.tar";
    pfcb.FileName = layer == 0 ? "/data/file.bin" : layer == 1 ? "outer.zip" : layer == 2 ? "inner.tar" : "x.exe";
    pfcb.NewName = "";
    pfcb.FilePath = "/data/file.bin";
    return pfcb;
  }

  const orvd_scan_source_info &Block(int source) const { return result_->source_info[source]; }

  WorkDir wd_;
  LogCapture log_;
  EZHANDLE handle_ = 0;
  orvd_scan_result *result_ = nullptr;
  sctrl_scan_user_data user_data_{};
};

// One global detection with the settings that steer it. by_type_6 and by_type_16 replace the
// fixture's entries for generic detections and for names beginning with EZX_.
struct GlobalCase {
  const char *label;
  const char *name;
  int32_t level;
  bool active;
  uint8_t by_type_6;
  uint8_t by_type_16;
  uint32_t ezapix_mode;
  int32_t want_type;
  int want_first;
  int want_second;
};

// Type and actions come from name, major type, level and settings together. An EZX_ name takes the
// first action of type 16 only if that is 2 or 25, with 140 + 16 = 156 as the second; 116 is
// ignored and type 2 gives 102 and 142. Type 17 lies beyond the tables and uses the entries of
// type 7, 107 and 147.
TEST_F(CallbacksTest, GlobalDetectionsTakeTypeAndActionsByLevel) {
  const GlobalCase cases[] = {
      {"level 0, configured actions", "Troj.A", 0, false, 106, 116, 0, 1, 101, 141},
      {"level 0, engine actions", "Troj.A", 0, true, 106, 116, 0, 1, 4, 2},
      {"level 0, no property, engine actions", "Missing.X", 0, true, 106, 116, 0, 17, 25, 25},
      {"level 0, unknown major, configured", "Odd.A", 0, false, 106, 116, 0, 17, 107, 147},
      {"generic, its override", "Gen.A", 0, true, 106, 116, 0, 6, 106, 146},
      {"generic, no override", "Gen.A", 0, true, 255, 116, 0, 6, 3, 4},
      {"level 1", "Troj.A", 1, true, 106, 116, 0, 10, 51, 61},
      {"level 3, whatever active says", "Troj.A", 3, false, 106, 116, 0, 11, 53, 63},
      {"level 4", "Troj.A", 4, true, 106, 116, 0, 11, 54, 64},
      {"level 5", "Troj.A", 5, false, 106, 116, 0, 7, 107, 147},
      {"level -1, engine actions", "Troj.A", -1, true, 106, 116, 0, 7, 4, 2},
      {"EZX_, its quarantine", "EZX_Thing", 0, false, 106, 2, 0, 2, 2, 156},
      {"EZX_, its pass", "EZX_Thing", 0, false, 106, 25, 0, 2, 25, 156},
      {"EZX_, other actions of type 16 ignored", "EZX_Thing", 0, false, 106, 116, 0, 2, 102, 142},
      {"EZX_, assessment mode", "EZX_Thing", 0, false, 106, 2, 3, 2, 25, 25},
      {"assessment mode leaves other names", "Troj.A", 0, false, 106, 2, 3, 1, 101, 141},
  };
  for (const GlobalCase &c : cases) {
    SCOPED_TRACE(c.label);
    result_->active_action_enable = c.active;
    result_->action_by_type[6] = c.by_type_6;
    result_->action_by_type[16] = c.by_type_16;
    sctrl_ezapix_scan_mode = c.ezapix_mode;
    // Empties the list, so that the tail examined below belongs to this case.
    orvd_event_free_virus_info(result_);
    Report(1, 0, {{EZ_DETECT_GLOBAL, c.name, 0}}, c.level);
    const orvd_scan_source_info &global = Block(SCTRL_SOURCE_GLOBAL);
    ASSERT_NE(global.virus_name, nullptr);
    EXPECT_EQ(global.malware_type, c.want_type);
    EXPECT_EQ(global.action_1st, c.want_first);
    EXPECT_EQ(global.action_2nd, c.want_second);
    EXPECT_EQ(global.detection_level, c.level);
    EXPECT_EQ(result_->action_1st, (uint8_t)c.want_first);
    EXPECT_EQ(result_->action_2nd, (uint8_t)c.want_second);
    ASSERT_NE(result_->virus_info_tail, nullptr);
    EXPECT_STREQ(result_->virus_info_tail->name, c.name);
    EXPECT_EQ(result_->virus_info_tail->type, 2);
    EXPECT_EQ(result_->virus_info_tail->kind, c.want_type);
    // A global hit must leave the blocks of the custom lists empty, or a later choice of the final
    // event could pick one of them.
    EXPECT_EQ(Block(SCTRL_SOURCE_UDF).virus_name, nullptr);
    EXPECT_EQ(Block(SCTRL_SOURCE_QHW).virus_name, nullptr);
  }
  EXPECT_TRUE(engine_workdir::Logged(log_, "Global pattern: error malware type = 17"));
  EXPECT_TRUE(engine_workdir::Logged(log_, "[SCAN/2A] ezapix assessment mode enabled. Change action to pass"));
  // The counter grows by one per case, although the information list was emptied before each.
  EXPECT_EQ(result_->nr_virus, (int)(sizeof cases / sizeof cases[0]));
  EXPECT_EQ(result_->virus_found, 1);
  // The block still holds the last case, which was Troj.A.
  const orvd_scan_source_info &global = Block(SCTRL_SOURCE_GLOBAL);
  EXPECT_STREQ(global.type_name, "Trojan");
  EXPECT_STREQ(global.long_name, "Troj.A");
}

// One set of nodes with the overrides in force, and the block, actions and kind that the final
// event should take.
struct ListCase {
  const char *label;
  std::vector<Node> nodes;
  // 255 leaves the action that came with the node. Any other value replaces it, 0 included.
  uint8_t overwrite_qhw;
  uint8_t overwrite_udf;
  int want_source;
  int want_first;
  int want_second;
  int32_t want_kind;
  int32_t want_level;
  bool want_sha1;
};

// Of several hits one becomes the final event. A UDF hit goes before a global one, and a global
// one before QHW unless its own action is to pass (25). Custom-list hits have 25 as second action
// and level -1.
TEST_F(CallbacksTest, CustomListsAndTheFinalEvent) {
  const ListCase cases[] = {
      {"QHW, its own action", {{EZ_DETECT_QHW, "QHW.Hit", 4}}, 255, 255, SCTRL_SOURCE_QHW, 4, 25, 12, -1, true},
      {"QHW, overridden", {{EZ_DETECT_QHW, "QHW.Hit", 4}}, 0, 255, SCTRL_SOURCE_QHW, 0, 25, 12, -1, true},
      {"UDF, its own action", {{EZ_DETECT_UDF, "UDF.Hit", 2}}, 255, 255, SCTRL_SOURCE_UDF, 2, 25, 13, -1, true},
      {"UDF, overridden", {{EZ_DETECT_UDF, "UDF.Hit", 2}}, 255, 3, SCTRL_SOURCE_UDF, 3, 25, 13, -1, true},
      {"UDF before a global hit",
       {{EZ_DETECT_UDF, "UDF.Hit", 2}, {EZ_DETECT_GLOBAL, "Troj.A", 0}}, 255, 255, SCTRL_SOURCE_UDF, 2, 25, 13, -1, true},
      {"a global pass gives way to QHW",
       {{EZ_DETECT_QHW, "QHW.Hit", 4}, {EZ_DETECT_GLOBAL, "PACP_X", 0}}, 255, 255, SCTRL_SOURCE_QHW, 4, 25, 12, -1, true},
      {"a global action stands before QHW",
       {{EZ_DETECT_QHW, "QHW.Hit", 4}, {EZ_DETECT_GLOBAL, "Troj.A", 0}}, 255, 255, SCTRL_SOURCE_GLOBAL, 4, 2, 1, 0, false},
      {"a later node of a kind replaces the earlier",
       {{EZ_DETECT_QHW, "QHW.First", 4}, {EZ_DETECT_QHW, "QHW.Second", 3}}, 255, 255, SCTRL_SOURCE_QHW, 3, 25, 12, -1, true},
  };
  // Engine actions are used, so Troj.A brings its 4 and 2, and PACP_X its 25, which is what lets
  // QHW win over it.
  result_->active_action_enable = 1;
  for (const ListCase &c : cases) {
    SCOPED_TRACE(c.label);
    result_->keld_actions[8] = c.overwrite_qhw;
    result_->keld_actions[9] = c.overwrite_udf;
    orvd_event_free_virus_info(result_);
    Report(1, 0, c.nodes);
    EXPECT_EQ(result_->action_1st, c.want_first);
    EXPECT_EQ(result_->action_2nd, c.want_second);
    EXPECT_EQ(result_->detection_level, c.want_level);
    // Two nodes still give one entry, the one for the final event.
    ASSERT_EQ(result_->nr_virus_info, 1);
    const orvd_scan_virus_info *entry = result_->virus_info_head;
    EXPECT_EQ(entry->kind, c.want_kind);
    const orvd_scan_source_info &final_block = Block(c.want_source);
    EXPECT_STREQ(entry->name, final_block.long_name);
    if (c.want_sha1) {
      EXPECT_STREQ(entry->detected_sha1, kSha1Hex);
      // A copy of its own: the blocks are emptied by the next object.
      EXPECT_NE(entry->detected_sha1, final_block.detected_sha1);
      EXPECT_STREQ(final_block.type_name, c.want_kind == 12 ? "QHW_DETECTION" : "UDF_DETECTION");
    } else {
      EXPECT_EQ(entry->detected_sha1, nullptr);
    }
    // The hash is found on the entry and is not left on the result itself.
    EXPECT_EQ(result_->detected_sha1, nullptr);
  }
}

TEST_F(CallbacksTest, NamesWithMeaningAndMissingLists) {
  // Office macros are active content only when the scan asks for it.
  result_->flags = 0x01 | 0x04;
  // Written in lower case on purpose: the name is recognised regardless of case. With flag 0x04
  // set it is recorded as type 12 and is not counted as a virus.
  Report(1, 0, {{EZ_DETECT_GLOBAL, "genericmac_xm", 0}});
  EXPECT_EQ(result_->result_code, 12);
  EXPECT_EQ(result_->nr_virus, 0);
  ASSERT_EQ(result_->nr_virus_info, 1);
  EXPECT_EQ(result_->virus_info_head->type, 12);
  EXPECT_EQ(result_->virus_info_head->kind, 8);
  result_->flags = 0x01;
  result_->result_code = 0;
  // Without the flag the same name is an ordinary virus and leaves the result code alone.
  Report(1, 0, {{EZ_DETECT_GLOBAL, "GenericMac_XM", 0}});
  EXPECT_EQ(result_->result_code, 0);
  EXPECT_EQ(result_->nr_virus, 1);

  Report(1, 0, {{EZ_DETECT_GLOBAL, "PACP_X", 0}});
  Report(1, 0, {{EZ_DETECT_GLOBAL, "PACP_CORRUPTPE.STD1", 0}});
  // Both names begin with PACP_ and are counted, but only the corrupt-file one sets
  // corrupted_file. They count as viruses too, which with the macro above makes three.
  EXPECT_EQ(result_->nr_pacp, 2);
  EXPECT_EQ(result_->corrupted_file, 1);
  EXPECT_EQ(result_->nr_virus, 3);

  // Information of an older version carries no usable detection list.
  Report(1, 0, {{EZ_DETECT_GLOBAL, "Troj.A", 0}}, 0, 27);
  EXPECT_EQ(result_->nr_virus, 3);
  // With its list unusable the object has no event to judge and is counted as clean, although its
  // status reported a hit.
  EXPECT_EQ(result_->nr_clean, 1);
  EXPECT_TRUE(engine_workdir::Logged(
      log_, "[SCAN/2A] No virus detection event found for judging final action! Target=/data/file.bin"));
}

// For a member the callback must answer at once. Clean (3) or delete (4) as first action goes
// straight to the engine; after quarantine (2) or deny (0) such a second action is used instead,
// so 2/3 answers 3 and 0/4 answers 4. Otherwise the wish is only counted, for the decision on the
// whole file, and the action stays -1. An earlier action error turns the answer into pass (25).
TEST_F(CallbacksTest, MemberActionsByTheFinalActions) {
  struct Case {
    uint8_t first, second;
    int prior_action_errors;
    int want_action;
    int want_quarantine, want_deny;
  } cases[] = {
      {2, 3, 0, 3, 0, 0},  {2, 4, 0, 4, 0, 0},  {2, 0, 0, -1, 1, 0}, {3, 2, 0, 3, 0, 0},
      {4, 25, 0, 4, 0, 0}, {0, 4, 0, 4, 0, 0},  {0, 25, 0, -1, 0, 1}, {25, 25, 0, -1, 0, 0},
      {3, 2, 1, 25, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + "/" + std::to_string(c.second));
    result_->nr_action_quarantine = result_->nr_action_deny = result_->nr_virus_in_compressed_file = 0;
    result_->nr_action_error = c.prior_action_errors;
    // Troj.A is a Trojan, type 1, so these two entries become its actions.
    result_->action_by_type[1] = c.first;
    result_->action_2nd_by_type[1] = c.second;
    EXPECT_EQ(Report(1, 1, {{EZ_DETECT_GLOBAL, "Troj.A", 0}}), c.want_action);
    EXPECT_EQ(result_->nr_action_quarantine, c.want_quarantine);
    EXPECT_EQ(result_->nr_action_deny, c.want_deny);
    EXPECT_EQ(result_->nr_virus_in_compressed_file, 1);
    ASSERT_NE(result_->virus_info_tail, nullptr);
    EXPECT_STREQ(result_->virus_info_tail->member_path, "(outer.zip)");
  }
  // The scanned file itself: the actions follow after the scan.
  result_->nr_action_error = 0;
  // At layer 0 the callback leaves the action untouched, even though the last case configured 3
  // and 2.
  EXPECT_EQ(Report(1, 0, {{EZ_DETECT_GLOBAL, "Troj.A", 0}}), -1);
  EXPECT_EQ(result_->virus_info_tail->member_path, nullptr);
  // The depth is a maximum: the object at layer 0 does not lower it.
  EXPECT_EQ(result_->max_compress_layer, 1);
}

// After a first action the callback decides how to go on. Status 0 counts the object as acted on.
// After a failure, delete as second action is requested by returning 1 with action 4, deny is
// counted, and quarantine stops the scan of the archive, since it concerns the whole file.
TEST_F(CallbacksTest, ActionCallbacksFirstMatch) {
  struct Case {
    const char *label;
    int layer;
    uint8_t first, second;
    int prior_errors;
    int status, action;
    int want_rc, want_action, want_errors, want_acted, want_deny;
  } cases[] = {
      {"an earlier failure passes", 1, 3, 4, 1, 0, 3, 0, 25, 1, 0, 0},
      {"a clean done", 1, 3, 4, 0, 0, 3, 0, 3, 0, 1, 0},
      {"a delete done", 1, 4, 25, 0, 0, 4, 0, 4, 0, 1, 0},
      {"second action deny", 1, 3, 0, 0, -1, 3, 0, 25, 0, 0, 1},
      {"second action pass", 1, 3, 25, 0, -1, 3, 0, 25, 0, 0, 0},
      {"clean then quarantine stops", 1, 3, 2, 0, -1, 3, EZ_STOP_SCAN, 25, 1, 0, 0},
      {"a failed delete", 1, 2, 4, 0, -1, 4, 0, 25, 1, 0, 0},
      {"delete as the second", 1, 3, 4, 0, -1, 3, 1, 4, 0, 0, 0},
      {"anything else fails", 1, 3, 3, 0, -1, 3, 0, 25, 1, 0, 0},
      {"the scanned file", 0, 3, 2, 0, -1, 3, 0, 25, 1, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    result_->nr_action_error = c.prior_errors;
    result_->nr_virus_acted = result_->nr_action_deny = 0;
    // The final actions are set directly, as no detection runs before this callback here.
    result_->action_1st = c.first;
    result_->action_2nd = c.second;
    orvd_event_free_virus_info(result_);
    // The outcome is written to the last entry of the list, so one has to be there.
    ASSERT_EQ(sctrl_scan_add_virus_info(result_, nullptr, "Troj.A", 2, 1), 0);
    EZPFCB pfcb = Block(c.status, c.layer);
    int action = c.action;
    EXPECT_EQ(sctrl_process_file(handle_, &pfcb, EZ_TIME_FIRST_ACTION, &action), c.want_rc);
    EXPECT_EQ(action, c.want_action);
    EXPECT_EQ(result_->nr_action_error, c.want_errors);
    EXPECT_EQ(result_->nr_virus_acted, c.want_acted);
    EXPECT_EQ(result_->nr_action_deny, c.want_deny);
    if (c.layer > 0) {
      // The entry keeps the action that was tried and its status, not the new action that the
      // callback hands back.
      EXPECT_EQ(result_->virus_info_tail->action_1st, c.action);
      EXPECT_EQ(result_->virus_info_tail->action_1st_result, c.status);
    } else {
      // The scanned file's own outcome goes to the result, not to the entry.
      EXPECT_EQ(result_->action_error, c.status);
    }
  }
  // The second action: recorded, counted.
  result_->nr_action_error = result_->nr_virus_acted = 0;
  EZPFCB done = Block(0, 1);
  int action = 4;
  EXPECT_EQ(sctrl_process_file(handle_, &done, EZ_TIME_SECOND_ACTION, &action), 0);
  EXPECT_EQ(result_->nr_virus_acted, 1);
  EXPECT_EQ(result_->virus_info_tail->action_2nd, 4);
  EZPFCB failed = Block(-1, 1);
  EXPECT_EQ(sctrl_process_file(handle_, &failed, EZ_TIME_SECOND_ACTION, &action), 0);
  EXPECT_EQ(result_->nr_action_error, 1);
  EXPECT_EQ(result_->virus_info_tail->action_2nd_result, -1);
  EZPFCB top = Block(-1, 0);
  EXPECT_EQ(sctrl_process_file(handle_, &top, EZ_TIME_SECOND_ACTION, &action), 0);
  EXPECT_EQ(action, 25);
  EXPECT_EQ(result_->nr_action_error, 2);

  orvd_event_free_virus_info(result_);
  // With no entry left there is nothing to write the outcome to, and the call reports -1.
  EXPECT_EQ(sctrl_scan_set_action_result(result_, 2, 3, 0), -1);
}

// The same status is counted differently by how it arrives. An encrypted object is unscannable
// either way. An unavailable cloud service is unscannable on the scan callback but a scan error
// otherwise. A read error makes the scan callback return SCTRL_CB_ERROR, while the other road only
// counts it.
TEST_F(CallbacksTest, EngineErrorsByStatusAndRoad) {
  result_->flags = 0x01 | 0x10;
  struct Case {
    int status;
    bool scan_callback;  // action -1 at time 1; else action 0
    int want_rc;
    int want_unscannable, want_scan_error, want_error;
  } cases[] = {
      {EZ_ERR_ENCRYPTED, true, 0, 1, 0, 0},         {EZ_ERR_CLOUD_UNAVAILABLE, true, 0, 1, 0, 0},
      {EZ_ERR_READ, true, SCTRL_CB_ERROR, 0, 0, 1}, {EZ_ERR_ENCRYPTED, false, 0, 1, 0, 0},
      {EZ_ERR_CLOUD_UNAVAILABLE, false, 0, 0, 1, 0}, {EZ_ERR_READ, false, 0, 0, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + (c.scan_callback ? " scan" : " error"));
    // The counters start anew for each case, but the error list keeps growing, which gives the six
    // nodes checked after the loop.
    result_->nr_unscannable = result_->nr_scan_error = result_->nr_error = 0;
    EZPFCB pfcb = Block(c.status, 2);
    int action = c.scan_callback ? -1 : 0;
    EXPECT_EQ(sctrl_process_file(handle_, &pfcb, EZ_TIME_OBJECT, &action), c.want_rc);
    EXPECT_EQ(result_->engine_error, c.status);
    EXPECT_EQ(result_->nr_unscannable, c.want_unscannable);
    EXPECT_EQ(result_->nr_scan_error, c.want_scan_error);
    EXPECT_EQ(result_->nr_error, c.want_error);
    ASSERT_NE(result_->error_info_tail, nullptr);
    // Layer 2 names two levels, the archive and its member, one inside the other.
    EXPECT_STREQ(result_->error_info_tail->text, "(outer.zip(inner.tar))");
    EXPECT_EQ(result_->error_info_tail->status, c.status);
  }
  EXPECT_EQ(result_->nr_error_info, 6);
  // A checksum error alone is no finding.
  EZPFCB crc = Block(EZ_ERR_ZIP_CRC, 1);
  int action = 0;
  EXPECT_EQ(sctrl_process_file(handle_, &crc, EZ_TIME_OBJECT, &action), 0);
  // The action changes from 0 to -1 and the object is counted as clean.
  EXPECT_EQ(action, -1);
  EXPECT_EQ(result_->nr_clean, 1);
  // Errors of the scanned file itself, or without the option, add no node.
  EZPFCB top = Block(EZ_ERR_READ, 0);
  action = 0;
  sctrl_process_file(handle_, &top, EZ_TIME_OBJECT, &action);
  EXPECT_EQ(result_->nr_error_info, 6);
  // An unknown time is logged and answered with 0, so the scan goes on. A missing control block
  // below is answered the same way.
  EXPECT_EQ(sctrl_process_file(handle_, &top, 7, &action), 0);
  EXPECT_TRUE(engine_workdir::Logged(log_, "[SCAN] sctrl_process_file time:7"));
  EXPECT_EQ(sctrl_process_file(handle_, nullptr, EZ_TIME_OBJECT, &action), 0);
}

TEST_F(CallbacksTest, ACleanMemberAfterAListHitStaysClean) {
  // A member with a custom-list hit, then a clean member of the same archive.
  EXPECT_EQ(Report(1, 1, {{EZ_DETECT_UDF, "UDF.Hit", 3}}), 3);
  // The second call has no nodes, so any hit reported now could only come from the blocks of the
  // member before it. They have to be emptied for each object.
  EXPECT_EQ(Report(0, 1, {}), -1);
  EXPECT_EQ(result_->nr_virus, 1);
  EXPECT_EQ(result_->nr_virus_info, 1);
  EXPECT_EQ(result_->nr_clean, 1);
  EXPECT_EQ(Block(SCTRL_SOURCE_UDF).virus_name, nullptr);
}

TEST_F(CallbacksTest, ArchivePathText) {
  char buffer[SCTRL_ARCHIVE_PATH_SIZE];
  EZPFCB pfcb = Block(0, 3);
  // The length counts the closing brackets: 1 + 9 + 1 + 9 + 1 + 5 + 3 = 29.
  EXPECT_EQ(sctrl_format_archive_path(&pfcb, buffer, 0), 29);
  EXPECT_STREQ(buffer, "(outer.zip(inner.tar(x.exe)))");
  // With 1 as last argument only the innermost name is written, here 5 characters and two
  // brackets.
  EXPECT_EQ(sctrl_format_archive_path(&pfcb, buffer, 1), 7);
  EXPECT_STREQ(buffer, "(x.exe)");
  pfcb = Block(0, 0);
  EXPECT_EQ(sctrl_format_archive_path(&pfcb, buffer, 0), 0);
  EXPECT_STREQ(buffer, "");
  const std::string long_name(5000, 'n');
  pfcb = Block(0, 2);
  // The innermost name is taken from FileName and not from NameInArchive, so the long text goes
  // here.
  pfcb.FileName = long_name.c_str();
  // The text is cut to leave room for the terminator, and the returned length is what was written,
  // not what would have been needed.
  EXPECT_EQ(sctrl_format_archive_path(&pfcb, buffer, 0), SCTRL_ARCHIVE_PATH_SIZE - 1);
  EXPECT_EQ(strlen(buffer), (size_t)SCTRL_ARCHIVE_PATH_SIZE - 1);
  EXPECT_EQ(std::string(buffer, 11), "(outer.zip(");
}

TEST_F(CallbacksTest, VirusInfoCapLeavesTheCountWhole) {
  // The cap limits the stored entries only. Decisions read the counter, which must still show both
  // hits.
  sctrl_virus_info_count = 1;
  Report(1, 1, {{EZ_DETECT_GLOBAL, "Troj.A", 0}});
  Report(1, 1, {{EZ_DETECT_GLOBAL, "Gen.A", 0}});
  EXPECT_EQ(result_->nr_virus, 2);
  EXPECT_EQ(result_->nr_virus_info, 1);
}

TEST_F(CallbacksTest, AdvancedFileInformation) {
  // The password entry is acted upon for this combination of type and subtype.
  result_->data_type = 1;
  result_->data_subtype = 6;
  const EZAFIPASSWORD yes = {1};
  const uint8_t sha1[20] = {0xab};
  // The chain is built from its end, since each header points to the next: digest, password, then
  // an unknown id. Reaching the last one shows that an entry is handled without ending the walk.
  const EZAFIHEADER unexpected = {99, 0, nullptr, nullptr};
  const EZAFIHEADER password = {EZ_AFI_PASSWORD, sizeof yes, &yes, &unexpected};
  const EZAFIHEADER digest = {EZ_AFI_SHA1, sizeof sha1, sha1, &password};
  EXPECT_EQ(sctrl_adv_file_info_callback(handle_, &digest, &user_data_), 0);
  EXPECT_EQ(result_->engine_error, EZ_ERR_ENCRYPTED);
  EXPECT_EQ(result_->nr_unscannable, 1);
  EXPECT_TRUE(engine_workdir::Logged(log_, "[SCAN] Unexpected AFI ID=99"));
  // One byte 0xab and nineteen zero bytes, written as forty digits.
  EXPECT_TRUE(log_.contains("AB00000000000000000000000000000000000000"));
  // Only once, and only for that data type.
  EXPECT_EQ(sctrl_adv_file_info_callback(handle_, &password, &user_data_), 0);
  // The object was already marked as encrypted by the first call, so the repeated entry must not
  // count it twice.
  EXPECT_EQ(result_->nr_unscannable, 1);
}

}  // namespace
