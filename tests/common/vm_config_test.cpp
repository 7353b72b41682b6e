/*
 * Exercises creating and freeing VM configurations and the sensor settings inside them. A new
 * configuration starts with no profile assigned and null profile slots. Tests fill the slots and
 * text fields with heap memory, and a single free call must then release everything. Much of the
 * proof is therefore left to AddressSanitizer, which reports leaks and double frees that no
 * assertion here looks for.
 */
#include "orvd_vm_config.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "orvd_record_alloc.h"

namespace {

// An index of -1 means no profile, since 0 would be a valid position in the array. The realtime
// index is checked for each hour of the week.
void expect_no_profile_assigned(const orvd_vm_config *c) {
  EXPECT_EQ(c->assignment.schedule_scan_index, -1);
  EXPECT_EQ(c->assignment.manual_scan_index, -1);
  for (int hour = 0; hour < ORVD_HOURS_PER_WEEK; ++hour)
    EXPECT_EQ(c->assignment.realtime_scan_index[hour], -1) << hour;
}

TEST(VmConfigNew, WithoutProfilesHasNoArrayAndNoAssignment) {
  orvd_vm_config *c = orvd_event_new_vm_config("vm-1", 0);
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->uuid, "vm-1");
  EXPECT_EQ(c->n_am_config, 0);
  EXPECT_EQ(c->am_config, nullptr);
  EXPECT_EQ(c->conf_from_agent, 0);
  expect_no_profile_assigned(c);
  // Texts are strdup copies because the configuration owns them and its free releases them.
  c->sensor.filteringRulesOverride = strdup("rules");
  c->kernel_exclude_folder = strdup("/a");
  c->kernel_exclude_process_all = strdup("/bin/x");
  orvd_event_free_vm_config(c);
}

TEST(VmConfigNew, KeepsAtMost47CharactersOfTheId) {
  const std::string long_id(60, 'u');
  orvd_vm_config *c = orvd_event_new_vm_config(long_id.c_str(), 0);
  ASSERT_NE(c, nullptr);
  // The 60-character id is cut, not refused.
  EXPECT_EQ(std::string(c->uuid), long_id.substr(0, 47));
  orvd_event_free_vm_config(c);
  // A NULL id leaves the field empty.
  c = orvd_event_new_vm_config(nullptr, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->uuid, "");
  orvd_event_free_vm_config(c);
}

TEST(VmConfigNew, WithProfilesOwnsThemAll) {
  orvd_vm_config *c = orvd_event_new_vm_config("vm-2", 3);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->am_config, nullptr);
  EXPECT_EQ(c->n_am_config, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(c->am_config[i], nullptr);
  expect_no_profile_assigned(c);
  // Profile 1 stays NULL: the free skips it.
  c->am_config[0] = orvd_event_new_am_config();
  c->am_config[2] = orvd_event_new_am_config();
  c->am_config[2]->scan_dir_list = strdup("/srv");
  c->sensor.filteringRulesOverride = strdup("rules");
  char **texts[] = {&c->kernel_exclude_folder,     &c->kernel_exclude_file,
                    &c->kernel_exclude_process,    &c->kernel_exclude_folder_all,
                    &c->kernel_exclude_file_all,   &c->kernel_exclude_process_all};
  for (char **text : texts) *text = strdup("x");
  orvd_event_free_vm_config(c);  // ASan: nothing left behind
  orvd_event_free_vm_config(nullptr);
}

TEST(VmConfigNew, RefusesNegativeCountsAndSurvivesAllocationFailures) {
  EXPECT_EQ(orvd_event_new_vm_config("vm", -1), nullptr);
  for (int failing = 0; failing < 2; ++failing) {
    // The argument is how many allocations still succeed, so the loop fails the first and then the
    // second. Passing -1 turns failures off again before the result is checked.
    orvd_record_alloc_fail_after(failing);
    orvd_vm_config *c = orvd_event_new_vm_config("vm", 4);
    orvd_record_alloc_fail_after(-1);
    EXPECT_EQ(c, nullptr) << failing;  // ASan: the record is not leaked
  }
}

TEST(SensorConfigFree, FreesOnlyTheTextAndClearsIt) {
  orvd_sensor_config sensor = {};
  sensor.sensorActivityEnabled = 1;
  sensor.filteringRulesOverride = strdup("r");
  orvd_event_free_sensor_config(&sensor);
  EXPECT_EQ(sensor.filteringRulesOverride, nullptr);
  EXPECT_EQ(sensor.sensorActivityEnabled, 1);
  // The pointer was cleared by the first call, so a second free of the same structure does no
  // harm.
  orvd_event_free_sensor_config(&sensor);
  orvd_event_free_sensor_config(nullptr);
}

}  // namespace
