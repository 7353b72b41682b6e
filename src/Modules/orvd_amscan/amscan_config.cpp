/*
 * Converts a VM configuration record into the heap-allocated real-time configuration that
 * AmscanCore works from, and releases and logs it. AmscanConfigGenerateFromVMConfig copies the
 * scan indexes and the schedule, derives the feature bits, then has AmscanConfigGenerateFilter
 * build one filter per profile, whose comma lists AmscanConfigCopyStringList splits. Conversion is
 * all or nothing: a profile that fails makes the whole result NULL. Arrays travel with a separate
 * count, and the release functions rely on that count matching the array. Records come zeroed from
 * calloc, so a partly filled one can go through the same release path as a complete one.
 */
#include "amscan_config.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "orvd_log.h"

// For ",,a,b,,c" the first element is ",,a", then come "b" and "c", so count is 3. An empty text
// gives one empty element and "," gives one element ",". The caller owns the array and each string
// in it, and gives them back through AmscanConfigFreeStringList with the same count.
char **AmscanConfigCopyStringList(const char *text, int32_t *count) {
  *count = 0;
  if (text == nullptr) return nullptr;
  std::string copy(text);
  std::vector<std::string> elements;
  size_t at = 0;
  // The first element: up to the first comma that follows a non-comma.
  size_t end = 0;
  // Until a character other than a comma has been seen, commas do not end the first element.
  bool seen_other = false;
  while (end < copy.size() && !(copy[end] == ',' && seen_other)) {
    if (copy[end] != ',') seen_other = true;
    ++end;
  }
  elements.push_back(copy.substr(0, end));
  at = end;
  while (at < copy.size()) {
    while (at < copy.size() && copy[at] == ',') ++at;
    size_t start = at;
    while (at < copy.size() && copy[at] != ',') ++at;
    // A trailing comma leaves an empty run at the end of the text; the length test keeps it from
    // becoming an element.
    if (at > start) elements.push_back(copy.substr(start, at - start));
  }
  // The first element is pushed unconditionally, so the size asked for here is never zero and NULL
  // can only mean that memory ran out.
  char **items = static_cast<char **>(calloc(elements.size(), sizeof(char *)));
  if (items == nullptr) return nullptr;
  for (size_t i = 0; i < elements.size(); ++i) {
    items[i] = strdup(elements[i].c_str());
    if (items[i] == nullptr) {
      AmscanConfigFreeStringList(items, (int32_t)i);
      return nullptr;
    }
  }
  *count = (int32_t)elements.size();
  return items;
}

void AmscanConfigFreeStringList(char **items, int32_t count) {
  if (items == nullptr || count == 0) return;
  for (int32_t i = 0; i < count; ++i) free(items[i]);
  free(items);
}

namespace {

// Accepts a NULL slot, which occurs when a filter array is released before all of it was built.
void FreeOneFilter(orvd_rtscan_filter *filter) {
  if (filter == nullptr) return;
  AmscanConfigFreeStringList(filter->include_exts, filter->nr_include_ext);
  AmscanConfigFreeStringList(filter->include_dirs, filter->nr_include_dir);
  AmscanConfigFreeStringList(filter->exclude_exts, filter->nr_exclude_ext);
  AmscanConfigFreeStringList(filter->exclude_dirs, filter->nr_exclude_dir);
  AmscanConfigFreeStringList(filter->exclude_procs, filter->nr_exclude_proc);
  free(filter);
}

// A NULL text leaves the list empty; false when it cannot be built.
bool FillList(const char *text, int32_t *count, char ***items) {
  *count = 0;
  *items = nullptr;
  // An absent list is a success with count 0, so it must be told apart here from the NULL that
  // AmscanConfigCopyStringList returns when memory runs out.
  if (text == nullptr) return true;
  *items = AmscanConfigCopyStringList(text, count);
  return *items != nullptr;
}

}  // namespace

void AmscanConfigFreeFilter(orvd_rtscan_filter **filters, int32_t count) {
  if (filters == nullptr || count == 0) return;
  for (int32_t i = 0; i < count; ++i) FreeOneFilter(filters[i]);
  free(filters);
}

void AmscanConfigFree(orvd_rtscan_config *config) {
  if (config == nullptr) return;
  AmscanConfigFreeFilter(config->filters, config->nr_config);
  free(config);
}

// The lists are built in turn and the first failure skips the rest. Lists not reached still hold
// the NULL and 0 from calloc, so FreeOneFilter can take the filter at any stage.
orvd_rtscan_filter *AmscanConfigGenerateFilter(const orvd_am_config *profile) {
  if (profile == nullptr) return nullptr;
  auto *filter = static_cast<orvd_rtscan_filter *>(calloc(1, sizeof(orvd_rtscan_filter)));
  if (filter == nullptr) return nullptr;
  if (!FillList(profile->scan_dir_list, &filter->nr_include_dir, &filter->include_dirs) ||
      !FillList(profile->exception_dir_list, &filter->nr_exclude_dir, &filter->exclude_dirs) ||
      !FillList(profile->exception_proc_list, &filter->nr_exclude_proc, &filter->exclude_procs) ||
      !FillList(profile->extlist_Process, &filter->nr_include_ext, &filter->include_exts) ||
      !FillList(profile->extlist_ProcessExclude, &filter->nr_exclude_ext, &filter->exclude_exts)) {
    FreeOneFilter(filter);
    return nullptr;
  }
  // The meaning is inverted between the two records: a profile value of 0 becomes 1 here, and any
  // other value becomes 0.
  filter->cfg_not_scan_network_directory = profile->cfg_scan_network_directory == 0 ? 1 : 0;
  return filter;
}

orvd_rtscan_config *AmscanConfigGenerateFromVMConfig(const orvd_vm_config *vm) {
  if (vm == nullptr) return nullptr;
  auto *config = static_cast<orvd_rtscan_config *>(calloc(1, sizeof(orvd_rtscan_config)));
  if (config == nullptr) return nullptr;
  config->ms_idx = vm->assignment.manual_scan_index;
  config->ss_idx = vm->assignment.schedule_scan_index;
  // A negative index marks an hour without a real-time profile. A single hour with index 0 or more
  // is enough to set the real-time bit, so the bit tells that some hour is scheduled, not that the
  // current one is. With a sensor flag set as well, rtFeaturesOn is 0x1 | 0x4 = 0x5.
  for (int i = 0; i < ORVD_PAYLOAD_HOURS_PER_WEEK; ++i) {
    config->rts_idx[i] = vm->assignment.realtime_scan_index[i];
    if (config->rts_idx[i] >= 0) config->rtFeaturesOn |= AMSCAN_RT_FEATURE_REALTIME;
  }
  if (vm->sensor.sensorIndicatorEnabled != 0 || vm->sensor.sensorActivityEnabled != 0)
    config->rtFeaturesOn |= AMSCAN_RT_FEATURE_SENSOR;
  memcpy(config->uuid, vm->uuid, sizeof config->uuid);
  // A VM without profiles is still a valid configuration, with nr_config 0 and filters NULL; the
  // schedule is already filled in.
  if (vm->n_am_config <= 0) return config;
  config->filters = static_cast<orvd_rtscan_filter **>(calloc(vm->n_am_config, sizeof(orvd_rtscan_filter *)));
  if (config->filters == nullptr) {
    free(config);
    return nullptr;
  }
  // Set before the loop so that AmscanConfigFree walks the whole array if a conversion fails
  // half-way; slots not yet filled are NULL and are skipped.
  config->nr_config = vm->n_am_config;
  for (int32_t i = 0; i < vm->n_am_config; ++i) {
    // Filter i always comes from profile i. A missing profile array or a NULL profile gives a NULL
    // filter, which fails the whole conversion.
    config->filters[i] = vm->am_config != nullptr ? AmscanConfigGenerateFilter(vm->am_config[i]) : nullptr;
    if (config->filters[i] == nullptr) {
      AmscanConfigFree(config);
      return nullptr;
    }
  }
  return config;
}

namespace {

// A NULL array or a NULL entry is skipped, whatever the count says.
void DumpList(const char *name, char **items, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    if (items != nullptr && items[i] != nullptr)
      ORVD_LOG(ORVD_LOG_DEBUG, "    %s[%d]=%s", name, i, items[i]);
}

}  // namespace

void AmscanConfigDump(const orvd_rtscan_config *config) {
  if (config == nullptr) return;
  // The uuid field need not end in a NUL.
  ORVD_LOG(ORVD_LOG_DEBUG, ">>> %s() uuid=%.*s nr_config=%d, ms_idx=%d, ss_idx=%d, rtFeaturesOn=0x%08x",
           "AmscanConfigDump", (int)sizeof config->uuid, config->uuid, config->nr_config, config->ms_idx,
           config->ss_idx, (unsigned)config->rtFeaturesOn);
  // One character per hour of the week: '*' for an hour without a profile, otherwise the index
  // added to 48, the code of '0'. Index 3 prints as '3', while 10 gives 58 and prints as ':'.
  char hours[ORVD_PAYLOAD_HOURS_PER_WEEK + 1];
  for (int i = 0; i < ORVD_PAYLOAD_HOURS_PER_WEEK; ++i)
    hours[i] = config->rts_idx[i] < 0 ? '*' : (char)(48 + config->rts_idx[i]);
  hours[ORVD_PAYLOAD_HOURS_PER_WEEK] = '\0';
  for (int32_t i = 0; i < config->nr_config; ++i) {
    const orvd_rtscan_filter *filter = config->filters != nullptr ? config->filters[i] : nullptr;
    if (filter != nullptr) {
      ORVD_LOG(ORVD_LOG_DEBUG,
               "  dump filter %d: nr_include_ext=%d, nr_include_dir=%d, nr_exclude_ext=%d, nr_exclude_dir=%d, "
               "nr_exclude_proc=%d, cfg_not_scan_network_directory=%d",
               i, filter->nr_include_ext, filter->nr_include_dir, filter->nr_exclude_ext, filter->nr_exclude_dir,
               filter->nr_exclude_proc, filter->cfg_not_scan_network_directory);
      DumpList("include_exts", filter->include_exts, filter->nr_include_ext);
      DumpList("include_dirs", filter->include_dirs, filter->nr_include_dir);
      DumpList("exclude_exts", filter->exclude_exts, filter->nr_exclude_ext);
      DumpList("exclude_dirs", filter->exclude_dirs, filter->nr_exclude_dir);
      DumpList("exclude_procs", filter->exclude_procs, filter->nr_exclude_proc);
    }
    ORVD_LOG(ORVD_LOG_DEBUG, "  rts_idx: %s", hours);
  }
  ORVD_LOG(ORVD_LOG_DEBUG, "<<< %s()", "AmscanConfigDump");
}
