/* Scan control's actions on a detected file, applied through the request's
 * file-access plug-in after the engine scan: deny, quarantine, clean (two
 * procedures: the cleaned copy written back through the plug-in, or handed
 * to it as an engine resource), delete, and pass with a backup copy of a
 * suspicious file. Clean copies are made in "./ezapi/tmp". */
#ifndef SCTRL_ACTION_H
#define SCTRL_ACTION_H

#include <stddef.h>

#include "keld.h"
#include "orvd_scan_records.h"

/* Action codes of the profile, the result and the engine. */
#define SCTRL_ACTION_DENY 0
#define SCTRL_ACTION_QUARANTINE 2
#define SCTRL_ACTION_CLEAN 3
#define SCTRL_ACTION_DELETE 4
#define SCTRL_ACTION_PASS 25
#define SCTRL_ACTION_NONE 255

/* Action results besides the plug-in's, the engine's and the quarantine's. */
#define SCTRL_ACTION_NO_PLUGIN (-99)       /* no file access: nothing was done */
#define SCTRL_ACTION_REWIND_FAILED (-93)   /* a rewind reported another position */
#define SCTRL_ACTION_TEMP_CREATE (-95)
#define SCTRL_ACTION_TEMP_WRITE (-97)
#define SCTRL_ACTION_CLEANED_STAT (-72)
#define SCTRL_ACTION_CLEANED_OPEN (-94)
#define SCTRL_ACTION_CLEANED_READ (-96)
#define SCTRL_ACTION_NOT_CLEANABLE (-81)

/* The scan type that selects the resource procedure of the clean. */
#define SCTRL_CLEAN_BY_RESOURCE 1

extern "C" {

/* Takes the result's first action and, when it failed, the second; stores
 * each result as the sign-extended low byte of its code. Returns 0. */
int sctrl_engine_take_action_local(EZIOPlugIn *ioplugin, EZHANDLE child, orvd_scan_result *result);

/* A unique file from name_template (its "XXXXXX" replaced) with the
 * source's content, or with length bytes of data: 0, or -1 with nothing
 * left behind. */
int backup_file(const char *source, char *name_template);
int save_file(const void *data, size_t length, char *name_template);

}  // extern "C"

#endif
