// The configuration reload, the pattern links and the event handlers the
// routing reaches. They are built with the configuration store and the event
// channel; until then each accepts its event and does nothing.
#include "cmd_handler_events.h"

int build_pattern_softlinks() { return 0; }
int handle_agent_event(_orvd_event *) { return 0; }
int handle_am_event(_orvd_event *) { return 0; }
int handle_qtn_full_event(_orvd_event *) { return 0; }
int handle_hc_cat_common_event(_orvd_event *) { return 0; }
int handle_pluv_connection_event(_orvd_event *) { return 0; }
int handle_kxam_get_notification_event(_orvd_event *) { return 0; }
int handle_ac_event(_orvd_event *) { return 0; }
int handle_ac_inv_report(_orvd_event *) { return 0; }
int handle_rtim_report(_orvd_event *) { return 0; }
int handle_bm_report(_orvd_event *) { return 0; }
int handle_im_event(_orvd_event *, int) { return 0; }
