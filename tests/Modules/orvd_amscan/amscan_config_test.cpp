// The real-time configuration: the record built from a VM configuration and
// its log lines, and the core's handling of global and VM configurations and
// of the schedule check, with the dispatcher replaced by a recorder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "amscan_config.h"
#include "amscan_core.h"
#include "amscan_verdict.h"
#include "log_capture.h"
#include "orvd_dispatch.h"
#include "orvd_global_config.h"
#include "orvd_globals.h"
#include "orvd_ids.h"
#include "test_receiver.h"

// Read by real-time scan through its weak reference: Linux.
extern "C" int orvd_running_platform;
// Takes its C linkage from the declaration above, which the weak reference needs to find it by its
// plain name.
int orvd_running_platform = 1;

namespace {

// Copies the items so that lists compare by content. With a count of 0 the array is not touched,
// so a null array gives an empty vector.
std::vector<std::string> List(char **items, int32_t count) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < count; ++i) out.push_back(items[i]);
  return out;
}

// Commas split only after the first other character: in ",,/a,,/b," the two leading commas stay
// with "/a", the double comma gives no item and the last one is dropped. An empty text still
// yields one element, the empty string, and not an empty list.
TEST(AmscanConfigStrings, CommaListsKeepLeadingCommasInTheFirstElementAndSkipEmptyItems) {
  const struct {
    const char *text;
    std::vector<std::string> items;
  } cases[] = {
      {"", {""}},
      {"/a", {"/a"}},
      {"/a,/b", {"/a", "/b"}},
      {",/a,/b", {",/a", "/b"}},
      {",,/a,,/b,", {",,/a", "/b"}},
      {",", {","}},
      {"/a,,,", {"/a"}},
  };
  for (const auto &one : cases) {
    SCOPED_TRACE(one.text);
    // Starts at a value no list can have, so a call that leaves the count unset is noticed.
    int32_t count = -1;
    char **items = AmscanConfigCopyStringList(one.text, &count);
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(List(items, count), one.items);
    AmscanConfigFreeStringList(items, count);
  }
  // A null list must be accepted even with a count of 3, without walking any items.
  AmscanConfigFreeStringList(nullptr, 3);
  AmscanConfigFreeFilter(nullptr, 0);
  AmscanConfigFree(nullptr);
}

// Builds a VM configuration with fresh profiles and the same slot in every hour. A slot is an
// index into am_config, and -1 means no profile for that hour. The caller owns the result until it
// frees it or sends it in an event.
orvd_vm_config *Vm(int profiles, int8_t slot) {
  orvd_vm_config *vm = orvd_event_new_vm_config("3f2a-uuid", profiles);
  for (int i = 0; i < profiles; ++i) vm->am_config[i] = orvd_event_new_am_config();
  for (int8_t &hour : vm->assignment.realtime_scan_index) hour = slot;
  return vm;
}

std::vector<std::string> DumpLines(const orvd_rtscan_config *config) {
  LogCapture log;
  orvd_log_mask = 0xff;
  AmscanConfigDump(config);
  std::vector<std::string> lines;
  // "[kx_am/7] | text | place" becomes "[kx_am/7] text".
  for (const std::string &message : log.messages()) {
    // For "[kx_am/7] | t | p" the first separator is at 9, so the text starts at 12; the last
    // separator, at 13, ends it. Searching from both ends keeps a " | " inside the text itself.
    size_t text = message.find(" | ") + 3;
    lines.push_back(message.substr(0, text - 3) + " " + message.substr(text, message.rfind(" | ") - text));
  }
  return lines;
}

TEST(AmscanConfigRecord, BuildsTheScheduleAndOneFilterPerProfileAndDumpsThem) {
  orvd_vm_config *vm = Vm(2, -1);
  vm->assignment.manual_scan_index = 1;
  vm->assignment.schedule_scan_index = -1;
  // Hours 0 and 167 are the first and last of the 168 in a week, so an off-by-one in copying the
  // schedule would show at either end.
  vm->assignment.realtime_scan_index[0] = 1;
  vm->assignment.realtime_scan_index[167] = 0;
  orvd_am_config *first = vm->am_config[0];
  first->scan_dir_list = strdup(",/a,/b");
  first->exception_dir_list = strdup("/tmp");
  first->exception_proc_list = strdup("/bin/cp,/bin/mv");
  // An empty text differs from a list left unset: this one yields a single empty extension, while
  // the unset lists of profile 1 yield none.
  first->extlist_Process = strdup("");
  first->extlist_ProcessExclude = strdup("log");
  // The record holds the opposite switch: 0 here must come out as cfg_not_scan_network_directory
  // 1, and the 1 of profile 1 as 0.
  first->cfg_scan_network_directory = 0;
  vm->am_config[1]->cfg_scan_network_directory = 1;
  orvd_rtscan_config *config = AmscanConfigGenerateFromVMConfig(vm);
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->nr_config, 2);
  EXPECT_EQ(config->ms_idx, 1);
  EXPECT_EQ(config->ss_idx, -1);
  EXPECT_EQ(config->rtFeaturesOn, AMSCAN_RT_FEATURE_REALTIME);
  EXPECT_EQ(config->rts_idx[0], 1);
  EXPECT_EQ(config->rts_idx[1], -1);
  const orvd_rtscan_filter *filter = config->filters[0];
  EXPECT_EQ(List(filter->include_dirs, filter->nr_include_dir), std::vector<std::string>({",/a", "/b"}));
  EXPECT_EQ(List(filter->include_exts, filter->nr_include_ext), std::vector<std::string>({""}));
  EXPECT_EQ(filter->cfg_not_scan_network_directory, 1);
  // Lists without text stay empty.
  EXPECT_EQ(config->filters[1]->nr_include_dir, 0);
  EXPECT_EQ(config->filters[1]->include_dirs, nullptr);
  EXPECT_EQ(config->filters[1]->cfg_not_scan_network_directory, 0);

  // The dump writes one character per hour, the profile index or "*" for -1: 1 + 166 + 1 makes
  // 168. The same line is expected after each filter.
  std::string hours = "1" + std::string(166, '*') + "0";
  EXPECT_EQ(DumpLines(config),
            std::vector<std::string>({
                "[kx_am/7] >>> AmscanConfigDump() uuid=3f2a-uuid nr_config=2, ms_idx=1, ss_idx=-1, rtFeaturesOn=0x00000001",
                "[kx_am/7]   dump filter 0: nr_include_ext=1, nr_include_dir=2, nr_exclude_ext=1, nr_exclude_dir=1, "
                "nr_exclude_proc=2, cfg_not_scan_network_directory=1",
                "[kx_am/7]     include_exts[0]=",
                "[kx_am/7]     include_dirs[0]=,/a",
                "[kx_am/7]     include_dirs[1]=/b",
                "[kx_am/7]     exclude_exts[0]=log",
                "[kx_am/7]     exclude_dirs[0]=/tmp",
                "[kx_am/7]     exclude_procs[0]=/bin/cp",
                "[kx_am/7]     exclude_procs[1]=/bin/mv",
                "[kx_am/7]   rts_idx: " + hours,
                "[kx_am/7]   dump filter 1: nr_include_ext=0, nr_include_dir=0, nr_exclude_ext=0, nr_exclude_dir=0, "
                "nr_exclude_proc=0, cfg_not_scan_network_directory=0",
                "[kx_am/7]   rts_idx: " + hours,
                "[kx_am/7] <<< AmscanConfigDump()",
            }));
  // The record and the VM configuration are freed separately, since the conversion leaves the VM
  // configuration with its caller.
  AmscanConfigFree(config);
  orvd_event_free_vm_config(vm);
}

TEST(AmscanConfigRecord, NoProfilesTheSensorSwitchesAndAProfileThatIsMissing) {
  // Pass 0 has both sensor switches off, pass 1 sets only the indicator and pass 2 only the
  // activity switch. Either one alone must set the sensor feature, and without profiles the
  // real-time feature stays off.
  for (int sensor = 0; sensor < 3; ++sensor) {
    SCOPED_TRACE(sensor);
    orvd_vm_config *vm = Vm(0, -1);
    if (sensor == 1) vm->sensor.sensorIndicatorEnabled = 1;
    if (sensor == 2) vm->sensor.sensorActivityEnabled = 1;
    orvd_rtscan_config *config = AmscanConfigGenerateFromVMConfig(vm);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->nr_config, 0);
    EXPECT_EQ(config->filters, nullptr);
    EXPECT_EQ(config->rtFeaturesOn, sensor == 0 ? 0 : AMSCAN_RT_FEATURE_SENSOR);
    char head[160];
    snprintf(head, sizeof head,
             "[kx_am/7] >>> AmscanConfigDump() uuid=3f2a-uuid nr_config=0, ms_idx=-1, ss_idx=-1, rtFeaturesOn=0x%08x",
             sensor == 0 ? 0 : AMSCAN_RT_FEATURE_SENSOR);
    // The schedule line belongs to each filter, so with no profiles only the opening and closing
    // lines remain.
    EXPECT_EQ(DumpLines(config), std::vector<std::string>({head, "[kx_am/7] <<< AmscanConfigDump()"}));
    AmscanConfigFree(config);
    orvd_event_free_vm_config(vm);
  }
  // A profile slot without its record: nothing is built, nothing leaks.
  orvd_vm_config *vm = Vm(2, 0);
  orvd_event_free_am_config(vm->am_config[1]);
  // Cleared so that freeing the whole VM configuration below does not release this profile a
  // second time. Profile 0 stays complete, so only the second slot can cause the failure.
  vm->am_config[1] = nullptr;
  EXPECT_EQ(AmscanConfigGenerateFromVMConfig(vm), nullptr);
  EXPECT_EQ(AmscanConfigGenerateFromVMConfig(nullptr), nullptr);
  orvd_event_free_vm_config(vm);
}

// What the core sent: registrations as "+id/mode ...", withdrawals as "-id
// ...", "purge" and "on"/"off" for the status events.
class AmscanConfigCore : public testing::Test {
 protected:
  void SetUp() override {
    orvd_log_mask = 0xff;
    orvd_running_platform = 1;
    // The slots below are hours of UTC.
    setenv("TZ", "UTC", 1);
    tzset();
    // clock_now is a plain function pointer, so the lambda can capture nothing; this is why now_
    // is a static member.
    AmscanCore::clock_now = [](time_t *) -> time_t { return now_; };
    // 1970-01-01 was a Thursday, so three days later is a Sunday, and midnight there is hour 0 of
    // the schedule.
    now_ = 3 * 24 * 3600;  // Sunday 1970-01-04 00:00 UTC
    // The recorder can run on another thread, because status events arrive asynchronously; mutex_
    // guards sent_ here and in Sent. An event of another type adds nothing to the text but is
    // still answered with 0.
    receiver_.SetAnswer([this](_orvd_event *event, void **, uint64_t *) {
      std::lock_guard<std::mutex> lock(mutex_);
      std::string line;
      auto *list = static_cast<const orvd_dispatch_event_list *>(event->payload);
      if (event->type == ORVD_EVENT_DISPATCHER_REGISTER_LIST) {
        for (int i = 0; i < list->count; ++i)
          line += "+" + Hex(list->entries[i].event) + "/" + std::to_string(list->entries[i].mode) + " ";
      } else if (event->type == ORVD_EVENT_DISPATCHER_UNREGISTER_LIST) {
        for (int i = 0; i < list->count; ++i) line += "-" + Hex(list->ids[i]) + " ";
      } else if (event->type == ORVD_EVENT_KERNEL_HOOK_CACHE_PURGE) {
        line = "purge ";
      } else if (event->type == ORVD_EVENT_DISPATCHER_AM_REALTIME_ENABLED) {
        // Each token ends in a space, which separates the entries and is part of what Sent looks
        // for at the end of the text.
        line = "on ";
      } else if (event->type == ORVD_EVENT_DISPATCHER_AM_REALTIME_DISABLED) {
        line = "off ";
      }
      sent_ += line;
      return 0;
    });
  }
  void TearDown() override {
    // The clock and the two platform variables outlive the fixture, so they are put back for the
    // tests that follow.
    AmscanCore::clock_now = time;
    orvd_running_platform = 1;
    orvd_running_on_kxva = 0;
  }
  static std::string Hex(uint32_t id) {
    char text[16];
    snprintf(text, sizeof text, "%x", id);
    return text;
  }
  // Everything sent since the last call; with `status`, once the status
  // event (asynchronous, always the last one) has arrived.
  std::string Sent(bool status = false) {
    // Polls up to 10000 times with a pause of 1 ms, so for ten seconds or a little more. The lock
    // is released before each pause so the recorder can append. After a timeout the text is
    // returned as it stands, and a comparison then shows the missing status.
    for (int waited = 0; status && waited < 10000; ++waited) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (EndsWith(sent_, "on ") || EndsWith(sent_, "off ")) break;
      }
      usleep(1000);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out = sent_;
    sent_.clear();
    return out;
  }
  static bool EndsWith(const std::string &text, const std::string &end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
  }
  // Sends a fresh global configuration. With am false the feature bit is not touched, so the
  // feature-off rows rely on it being clear in a new configuration.
  int Global(AmscanCore &core, bool am, int deferred, int cpu) {
    orvd_global_config *config = orvd_event_new_global_config(0);
    if (am) config->enabled_features |= ORVD_FEATURE_AM;
    config->enableWriteDeferredScan = deferred;
    config->cpu_usage_level = cpu;
    return Send(core, ORVD_EVENT_DISPATCHER_GLOBAL_CONFIG, config,
                reinterpret_cast<orvd_free_fn>(orvd_event_free_global_config));
  }
  // The payload's free function travels with the event, so releasing the event disposes of the
  // payload too. Callers must not free or reuse a configuration after sending it, whatever the
  // return code.
  int Send(AmscanCore &core, ORVD_EVENT_ID id, void *payload, orvd_free_fn payload_free) {
    _orvd_event *event = orvd_event_alloc(0);
    event->type = id;
    event->payload = payload;
    event->payload_free = payload_free;
    int rc = core.RecvEvent(event, nullptr, nullptr);
    orvd_event_release(event);
    return rc;
  }
  int VmConfig(AmscanCore &core, orvd_vm_config *vm) {
    return Send(core, ORVD_EVENT_DISPATCHER_VM_CONFIG, vm, reinterpret_cast<orvd_free_fn>(orvd_event_free_vm_config));
  }

  static time_t now_;
  TestReceiver receiver_;
  std::mutex mutex_;
  std::string sent_;
};

time_t AmscanConfigCore::now_ = 0;

// Each row applies its configurations in order to a core of its own and checks the final state.
// The argument decides over the configured default, the appliance turns deferral off over both,
// and switching the feature off clears configured and deferred_active together.
TEST_F(AmscanConfigCore, GlobalConfigurationsFollowTheStateTable) {
  const struct {
    const char *name;
    const char *args;
    bool appliance;
    std::vector<std::vector<int>> configs;  // am, deferred
    bool configured, active;
  } cases[] = {
      {"feature off on a module never configured", "", false, {{0, 1}}, false, false},
      {"feature on, deferred by default", "", false, {{1, 1}}, true, true},
      {"a default of 2 is on", "", false, {{1, 2}}, true, true},
      {"the argument 0 wins over the default", "deferred_scan_enable=0", false, {{1, 1}}, true, false},
      {"the argument 1 wins over the default", "deferred_scan_enable=1", false, {{1, 0}}, true, true},
      {"default 0 then 1", "", false, {{1, 0}, {1, 1}}, true, true},
      {"default 1 then 0", "", false, {{1, 1}, {1, 0}}, true, false},
      {"feature switched off", "", false, {{1, 1}, {0, 1}}, false, false},
      {"never deferred on the appliance", "", true, {{1, 1}, {1, 0}, {1, 1}}, true, false},
  };
  for (const auto &one : cases) {
    SCOPED_TRACE(one.name);
    orvd_running_on_kxva = one.appliance ? 1 : 0;
    AmscanCore core;
    core.ParseArg(one.args);
    // Drops anything sent while the core was set up, so the purges counted below come from the
    // configurations alone.
    Sent();
    for (const auto &config : one.configs) EXPECT_EQ(Global(core, config[0] != 0, config[1], 2), 0);
    EXPECT_EQ(core.configured, one.configured);
    EXPECT_EQ(core.deferred_active, one.active);
    // Holds for the feature-off rows too: the CPU level is taken over even when scanning is not
    // configured.
    EXPECT_EQ(core.cpu_usage_level, 2);
    // Every applied configuration purges once, and no registration moves.
    std::string purges;
    for (size_t i = 0; i < one.configs.size(); ++i) purges += "purge ";
    // The whole text is compared, so a single registration or withdrawal would show up as an extra
    // "+" or "-" entry.
    EXPECT_EQ(Sent(), purges);
  }
  // Without payload: -1 and nothing changes.
  AmscanCore core;
  // Sets values the rejected event must leave alone: a CPU level of 3 and the configured state.
  ASSERT_EQ(Global(core, true, 1, 3), 0);
  Sent();
  EXPECT_EQ(Send(core, ORVD_EVENT_DISPATCHER_GLOBAL_CONFIG, nullptr, nullptr), -1);
  EXPECT_TRUE(core.configured);
  EXPECT_EQ(core.cpu_usage_level, 3);
  EXPECT_EQ(Sent(), "");
}

TEST_F(AmscanConfigCore, AFailedVmConversionLeavesNoConfigurationAndEveryHourOff) {
  AmscanCore core;
  ASSERT_EQ(Global(core, true, 0, 1), 0);
  // A working configuration goes in first, so the null rtscan_config checked later proves that a
  // failed conversion drops the old record instead of keeping it.
  ASSERT_EQ(VmConfig(core, Vm(1, 0)), 0);
  // Waits for the asynchronous status event; if it arrived after the count is taken below, it
  // would be mistaken for something the broken configuration sent.
  Sent(true);
  size_t before = receiver_.count();
  LogCapture log;
  orvd_log_mask = 0xff;
  orvd_vm_config *broken = Vm(1, 0);
  orvd_event_free_am_config(broken->am_config[0]);
  // The slot is emptied by hand, as in the record test, so that releasing the event does not free
  // the profile twice.
  broken->am_config[0] = nullptr;
  EXPECT_EQ(VmConfig(core, broken), -1);
  EXPECT_TRUE(log.contains("[kx_am/3] | [AMSCAN] Failed to parse am config from VM config | "));
  EXPECT_EQ(core.rtscan_config, nullptr);
  // The purge went out first; registrations are not touched.
  EXPECT_EQ(receiver_.count(), before + 1);
  // The schedule check without a configuration does nothing.
  Sent();
  EXPECT_EQ(Send(core, ORVD_EVENT_DISPATCHER_RTS_SCHEDULE_CHECK, nullptr, nullptr), 0);
  EXPECT_EQ(Sent(), "");
  // The next decision treats the hour as off.
  core.RegisterEvents();
  // Hour 0 had profile 0 in the earlier configuration, so eight withdrawals here show that nothing
  // of that schedule is still in use.
  EXPECT_EQ(Sent(), "-11908d -11908c -11908f -119101 -1191c0 -1191c1 -1191c2 -1191c3 ");
}

// Walks one core through five hours of a Sunday. Hour 0 uses profile 0, hours 1 and 2 use profile
// 1, and the rest are off. Registrations or withdrawals are sent at every check, while the purge
// and the flush come only when the profile differs from the one before.
TEST_F(AmscanConfigCore, TheScheduleCheckFollowsTheHourAndFlushesWhenTheProfileChanges) {
  AmscanCore core;
  ASSERT_EQ(Global(core, true, 0, 1), 0);
  orvd_vm_config *vm = Vm(2, -1);
  vm->assignment.realtime_scan_index[0] = 0;  // Sunday 00:00
  vm->assignment.realtime_scan_index[1] = 1;  // Sunday 01:00
  vm->assignment.realtime_scan_index[2] = 1;  // Sunday 02:00
  ASSERT_EQ(VmConfig(core, vm), 0);
  // The number after the slash is the registration mode: the first five events use 0 and the last
  // three use 1.
  const std::string full = "+11908d/0 +11908c/0 +11908f/0 +119101/0 +1191c0/0 +1191c1/1 +1191c2/1 +1191c3/1 ";
  const std::string withdraw = "-11908d -11908c -11908f -119101 -1191c0 -1191c1 -1191c2 -1191c3 ";
  // One purge comes from the global configuration and one from the VM configuration; the
  // registrations follow because hour 0 has a profile.
  EXPECT_EQ(Sent(true), "purge purge " + full + "on ");
  // A cached clean verdict of the looser hour.
  OfferVerdict("/home/u/f", ORVD_DISPATCH_ACTION_ALLOW);
  // The map is reached through the class and not through this core, so a size of exactly 1 also
  // shows that no entry from elsewhere is left in it.
  ASSERT_EQ(AmscanCore::AMScanCacheMap.Size(), 1u);
  const struct {
    const char *name;
    time_t hour;
    std::string sent;
    size_t cached;
  } steps[] = {
      {"same hour: registrations again, no flush", 0, full + "on ", 1},
      {"another profile: flush and purge first", 1, "purge " + full + "on ", 0},
      {"same profile in the next hour", 2, full + "on ", 0},
      {"off hour: every file event withdrawn", 3, "purge " + withdraw + "off ", 0},
      {"still off", 4, withdraw + "off ", 0},
  };
  // The steps depend on their order. Going from profile 0 to 1 flushes the cached verdict, 1 to 1
  // does not purge, 1 to off purges again, and off to off only repeats the withdrawals.
  for (const auto &step : steps) {
    SCOPED_TRACE(step.name);
    // Hour 1 gives 259200 + 3600 = 262800, which is Sunday 01:00 UTC.
    now_ = 3 * 24 * 3600 + step.hour * 3600;
    EXPECT_EQ(Send(core, ORVD_EVENT_DISPATCHER_RTS_SCHEDULE_CHECK, nullptr, nullptr), 0);
    EXPECT_EQ(Sent(true), step.sent);
    EXPECT_EQ(AmscanCore::AMScanCacheMap.Size(), step.cached);
  }
}

}  // namespace
