/* Compiled as C11: the records shared with modules must stay C headers. */
#include "keld_ioplugin.h"
#include "orvd_am_config.h"
#include "orvd_atomic.h"
#include "orvd_buffer.h"
#include "orvd_global_config.h"
#include "orvd_cmdline.h"
#include "orvd_ctx.h"
#include "orvd_event.h"
#include "orvd_globals.h"
#include "orvd_hex.h"
#include "orvd_layout.h"
#include "orvd_ids.h"
#include "orvd_log.h"
#include "orvd_payload_records.h"
#include "orvd_profiling.h"
#include "orvd_record_alloc.h"
#include "orvd_scan_records.h"
#include "orvd_sensor_records.h"
#include "orvd_prefix.h"
#include "orvd_agent_version.h"
#include "orvd_profiling.h"
#include "orvd_platform.h"
#include "orvd_content_mgr.h"
#include "orvd_feature_mgr.h"
#include "orvd_states_shm.h"
#include "orvd_scancache.h"
#include "orvd_states.h"
#include "orvd_time.h"
#include "orvd_vm_config.h"

/* Using the macro in a static assertion also proves that it is a constant expression in C, so
   modules can use it in case labels and array sizes. */
_Static_assert(ORVD_EVENT_OWNER_MODULE(ORVD_EVENT_SCANENGINE_SCAN_SYNC) == ORVD_MODULE_ID_SCANENGINE,
               "event ids carry their owner");
_Static_assert(ORVD_EVENT_OWNER_MODULE(ORVD_EVENT_DISPATCHER_RT_FILE_1C3) == ORVD_MODULE_ID_DISPATCHER,
               "event ids carry their owner");

/* Stops the build when an added, removed or widened member changes the size of a record that
   modules share. */
_Static_assert(sizeof(_orvd_event) == 96, "event layout");
_Static_assert(sizeof(_orvd_ctx) == 352, "context layout");

/* Gives the object file one function with external linkage; the checks above are finished at
   compile time and leave nothing to call. */
int c_headers_check_anchor(void) { return 0; }
