/* kx_am's own settings, set by the command line and the ini file's "main"
 * line. Hidden from the modules: only the variables of
 * orvd_daemon_exports.h are exported. */
#ifndef KX_AM_DAEMON_SETTINGS_H
#define KX_AM_DAEMON_SETTINGS_H

#include <string>

#define KX_AM_PRIVATE __attribute__((visibility("hidden")))

/* Built-in defaults, also the numbers the usage text shows. */
#define KX_AM_DEFAULT_DEBUG_LEVEL 5
#define KX_AM_DEFAULT_EXIT_TIMEOUT 5
#define KX_AM_APPLIANCE_EXIT_TIMEOUT 20
#define KX_AM_DEFAULT_LOG_FILE_COUNT 5
#define KX_AM_DEFAULT_LOG_FILE_MB 10
#define KX_AM_DEFAULT_LOG_QUEUE_SIZE 10000

/* 1 from the start of main; cleared when the worker or the monitor is to end. */
extern int orvd_main_running KX_AM_PRIVATE;
/* Maps to orvd_log_mask through apply_debug_level; not bounded itself. */
extern int orvd_debug_level KX_AM_PRIVATE;
extern int orvd_exit_timeout KX_AM_PRIVATE;        /* seconds */
/* Handed to the monitor's clean-up script; each 0 to 10. */
extern int orvd_core_file_count KX_AM_PRIVATE;
extern int orvd_bt_file_count KX_AM_PRIVATE;
extern int orvd_gdb_bt_file_count KX_AM_PRIVATE;
extern std::string orvd_work_dir KX_AM_PRIVATE;    /* -d; the installation's work dir */
extern bool orvd_daemon_mode KX_AM_PRIVATE;        /* off with -n */
extern bool orvd_fips_request KX_AM_PRIVATE;       /* -F */
/* Name of the content key file, as given; empty when none. The worker loads
 * it before the feature manager reads the mapping. */
extern std::string orvd_content_key_file KX_AM_PRIVATE;

#endif
