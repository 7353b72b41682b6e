// The targets of the bridge's event routing that other units provide.
#ifndef ORVD_CMD_HANDLER_CMD_HANDLER_EVENTS_H
#define ORVD_CMD_HANDLER_CMD_HANDLER_EVENTS_H

#include "orvd_event.h"

int kxam_reload();
int build_pattern_softlinks();
int handle_agent_event(_orvd_event *event);
int handle_am_event(_orvd_event *event);
int handle_qtn_full_event(_orvd_event *event);
int handle_hc_cat_common_event(_orvd_event *event);
int handle_pluv_connection_event(_orvd_event *event);
int handle_kxam_get_notification_event(_orvd_event *event);
int handle_ac_event(_orvd_event *event);
int handle_ac_inv_report(_orvd_event *event);
int handle_rtim_report(_orvd_event *event);
int handle_bm_report(_orvd_event *event);
int handle_im_event(_orvd_event *event, int agent_event_type);
// Moves the notifications stored for key into the sender's list.
int kxam_get_notifications(const char *key, void *list);
// Forgets the notifications kept for a machine that is deleted.
void kxam_drop_notifications(const char *vm);

#endif
