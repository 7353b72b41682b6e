/* Test-only views into the scan engine: what is alive, and a forced answer
 * of the data-type calls. Not for production code. */
#ifndef KELD_TEST_H
#define KELD_TEST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Handles made by EZInit and not yet quit. */
int keld_test_live_handles(void);
/* Loaded pattern sets still held by some handle. */
int keld_test_loaded_sets(void);
/* Resources opened and not yet closed. */
int keld_test_live_resources(void);

/* From now on EZResourceDataType, EZDataTypeFD and the scan's own typing
 * answer (type, subtype) for every object whose name ends with suffix,
 * without reading it. An empty suffix matches every object, also a plug-in
 * source, which has no name. A later call for the same suffix replaces the
 * answer. */
void keld_test_force_data_type(const char *suffix, int16_t type, int16_t subtype);
/* Drops every forced answer. */
void keld_test_clear_data_types(void);

/* The next EZLseekResource (KELD_TEST_FAIL_SEEK) or EZReadResource
 * (KELD_TEST_FAIL_READ) of any resource fails with EZ_ERR_SEEK or
 * EZ_ERR_READ; the switch is spent by that call. 0 turns it off. */
#define KELD_TEST_FAIL_SEEK 1
#define KELD_TEST_FAIL_READ 2
void keld_test_fail_next_resource_call(int which);

#ifdef __cplusplus
}
#endif

#endif
