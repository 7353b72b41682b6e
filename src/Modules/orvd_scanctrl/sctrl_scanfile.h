/* The engine scan of one file with one configured engine instance: a child
 * handle sharing the instance's patterns, the content checks, the engine
 * scan through the file-access plug-in with the callbacks, the result code,
 * the archive decision and the configured actions; and the timing record of
 * a scan. */
#ifndef SCTRL_SCANFILE_H
#define SCTRL_SCANFILE_H

#include <glib.h>

#include "keld.h"
#include "orvd_scan_records.h"
#include "sctrl_engine.h"

/* Returned for every result code but 1, 2 and 3, and on failure. */
#define SCTRL_SCANFILE_FAILED 14

/* The timing record of one scan, in the result's time_info while it runs. */
typedef struct am_time_info {
  GTimer *timer; /* started at creation; NULL when it could not be made */
  double total_time;
  double scan_time;
  double action_time;
} am_time_info;

extern "C" {

/* 0 for result code 1 and whenever the actions ran; the scan's own code
 * for code 3 and for code 2 when the archive decision takes no file action;
 * 14 for any other code and on failure. The path argument is not used (the
 * result's path is scanned). */
int am_engine_scanfile_local(EZIOPlugIn *plugin, scanctrl_am_engine_t *engine, const char *path,
                             orvd_scan_result *result);

/* NULL when memory runs out; a record without a timer when the timer could
 * not be made. */
am_time_info *am_time_info_new(void);
void am_time_info_delete(am_time_info *info);
void am_time_info_show(int scan_id, const am_time_info *info, const char *path);

}  // extern "C"

#endif
