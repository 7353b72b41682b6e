/*
 * Checks the life cycle of an orvd_am_config record: its defaults, deep copying, comparison, the
 * debug dump and its release. Tests get records from new_config(), whose smart pointer frees them,
 * and reach the owned strings through owned_texts(), so filling, copying and default checks share
 * one list. Log output is checked by creating a LogCapture, setting orvd_log_mask, making the call
 * and parsing the captured lines, in that order. Leaks and double frees become visible when the
 * tests run under AddressSanitizer.
 */
#include "orvd_am_config.h"

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "log_capture.h"
#include "orvd_record_alloc.h"
#include "record_log_lines.h"

namespace {

// Releases a record through the library's own function, which also frees its owned texts; a plain
// delete would leave those behind. unique_ptr skips its deleter for a null pointer, so a refused
// copy can be wrapped as well.
struct AmConfigFree {
  void operator()(orvd_am_config *c) const { orvd_event_free_am_config(c); }
};
using AmConfigPtr = std::unique_ptr<orvd_am_config, AmConfigFree>;

AmConfigPtr new_config() { return AmConfigPtr(orvd_event_new_am_config()); }

// Every owned text of the record, bmConfig's two included.
std::vector<char **> owned_texts(orvd_am_config *c) {
  // Returns the addresses of the pointer fields, not the strings, so callers can overwrite the
  // fields as well as read them. The order sets the numbering in set_all_texts(): scan_dir_list is
  // at index 6 and gets "text-6". A new owned text belongs in this list, and the bound of 19 in
  // the allocation test then rises with it.
  return {&c->extlist_ArchProcessExclude, &c->extlist_ArchProcessBlock,
          &c->extlist_ArchProcess,        &c->extlist_ProcessExclude,
          &c->extlist_ProcessBlock,       &c->extlist_Process,
          &c->scan_dir_list,              &c->exception_file_list,
          &c->exception_dir_list,         &c->exception_proc_list,
          &c->reserved_list_1,            &c->reserved_list_2,
          &c->reserved_list_3,            &c->mime_typelist_ProcessExclude,
          &c->mime_typelist_ProcessBlock, &c->mime_typelist_Process,
          &c->keld_rule_exclusion,        &c->bmConfig.path_exclusion,
          &c->bmConfig.rule_exclusion};
}

// Gives each owned text a different string, so that a copy which swapped two fields would be
// noticed. The old pointers are overwritten without being freed, so pass a fresh record whose
// texts are still null.
void set_all_texts(orvd_am_config *c) {
  int n = 0;
  // The strings must be on the heap because releasing the record frees them. Storing c_str()
  // itself would leave a pointer into a temporary that ends with this statement.
  for (char **text : owned_texts(c)) *text = strdup(("text-" + std::to_string(n++)).c_str());
}

TEST(AmConfigNew, CarriesTheProfileDefaults) {
  AmConfigPtr c = new_config();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->flags, 0x6215Bu);
  // Pairs each value with its field name so that a mismatch prints the name. Converting the values
  // to uint32_t lets them share one table.
  const std::vector<std::pair<const char *, uint32_t>> numbers = {
      {"config_id", c->config_id},
      {"list_allow_blank_item", c->list_allow_blank_item},
      {"exception_proc_wildcard_enabled", c->exception_proc_wildcard_enabled},
      {"scanlayer_decompress", c->scanlayer_decompress},
      {"scanlayer_msg", c->scanlayer_msg},
      {"scanlayer_ole", c->scanlayer_ole},
      {"scanlayer_rtf", c->scanlayer_rtf},
      {"extract_file_count", c->extract_file_count},
      {"extract_file_ratio", c->extract_file_ratio},
      {"extract_file_size", c->extract_file_size},
      {"cfg_spyware", c->cfg_spyware},
      {"cfg_greyarea", c->cfg_greyarea},
      {"cfg_product_id", c->cfg_product_id},
      {"cfg_PeQuillSensitivity", c->cfg_PeQuillSensitivity},
      {"cfg_ScriptPatternOption", c->cfg_ScriptPatternOption},
      {"cfg_MailQuill", c->cfg_MailQuill},
      {"cfg_aggressive", c->cfg_aggressive},
      {"cfg_strip_macro", c->cfg_strip_macro},
      {"heuristic_level", c->heuristic_level},
      {"memory_decompress_size", c->memory_decompress_size},
      {"verbose_level", c->verbose_level},
      {"active_action_enable", c->active_action_enable},
      {"action_1st", c->action_1st},
      {"action_2nd", c->action_2nd},
      {"action_other", c->action_other},
      {"action_generic", c->action_generic},
      {"cfg_scanole", c->cfg_scanole},
      {"cfg_scanole_exploit", c->cfg_scanole_exploit},
      {"cfg_scan_network_directory", c->cfg_scan_network_directory},
      {"cpu_limit", c->cpu_limit},
      {"cpu_usage_level", c->cpu_usage_level},
      {"apply_ext_list_in_archive", c->apply_ext_list_in_archive},
      {"scan_mode", c->scan_mode},
      {"cfg_keld_detection_level", c->cfg_keld_detection_level},
      {"cfg_keld_prevention_level", c->cfg_keld_prevention_level},
      {"keld_rule_exclusion_enabled", c->keld_rule_exclusion_enabled},
      {"cfg_keld_aggressive_level", c->cfg_keld_aggressive_level},
      {"overwrite_qhw_act", c->overwrite_qhw_act},
      {"overwrite_udf_act", c->overwrite_udf_act},
      {"soDetectionEnabled", c->soDetectionEnabled},
      {"soSubmissionEnabled", c->soSubmissionEnabled},
      {"hash_config.flags", c->hash_config.flags},
      {"hash_config.max_file_size_mb", c->hash_config.max_file_size_mb},
      {"bmConfig.enabled", c->bmConfig.enabled},
      {"bmConfig.action", c->bmConfig.action},
      {"bmConfig.detection_level", c->bmConfig.detection_level},
  };
  // Matched to the names above by position, so a field inserted there needs its value at the same
  // index here. Index 3, for example, pairs scanlayer_decompress with 20, and index 9 pairs
  // extract_file_size with 0x7FFFFFFF.
  const std::vector<uint32_t> expected = {
      0, 0, 0, 20, 5, 20, 5, 10, 0, 0x7FFFFFFF, 1, 255, 2, 1, 0, 1, 1, 0, 2, 409600, 0, 1, 25,
      25, 0, 0, 1, 1, 1, 0, 3, 1, 3, 2, 2, 0, 4, 255, 255, 0, 0, 0, 0, 0, 0, 0};
  // Has to stop the test on a mismatch, because the loop indexes expected by the size of numbers
  // and would run past the end of a shorter list.
  ASSERT_EQ(numbers.size(), expected.size());
  for (size_t i = 0; i < numbers.size(); ++i)
    EXPECT_EQ(numbers[i].second, expected[i]) << numbers[i].first;
  for (int i = 0; i < ORVD_AM_CONFIG_MALWARE_TYPES; ++i) {
    EXPECT_EQ(c->action_by_type[i], 25) << i;
    EXPECT_EQ(c->action_2nd_by_type[i], 25) << i;
  }
  for (int i = 0; i < ORVD_AM_CONFIG_KELD_LEVELS; ++i) {
    EXPECT_EQ(c->action_keld_aggressive[i], 25) << i;
    EXPECT_EQ(c->action_2nd_keld_aggressive[i], 25) << i;
  }
  EXPECT_STREQ(c->path_hospital, "./ezapi/hospital");
  EXPECT_STREQ(c->path_tmp, "./ezapi/tmp");
  EXPECT_STREQ(c->path_extract, "./ezapi/extract");
  EXPECT_STREQ(c->path_log, "./ezapi/log");
  // A new record owns no text. The other tests rely on these nulls when they assign strdup()
  // results without freeing anything first.
  for (char **text : owned_texts(c.get())) EXPECT_EQ(*text, nullptr);
}

TEST(AmConfigCopy, IsDeepForTextsAndSharesTheBorrowedPaths) {
  AmConfigPtr source = new_config();
  set_all_texts(source.get());
  source->config_id = 77;
  source->hash_config.max_file_size_mb = 9;
  AmConfigPtr copy(orvd_am_config_copy(source.get()));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->config_id, 77u);
  EXPECT_EQ(copy->hash_config.max_file_size_mb, 9u);
  const std::vector<char **> from = owned_texts(source.get());
  const std::vector<char **> to = owned_texts(copy.get());
  for (size_t i = 0; i < from.size(); ++i) {
    ASSERT_NE(*to[i], nullptr) << i;
    // Equal characters at a different address are what make the copy deep. A shared pointer would
    // pass the text check and then be freed twice.
    EXPECT_NE(*to[i], *from[i]) << i;
    EXPECT_STREQ(*to[i], *from[i]) << i;
  }
  // On char pointers EXPECT_EQ compares addresses, so this shows that the copy takes over the
  // source's path pointers. Whoever sets a path must keep its string alive for as long as a record
  // refers to it.
  EXPECT_EQ(copy->path_hospital, source->path_hospital);
  EXPECT_EQ(copy->path_extract, source->path_extract);
  // The owned texts now have different addresses in the two records, so a result of 1 also shows
  // that the texts it looks at are compared by content.
  EXPECT_EQ(orvd_am_config_t_equal(source.get(), copy.get()), 1);
  // The two free independently: ASan reports a double free or a leak.
  source.reset();
  // Reading after the source is gone would touch freed memory if the copy still shared the string.
  EXPECT_STREQ(copy->scan_dir_list, "text-6");
}

// Three of the four null paths are replaced while copying, but path_extract stays null, so a
// reader of a copy has to expect null there. The source keeps its nulls.
TEST(AmConfigCopy, NullPathsGetDefaultsInTheCopyOnly) {
  AmConfigPtr source = new_config();
  source->path_hospital = nullptr;
  source->path_tmp = nullptr;
  source->path_log = nullptr;
  source->path_extract = nullptr;
  AmConfigPtr copy(orvd_am_config_copy(source.get()));
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy->path_hospital, "./ezapi/hospital");
  EXPECT_STREQ(copy->path_tmp, "./ezapi/tmp");
  EXPECT_STREQ(copy->path_log, "./ezapi/log");
  EXPECT_EQ(copy->path_extract, nullptr);
  EXPECT_EQ(source->path_tmp, nullptr);
  EXPECT_EQ(source->path_hospital, nullptr);
}

TEST(AmConfigCopy, NullSourceIsRefusedWithAnError) {
  LogCapture capture;
  // The mask holds one bit per priority, so 0xff lets priorities 0 to 7 through and no such line
  // is filtered out before the count below.
  orvd_log_mask = 0xff;
  EXPECT_EQ(orvd_am_config_copy(nullptr), nullptr);
  const std::vector<LoggedLine> lines = parse_logged_lines(capture.messages());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].priority, 3);
  EXPECT_EQ(lines[0].text, "orvd_am_config_t_copy(): pold_config is NULL.");
}

// The record block and each of its 19 texts in turn fail to allocate: the
// copy is refused whole, nothing leaks.
TEST(AmConfigCopy, AnyFailedAllocationGivesNoCopy) {
  AmConfigPtr source = new_config();
  set_all_texts(source.get());
  // The number is how many allocations succeed before one fails: 0 stops the record block, 1 the
  // first text and 19 the last text. With 20 the copy would succeed, hence the bound.
  for (int failing = 0; failing <= 19; ++failing) {
    LogCapture capture;
    orvd_log_mask = 0xff;
    orvd_record_alloc_fail_after(failing);
    orvd_am_config *copy = orvd_am_config_copy(source.get());
    // Switches the forced failure off before anything else runs, so that it hits no later
    // allocation made through the same hook.
    orvd_record_alloc_fail_after(-1);
    EXPECT_EQ(copy, nullptr) << failing;
    // Does nothing in the expected case, where copy is null. If a record did come back, it is
    // freed here and the failed expectation is not followed by a leak report as well.
    orvd_event_free_am_config(copy);
    const std::vector<LoggedLine> lines = parse_logged_lines(capture.messages());
    // A refused copy logs one line, whichever allocation failed, and the wording names calloc()
    // even when a text was the one that could not be allocated.
    ASSERT_EQ(lines.size(), 1u) << failing;
    EXPECT_EQ(lines[0].priority, 3);
    EXPECT_EQ(lines[0].text, "orvd_am_config_t_copy(): calloc() failed.");
  }
  // The same source copies once the hook is off, which shows that the failed attempts left it
  // usable.
  AmConfigPtr copy(orvd_am_config_copy(source.get()));
  EXPECT_NE(copy, nullptr);
}

// One change made to a copy of a default record, with the result the comparison must then give.
struct EqualityCase {
  const char *name;
  std::function<void(orvd_am_config *)> change;
  int equal;
  // True when the change lies in the block whose mismatch is logged; such rows also expect equal
  // to be 0.
  bool flags_message;
};

TEST(AmConfigEqual, ComparesInOrderAndLogsOnlyForTheEngineBlock) {
  static const char other_path[] = "./ezapi/tmp";  // same text, other address
  // After the unchanged row come differences that are logged, then differences that give 0 without
  // a line, and last changes that the comparison ignores and still answers with 1.
  const std::vector<EqualityCase> cases = {
      {"nothing", [](orvd_am_config *) {}, 1, false},
      {"cpu_limit", [](orvd_am_config *c) { c->cpu_limit = 50; }, 0, true},
      {"scan_mode", [](orvd_am_config *c) { c->scan_mode = 1; }, 0, true},
      {"flags", [](orvd_am_config *c) { c->flags ^= SFLAG_LOG; }, 0, true},
      {"action_by_type", [](orvd_am_config *c) { c->action_by_type[16] = 2; }, 0, true},
      {"path by pointer", [](orvd_am_config *c) { c->path_tmp = other_path; }, 0, true},
      {"config_id", [](orvd_am_config *c) { c->config_id = 5; }, 0, false},
      {"text set", [](orvd_am_config *c) { c->exception_dir_list = strdup("/a"); }, 0, false},
      {"keld levels", [](orvd_am_config *c) { c->cfg_keld_prevention_level = 1; }, 0, false},
      {"keld actions", [](orvd_am_config *c) { c->overwrite_udf_act = 2; }, 0, false},
      {"hash size", [](orvd_am_config *c) { c->hash_config.max_file_size_mb = 1; }, 0, false},
      {"bm path", [](orvd_am_config *c) { c->bmConfig.path_exclusion = strdup("/x"); }, 0, false},
      {"wildcard last", [](orvd_am_config *c) { c->exception_proc_wildcard_enabled = 1; }, 0,
       false},
      {"first difference wins",
       [](orvd_am_config *c) {
         // Alone, config_id differs silently and scan_mode differs with a log line. With both
         // changed no line appears, so config_id is compared first and the function returns there.
         c->config_id = 5;
         c->scan_mode = 1;
       },
       0, false},
      {"arch block not compared",
       [](orvd_am_config *c) { c->extlist_ArchProcessBlock = strdup("zip"); }, 1, false},
      {"reserved 2 not compared", [](orvd_am_config *c) { c->reserved_list_2 = strdup("r"); }, 1,
       false},
      {"bm rest not compared",
       [](orvd_am_config *c) {
         // These two are ignored although path_exclusion in the same bmConfig does count, as the
         // "bm path" row shows.
         c->bmConfig.enabled = 1;
         c->bmConfig.rule_exclusion = strdup("rule");
       },
       1, false},
      {"padding not compared",
       [](orvd_am_config *c) {
         // Writes raw bytes beside the members, two past the start of heuristic_level and one past
         // the start of hash_config. Comparing the whole block with memcmp() would notice them and
         // give 0.
         reinterpret_cast<unsigned char *>(c)[offsetof(orvd_am_config, heuristic_level) + 2] = 0xAA;
         reinterpret_cast<unsigned char *>(c)[offsetof(orvd_am_config, hash_config) + 1] = 0xAA;
       },
       1, false},
  };
  for (const EqualityCase &test_case : cases) {
    AmConfigPtr a = new_config();
    // A copy shares the path pointers and so starts out equal to its source. Texts that a row sets
    // replace null pointers and are released together with b.
    AmConfigPtr b(orvd_am_config_copy(a.get()));
    test_case.change(b.get());
    // Created after the copy and the change, so that it holds the output of the comparison alone.
    LogCapture capture;
    orvd_log_mask = 0xff;
    EXPECT_EQ(orvd_am_config_t_equal(a.get(), b.get()), test_case.equal) << test_case.name;
    const std::vector<LoggedLine> lines = parse_logged_lines(capture.messages());
    if (test_case.flags_message) {
      ASSERT_EQ(lines.size(), 1u) << test_case.name;
      EXPECT_EQ(lines[0].priority, 6);
      // The trailing newline belongs to the message itself and the parser keeps it.
      EXPECT_EQ(lines[0].text, "orvd_am_config_t_equal(): flags are not equal!\n");
    } else {
      EXPECT_TRUE(lines.empty()) << test_case.name;
    }
  }
}

TEST(AmConfigEqual, NullSidesAreErrors) {
  AmConfigPtr c = new_config();
  LogCapture capture;
  orvd_log_mask = 0xff;
  // A null side gives 0, the same answer as for two different records, so the error line is what
  // tells the cases apart. Each call passes one valid record, so the line must name the right
  // side.
  EXPECT_EQ(orvd_am_config_t_equal(nullptr, c.get()), 0);
  EXPECT_EQ(orvd_am_config_t_equal(c.get(), nullptr), 0);
  const std::vector<LoggedLine> lines = parse_logged_lines(capture.messages());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].priority, 3);
  EXPECT_EQ(lines[0].text, "[AmConfig] orvd_am_config_t_equal(): a is NULL.");
  EXPECT_EQ(lines[1].text, "[AmConfig] orvd_am_config_t_equal(): b is NULL.");
}

TEST(AmConfigDump, WritesEveryLabelInOrderAtDebugPriority) {
  AmConfigPtr c = new_config();
  c->config_id = 12;
  c->scan_dir_list = strdup("/home,/srv");
  // The flag adds bit 0x800, which turns 0x6215B into 0x6295B. The dump prints that as eight hex
  // digits and shows 1 on the SFLAG_PROCESS_ALL_FILE line.
  c->flags = 0x6215B | SFLAG_PROCESS_ALL_FILE;
  // The dump numbers the levels from 1, so index 2 appears as "level 3".
  c->action_keld_aggressive[2] = 3;
  LogCapture capture;
  orvd_log_mask = 0xff;
  EXPECT_EQ(dump_am_config(c.get()), 0);
  const std::vector<LoggedLine> lines = parse_logged_lines(capture.messages());
  char pointer_text[64];
  // Formats the address with %p, since the first and last lines of the dump contain it and it
  // differs from run to run.
  snprintf(pointer_text, sizeof pointer_text, "%p", static_cast<void *>(c.get()));
  // Order and spacing must match exactly, including the two spaces after "flags =" and the missing
  // space before "=" in lines such as "cfg_keld_detection_level=". Null texts appear as "(null)".
  // Fields such as path_extract and the reserved lists have no line, so a label added to the dump
  // must be added here at the same place.
  const std::vector<std::string> expected = {
      std::string("[AmConfig] -->dump_am_config(") + pointer_text + ")",
      "[AmConfig] ==config_id = 12",
      "[AmConfig] ==list_allow_blank_item = 0",
      "[AmConfig] ==scan_dir_list = /home,/srv",
      "[AmConfig] ==extlist_ArchProcessExclude = (null)",
      "[AmConfig] ==extlist_ArchProcessBlock = (null)",
      "[AmConfig] ==extlist_ArchProcess = (null)",
      "[AmConfig] ==extlist_ProcessExclude = (null)",
      "[AmConfig] ==extlist_ProcessBlock = (null)",
      "[AmConfig] ==extlist_Process = (null)",
      "[AmConfig] ==mime_typelist_ProcessExclude = (null)",
      "[AmConfig] ==mime_typelist_ProcessBlock = (null)",
      "[AmConfig] ==mime_typelist_Process = (null)",
      "[AmConfig] ==exception_file_list = (null)",
      "[AmConfig] ==exception_dir_list = (null)",
      "[AmConfig] ==exception_proc_list = (null)",
      "[AmConfig] ==exception_proc_wildcard_enabled = 0",
      "[AmConfig] ==flags =  0006295B",
      "[AmConfig] ==SFLAG_ACTIVE_SCAN =  1",
      "[AmConfig] ==SFLAG_PROCESS_ALL_FILE =  1",
      "[AmConfig] ==SFLAG_EXTRACT_ARCHIVE =  1",
      "[AmConfig] ==SFLAG_EXPAND_LITE =  1",
      "[AmConfig] ==scanlayer_decompress = 20",
      "[AmConfig] ==scanlayer_msg = 5",
      "[AmConfig] ==scanlayer_ole = 20",
      "[AmConfig] ==scanlayer_rtf = 5",
      "[AmConfig] ==extract_file_count = 10",
      "[AmConfig] ==extract_file_ratio = 0",
      "[AmConfig] ==extract_file_size = 2147483647",
      "[AmConfig] ==cfg_spyware = 1",
      "[AmConfig] ==cfg_greyarea = 255",
      "[AmConfig] ==cfg_product_id = 00000002",
      "[AmConfig] ==cfg_PeQuillSensitivity = 1",
      "[AmConfig] ==cfg_ScriptPatternOption = 0",
      "[AmConfig] ==cfg_MailQuill = 1",
      "[AmConfig] ==cfg_aggressive = 1",
      "[AmConfig] ==cfg_keld_detection_level= 2",
      "[AmConfig] ==cfg_keld_prevention_level= 2",
      "[AmConfig] ==KELD rule exclusion enabled = 0",
      "[AmConfig] ==KELD rule exclusion = (null)",
      "[AmConfig] ==cfg_keld_aggressive_level= 4",
      "[AmConfig] ==soDetectionEnabled= 0",
      "[AmConfig] ==soSubmissionEnabled= 0",
      "[AmConfig] ==path_hospital = ./ezapi/hospital",
      "[AmConfig] ==path_tmp = ./ezapi/tmp",
      "[AmConfig] ==path_log = ./ezapi/log",
      "[AmConfig] ==heuristic_level = 2",
      "[AmConfig] ==memory_decompress_size = 409600",
      "[AmConfig] ==verbose_level = 0",
      "[AmConfig] ==active_action_enable = 1",
      "[AmConfig] ==action_1st = 25",
      "[AmConfig] ==action_2nd = 25",
      "[AmConfig] ==action_other = 0",
      "[AmConfig] ==action_generic = 0",
      "[AmConfig] ==action KELD aggressive level 1 = 25",
      "[AmConfig] ==action KELD aggressive level 2 = 25",
      "[AmConfig] ==action KELD aggressive level 3 = 3",
      "[AmConfig] ==action KELD aggressive level 4 = 25",
      "[AmConfig] ==overwrite_qhw_act = 255",
      "[AmConfig] ==overwrite_udf_act = 255",
      "[AmConfig] ==scan_mode = 3",
      "[AmConfig] ==cpu_usage_level = 3",
      "[AmConfig] ==cpu_limit = 0",
      "[AmConfig] ==config->cfg_scanole = 1",
      "[AmConfig] ==cfg_scanole_exploit = 1",
      "[AmConfig] ==BM path exclusion = (null)",
      std::string("[AmConfig] <--dump_am_config(") + pointer_text + ")",
  };
  // Stops on a different count, because the loop below indexes lines by the size of expected.
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(lines[i].priority, 7) << i;
    EXPECT_EQ(lines[i].text, expected[i]) << i;
  }
}

TEST(AmConfigDump, WritesNothingWithoutDebugPriority) {
  AmConfigPtr c = new_config();
  LogCapture capture;
  // Clears bit 7, the priority the dump writes at, and leaves the more urgent ones on. Even a null
  // record then gives 0 and no output.
  orvd_log_mask = 0x7f;
  EXPECT_EQ(dump_am_config(c.get()), 0);
  EXPECT_EQ(dump_am_config(nullptr), 0);
  EXPECT_TRUE(capture.messages().empty());
}

TEST(AmConfigFree, FreesEveryOwnedTextAndIgnoresNull) {
  // Held as a raw pointer because the explicit release is what is being tested; an AmConfigPtr
  // would free the record a second time.
  orvd_am_config *c = orvd_event_new_am_config();
  set_all_texts(c);
  orvd_event_free_am_config(c);  // ASan: no leak, borrowed paths untouched
  orvd_event_free_am_config(nullptr);
}

}  // namespace
