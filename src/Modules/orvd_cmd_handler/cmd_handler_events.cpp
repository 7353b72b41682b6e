// The detection handlers the routing reaches. They are built with the
// detection documents; until then each accepts its event and does nothing.
#include "cmd_handler_events.h"

int handle_am_event(_orvd_event *) { return 0; }
int handle_bm_report(_orvd_event *) { return 0; }
