/*
 * Tests creation and release of scan requests and scan results, mostly through ownership: records
 * are filled with heap blocks, freed, and ASan reports what was leaked or freed twice. Counting
 * callbacks show that the plugin and the config reference are released once each. Detections,
 * objects and errors hang off a result as linked lists with head, tail and count, which the
 * helpers here build by hand.
 */
#include "orvd_scan_records.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "orvd_am_config.h"
#include "test_ioplugin.h"

namespace {

int release_calls = 0;
// Frees the block as well as counting, because a custom release function takes over the whole
// release of the reference.
void counting_release(void *reference) {
  ++release_calls;
  free(reference);
}

// Each text is a separate heap copy, since freeing the request releases them one by one; a string
// literal here would crash that free.
void set_request_texts(orvd_scan_request *r) {
  r->path = strdup("/srv/a");
  r->aux_text = strdup("aux");
  r->real_path = strdup("/real/a");
  r->process_image_path = strdup("/bin/sh");
  r->container_id = strdup("c0ffee");
  r->aux_text_2 = strdup("aux2");
  r->aux_text_3 = strdup("aux3");
}

TEST(ScanRequest, NewIsZeroed) {
  orvd_scan_request *r = orvd_event_new_scan_request();
  ASSERT_NE(r, nullptr);
  const orvd_scan_request zero = {};
  // Compares raw bytes, so a field added to the struct later is covered without changing this
  // test.
  EXPECT_EQ(memcmp(r, &zero, sizeof zero), 0);
  orvd_event_free_scan_request(r);
  orvd_event_free_scan_request(nullptr);
}

TEST(ScanRequest, FreeCallsThePluginFreeOnceAndLeavesTheProfile) {
  orvd_am_config *profile = orvd_event_new_am_config();
  orvd_scan_request *r = orvd_event_new_scan_request();
  set_request_texts(r);
  r->am_config = profile;
  r->io_plugin = test_ioplugin_open("/proc/self/exe");
  ASSERT_NE(r->io_plugin, nullptr);
  r->io_plugin->cf_Free = test_ioplugin_counting_free;
  // The request is gone after the free, so the plugin address is kept here to compare with the
  // last one counted.
  EZIOPlugIn *plugin = r->io_plugin;
  test_ioplugin_reset_count();
  orvd_event_free_scan_request(r);
  EXPECT_EQ(test_ioplugin_counted_frees(), 1);
  EXPECT_EQ(test_ioplugin_last_counted(), plugin);
  EXPECT_EQ(profile->flags, 0x6215Bu);  // ASan: still valid
  orvd_event_free_am_config(profile);
}

TEST(ScanRequest, PluginWithoutFreeSlotIsFreedAsABlock) {
  orvd_scan_request *r = orvd_event_new_scan_request();
  // calloc leaves cf_Free null, so there is no function to call and the block itself has to be
  // freed.
  r->io_plugin = static_cast<EZIOPlugIn *>(calloc(1, sizeof(EZIOPlugIn)));
  orvd_event_free_scan_request(r);  // ASan: the block does not leak
}

orvd_scan_virus_info *new_detection(const char *name) {
  auto *node = static_cast<orvd_scan_virus_info *>(calloc(1, sizeof(orvd_scan_virus_info)));
  // Copying at most size - 1 bytes into zeroed memory leaves the final byte zero, so a name that
  // is too long is cut but still terminated.
  strncpy(node->name, name, sizeof node->name - 1);
  node->member_path = strdup("(inner.zip)");
  node->detected_sha1 = g_strdup("da39a3ee5e6b4b0d3255bfef95601890afd80709");
  return node;
}

void append_detection(orvd_scan_result *result, orvd_scan_virus_info *node) {
  // A null tail stands for an empty list. The free functions must therefore reset the tail along
  // with the head, or the next append would write into a freed node.
  if (result->virus_info_tail == nullptr)
    result->virus_info_head = node;
  else
    result->virus_info_tail->next = node;
  result->virus_info_tail = node;
  result->nr_virus_info++;
}

TEST(ScanResult, TopFreeKeepsHeadTailAndCountRight) {
  orvd_scan_result *result = orvd_event_new_scan_result();
  ASSERT_NE(result, nullptr);
  orvd_event_free_top_virus_info(result);  // empty list: nothing happens
  EXPECT_EQ(result->nr_virus_info, 0);
  EXPECT_EQ(result->virus_info_head, nullptr);

  orvd_scan_virus_info *first = new_detection("EICAR");
  orvd_scan_virus_info *second = new_detection("TROJ_X");
  append_detection(result, first);
  append_detection(result, second);
  // Removes the head only: with two nodes the second becomes both head and tail and the count
  // drops to 1. Removing that one must clear both pointers.
  orvd_event_free_top_virus_info(result);
  EXPECT_EQ(result->virus_info_head, second);
  EXPECT_EQ(result->virus_info_tail, second);
  EXPECT_EQ(result->nr_virus_info, 1);
  orvd_event_free_top_virus_info(result);
  EXPECT_EQ(result->virus_info_head, nullptr);
  EXPECT_EQ(result->virus_info_tail, nullptr);
  EXPECT_EQ(result->nr_virus_info, 0);

  // Refilling the emptied list shows that it can be used again, and gives the bulk free three
  // nodes to walk.
  append_detection(result, new_detection("A"));
  append_detection(result, new_detection("B"));
  append_detection(result, new_detection("C"));
  orvd_event_free_virus_info(result);
  EXPECT_EQ(result->virus_info_head, nullptr);
  EXPECT_EQ(result->nr_virus_info, 0);
  orvd_event_free_top_virus_info(nullptr);
  orvd_event_free_virus_info(nullptr);
  orvd_event_free_scan_result(result);
}

TEST(ScanResult, FreeReleasesEverythingOwnedAndNothingBorrowed) {
  orvd_scan_result *result = orvd_event_new_scan_result();
  append_detection(result, new_detection("A"));
  append_detection(result, new_detection("B"));
  for (int i = 0; i < 2; ++i) {
    auto *object = static_cast<orvd_scan_object_info *>(calloc(1, sizeof(orvd_scan_object_info)));
    object->name = strdup("(member)");
    object->mime_type = strdup("text/plain");
    object->extension = strdup("txt");
    // Nodes are pushed at the front, so the tail is set only in the first round: afterwards the
    // head is the second node and the tail the first.
    object->next = result->object_info_head;
    result->object_info_head = object;
    if (result->object_info_tail == nullptr) result->object_info_tail = object;
    auto *error = static_cast<orvd_scan_error_info *>(calloc(1, sizeof(orvd_scan_error_info)));
    error->text = strdup("engine said no");
    error->next = result->error_info_head;
    result->error_info_head = error;
    if (result->error_info_tail == nullptr) result->error_info_tail = error;
  }
  result->nr_object_info = result->nr_error_info = 2;
  // Gathering the addresses of the text fields lets one loop give each its own copy, so a field
  // that the free function omits shows up as a leak.
  char **texts[] = {&result->path,      &result->real_path,          &result->mime_type,
                    &result->quarantine_id, &result->extension,      &result->process_image_path,
                    &result->aux_result_text, &result->container_id, &result->file_md5,
                    &result->file_sha1, &result->file_sha256,        &result->path_sha1};
  for (char **text : texts) *text = strdup("t");
  // 20 bytes is the length of a binary SHA-1 digest.
  result->file_sha1_raw = static_cast<uint8_t *>(calloc(20, 1));
  result->path_sha1_raw = static_cast<uint8_t *>(calloc(20, 1));
  for (orvd_scan_source_info &source : result->source_info) {
    source.virus_name = g_strdup("V");
    source.long_name = g_strdup("Long");
    source.type_name = g_strdup("Virus");
    source.detected_sha1 = g_strdup("abc");
  }
  // This pointer shares the string owned by source_info[1]. Releasing it through the result as
  // well would free the same block twice.
  result->detected_sha1 = result->source_info[1].detected_sha1;  // borrowed
  result->config_ref = malloc(32);
  result->config_ref_release = counting_release;
  // The counter is global to these tests, so it is reset right before the free it measures.
  release_calls = 0;
  orvd_event_free_scan_result(result);  // ASan: no leak, no double free
  EXPECT_EQ(release_calls, 1);

  // Without a release function the reference block is freed with free().
  result = orvd_event_new_scan_result();
  result->config_ref = malloc(8);
  orvd_event_free_scan_result(result);
  orvd_event_free_scan_result(nullptr);
}

}  // namespace
