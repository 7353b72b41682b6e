/*
 * Pins down who owns what in a file event: the event brings its own scan request and releases it
 * together with the texts, the subject and the plugin hung on it. The tests build an event with
 * ORVDFileCommonAlloc(), fill it with heap copies, and hand it to ORVDFileCommonFree() or
 * ORVDFileCommonDump(). Frees are counted through a replaced cf_Free, while leaks are left to
 * ASan.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "orvd_record_alloc.h"
#include "orvd_sensor_records.h"
#include "record_log_lines.h"
#include "sensor_fixtures.h"
#include "test_ioplugin.h"

namespace {

TEST(FileCommonEvent, OwnsAFreshScanRequest) {
  orvd_file_common_t *event = ORVDFileCommonAlloc();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->header.version, 1u);
  ASSERT_NE(event->scan_request, nullptr);
  EXPECT_EQ(event->scan_request->path, nullptr);
  ORVDFileCommonFree(event);
}

TEST(FileCommonEvent, AllocationFailuresLeaveNothingAllocated) {
  for (int failing = 0; failing < 2; ++failing) {
    // 0 makes the first allocation fail and 1 the second, so both the event and its request get
    // their turn. -1 switches the failures off again before anything else allocates.
    orvd_record_alloc_fail_after(failing);
    orvd_file_common_t *event = ORVDFileCommonAlloc();
    orvd_record_alloc_fail_after(-1);
    EXPECT_EQ(event, nullptr) << failing;  // ASan: the event does not leak
  }
}

TEST(FileCommonEvent, SharedPluginIsFreedOnce) {
  orvd_file_common_t *event = ORVDFileCommonAlloc();
  set_header(&event->header);
  EZIOPlugIn *plugin = test_ioplugin_open("/proc/self/exe");
  ASSERT_NE(plugin, nullptr);
  plugin->cf_Free = test_ioplugin_counting_free;
  // Header and request hold the same pointer, so freeing both without comparing them would call
  // cf_Free twice.
  event->header.plugin = plugin;
  event->scan_request->io_plugin = plugin;
  event->scan_request->path = strdup("/srv/file");
  event->scan_request->process_image_path = strdup("/bin/cat");
  event->subject = full_process();
  test_ioplugin_reset_count();
  ORVDFileCommonFree(event);
  EXPECT_EQ(test_ioplugin_counted_frees(), 1);
  ORVDFileCommonFree(nullptr);
}

TEST(FileCommonEvent, RequestPluginOfItsOwnIsStillFreed) {
  orvd_file_common_t *event = ORVDFileCommonAlloc();
  EZIOPlugIn *plugin = test_ioplugin_open("/proc/self/exe");
  plugin->cf_Free = test_ioplugin_counting_free;
  event->scan_request->io_plugin = plugin;
  test_ioplugin_reset_count();
  ORVDFileCommonFree(event);
  EXPECT_EQ(test_ioplugin_counted_frees(), 1);
}

TEST(FileCommonEvent, DumpShowsHeaderAndRequest) {
  orvd_file_common_t *event = ORVDFileCommonAlloc();
  set_header(&event->header);
  event->header.flags = 1;
  // Larger than 32 bits can hold (4294967295), so a size cut short on its way to the log would
  // show.
  event->scan_request->size = 5000000000ull;
  event->scan_request->flags = 0x1000;
  event->scan_request->path = strdup("/srv/file");
  {
    LogCapture capture;
    orvd_log_mask = 0xff;
    ORVDFileCommonDump(event);
    const std::vector<std::string> expected = {
        "Dump ORVD file common event start",
        "[FileCommonEvt] version=1, uuid=vm-uuid-1, opType=0x00000010, opTime=123456789, "
        "flags=0x00000001",
        "[FileCommonEvt] dump scan_request: size=5000000000, option=0x00001000, path=/srv/file",
        "Dump ORVD file common event end",
    };
    EXPECT_EQ(logged_texts(capture.messages()), expected);
  }
  LogCapture quiet;
  // 0x7f clears just bit 7, so the dump must be silent when level 7 is off, even with the other
  // levels on.
  orvd_log_mask = 0x7f;
  ORVDFileCommonDump(event);
  EXPECT_TRUE(quiet.messages().empty());
  ORVDFileCommonFree(event);
}

}  // namespace
