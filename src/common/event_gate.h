// The delivery gate: closed while the daemon initialises its modules.
#ifndef ORVD_EVENT_GATE_H
#define ORVD_EVENT_GATE_H

#include "orvd_ctx.h"
#include "orvd_event.h"

// Returns once the gate is open.
void orvd_event_gate_wait(_orvd_ctx *ctx, const _orvd_event *event);

#endif
