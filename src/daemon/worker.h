/* The worker: start-up, main loop, signals and shut-down. */
#ifndef KX_AM_WORKER_H
#define KX_AM_WORKER_H

#include <stdint.h>

#include <string>

#include "orvd_ctx.h"
#include "daemon_settings.h"

/* Pid of the monitor that forked this worker; 0 with -n. */
extern int orvd_monitor_pid KX_AM_PRIVATE;
/* The fault signal a fault handler has seen; 0 when none. */
extern volatile int orvd_fault_signal KX_AM_PRIVATE;

/* Start-up steps 1 to 20 and the shut-down; never returns: the process
 * ends with 0 after a complete shut-down, 1 on a start-up failure. */
[[noreturn]] void worker_main(void);

/* The main loop of the core's events; 0 when the running flag is cleared or
 * the monitor is gone. */
int main_runloop(_orvd_ctx *ctx);
/* The exit watchdog thread: ends the process with 1 after the exit
 * time-out. */
void *main_exit(void *unused);
/* An event without payload from the core; -1 when none can be allocated,
 * else the send's result. */
int orvd_main_send_event(uint32_t event_id, uint32_t target, bool synchronous);
/* What the loop does with one event of the core's queue. */
void main_handle_core_event(const struct _orvd_event *event);

/* The nine fault signals: fatal_signal_handler, never blocked. */
#define KX_AM_FAULT_SIGNAL_COUNT 9
extern const int kx_am_fault_signals[KX_AM_FAULT_SIGNAL_COUNT] KX_AM_PRIVATE;

/* Step 1 and the relay thread created after step 2. */
void worker_install_signal_handlers(void);
void worker_start_signal_relay(void);
/* The effects of SIGINT and SIGTERM, run by the relay thread. */
void shutdown_process(int signal_number);
void fatal_signal_handler(int signal_number);
void abort_signal_handler(int signal_number);

/* Ends the process: drains the log, then _exit. A normal end runs the
 * sanitizer's leak check first. */
[[noreturn]] void worker_end(int status);
/* Drains the log for at most timeout_ms; safe beside worker_end. */
void worker_finish_log(int timeout_ms);

#endif
