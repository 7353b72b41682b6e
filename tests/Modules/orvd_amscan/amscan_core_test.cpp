// AmscanCore in the test process: its arguments, and its answers to file
// events and scan requests with a stand-in for scan control that records
// what each scan event carried.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "amscan_cache.h"
#include "amscan_core.h"
#include "amscan_verdict.h"
#include "child_process.h"
#include "deferred_scan.h"
#include "event_seams.h"
#include "log_capture.h"
#include "orvd_dispatch.h"
#include "orvd_global_config.h"
#include "orvd_globals.h"
#include "orvd_ids.h"
#include "orvd_sensor_records.h"
#include "test_ioplugin.h"
#include "test_receiver.h"

namespace {

// Picks the setting lines out of a capture in the order they were logged and strips the prefix and
// whatever follows the next " | ". Comparing the returned vector with a full expected one
// therefore checks order, repeats and absence of lines as well as the values.
std::vector<std::string> ArgLines(const LogCapture &log) {
  static const char *kKeys[] = {"deferred_scan_enable=",          "deferred_scan_workers=",
                                "deferred_scan_queue_size=",      "_deferred_scan_pause_interval=",
                                "_deferred_scan_rest_interval=",  "isContainerCheckEnabled=",
                                "containerImg=",                  "containerStorage="};
  std::vector<std::string> lines;
  for (const std::string &message : log.messages())
    for (const char *key : kKeys) {
      // The prefix "[kx_am/5] | " is 12 characters long, which is where the 12 in the substr and
      // find calls below comes from. A change to the log prefix needs all three changed together.
      std::string prefix = std::string("[kx_am/5] | ") + key;
      if (message.rfind(prefix, 0) == 0) lines.push_back(message.substr(12, message.find(" | ", 12) - 12));
    }
  return lines;
}

// Builds the eight lines expected after a parse, each argument replacing one default. The pause
// interval has no parameter because no case in the table sets it. Values are strings so that the
// printed form is compared, for example 18446744073709551615 for a queue size given as -1.
std::vector<std::string> Defaults(const std::string &image = "", const std::string &storage = "",
                                  const char *enable = "-1", const char *workers = "1",
                                  const char *queue = "16384", const char *rest = "10000",
                                  const char *container_check = "1") {
  return {std::string("deferred_scan_enable=") + enable, std::string("deferred_scan_workers=") + workers,
          std::string("deferred_scan_queue_size=") + queue, "_deferred_scan_pause_interval=150000",
          std::string("_deferred_scan_rest_interval=") + rest,
          std::string("isContainerCheckEnabled=") + container_check, "containerImg=" + image,
          "containerStorage=" + storage};
}

// The built-in lists that a new core starts with. A containerImg or containerStorage argument is
// expected as one more entry at the end, so the order here matters for the vector comparisons.
const std::vector<std::string> kImages = {"/usr/bin/dockerd", "/usr/bin/dockerd-current", "/usr/bin/podman"};
const std::vector<std::string> kStorage = {"/var/lib/docker/overlay/", "/var/lib/docker/overlay2/",
                                           "/var/tmp/container_images_storage"};

// A string longer than the parser reads: the cut at 511 characters falls
// inside the key of the last setting.
std::string LongArgs() {
  std::string head = "deferred_scan_queue_size=5,filler=";
  std::string tail = ",deferred_scan_workers=9";
  // The head is 34 characters before this line, so 511 - 34 - 6 = 471 fillers bring it to 505. The
  // next six characters, ",defer", end exactly at 511, and the parser is left with a key that has
  // no '='.
  head += std::string(511 - head.size() - 6, 'a');  // ",defer" of the tail stays
  return head + tail + ",pad=" + std::string(100, 'b');
}

// Each case uses a new core, because the container lists and settings live in the object and would
// otherwise carry over from one string to the next.
TEST(AmscanArgs, EachStringGivesItsSettingsAndTheEightLines) {
  std::vector<std::string> image_plus_x = kImages;
  image_plus_x.push_back("/opt/x");
  std::vector<std::string> storage_plus = kStorage;
  storage_plus.push_back("/srv/images/");
  // The cases show where parsing stops and what it skips. A field without '=' or with an empty key
  // ends the parse: after "oops" the workers value 4 stays and the queue size 10 is not read.
  // Empty fields and unknown keys are passed over, keys are case-sensitive, and "==7=9" yields 7.
  // When containerImg is given twice, the last one wins and is the one added to the list.
  const struct {
    const char *args;
    std::vector<std::string> lines;
    std::vector<std::string> images, storage;
  } cases[] = {
      {"", Defaults(), kImages, kStorage},
      {"deferred_scan_workers=4,oops,deferred_scan_queue_size=10", Defaults("", "", "-1", "4"), kImages, kStorage},
      {"deferred_scan_enable=abc", Defaults("", "", "0"), kImages, kStorage},
      {"deferred_scan_enable=-1,isContainerCheckEnabled=0", Defaults("", "", "-1", "1", "16384", "10000", "0"),
       kImages, kStorage},
      {"containerImg=/usr/local/bin/dockerd,containerImg=/opt/x,containerStorage=/srv/images/",
       Defaults("/opt/x", "/srv/images/"), image_plus_x, storage_plus},
      {",,_deferred_scan_rest_interval==7=9,Deferred_scan_workers=3,unknown=1,deferred_scan_queue_size=2",
       Defaults("", "", "-1", "1", "2", "7"), kImages, kStorage},
      {"=5,deferred_scan_workers=3", Defaults(), kImages, kStorage},
      {"deferred_scan_enable,deferred_scan_workers=3", Defaults(), kImages, kStorage},
      {"containerImg=", Defaults(), kImages, kStorage},
      {"deferred_scan_queue_size=-1", Defaults("", "", "-1", "1", "18446744073709551615"), kImages, kStorage},
  };
  for (const auto &one : cases) {
    SCOPED_TRACE(one.args);
    LogCapture log;
    orvd_log_mask = 0xff;
    AmscanCore core;
    core.ParseArg(one.args);
    EXPECT_EQ(ArgLines(log), one.lines);
    EXPECT_EQ(core.container_images, one.images);
    EXPECT_EQ(core.container_storage, one.storage);
  }
  LogCapture log;
  orvd_log_mask = 0xff;
  AmscanCore core;
  std::string long_args = LongArgs();
  // Guards the helper itself: if the string came out shorter than the cut, the check below would
  // no longer test truncation.
  ASSERT_GT(long_args.size(), 600u);
  core.ParseArg(long_args.c_str());
  // The queue size 5 lies before the cut and is applied. The workers setting is cut inside its
  // key, so the default 1 remains instead of 9.
  EXPECT_EQ(ArgLines(log), Defaults("", "", "-1", "1", "5"));
  // The capture still holds the eight lines of the call above, so a total of eight means that the
  // null argument logged no settings.
  core.ParseArg(nullptr);
  EXPECT_EQ(ArgLines(log).size(), 8u);
}

// Scan control's stand-in: answers 3 for paths holding "deny", else 1, and
// records what it was handed.
struct Scan {
  ORVD_MODULE_ID target, source;
  // The pointers are kept as addresses for comparison. Deliver has released the event by the time
  // a test looks at them, so they must not be followed.
  void *payload;
  uint64_t payload_size;
  void *result;
  EZIOPlugIn *plugin;
};

class AmscanVerdicts : public testing::Test {
 protected:
  void SetUp() override {
    orvd_log_mask = 0xff;
    // The lambda stands in for the modules the core sends events to. It takes the mutex because
    // deferred-scan workers and sender threads can reach it at the same time as the test body.
    receiver_.SetAnswer([this](_orvd_event *event, void **, uint64_t *) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (event->type == ORVD_EVENT_KERNEL_HOOK_CACHE_PURGE) ++purges_;
      if (event->type != ORVD_EVENT_SCANENGINE_SCAN_SYNC) return 0;
      auto *request = static_cast<orvd_scan_request *>(event->payload);
      scans_.push_back({event->target, event->source, event->payload, event->payload_size, event->result_data,
                        request->io_plugin});
      auto *result = static_cast<EventDispatchResult *>(event->result_data);
      // A test may deliver an event with no result or one of another type, so the answer is
      // written only after the type check. The scan is recorded before that, which lets such tests
      // still count it.
      if (IsValidEventDispatchResult(result, ORVD_DISPATCH_RESULT_TYPE_SCAN))
        result->action = strstr(request->path, "deny") != nullptr ? ORVD_DISPATCH_ACTION_DENY
                                                                   : ORVD_DISPATCH_ACTION_ALLOW;
      return 0;
    });
    test_ioplugin_reset_count();
    file_ = MakeFile();
  }
  // The appliance flag is a process-wide global. Left set, it would change the answers in
  // whichever test runs next.
  void TearDown() override { orvd_running_on_kxva = 0; }

  // The plug-ins need a real file to open. It is unrelated to the paths named in the events, which
  // are plain strings and need not exist.
  std::string MakeFile() {
    std::string path = dir_.file("content");
    FILE *fp = fopen(path.c_str(), "w");
    fputs("content", fp);
    fclose(fp);
    return path;
  }
  EZIOPlugIn *Plugin() {
    EZIOPlugIn *plugin = test_ioplugin_open(file_.c_str());
    // Replacing cf_Free makes each release visible in a counter, which is how the tests detect a
    // plug-in that was leaked or freed twice.
    plugin->cf_Free = test_ioplugin_counting_free;
    return plugin;
  }

  struct Access {
    const char *path;
    const char *image = nullptr;
    uint32_t flags = 0;
    uint8_t location = 0;
  };
  // A file event as the hook module builds it, with a plug-in.
  orvd_file_common_t *FileEvent(const Access &access) {
    // The plug-in is placed on the header and not on the scan request, so the core has to hand it
    // to the request before scanning. The returned object is owned by the caller until Deliver
    // attaches it with ORVDFileCommonFree. The path is duplicated, so the string in the Access may
    // go away afterwards, but it must not be null.
    orvd_file_common_t *file = ORVDFileCommonAlloc();
    file->header.flags = access.flags;
    file->header.plugin = Plugin();
    file->scan_request->path = strdup(access.path);
    if (access.image != nullptr) file->scan_request->process_image_path = strdup(access.image);
    file->scan_request->location = access.location;
    file->scan_request->profile_type = 1;
    return file;
  }

  // Sends one event to the core with a fresh type-1 result (or the given
  // one); the action word written, or -1 when none was attached.
  int Deliver(AmscanCore &core, ORVD_EVENT_ID id, void *payload, orvd_free_fn payload_free,
              int result_type = ORVD_DISPATCH_RESULT_TYPE_SCAN, int *rc = nullptr) {
    // The event takes over the payload together with its free function, so a caller must not use
    // or free the payload once this method returns.
    _orvd_event *event = orvd_event_alloc(0);
    event->target = AMSCAN_MODULE_ID;
    event->type = id;
    event->payload = payload;
    event->payload_free = payload_free;
    // Type 0 means that no result is attached at all. Any other value creates a record of that
    // type, which lets a test present a record the core must not write an action into.
    EventDispatchResult *result = result_type != 0 ? EventDispatchResultCreate(result_type) : nullptr;
    event->result_data = result;
    event->result_size = result != nullptr ? sizeof(EventDispatchResult) : 0;
    event->result_free = EventDispatchResultFree;
    int code = core.RecvEvent(event, nullptr, nullptr);
    if (rc != nullptr) *rc = code;
    // The action has to be read before the release below, which frees the result. A value of 0
    // means that the core left a fresh result untouched.
    int action = result != nullptr ? result->action : -1;
    // The scan event carries a result too, so this checks that the sender's event still holds its
    // own record after the handling.
    EXPECT_EQ(event->result_data, result);
    orvd_event_release(event);
    return action;
  }
  int DeliverFile(AmscanCore &core, ORVD_EVENT_ID id, const Access &access,
                  int result_type = ORVD_DISPATCH_RESULT_TYPE_SCAN) {
    return Deliver(core, id, FileEvent(access), reinterpret_cast<orvd_free_fn>(ORVDFileCommonFree), result_type);
  }
  std::vector<Scan> scans() {
    std::lock_guard<std::mutex> lock(mutex_);
    return scans_;
  }
  // The seven words of a metrics reply whose words the sender preset.
  std::vector<uint64_t> Metrics(AmscanCore &core, uint64_t preset = 7) {
    _orvd_event *event = orvd_event_alloc(0);
    event->type = ORVD_EVENT_DISPATCHER_GET_METRICS;
    EventDispatchResult *metrics = EventDispatchResultCreate(ORVD_DISPATCH_RESULT_TYPE_METRICS);
    // The words are a reference into the metrics record, so presets written here are what the core
    // finds, and its updates show up without another lookup. Words the core does not write keep
    // the preset.
    EventDispatchResultMetrics &words = static_cast<orvd_dispatch_metrics *>(metrics->data)->amscan;
    words = {preset, preset, preset, preset, preset, preset, preset};
    event->result_data = metrics;
    event->result_free = EventDispatchResultFree;
    EXPECT_EQ(core.RecvEvent(event, nullptr, nullptr), 0);
    // Copies the words out before the release frees the record they live in.
    std::vector<uint64_t> seen = {words.deferred_queue_full_drops, words.deferred_no_memory_drops,
                                  words.deferred_duplicate_drops,  words.deferred_queue_length,
                                  words.deferred_scans_sent,       words.rtscan_counter_6,
                                  words.rtscan_counter_7};
    orvd_event_release(event);
    return seen;
  }

  TestReceiver receiver_;
  // Guards the counters and vectors that the receiver's answer changes. Code running next to
  // sender threads or workers has to hold it, as scans() does.
  std::mutex mutex_;
  std::vector<Scan> scans_;
  int purges_ = 0;
  TempDir dir_;
  std::string file_;
};

// Action 1 is allow, 3 is deny, and 2 is what the core writes itself for a container engine
// working on its own storage. The scanned column separates a 1 that scan control gave from a 1
// given without asking it, as for location 2.
TEST_F(AmscanVerdicts, FileEventsTakeTheContainerCacheAndNetworkRulesInOrder) {
  const char *kOverlay = "/var/lib/docker/overlay2/l/abc/etc/passwd";
  // The container rule needs all of its conditions at once: id 0x11908D, an image equal to a
  // listed one, a path starting with a listed prefix, flag bit 0 clear, and the check switched on.
  // The cases drop one condition at a time. Prefixes are compared as plain text, so
  // "/var/tmp/container_images_storage-x/f" matches the third prefix, which has no trailing slash.
  const struct {
    const char *name;
    const char *args;
    ORVD_EVENT_ID id;
    Access access;
    bool appliance;
    int action;
    bool scanned;
  } cases[] = {
      {"container engine on its storage", "", 0x11908D, {kOverlay, "/usr/bin/dockerd"}, false, 2, false},
      {"second engine, third prefix without slash", "", 0x11908D,
       {"/var/tmp/container_images_storage-x/f", "/usr/bin/podman"}, false, 2, false},
      {"another image", "", 0x11908D, {kOverlay, "/usr/bin/cat"}, false, 1, true},
      {"image is matched exactly", "", 0x11908D, {kOverlay, "/usr/bin/dockerd2"}, false, 1, true},
      {"no image", "", 0x11908D, {kOverlay}, false, 1, true},
      {"exempt by flag bit 0", "", 0x11908D, {kOverlay, "/usr/bin/dockerd", 0x1}, false, 1, true},
      {"other flag bits do not exempt", "", 0x11908D, {kOverlay, "/usr/bin/dockerd", 0x2}, false, 2, false},
      {"check switched off", "isContainerCheckEnabled=0", 0x11908D, {kOverlay, "/usr/bin/dockerd"}, false, 1, true},
      {"extra image", "containerImg=/opt/engine", 0x11908D, {kOverlay, "/opt/engine"}, false, 2, false},
      {"extra storage", "containerStorage=/srv/layers/", 0x11908D, {"/srv/layers/f", "/usr/bin/dockerd"}, false, 2,
       false},
      {"only 0x11908D is excluded", "", 0x11908C, {kOverlay, "/usr/bin/dockerd"}, false, 1, true},
      {"network directory", "", 0x11908C, {"/mnt/share/f", nullptr, 0, 2}, false, 1, false},
      {"network directory on the appliance", "", 0x1191C0, {"/mnt/share/f", nullptr, 0, 2}, true, 1, false},
      {"denied by scan control", "", 0x11908F, {"/home/u/deny.bin"}, false, 3, true},
      {"every file id scans", "", 0x1191C3, {"/home/u/deny.bin"}, false, 3, true},
  };
  for (const auto &one : cases) {
    SCOPED_TRACE(one.name);
    scans_.clear();
    orvd_running_on_kxva = one.appliance ? 1 : 0;
    AmscanCore core;
    core.ParseArg(one.args);
    test_ioplugin_reset_count();
    EXPECT_EQ(DeliverFile(core, one.id, one.access), one.action);
    // The file event's plug-in is freed once, by the event.
    EXPECT_EQ(test_ioplugin_counted_frees(), 1);
    std::vector<Scan> seen = scans();
    // An ASSERT is needed here because the checks below index the first element.
    ASSERT_EQ(seen.size(), one.scanned ? 1u : 0u);
    if (one.scanned) {
      EXPECT_EQ(seen[0].target, 0x47D000u);
      EXPECT_EQ(seen[0].source, 0u);
      EXPECT_EQ(seen[0].payload_size, 320u);
      // The scan must have used the event's own plug-in. It has already been freed with the event,
      // so just the address is compared.
      EXPECT_EQ(seen[0].plugin, test_ioplugin_last_counted());
    }
  }
}

// The location is 2, which for a file event gives 1 without a scan. A bare scan request must get 3
// from scan control instead, in both rounds for each id.
TEST_F(AmscanVerdicts, ScanRequestsAreScannedEveryTimeWithoutTheNetworkRule) {
  AmscanCore core;
  for (ORVD_EVENT_ID id : {0x119005u, 0x119080u, 0x119083u})
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(id);
      orvd_scan_request *request = orvd_event_new_scan_request();
      request->path = strdup("/mnt/share/deny");
      request->location = 2;
      request->profile_type = 1;
      scans_.clear();
      EXPECT_EQ(Deliver(core, id, request, reinterpret_cast<orvd_free_fn>(orvd_event_free_scan_request)), 3);
      ASSERT_EQ(scans().size(), 1u);
      // The request is passed on by address, not copied, so scan control works on the sender's own
      // object.
      EXPECT_EQ(scans()[0].payload, request);
    }
  // Without a payload nothing is scanned or written.
  scans_.clear();
  EXPECT_EQ(Deliver(core, 0x119005, nullptr, nullptr), 0);
  EXPECT_EQ(Deliver(core, 0x11908C, nullptr, nullptr), 0);
  orvd_file_common_t *bare = ORVDFileCommonAlloc();
  orvd_event_free_scan_request(bare->scan_request);
  // The request was freed on the line above. Clearing the pointer keeps ORVDFileCommonFree from
  // freeing it again and gives the core a file event without a request.
  bare->scan_request = nullptr;
  EXPECT_EQ(Deliver(core, 0x11908C, bare, reinterpret_cast<orvd_free_fn>(ORVDFileCommonFree)), 0);
  EXPECT_TRUE(scans().empty());
}

TEST_F(AmscanVerdicts, IdsWithoutWorkUnknownIdsAndANullEvent) {
  AmscanCore core;
  // These ids are accepted in silence: return code 0, no action written and no "Unsupported" line,
  // unlike the unknown id further down.
  for (ORVD_EVENT_ID id : {0x119011u, 0x119101u, 0x500401u}) {
    SCOPED_TRACE(id);
    LogCapture log;
    orvd_log_mask = 0xff;
    // The start value -2 is neither of the codes expected from the core, so a call that failed to
    // store its return code would be noticed.
    int rc = -2;
    EXPECT_EQ(Deliver(core, id, nullptr, nullptr, ORVD_DISPATCH_RESULT_TYPE_SCAN, &rc), 0);
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(log.contains("Unsupported"));
  }
  // A configuration without payload is refused.
  for (ORVD_EVENT_ID id : {0x11900Du, 0x11900Eu}) {
    SCOPED_TRACE(id);
    int rc = -2;
    EXPECT_EQ(Deliver(core, id, nullptr, nullptr, ORVD_DISPATCH_RESULT_TYPE_SCAN, &rc), 0);
    EXPECT_EQ(rc, -1);
  }
  LogCapture log;
  orvd_log_mask = 0xff;
  int rc = -2;
  // An unknown id is logged but still returns 0, while a null event returns -1. The untouched
  // action 0 shows that no verdict was given.
  EXPECT_EQ(Deliver(core, 0x119999, nullptr, nullptr, ORVD_DISPATCH_RESULT_TYPE_SCAN, &rc), 0);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(log.contains("[kx_am/6] | [AMSCAN] Unsupported event type | "));
  EXPECT_EQ(core.RecvEvent(nullptr, nullptr, nullptr), -1);
  EXPECT_TRUE(log.contains("[kx_am/3] | [AMSCAN] Receive null event | "));
  EXPECT_TRUE(scans().empty());
}

TEST_F(AmscanVerdicts, AMissingOrForeignResultIsLoggedAndTheHandlingGoesOn) {
  AmscanCore core;
  // Type 0 attaches no result and type 5 one that is not a scan result. The double space in the
  // second line is part of the expected text.
  const struct {
    int result_type;
    const char *line;
  } cases[] = {{0, "[kx_am/3] | [AMSCAN] SetAction to a NULL recv_data | "},
               {5, "[kx_am/3] | [AMSCAN]  SetAction to an invalid event dispatch result | "}};
  for (const auto &one : cases) {
    SCOPED_TRACE(one.result_type);
    LogCapture log;
    orvd_log_mask = 0xff;
    scans_.clear();
    // An answer without a scan ends the handling...
    DeliverFile(core, 0x11908C, {"/mnt/share/f", nullptr, 0, 2}, one.result_type);
    EXPECT_TRUE(log.contains(one.line));
    EXPECT_TRUE(scans().empty());
    DeliverFile(core, 0x11908D, {"/var/lib/docker/overlay/f", "/usr/bin/dockerd-current"}, one.result_type);
    EXPECT_TRUE(scans().empty());
    // ...and a file that needs a scan is still scanned.
    DeliverFile(core, 0x11908C, {"/home/u/f"}, one.result_type);
    EXPECT_EQ(scans().size(), 1u);
  }
}

TEST_F(AmscanVerdicts, APluginOfTheRequestsOwnIsFreedBeforeTheEventsReplacesIt) {
  AmscanCore core;
  orvd_file_common_t *file = FileEvent({"/home/u/f"});
  EZIOPlugIn *own = Plugin();
  // The event's plug-in was opened first and both are alive here, so their addresses differ and
  // the last check can tell which one reached scan control.
  file->scan_request->io_plugin = own;
  EXPECT_EQ(Deliver(core, 0x11908C, file, reinterpret_cast<orvd_free_fn>(ORVDFileCommonFree)), 1);
  EXPECT_EQ(test_ioplugin_counted_frees(), 2);  // the request's, then the event's
  ASSERT_EQ(scans().size(), 1u);
  EXPECT_NE(scans()[0].plugin, own);
}

// Words 6 and 7 are written as 0 even when no DeferredScan exists, while the five deferred words
// are left alone. The preset 5 makes the difference visible.
TEST_F(AmscanVerdicts, MetricsWriteOnlyTheirOwnWordsIntoAMetricsRecord) {
  AmscanCore core;
  LogCapture log;
  orvd_log_mask = 0xff;
  // Without a DeferredScan words 1 to 5 stay as the sender set them.
  EXPECT_EQ(Metrics(core, 5), std::vector<uint64_t>({5, 5, 5, 5, 5, 0, 0}));
  EXPECT_TRUE(log.contains("[kx_am/7] | [AMSCAN] Received ORVD_EVENT_DISPATCHER_GET_METRICS event | "));

  // A scan result has 12 data bytes: nothing may be written into them.
  for (int type : {0, ORVD_DISPATCH_RESULT_TYPE_SCAN}) {
    SCOPED_TRACE(type);
    LogCapture invalid;
    orvd_log_mask = 0xff;
    int rc = 0;
    Deliver(core, ORVD_EVENT_DISPATCHER_GET_METRICS, nullptr, nullptr, type, &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(invalid.contains(
        "[kx_am/3] | [AMSCAN] Invalid result_data of ORVD_EVENT_DISPATCHER_GET_METRICS event | "));
  }
}

TEST_F(AmscanVerdicts, PatternUpdatePurgesTheKernelCacheOnce) {
  AmscanCore core;
  LogCapture log;
  orvd_log_mask = 0xff;
  EXPECT_EQ(Deliver(core, ORVD_EVENT_DISPATCHER_PATTERN_UPDATE, nullptr, nullptr), 0);
  EXPECT_EQ(purges_, 1);
  std::vector<Delivery> sent = receiver_.deliveries();
  // The purge must be the sole event the core sends for an update, so the count is checked before
  // the fields of the first entry.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, 0x332000u);
  EXPECT_EQ(sent[0].is_sync, 1);
  EXPECT_TRUE(log.contains("[kx_am/7] | [AMSCAN] Flush AMRT cache due to pattern update | "));
}

// Both directions are compared in each case. For equal keys both must be false, as an ordered
// container requires; otherwise lookups of an existing entry would miss it.
TEST(AmscanCacheKey, OrdersBySizeThenStampThenPathShorterFirst) {
  // Two cases guard against signed comparison. As a signed number UINT64_MAX would be -1 and sort
  // before 1, and as a signed char 0xc3 would be negative and sort before 0x7f.
  const struct {
    const char *name;
    const char *path_a;
    uint64_t size_a, stamp_a;
    const char *path_b;
    uint64_t size_b, stamp_b;
    bool a_before_b, b_before_a;
  } cases[] = {
      {"size decides before path", "/z", 1, 9, "/a", 2, 0, true, false},
      {"size is unsigned", "/a", 1, 0, "/a", UINT64_MAX, 0, true, false},
      {"stamp decides before path", "/z", 5, 1, "/a", 5, 2, true, false},
      {"path byte-wise", "/a/b", 5, 1, "/a/c", 5, 1, true, false},
      {"bytes compare unsigned", "/a\x7f", 5, 1, "/a\xc3", 5, 1, true, false},
      {"common prefix: shorter first", "/a", 5, 1, "/a/b", 5, 1, true, false},
      {"equal keys", "/a/b", 5, 1, "/a/b", 5, 1, false, false},
  };
  for (const auto &one : cases) {
    SCOPED_TRACE(one.name);
    AMScanCacheKey a, b;
    EXPECT_TRUE(a.GenerateCacheKey(one.path_a, one.size_a, one.stamp_a));
    EXPECT_TRUE(b.GenerateCacheKey(one.path_b, one.size_b, one.stamp_b));
    EXPECT_EQ(a < b, one.a_before_b);
    EXPECT_EQ(b < a, one.b_before_a);
    AMScanCacheKey copy;
    copy = b;
    EXPECT_EQ(copy.path, b.path);
    EXPECT_EQ(copy.size, b.size);
    EXPECT_EQ(copy.cache_stamp, b.cache_stamp);
  }
  AMScanCacheKey key;
  std::string value(5000, 'p'), out;
  AMScanCacheKey::DumpAMScanCacheNode(key, value, out);
  // Output is limited to 4095 characters, so 5000 come out cut. The short value that follows shows
  // that the output string is replaced and not appended to.
  EXPECT_EQ(out, std::string(4095, 'p'));
  value = "/short";
  AMScanCacheKey::DumpAMScanCacheNode(key, value, out);
  EXPECT_EQ(out, "/short");
}

TEST_F(AmscanVerdicts, CleanRealtimeVerdictsAnswerTheNextAccessToTheUnchangedFile) {
  AmscanCore core;
  // Sends one file event and returns the action together with the number of scans it caused.
  // Seen(1, 0) is thus a cache hit and Seen(1, 1) an allow that scan control gave. The
  // modification time serves as the stamp of the cache key.
  auto access = [&](const char *path, uint64_t size, int64_t stamp, uint16_t profile = 1,
                    ORVD_EVENT_ID id = 0x11908C) {
    orvd_file_common_t *file = FileEvent({path});
    file->scan_request->size = size;
    file->scan_request->mtime = stamp;
    file->scan_request->profile_type = profile;
    scans_.clear();
    int action = Deliver(core, id, file, reinterpret_cast<orvd_free_fn>(ORVDFileCommonFree));
    return std::make_pair(action, scans().size());
  };
  typedef std::pair<int, size_t> Seen;  // action, scans
  {
    LogCapture log;
    orvd_log_mask = 0xff;
    EXPECT_EQ(access("/home/u/a", 10, 100), Seen(1, 1));
    EXPECT_TRUE(log.contains("[kx_am/7] | [AMSCAN] Add AMRT cache, target=/home/u/a | "));
    // The second access uses another event id and still hits, because the key holds path, size and
    // stamp but not the id.
    EXPECT_EQ(access("/home/u/a", 10, 100, 1, 0x1191C3), Seen(1, 0));
    EXPECT_TRUE(log.contains("[kx_am/7] | [AMSCAN] Hit AMRT cache, skip scanning, target=/home/u/a | "));
  }
  // A new size or stamp is another key; the old entry stays.
  EXPECT_EQ(access("/home/u/a", 11, 100), Seen(1, 1));
  EXPECT_EQ(access("/home/u/a", 10, 101), Seen(1, 1));
  // Three entries for the same path exist by now, (10, 100), (11, 100) and (10, 101), and the two
  // looked up again here both hit.
  EXPECT_EQ(access("/home/u/a", 11, 100), Seen(1, 0));
  EXPECT_EQ(access("/home/u/a", 10, 100), Seen(1, 0));
  // A clean verdict on a manual profile is not kept.
  EXPECT_EQ(access("/home/u/m", 1, 1, 2), Seen(1, 1));
  EXPECT_EQ(access("/home/u/m", 1, 1, 2), Seen(1, 1));
  // A deny of a file whose clean verdict is cached leaves the entry.
  EXPECT_EQ(access("/home/u/deny", 1, 1, 2), Seen(3, 1));
  EXPECT_EQ(access("/home/u/deny", 1, 1), Seen(3, 1));
  AmscanCore::UpdateScanCacheByEvent(nullptr, nullptr);
  // Entered as scan control once allowed it; then a deny.
  OfferVerdict("/home/u/deny", ORVD_DISPATCH_ACTION_ALLOW, 7);
  OfferVerdict("/home/u/deny", ORVD_DISPATCH_ACTION_DENY, 7);
  EXPECT_EQ(access("/home/u/deny", 7, 0), Seen(1, 0));
  // A pattern update empties it: every file is scanned again, and the kernel
  // cache is purged once.
  EXPECT_EQ(Deliver(core, ORVD_EVENT_DISPATCHER_PATTERN_UPDATE, nullptr, nullptr), 0);
  EXPECT_EQ(purges_, 1);
  EXPECT_EQ(AmscanCore::AMScanCacheMap.Size(), 0u);
  EXPECT_EQ(access("/home/u/a", 10, 100), Seen(1, 1));
}

TEST_F(AmscanVerdicts, TheCacheKeepsTheTenThousandMostRecentlyUsedFiles) {
  AmscanCore core;
  auto add = [](const std::string &path) { OfferVerdict(path.c_str(), ORVD_DISPATCH_ACTION_ALLOW); };
  // A lookup needs an event to succeed: the null event further down is refused even for /f/1,
  // which was found just before.
  _orvd_event *probe = orvd_event_alloc(0);
  add("/f/0");
  add("/f/1");
  for (int i = 2; i < 10000; ++i) add("/f/" + std::to_string(i));
  EXPECT_EQ(AmscanCore::AMScanCacheMap.Size(), 10000u);
  // Looked up in between: /f/1 is the most recent, /f/0 the oldest.
  EXPECT_TRUE(AmscanCore::IsEventInScanCache(probe, "/f/1", 0, 0));
  // The cache is full with /f/0 to /f/9999. This entry pushes out the least recently used one,
  // /f/0, and the size stays at 10000.
  add("/f/10000");
  EXPECT_EQ(AmscanCore::AMScanCacheMap.Size(), 10000u);
  EXPECT_FALSE(AmscanCore::IsEventInScanCache(probe, "/f/0", 0, 0));
  EXPECT_TRUE(AmscanCore::IsEventInScanCache(probe, "/f/1", 0, 0));
  EXPECT_TRUE(AmscanCore::IsEventInScanCache(probe, "/f/10000", 0, 0));
  EXPECT_FALSE(AmscanCore::IsEventInScanCache(nullptr, "/f/1", 0, 0));
  // On the appliance nothing is found or added.
  orvd_running_on_kxva = 1;
  EXPECT_FALSE(AmscanCore::IsEventInScanCache(probe, "/f/1", 0, 0));
  add("/f/kxva");
  // The flag is cleared before the lookup. With it still set nothing would be found, and the check
  // could not show that the add itself was refused.
  orvd_running_on_kxva = 0;
  EXPECT_FALSE(AmscanCore::IsEventInScanCache(probe, "/f/kxva", 0, 0));
  orvd_event_release(probe);
}

}  // namespace

namespace {

// Deferred scanning through the core: the hook module's stand-in answers
// 0x319006 with a duplicate that carries a counting plug-in of its own
// (unless told to refuse), scan control's stand-in allows.
class AmscanDeferral : public AmscanVerdicts {
 protected:
  // The base SetUp installs its own answer first and this one replaces it. The cache is static and
  // outlives any core, so it is flushed here and again in TearDown to keep verdicts from passing
  // between tests.
  void SetUp() override {
    AmscanVerdicts::SetUp();
    AmscanCore::FlushScanCache();
    receiver_.SetAnswer([this](_orvd_event *event, void **, uint64_t *) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (event->type == ORVD_EVENT_KERNEL_HOOK_CACHE_PURGE) ++purges_;
      if (event->type == ORVD_EVENT_RTSCAN_DUP_SCAN_REQUEST) {
        // Recorded before the refusal check, so a test sees that the core asked for a duplicate
        // even when it got none.
        lent_.push_back(event->payload);
        // Leaving the result empty is how a refusal looks to the core. The same happens if the
        // core sends a request with a result already attached or without its own module id as
        // source.
        if (refuse_ || event->result_data != nullptr || event->source != AMSCAN_MODULE_ID) return 0;
        auto *original = static_cast<orvd_scan_request *>(event->payload);
        orvd_scan_request *copy = orvd_event_new_scan_request();
        copy->path = strdup(original->path);
        copy->profile_type = original->profile_type;
        copy->io_plugin = Plugin();
        // The duplicate travels back as the event's result with its own free function. Whoever
        // ends up holding it must free it once, which the counting plug-in inside it checks.
        event->result_data = copy;
        event->result_size = sizeof *copy;
        event->result_free = reinterpret_cast<orvd_free_fn>(orvd_event_free_scan_request);
        ++duplicates_;
      }
      if (event->type == ORVD_EVENT_SCANENGINE_SCAN_SYNC) {
        auto *request = static_cast<orvd_scan_request *>(event->payload);
        scans_.push_back({event->target, event->source, event->payload, event->payload_size, event->result_data,
                          request->io_plugin});
        auto *result = static_cast<EventDispatchResult *>(event->result_data);
        if (IsValidEventDispatchResult(result, ORVD_DISPATCH_RESULT_TYPE_SCAN)) result->action = 1;
      }
      return 0;
    });
  }
  void TearDown() override {
    AmscanVerdicts::TearDown();
    AmscanCore::FlushScanCache();
  }

  // Sends one global configuration and returns the core's return code. The feature bit decides
  // whether scanning is on at all, and the second value is the default used when the
  // deferred_scan_enable argument is -1.
  int Global(AmscanCore &core, bool am, int32_t deferred_default) {
    orvd_global_config *config = orvd_event_new_global_config(0);
    if (am) config->enabled_features |= ORVD_FEATURE_AM;
    config->enableWriteDeferredScan = deferred_default;
    int rc = -2;
    Deliver(core, ORVD_EVENT_DISPATCHER_GLOBAL_CONFIG, config,
            reinterpret_cast<orvd_free_fn>(orvd_event_free_global_config), ORVD_DISPATCH_RESULT_TYPE_SCAN, &rc);
    return rc;
  }
  int purges() {
    std::lock_guard<std::mutex> lock(mutex_);
    return purges_;
  }

  bool refuse_ = false;
  int duplicates_ = 0;
  std::vector<void *> lent_;
};

// The steps of a case run on one core, so each result depends on the state left by the step
// before. A nonzero default such as 5 counts as on, switching the feature off deletes the object
// and clears configured, and an argument of 0 or 1 overrides the default. On the appliance the
// object is not created even with argument 1.
TEST_F(AmscanDeferral, GlobalConfigurationsCreateAndDeleteTheObjectByTheStateTable) {
  struct Step {
    bool am;
    int32_t deferred_default;
    bool exists, configured;
  };
  const struct {
    const char *name;
    const char *args;
    bool appliance;
    std::vector<Step> steps;
  } cases[] = {
      {"the default decides", "", false,
       {{false, 1, false, false},
        {true, 0, false, true},
        {true, 1, true, true},
        {true, 5, true, true},
        {true, 0, false, true},
        {true, 1, true, true},
        {false, 1, false, false},
        {true, 1, true, true}}},
      {"argument 0 wins", "deferred_scan_enable=0", false, {{true, 1, false, true}, {true, 1, false, true}}},
      {"argument 1 wins", "deferred_scan_enable=1", false, {{true, 0, true, true}, {true, 0, true, true}}},
      {"never on the appliance", "deferred_scan_enable=1", true, {{true, 1, false, true}, {true, 1, false, true}}},
  };
  for (const auto &one : cases) {
    SCOPED_TRACE(one.name);
    orvd_running_on_kxva = one.appliance ? 1 : 0;
    AmscanCore core;
    core.ParseArg(one.args);
    int purged = purges();
    DeferredScan *before = nullptr;
    for (size_t i = 0; i < one.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step &step = one.steps[i];
      EXPECT_EQ(Global(core, step.am, step.deferred_default), 0);
      // Each accepted configuration purges the kernel cache exactly once, including those that
      // change nothing or switch the feature off.
      EXPECT_EQ(purges(), ++purged);
      EXPECT_EQ(core.deferred_scan != nullptr, step.exists);
      EXPECT_EQ(core.deferred_active, step.exists);
      EXPECT_EQ(core.configured, step.configured);
      // A configuration that changes nothing keeps the running object.
      if (i > 0 && one.steps[i - 1].exists && step.exists) {
        EXPECT_EQ(core.deferred_scan.get(), before);
      }
      before = core.deferred_scan.get();
    }
  }
}

// Has the signature of g_thread_pool_new and reports failure by returning null, without filling in
// the error argument.
GThreadPool *NoPool(GFunc, gpointer, gint, gboolean, GError **) { return nullptr; }

TEST_F(AmscanDeferral, ACreationFailureReturnsMinusOneWithoutFlushOrPurge) {
  AmscanCore core;
  OfferVerdict("/home/u/kept", ORVD_DISPATCH_ACTION_ALLOW);
  LogCapture log;
  orvd_log_mask = 0xff;
  DeferredScan::pool_new = NoPool;
  EXPECT_EQ(Global(core, true, 1), -1);
  // The hook is a static member shared by all DeferredScan objects. It has to be restored before
  // the retry at the end of this test and for the tests that follow.
  DeferredScan::pool_new = g_thread_pool_new;
  EXPECT_TRUE(log.contains("[kx_am/3] | [AMSCAN] Failed to init Deferred Scan | "));
  EXPECT_EQ(purges(), 0);
  // The entry offered at the start is still there, so the failed configuration returned before the
  // flush as well as before the purge.
  EXPECT_EQ(AmscanCore::AMScanCacheMap.Size(), 1u);
  EXPECT_EQ(core.deferred_scan, nullptr);
  EXPECT_FALSE(core.configured);
  EXPECT_FALSE(core.deferred_active);
  // The file-event path then scans at once.
  EXPECT_EQ(DeliverFile(core, 0x11908C, {"/home/u/f"}), 1);
  EXPECT_EQ(scans().size(), 1u);
  // The failure leaves the core in a state from which the same configuration succeeds the next
  // time.
  EXPECT_EQ(Global(core, true, 1), 0);
  EXPECT_NE(core.deferred_scan, nullptr);
}

TEST_F(AmscanDeferral, DeferrableAccessesAreAllowedAtOnceAndQueuedOncePerFile) {
  AmscanCore core;
  // With no workers nothing leaves the queue by itself, so its length and the drop counters can be
  // predicted exactly. Three places are taken by /home/u/a, /home/u/b and /home/u/h, and /home/u/i
  // finds the queue full.
  core.ParseArg("deferred_scan_workers=0,deferred_scan_queue_size=3");
  ASSERT_EQ(Global(core, true, 1), 0);
  // A deferrable access is answered with 2 whatever becomes of its queue entry, so the log line is
  // what tells queued, duplicate, refused, out of memory and full apart. The four ids that are not
  // deferred get 1 from an immediate scan.
  const struct {
    const char *name;
    ORVD_EVENT_ID id;
    const char *path;
    bool refuse, out_of_memory;
    int action;
    bool scanned;
    const char *line;
  } cases[] = {
      {"queued", 0x11908C, "/home/u/a", false, false, 2, false, "[kx_am/7] | [AMSCAN] enqueued: /home/u/a | "},
      {"same file again", 0x1191C2, "/home/u/a", false, false, 2, false, "[kx_am/6] | [AMSCAN] drop duplicated events | "},
      {"no duplicate from the hook", 0x11908F, "/home/u/r", true, false, 2, false,
       "[kx_am/3] | [AMSCAN] Failed to allocate duplicated scan request data | "},
      {"out of memory", 0x1191C3, "/home/u/m", false, true, 2, false,
       "[kx_am/5] | [AMSCAN] out of memory, drop a new event | "},
      {"a scan request", 0x119083, "/home/u/b", false, false, 2, false, "[AMSCAN] enqueued: /home/u/b | "},
      {"never deferred 0x11908D", 0x11908D, "/home/u/c", false, false, 1, true, nullptr},
      {"never deferred 0x1191C0", 0x1191C0, "/home/u/d", false, false, 1, true, nullptr},
      {"never deferred 0x119005", 0x119005, "/home/u/e", false, false, 1, true, nullptr},
      {"never deferred 0x119080", 0x119080, "/home/u/g", false, false, 1, true, nullptr},
      {"the last place", 0x1191C1, "/home/u/h", false, false, 2, false, "[AMSCAN] enqueued: /home/u/h | "},
      {"queue full", 0x11908C, "/home/u/i", false, false, 2, false,
       "[kx_am/5] | [AMSCAN] deferred queue is full, drop a new event | "},
  };
  int file_events = 0;
  for (const auto &one : cases) {
    SCOPED_TRACE(one.name);
    LogCapture log;
    orvd_log_mask = 0xff;
    refuse_ = one.refuse;
    // The failure is armed for one push and used up by this case, so the pushes after it work
    // normally.
    if (one.out_of_memory) UniqueQueueFailNextPushes(1);
    scans_.clear();
    lent_.clear();
    bool request = one.id == 0x119005 || one.id == 0x119080 || one.id == 0x119083;
    void *payload;
    if (request) {
      auto *bare = orvd_event_new_scan_request();
      bare->path = strdup(one.path);
      bare->profile_type = 1;
      payload = bare;
      EXPECT_EQ(Deliver(core, one.id, bare, reinterpret_cast<orvd_free_fn>(orvd_event_free_scan_request)),
                one.action);
    } else {
      orvd_file_common_t *file = FileEvent({one.path});
      // For a file event the core lends the inner scan request and not the file object, so that is
      // the address expected in lent_.
      payload = file->scan_request;
      ++file_events;
      EXPECT_EQ(Deliver(core, one.id, file, reinterpret_cast<orvd_free_fn>(ORVDFileCommonFree)), one.action);
    }
    EXPECT_EQ(scans().size(), one.scanned ? 1u : 0u);
    // The received request is lent to the hook module for the duplicate.
    EXPECT_EQ(lent_, one.scanned ? std::vector<void *>() : std::vector<void *>({payload}));
    if (one.line != nullptr) {
      EXPECT_TRUE(log.contains(one.line));
    }
  }
  refuse_ = false;
  // One event was dropped for a full queue, one for lack of memory and one as a duplicate, and
  // three are waiting. The refused duplicate appears in none of these words.
  EXPECT_EQ(Metrics(core), std::vector<uint64_t>({1, 1, 1, 3, 0, 0, 0}));
  // The queued event holds the duplicate, marked, and a result of its own.
  _orvd_event *queued = core.deferred_scan->Dequeue();
  ASSERT_NE(queued, nullptr);
  auto *duplicate = static_cast<orvd_scan_request *>(queued->payload);
  EXPECT_STREQ(duplicate->path, "/home/u/a");
  EXPECT_EQ(duplicate->flags & ORVD_SCAN_REQUEST_ASYNC_EVENT, ORVD_SCAN_REQUEST_ASYNC_EVENT);
  EXPECT_EQ(queued->target, 0x47D000u);
  EXPECT_EQ(queued->type, ORVD_EVENT_SCANENGINE_SCAN_SYNC);
  EXPECT_EQ(queued->payload_size, 320u);
  EXPECT_TRUE(IsValidEventDispatchResult(static_cast<EventDispatchResult *>(queued->result_data),
                                         ORVD_DISPATCH_RESULT_TYPE_SCAN));
  orvd_event_release(queued);
  // After notify_stop's stop deferrable accesses are scanned at once.
  core.StopDeferScan();
  scans_.clear();
  EXPECT_EQ(DeliverFile(core, 0x11908C, {"/home/u/late"}), 1);
  ++file_events;
  EXPECT_EQ(scans().size(), 1u);
  EXPECT_EQ(Metrics(core), std::vector<uint64_t>({1, 1, 1, 2, 0, 0, 0}));
  // Every file event's plug-in and every duplicate's went exactly once.
  int duplicates = duplicates_;
  // Deleting the object must free the two entries still queued. Only then are the frees complete:
  // one per file event and one per duplicate. The bare scan requests carried no plug-in and are
  // not counted.
  core.deferred_scan.reset();
  EXPECT_EQ(test_ioplugin_counted_frees(), file_events + duplicates);
}

TEST_F(AmscanDeferral, SwitchingDeferredScanningWhileSixteenThreadsSendEventsLosesNothing) {
  AmscanCore core;
  // The small queue and the short intervals make full queues, duplicates, worker scans and
  // switching overlap within a short run.
  core.ParseArg("deferred_scan_workers=2,deferred_scan_queue_size=20,_deferred_scan_pause_interval=1000,"
                "_deferred_scan_rest_interval=0");
  std::atomic<bool> going{true};
  std::thread switcher([&] {
    for (int round = 0; going.load(); ++round) {
      // The default alternates between 0 and 1, so the object is deleted and created again while
      // senders may be in the middle of using it. Reading the metrics adds another user of the
      // same object.
      Global(core, true, round % 2);
      Metrics(core);
    }
  });
  std::vector<std::thread> senders;
  std::atomic<int> answered{0};
  for (int t = 0; t < 16; ++t)
    senders.emplace_back([&, t] {
      for (int n = 0; n < 60; ++n) {
        // The 960 events share 40 paths, so the same file is often sent again. This mixes cache
        // hits, dropped duplicates and full queues, as the queue holds 20.
        std::string path = "/home/u/" + std::to_string((t * 60 + n) % 40);
        int action = DeliverFile(core, 0x11908C, {path.c_str()});
        // An access must end in 1 or 2 whichever state the switcher left. A 0 would be an event
        // that fell between the two paths without an answer.
        if (action == 1 || action == 2) ++answered;
      }
    });
  // The senders are joined before the switcher is told to stop, so switching goes on for as long
  // as events are being sent.
  for (std::thread &sender : senders) sender.join();
  going = false;
  switcher.join();
  EXPECT_EQ(answered.load(), 960);
  AmscanCore::FlushScanCache();
  int duplicates;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Duplicates are made while an event is being received, and all senders have finished, so the
    // number is final here. Workers may still be scanning, hence the lock.
    duplicates = duplicates_;
  }
  // Depending on the last round there may be no object left, and the reset then does nothing.
  // Otherwise it has to finish or free everything queued before it returns, or the count below
  // would fall short.
  core.deferred_scan.reset();
  EXPECT_EQ(test_ioplugin_counted_frees(), 960 + duplicates);
}

}  // namespace
