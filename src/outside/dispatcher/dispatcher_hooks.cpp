// The file events of the hook modules, which stop reaching the modules once
// the hooks are disabled at shut-down.
#include "dispatcher_hooks.h"

namespace {

struct EventRange {
  uint32_t first;
  uint32_t last;
};

const EventRange kFileEvents[] = {
    {ORVD_EVENT_DISPATCHER_AM_SCAN_REQUEST, ORVD_EVENT_DISPATCHER_AM_SCAN_REQUEST},
    {ORVD_EVENT_DISPATCHER_KXVA_FILE_080, ORVD_EVENT_DISPATCHER_KXVA_FILE_080},
    {ORVD_EVENT_DISPATCHER_KXVA_FILE_083, ORVD_EVENT_DISPATCHER_KXVA_FILE_083},
    {ORVD_EVENT_DISPATCHER_RT_FILE_08C, ORVD_EVENT_DISPATCHER_RT_FILE_1C3},
};

}  // namespace

bool dispatcher_is_file_event(uint32_t event) {
  for (const EventRange &range : kFileEvents)
    if (event >= range.first && event <= range.last) return true;
  return false;
}
