// The agent bridge's entry: its operations table, the option line, the
// command thread and the routing of the daemon's events.
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "cmd_handler.h"
#include "cmd_handler_config.h"
#include "cmd_handler_events.h"
#include "orvd_dispatch.h"
#include "orvd_log.h"
#include "kxa_core/crypt.h"
#include "orvd_module.h"

// Zero means that no command thread is running. Init clears it, the state ready event sets it
// after a successful create, and stop joins the thread and clears it again. Both the guard against
// a second thread and the join in stop rely on this.
pthread_t th_cmd_handler = 0;
int custom_ipc_conn_timeout = 0;
CmdHandlerSettings cmd_handler_settings;

namespace {

// How long stop waits for connection threads to leave.
const int kConnectionWaitMs = 4000;

// Reads digits up to the first other character: "12ab" gives 12, and "ab" or an empty text gives
// 0.
uint32_t leading_digits(const char *text) {
  uint64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + static_cast<uint64_t>(*text - '0');
    // Clamping at each digit, not once at the end, keeps the 64-bit value from overflowing however
    // long the number is. Anything too large ends as 4294967295.
    if (value > 0xffffffffull) value = 0xffffffffull;
  }
  return static_cast<uint32_t>(value);
}

// Keeps this library mapped for the process's life: a connection thread
// that outlives stop's wait must never return into unmapped code.
void pin_library() {
  Dl_info info;
  // The function's own address leads to the path of its library. RTLD_NOLOAD then finds the copy
  // already mapped instead of loading one, and RTLD_NODELETE makes it stay. If the lookup fails,
  // nothing is pinned and init goes on.
  if (dladdr(reinterpret_cast<void *>(&pin_library), &info) && info.dli_fname)
    dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

// Runs as the command thread. The links are built before the command loop is entered, and the
// thread ends when am_cmd_handler returns, which is what the join in stop waits for.
void *cmd_handler_main_thread(void *) {
  ORVD_LOG(ORVD_LOG_INFO, "%s()\n", "cmd_handler_main_thread");
  build_pattern_softlinks();
  am_cmd_handler();
  return nullptr;
}

// Takes the caller's name so that both log lines appear under the event handler and not under this
// helper.
void reload(const char *function) {
  ORVD_LOG_AS(function, ORVD_LOG_NOTICE, "%s() - reload all config: doing", function);
  kxam_reload();
  ORVD_LOG_AS(function, ORVD_LOG_NOTICE, "%s() - reload all config: done", function);
}

}  // namespace

// Reads "key=value" pairs separated by commas, from at most 511 characters. The first malformed
// pair ends the parse, but earlier pairs stay in force: "ipc_max_conns=8,bad,ipc_max_body=100"
// sets the connections to 8 and leaves the body limit at its default. Unknown keys are passed
// over.
void cmd_handler_parse_options(const char *args) {
  // Defaults are restored before the null test, so a later init without options does not inherit
  // those of an earlier one.
  custom_ipc_conn_timeout = 0;
  cmd_handler_settings = CmdHandlerSettings();
  if (!args) return;
  char line[512];
  strncpy(line, args, sizeof(line) - 1);
  // strncpy writes no terminator when the text fills the buffer, so the last byte is set by hand.
  line[sizeof(line) - 1] = '\0';
  std::string text(line);
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string pair = text.substr(start, comma == std::string::npos ? std::string::npos
                                                                      : comma - start);
    size_t eq = pair.find('=');
    // Refuses a pair with no equals sign, an empty key or an empty value. A trailing comma also
    // ends here, since it leaves an empty last pair.
    if (eq == std::string::npos || eq == 0 || eq + 1 >= pair.size()) return;
    // Only the first equals sign splits, so a value may contain more of them. It cannot contain a
    // comma, which has already ended the pair.
    std::string key = pair.substr(0, eq), value = pair.substr(eq + 1);
    if (key == "custom_ipc_conn_timeout") {
      custom_ipc_conn_timeout = static_cast<int>(leading_digits(value.c_str()));
    } else if (key == "ipc_max_body") {
      cmd_handler_settings.ipc_max_body = leading_digits(value.c_str());
    } else if (key == "ipc_max_conns") {
      cmd_handler_settings.ipc_max_conns = static_cast<int>(leading_digits(value.c_str()));
    } else if (key == "ipc_allowed_uids") {
      cmd_handler_settings.ipc_allowed_uids = value;
    } else if (key == "symm_key_file") {
      cmd_handler_settings.symm_key_file = value;
    }
    if (comma == std::string::npos) return;
    start = comma + 1;
  }
}

extern "C" {

// The options must be parsed before the key file is set, as its path comes from them. Clearing the
// stop flag and the thread id lets the module be started again after a stop.
void *cmd_handler_module_init(const char *args) {
  am_cmd_handler_stop.store(0);
  th_cmd_handler = 0;
  orvd_ipc_conn_timeout.store(600);
  cmd_handler_parse_options(args);
  KxaCore::SetSymmKeyFile(wxString::FromUTF8(cmd_handler_settings.symm_key_file.c_str()));
  pin_library();
  // The handle is a zeroed block that destroy frees; the operations here do not read it.
  return calloc(1, 32);
}

void cmd_handler_module_destroy(void *handle) { free(handle); }

// Only registers for the two dispatcher events. The command thread is not created here but when
// the state ready event arrives. The count of 2 must match the rows in the table.
int cmd_handler_module_start(void *) {
  printf("%s()\n", "cmd_handler_module_start");
  fflush(stdout);
  const orvd_dispatch_event_entry entries[] = {
      {ORVD_EVENT_DISPATCHER_SCANCTRL_LOADED, 2, 1, 0},
      {ORVD_EVENT_DISPATCHER_STATE_READY, 1, 1, 0},
  };
  ORVDDispatchEventRegister(ORVD_MODULE_ID_CMDHANDLER, 2, entries);
  return 0;
}

// The order matters: unregister, end the command loop, then wait for the connections. Joining
// first means that the loop has ended before the remaining connections are closed and waited for.
// It returns 0 even if some are still open after the wait.
int cmd_handler_module_stop(void *) {
  printf("%s()\n", "cmd_handler_module_stop");
  fflush(stdout);
  ORVDDispatchEventUnregister(ORVD_MODULE_ID_CMDHANDLER, 0, nullptr);
  if (th_cmd_handler != 0) {
    // A stop without notify_stop must not wait forever for the loop.
    am_cmd_handler_stop.store(1);
    // This join has no time limit; only the wait for connections below is bounded.
    pthread_join(th_cmd_handler, nullptr);
    th_cmd_handler = 0;
    if (!cmd_handler_close_connections(kConnectionWaitMs))
      ORVD_LOG(ORVD_LOG_WARNING, "cmd_handler - %zu command connections still open at stop",
               cmd_handler_active_connections());
  }
  return 0;
}

uint32_t cmd_handler_module_interested_event(void *) { return ORVD_MODULE_ID_CMDHANDLER; }

uint32_t cmd_handler_module_id(void) { return ORVD_MODULE_ID_CMDHANDLER; }

// Only raises the flag and returns at once; joining the thread is left to stop.
int cmd_handler_module_notify_stop(void *) {
  am_cmd_handler_stop.store(1);
  return 0;
}

// Routes each event by type to its handler. A null event and an unknown type both give 0. Other
// results come only from a failed thread creation and from the command thread status check.
int cmd_handler_module_receive_event(void *handle, _orvd_event *event, void **, uint64_t *) {
  if (!event) return 0;
  const char *self = __func__;
  switch (event->type) {
    case ORVD_EVENT_DISPATCHER_SCANCTRL_LOADED:
      // Scan control announces itself from its start; configuration sent
      // before it counts as started would not be delivered to it.
      cmd_handler_wait_for_module_start(event->source);
      reload(self);
      return 0;
    // Both reload events share one path and, unlike the scan control event, do not wait for a
    // module to start.
    case ORVD_EVENT_CMDHANDLER_RELOAD_ALL_CONFIG:
    case ORVD_EVENT_COMMON_RELOAD_ALL_CONFIG:
      reload(self);
      return 0;
    case ORVD_EVENT_DISPATCHER_STATE_READY: {
      ORVD_LOG(ORVD_LOG_INFO, "%s() - get state ready event", self);
      if (th_cmd_handler != 0) {
        // Binding again would orphan the running command thread.
        ORVD_LOG(ORVD_LOG_WARNING, "%s() - command thread already running, state ready ignored",
                 self);
        return 0;
      }
      pthread_t thread;
      int rc = pthread_create(&thread, nullptr, cmd_handler_main_thread, handle);
      if (rc != 0) {
        ORVD_LOG(ORVD_LOG_CRIT, "Can not create cmd_handler_main_thread");
        return rc;
      }
      // Stored only after a successful create, so a failure leaves zero and a later state ready
      // event can try again.
      th_cmd_handler = thread;
      ORVD_LOG(ORVD_LOG_CRIT, "Create cmd_handler_main_thread to accept IPC commands");
      return 0;
    }
    // The scan VM's state changes go to handle_agent_event, while its result event goes to
    // handle_am_event.
    case ORVD_EVENT_CMDHANDLER_SCAN_VM_STARTED:
      ORVD_LOG(ORVD_LOG_INFO, "%s() - scan vm started", self);
      handle_agent_event(event);
      return 0;
    case ORVD_EVENT_CMDHANDLER_SCAN_VM_PAUSED:
      ORVD_LOG(ORVD_LOG_INFO, "%s() - scan vm paused", self);
      handle_agent_event(event);
      return 0;
    case ORVD_EVENT_CMDHANDLER_SCAN_VM_RESUMED:
      ORVD_LOG(ORVD_LOG_INFO, "%s() - scan vm resumed", self);
      handle_agent_event(event);
      return 0;
    case ORVD_EVENT_CMDHANDLER_SCAN_VM_STOPPED:
      ORVD_LOG(ORVD_LOG_INFO, "%s() - scan vm stopped", self);
      handle_agent_event(event);
      return 0;
    case ORVD_EVENT_CMDHANDLER_SCAN_VM_STALLED:
      ORVD_LOG(ORVD_LOG_INFO, "%s() - scan vm stalled", self);
      handle_agent_event(event);
      return 0;
    case ORVD_EVENT_CMDHANDLER_SCAN_VM_RESULT:
      ORVD_LOG(ORVD_LOG_INFO, "%s() - scan vm result", self);
      handle_am_event(event);
      return 0;
    case ORVD_EVENT_CMDHANDLER_SCAN_DIRECTORY_DEPTH_EXCEEDED:
      ORVD_LOG(ORVD_LOG_INFO, "%s() - scan direcotory depth exceeded", self);
      handle_agent_event(event);
      return 0;
    case ORVD_EVENT_CMDHANDLER_QTN_FULL:
      ORVD_LOG(ORVD_LOG_INFO, "%s() - scan quarantine full", self);
      handle_qtn_full_event(event);
      return 0;
    case ORVD_EVENT_CMDHANDLER_HC_CAT_COMMON:
      ORVD_LOG(ORVD_LOG_INFO, "%s() - health check category common event", self);
      handle_hc_cat_common_event(event);
      return 0;
    case ORVD_EVENT_CMDHANDLER_PLUV_CONNECTION:
      ORVD_LOG(ORVD_LOG_INFO, "%s() - pluv connection event", self);
      handle_pluv_connection_event(event);
      return 0;
    case ORVD_EVENT_CMDHANDLER_GET_NOTIFICATIONS:
      ORVD_LOG(ORVD_LOG_INFO, "%s() - get notifications event", self);
      handle_kxam_get_notification_event(event);
      return 0;
    case ORVD_EVENT_CMDHANDLER_AC_NOTIFICATIONS:
      ORVD_LOG(ORVD_LOG_INFO, "%s() - get ac notifications event", self);
      handle_ac_event(event);
      return 0;
    case ORVD_EVENT_CMDHANDLER_AC_INV_REPORT:
      ORVD_LOG(ORVD_LOG_INFO, "%s() - get ac inv report event", self);
      handle_ac_inv_report(event);
      return 0;
    case ORVD_EVENT_CMDHANDLER_RTIM_REPORT:
      ORVD_LOG(ORVD_LOG_INFO, "%s() - get rtim report event", self);
      handle_rtim_report(event);
      return 0;
    case ORVD_EVENT_CMDHANDLER_BM_REPORT:
      ORVD_LOG(ORVD_LOG_INFO, "%s() - get bm report event", self);
      handle_bm_report(event);
      return 0;
    case ORVD_EVENT_CMDHANDLER_CHECK_CMD_THREAD_STATUS:
      ORVD_LOG(ORVD_LOG_INFO, "%s() - get check cmd thread status event", self);
      // The one routed handler whose own result is passed back to the sender of the event.
      return handle_check_cmd_thread_status(event);
    case ORVD_EVENT_CMDHANDLER_IM_BASELINE_SCAN_COMPLETED:
      ORVD_LOG(ORVD_LOG_INFO, "%s() - get ImBaselineScanCompleted event", self);
      // Four event types share handle_im_event; the number, 18 to 21, is what tells them apart
      // there.
      handle_im_event(event, 18);
      return 0;
    case ORVD_EVENT_CMDHANDLER_IM_SCAN_FOR_CHANGES_COMPLETE:
      ORVD_LOG(ORVD_LOG_INFO, "%s() - get ImScanForChangesComplete event", self);
      handle_im_event(event, 19);
      return 0;
    case ORVD_EVENT_CMDHANDLER_IM_EVENT_FQ:
      ORVD_LOG(ORVD_LOG_INFO, "%s() - get IMEventFQ event", self);
      handle_im_event(event, 20);
      return 0;
    case ORVD_EVENT_CMDHANDLER_IM_PARTIAL_BASELINE_SCAN_COMPLETED:
      ORVD_LOG(ORVD_LOG_INFO, "%s() - get ImPartialBaselineScanCompleted event", self);
      handle_im_event(event, 21);
      return 0;
    default:
      return 0;
  }
}

// Filled by position, so the entries must keep the order of _orvd_operations. The nullptr holds
// the place of an operation this module does not supply; dropping it would shift notify_stop into
// the wrong slot.
static _orvd_operations cmd_handler_module_ope = {
    cmd_handler_module_init,    cmd_handler_module_destroy,
    cmd_handler_module_start,   cmd_handler_module_stop,
    cmd_handler_module_interested_event, cmd_handler_module_receive_event,
    cmd_handler_module_id,      nullptr,
    cmd_handler_module_notify_stop,
};

// Hands out the address of the static table, which the caller must not free.
_orvd_operations *cmd_handler_operations(void) { return &cmd_handler_module_ope; }

}  // extern "C"
