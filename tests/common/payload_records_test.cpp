/*
 * Exercises the copy and free functions of the payload records: scan filters, on-demand sync and
 * command records, version lists, service payloads and the report event. Helpers build fully
 * populated records on the heap, the tests hand them to the functions, and a leak or double free
 * surfaces through ASan rather than through an expectation. Filter copies are also run with
 * allocations made to fail one by one. Most free functions are called with null as well, which
 * they must accept.
 */
#include "orvd_payload_records.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <list>
#include <string>
#include <vector>

#include "orvd_record_alloc.h"

namespace {

// Builds a heap array of heap strings, matching what the free functions release. A null item stays
// null in its slot, and there is no terminator, so the length has to travel separately in the
// matching nr_ field.
char **make_list(const std::vector<const char *> &items) {
  auto **list = static_cast<char **>(calloc(items.size(), sizeof(char *)));
  for (size_t i = 0; i < items.size(); ++i) list[i] = items[i] ? strdup(items[i]) : nullptr;
  return list;
}

// Fills all five lists with counts equal to their array lengths. The null directory leaves 2 + 2 +
// 1 + 1 + 2 = 8 texts, a number the allocation failure test relies on; change both together.
orvd_rtscan_filter *make_filter() {
  auto *f = static_cast<orvd_rtscan_filter *>(calloc(1, sizeof(orvd_rtscan_filter)));
  f->nr_include_ext = 2;
  f->include_exts = make_list({"exe", "dll"});
  f->nr_include_dir = 3;
  f->include_dirs = make_list({"/srv", nullptr, "/home"});
  f->nr_exclude_ext = 1;
  f->exclude_exts = make_list({"log"});
  f->nr_exclude_dir = 1;
  f->exclude_dirs = make_list({"/proc"});
  f->nr_exclude_proc = 2;
  f->exclude_procs = make_list({"/bin/a", "/bin/b"});
  f->cfg_not_scan_network_directory = 1;
  return f;
}

// Checks that each text is equal but lives at another address, which a shallow copy would fail.
// The ASSERT leaves only this helper, so the calling test carries on after a failure here.
void expect_list_copied(char **from, char **to, int count) {
  for (int i = 0; i < count; ++i) {
    if (from[i] == nullptr) {
      EXPECT_EQ(to[i], nullptr) << i;
      continue;
    }
    ASSERT_NE(to[i], nullptr) << i;
    EXPECT_NE(to[i], from[i]) << i;
    EXPECT_STREQ(to[i], from[i]) << i;
  }
}

TEST(RtscanFilter, CopyIsDeepAndKeepsNullItemsInPlace) {
  orvd_rtscan_filter *f = make_filter();
  orvd_rtscan_filter *copy = orvd_event_copy_rtscan_filter(f);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->nr_include_dir, 3);
  EXPECT_NE(copy->include_dirs, f->include_dirs);
  expect_list_copied(f->include_exts, copy->include_exts, 2);
  expect_list_copied(f->include_dirs, copy->include_dirs, 3);
  expect_list_copied(f->exclude_procs, copy->exclude_procs, 2);
  EXPECT_EQ(copy->cfg_not_scan_network_directory, 1);
  // The original goes first, so a pointer still shared with the copy would be read after its
  // release on the next line.
  orvd_event_free_rtscan_filter(f);
  EXPECT_STREQ(copy->include_dirs[2], "/home");
  orvd_event_free_rtscan_filter(copy);
  EXPECT_EQ(orvd_event_copy_rtscan_filter(nullptr), nullptr);
  orvd_event_free_rtscan_filter(nullptr);
}

TEST(RtscanFilter, MissingArrayWithACountCopiesAsEmpty) {
  orvd_rtscan_filter *f = make_filter();
  // Releases the two texts and their array before the pointer is dropped; the filter then claims
  // three items it does not have.
  orvd_string_list_free(f->include_exts, f->nr_include_ext);
  f->include_exts = nullptr;
  f->nr_include_ext = 3;
  orvd_rtscan_filter *copy = orvd_event_copy_rtscan_filter(f);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->include_exts, nullptr);
  // The copy corrects the count to 0, so code looping over the copy never indexes the null array.
  // The other lists are unaffected.
  EXPECT_EQ(copy->nr_include_ext, 0);
  EXPECT_EQ(copy->nr_include_dir, 3);
  orvd_event_free_rtscan_filter(copy);
  // Brings the count back in line with the null array before the original is freed.
  f->nr_include_ext = 0;
  orvd_event_free_rtscan_filter(f);
}

// The filter block, each list array and each of the eight texts fail in
// turn: no copy, nothing left allocated (ASan).
TEST(RtscanFilter, AnyFailedAllocationFreesThePartialCopy) {
  orvd_rtscan_filter *f = make_filter();
  // One filter block, five list arrays and eight texts make 14 allocations. The null directory
  // needs none.
  const int allocations = 1 + 5 + 8;
  for (int failing = 0; failing < allocations; ++failing) {
    orvd_record_alloc_fail_after(failing);
    orvd_rtscan_filter *copy = orvd_event_copy_rtscan_filter(f);
    // Switches the failure off again before anything else allocates, such as the expectation's own
    // message.
    orvd_record_alloc_fail_after(-1);
    EXPECT_EQ(copy, nullptr) << failing;
  }
  // The same filter can appear twice because copying only reads it; it is still freed just once,
  // at the end.
  orvd_rtscan_filter *filters[] = {f, nullptr, f};
  // The pointer array adds one allocation to 14 for each of the two real filters, and the null
  // entry adds none: 1 + 2 * 14 = 29 points of failure. Late ones also require the finished first
  // filter to be released.
  for (int failing = 0; failing < 1 + 2 * allocations; ++failing) {
    orvd_record_alloc_fail_after(failing);
    orvd_rtscan_filter **copy = orvd_event_copy_rtscan_filters(filters, 3);
    orvd_record_alloc_fail_after(-1);
    EXPECT_EQ(copy, nullptr) << failing;
  }
  orvd_event_free_rtscan_filter(f);
}

TEST(RtscanFilters, ArraysAcceptNullEntriesAndZeroCounts) {
  orvd_rtscan_filter *original[] = {make_filter(), nullptr, make_filter()};
  orvd_rtscan_filter **copy = orvd_event_copy_rtscan_filters(original, 3);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy[0], original[0]);
  EXPECT_EQ(copy[1], nullptr);
  ASSERT_NE(copy[2], nullptr);
  EXPECT_STREQ(copy[2]->exclude_exts[0], "log");
  orvd_event_free_rtscan_filters(copy, 3);
  orvd_event_free_rtscan_filter(original[0]);
  orvd_event_free_rtscan_filter(original[2]);
  EXPECT_EQ(orvd_event_copy_rtscan_filters(original, 0), nullptr);
  EXPECT_EQ(orvd_event_copy_rtscan_filters(nullptr, 2), nullptr);
  // Count 0 frees only the array.
  orvd_event_free_rtscan_filters(static_cast<orvd_rtscan_filter **>(calloc(2, sizeof(void *))), 0);
  orvd_event_free_rtscan_filters(nullptr, 4);

  auto *config = static_cast<orvd_rtscan_config *>(calloc(1, sizeof(orvd_rtscan_config)));
  config->nr_config = 2;
  // Entry 0 stays null from calloc, so freeing the config has to step over it and still reach
  // entry 1.
  config->filters = static_cast<orvd_rtscan_filter **>(calloc(2, sizeof(void *)));
  config->filters[1] = make_filter();
  orvd_event_free_rtscan_config(config);
  config = static_cast<orvd_rtscan_config *>(calloc(1, sizeof(orvd_rtscan_config)));
  orvd_event_free_rtscan_config(config);
  orvd_event_free_rtscan_config(nullptr);
}

TEST(OdsSync, RequestFreeHandlesFilesAndAMissingArray) {
  orvd_ods_sync_request *r = orvd_event_new_ods_sync_request();
  ASSERT_NE(r, nullptr);
  r->batch_id = strdup("batch");
  r->n_files = 2;
  r->files = make_list({"/a", "/b"});
  orvd_event_free_ods_sync_request(r);
  r = orvd_event_new_ods_sync_request();
  // The free function must check the array itself, since trusting the count would read five items
  // through null.
  r->n_files = 5;  // and no array
  orvd_event_free_ods_sync_request(r);
  orvd_event_free_ods_sync_request(nullptr);
}

// Builds a chain of n nodes by prepending, each owning three heap texts and its link to the next.
// For n = 0 it returns null, the empty list.
orvd_ods_sync_infected_file *infected_list(int n) {
  orvd_ods_sync_infected_file *head = nullptr;
  for (int i = 0; i < n; ++i) {
    orvd_ods_sync_infected_file *node = orvd_event_new_ods_sync_infected_file();
    node->path = strdup("/x");
    node->virus_name = strdup("EICAR");
    node->quarantine_id = strdup("q1");
    node->next = head;
    head = node;
  }
  return head;
}

TEST(OdsSync, ResponseAndResultFreeTheirWholeTree) {
  orvd_event_free_ods_sync_infected_files(infected_list(3));
  orvd_event_free_ods_sync_infected_files(nullptr);

  orvd_convert_ods_sync_result *result = orvd_event_new_convert_ods_sync_result();
  ASSERT_NE(result, nullptr);
  result->request = orvd_event_new_ods_sync_request();
  result->request->batch_id = strdup("b");
  result->response = orvd_event_new_ods_sync_response();
  result->response->response_text = strdup("{}");
  // Ownership is nested: the result owns the request and the response, and the response owns this
  // chain, so one call on the result has to release all of it.
  result->response->infected_files = infected_list(2);
  orvd_event_free_convert_ods_sync_result(result);
  orvd_event_free_convert_ods_sync_result(nullptr);
  orvd_event_free_ods_sync_response(nullptr);
}

TEST(OdsCmd, CommandAndResultFreeTheirFilter) {
  auto *cmd = static_cast<orvd_event_ods_cmd *>(calloc(1, sizeof(orvd_event_ods_cmd)));
  cmd->filter = make_filter();
  cmd->cmd_text = strdup("scan");
  orvd_event_free_ods_cmd(cmd);
  auto *result =
      static_cast<orvd_event_ods_cmd_result *>(calloc(1, sizeof(orvd_event_ods_cmd_result)));
  // The remaining fields stay zero from calloc, so this also covers freeing a result with its
  // other pointers unset.
  result->filter = make_filter();
  orvd_event_free_ods_cmd_result(result);
  orvd_event_free_ods_cmd(nullptr);
  orvd_event_free_ods_cmd_result(nullptr);
}

TEST(PatternsVersion, FreeWalksTheList) {
  orvd_patterns_version *head = nullptr;
  for (int i = 0; i < 3; ++i) {
    auto *node = static_cast<orvd_patterns_version *>(calloc(1, sizeof(orvd_patterns_version)));
    node->next = head;
    head = node;
  }
  orvd_event_free_patterns_version(head);
  orvd_event_free_patterns_version(nullptr);
}

TEST(ServicePayloads, FreeTheirTextsButNotTheSendersList) {
  auto *hc = static_cast<orvd_hc_cat_common *>(calloc(1, sizeof(orvd_hc_cat_common)));
  hc->state = 1;
  hc->text = strdup("ok");
  orvd_event_free_hc_cat_common(hc);
  auto *pluv = static_cast<orvd_pluv_connection *>(calloc(1, sizeof(orvd_pluv_connection)));
  pluv->text_1 = strdup("server");
  pluv->text_2 = strdup("error");
  orvd_event_free_pluv_connection(pluv);

  std::list<std::string> notifications = {"first", "second"};
  auto *request = static_cast<orvd_get_notifications *>(calloc(1, sizeof(orvd_get_notifications)));
  request->text_1 = strdup("vm-uuid");
  // Borrowed, not owned: this points at a list on the test's stack, so freeing the request may
  // release text_1 but must leave the list alone.
  request->text_2 = &notifications;
  orvd_event_free_get_notifications(request);
  notifications.push_back("third");  // ASan: the list is intact and usable
  EXPECT_EQ(notifications.size(), 3u);
  EXPECT_EQ(notifications.front(), "first");
  orvd_event_free_hc_cat_common(nullptr);
  orvd_event_free_pluv_connection(nullptr);
  orvd_event_free_get_notifications(nullptr);
}

TEST(BmReport, FreeReleasesAllSixteenTexts) {
  orvd_bm_report_event_t *report = orvd_event_bm_report_new();
  ASSERT_NE(report, nullptr);
  // Collects the addresses of the members so that the loop can give each its own heap string; one
  // the free function forgets is then reported as a leak. A new owned text member belongs in this
  // table.
  char **texts[] = {&report->policyId,   &report->sectionId,  &report->infectedFilePath,
                    &report->commandLine, &report->target,    &report->userName,
                    &report->groupName,  &report->fileMD5,    &report->fileSHA1,
                    &report->fileSHA256, &report->cve,        &report->mitre,
                    &report->malwareName, &report->targetMD5, &report->targetSHA1,
                    &report->targetSHA256};
  for (char **text : texts) *text = strdup("v");
  // Written in place instead of through strdup, so it is not one of the sixteen texts to release.
  strcpy(report->processName, "bash");
  orvd_event_bm_report_free(report);
  orvd_event_bm_report_free(nullptr);
}

}  // namespace
