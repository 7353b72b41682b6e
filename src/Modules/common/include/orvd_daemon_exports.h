/* Variables the executable kx_am defines and exports to the modules it loads
 * (it links with export-dynamic). A test that loads a module without kx_am
 * defines them itself. */
#ifndef ORVD_DAEMON_EXPORTS_H
#define ORVD_DAEMON_EXPORTS_H

#include <stdbool.h>

#ifdef __cplusplus
#include <string>

extern "C" {
#endif

extern int orvd_running_platform; /* -P; a KXA_RUNNING_PLATFORM value, 0 when not given */
extern bool orvd_rthook_support;  /* -R */
extern int orvd_is_daemon;        /* 1 once the monitor set-up has run */
/* Kernel hook devices that hook code outside the daemon may store; -1 when
 * none. Closed by the fault handlers. */
extern int orvd_rtscan_hook_fd;
extern int orvd_bm_hook_fd;
extern int orvd_fanotify_hook_fd;

#ifdef __cplusplus
/* The ini file; the installation's "kx_am.ini" unless -f names another.
 * Fixed when the program is loaded, so -d does not move it. C linkage keeps
 * the exported name plain. */
extern std::string orvd_ini_file;
}

/* printf into a string (measured first, so any length fits). */
std::string orvd_format(const char *format, ...) __attribute__((format(printf, 1, 2)));
#endif

#endif
