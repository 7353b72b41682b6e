/*
 * Answers whether an event id counts as a file event.
 */
#ifndef ORVD_DISPATCHER_HOOKS_H
#define ORVD_DISPATCHER_HOOKS_H

#include <stdint.h>

#include "orvd_ids.h"

bool dispatcher_is_file_event(uint32_t event);

#endif
