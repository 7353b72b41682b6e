/* The command line and the ini file of kx_am, and what they set. */
#ifndef KX_AM_DAEMON_OPTIONS_H
#define KX_AM_DAEMON_OPTIONS_H

#include "daemon_settings.h"

/* Returned by process_options and main_prepare when start-up goes on; any
 * other value is the exit status. */
#define KX_AM_CONTINUE (-1)

/* The options, left to right; parsing stops at the first argument that is
 * not an option. -h, -s and a bad option end the run with 0, a working
 * directory that cannot be written with 1. Can run more than once in a
 * process (tests). */
int process_options(int argc, char **argv);
void print_usage(void);

/* A comma-separated list of key=value settings (the ini "main" value, -o);
 * nothing for NULL. */
void parse_option_string(const char *settings);
/* Applies every "main" line of the file, in file order. */
void read_ini_file(const char *path);

/* Bound orvd_log_file_count (2 to 1000) and orvd_log_file_MB (1 to 100),
 * with a warning when priority 4 is enabled. */
void log_count_check(void);
void log_MB_check(void);

/* orvd_log_mask and the syslog mask from the debug level. */
void apply_debug_level(void);
/* One level up or down (SIGUSR1, SIGUSR2); the argument is the signal. */
void inc_debug_level(int signal_number);
void dec_debug_level(int signal_number);

#endif
