// The configuration reload, the pattern links, the notification store and
// the detection handlers the routing reaches. They are built with the
// configuration store, the notifications and the detection documents; until
// then each accepts its event and does nothing.
#include "cmd_handler_events.h"

int build_pattern_softlinks() { return 0; }
int handle_am_event(_orvd_event *) { return 0; }
int handle_bm_report(_orvd_event *) { return 0; }
int kxam_get_notifications(const char *, void *) { return 0; }
