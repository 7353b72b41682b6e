// The configuration reload, the pattern links and the notification store the
// routing reaches. They are built with the configuration store and the
// notifications; until then each accepts its event and does nothing.
#include "cmd_handler_events.h"

int build_pattern_softlinks() { return 0; }
int kxam_get_notifications(const char *, void *) { return 0; }
