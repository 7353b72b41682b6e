/*
 * Deep-copies and frees scan filters, singly and in arrays. Copy and free both walk the kLists
 * table, which keeps them in step over the filter's string lists. A copy that fails part-way
 * releases what it has built and returns null, so the caller gets a whole copy or nothing.
 */
#include <stdlib.h>

#include "orvd_payload_records.h"
#include "orvd_record_alloc.h"

namespace {

struct ListField {
  int32_t orvd_rtscan_filter::*count;
  char **orvd_rtscan_filter::*items;
};

// Pairs each count with its array. A list without a row here would be neither copied nor freed.
constexpr ListField kLists[] = {
    {&orvd_rtscan_filter::nr_include_ext, &orvd_rtscan_filter::include_exts},
    {&orvd_rtscan_filter::nr_include_dir, &orvd_rtscan_filter::include_dirs},
    {&orvd_rtscan_filter::nr_exclude_ext, &orvd_rtscan_filter::exclude_exts},
    {&orvd_rtscan_filter::nr_exclude_dir, &orvd_rtscan_filter::exclude_dirs},
    {&orvd_rtscan_filter::nr_exclude_proc, &orvd_rtscan_filter::exclude_procs},
};

}  // namespace

extern "C" {

void orvd_event_free_rtscan_filter(orvd_rtscan_filter *filter) {
  if (filter == nullptr) return;
  for (const ListField &list : kLists) orvd_string_list_free(filter->*list.items, filter->*list.count);
  free(filter);
}

orvd_rtscan_filter *orvd_event_copy_rtscan_filter(const orvd_rtscan_filter *filter) {
  if (filter == nullptr) return nullptr;
  // Zeroed memory leaves lists not yet reached null with count 0, so a partial copy can be freed
  // at any point.
  auto *copy = static_cast<orvd_rtscan_filter *>(orvd_record_calloc(1, sizeof(orvd_rtscan_filter)));
  if (copy == nullptr) return nullptr;
  for (const ListField &list : kLists) {
    // A missing array copies as an empty list whatever its count says.
    if (filter->*list.items == nullptr || filter->*list.count <= 0) continue;
    copy->*list.items = orvd_string_list_copy(filter->*list.items, filter->*list.count);
    if (copy->*list.items == nullptr) {
      orvd_event_free_rtscan_filter(copy);
      return nullptr;
    }
    copy->*list.count = filter->*list.count;
  }
  copy->cfg_not_scan_network_directory = filter->cfg_not_scan_network_directory;
  return copy;
}

void orvd_event_free_rtscan_filters(orvd_rtscan_filter **filters, int32_t count) {
  if (filters == nullptr) return;
  for (int32_t i = 0; i < count; ++i) orvd_event_free_rtscan_filter(filters[i]);
  free(filters);
}

orvd_rtscan_filter **orvd_event_copy_rtscan_filters(orvd_rtscan_filter *const *filters,
                                                    int32_t count) {
  if (filters == nullptr || count <= 0) return nullptr;
  auto **copy = static_cast<orvd_rtscan_filter **>(
      orvd_record_calloc(static_cast<size_t>(count), sizeof(orvd_rtscan_filter *)));
  if (copy == nullptr) return nullptr;
  for (int32_t i = 0; i < count; ++i) {
    // A null slot stays null in the copy, which keeps the indexes aligned and is not taken for a
    // failure.
    if (filters[i] == nullptr) continue;
    copy[i] = orvd_event_copy_rtscan_filter(filters[i]);
    if (copy[i] == nullptr) {
      // Only slots below i are filled: a failure at i = 2 frees copies 0 and 1, then the array.
      orvd_event_free_rtscan_filters(copy, i);
      return nullptr;
    }
  }
  return copy;
}

void orvd_event_free_rtscan_config(orvd_rtscan_config *config) {
  if (config == nullptr) return;
  // nr_config must be the length of filters, as it bounds the loop that frees them.
  orvd_event_free_rtscan_filters(config->filters, config->nr_config);
  free(config);
}
}
