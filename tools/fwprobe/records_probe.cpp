// fwprobe records [RECORD]: the size and every pinned offset of the records
// shared with modules built apart, as "size.RECORD=N" and
// "offset.RECORD.FIELD=N" lines taken from the compiled layout. The list is
// the headers' own layout checks.
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "keld_ioplugin.h"
#include "orvd_am_config.h"
#include "orvd_dispatch.h"
#include "orvd_global_config.h"
#include "orvd_payload_records.h"
#include "orvd_scan_records.h"
#include "orvd_sensor_records.h"
#include "orvd_vm_config.h"
#include "probes.h"

namespace {

// Prints one pinned value unless another record was asked for.
// A NULL field prints the record's size.
void print_layout(const char *only, const char *record, const char *field, size_t value,
                  int *printed) {
  if (only != nullptr && strcmp(only, record) != 0) return;
  if (field == nullptr)
    printf("size.%s=%zu\n", record, value);
  else
    printf("offset.%s.%s=%zu\n", record, field, value);
  ++*printed;
}

}  // namespace

#undef ORVD_ASSERT_SIZE
#undef ORVD_ASSERT_OFFSET
#define ORVD_ASSERT_SIZE(type, size) print_layout(only, #type, nullptr, sizeof(type), &printed)
#define ORVD_ASSERT_OFFSET(type, field, offset) \
  print_layout(only, #type, #field, offsetof(type, field), &printed)

int probe_records(int argc, char **argv) {
  const char *only = argc > 0 ? argv[0] : nullptr;
  int printed = 0;
#include "pinned_layouts.inc"
  if (printed == 0) return fprintf(stderr, "no such record: %s\n", only ? only : ""), 2;
  return 0;
}
