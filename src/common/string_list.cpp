/*
 * Copies and frees arrays of C strings whose length is passed as a separate count, so null entries
 * may occur inside.
 */
#include <stdlib.h>

#include "orvd_payload_records.h"
#include "orvd_record_alloc.h"

extern "C" {

char **orvd_string_list_copy(char *const *items, int32_t count) {
  if (items == nullptr || count <= 0) return nullptr;
  auto **copy = static_cast<char **>(orvd_record_calloc(static_cast<size_t>(count), sizeof(char *)));
  if (copy == nullptr) return nullptr;
  for (int32_t i = 0; i < count; ++i) {
    // A null item keeps its place as a null slot.
    if (items[i] == nullptr) continue;
    copy[i] = orvd_record_strdup(items[i]);
    if (copy[i] == nullptr) {
      // Slots 0 to i - 1 are filled: a failure at i = 2 frees strings 0 and 1, then the array.
      orvd_string_list_free(copy, i);
      return nullptr;
    }
  }
  return copy;
}

void orvd_string_list_free(char **items, int32_t count) {
  if (items == nullptr) return;
  for (int32_t i = 0; i < count; ++i) free(items[i]);
  free(items);
}
}
