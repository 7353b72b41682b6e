/*
 * Frees a linked list, reading each next pointer before its node goes.
 */
#include <stdlib.h>

#include "orvd_payload_records.h"

extern "C" {

void orvd_event_free_patterns_version(orvd_patterns_version *first) {
  while (first != nullptr) {
    orvd_patterns_version *next = first->next;
    free(first);
    first = next;
  }
}
}
