// The main loop: the events addressed to the daemon core.
#include <unistd.h>

#include <string.h>

#include <wx/log.h>

#include "orvd_event.h"
#include "orvd_log.h"
#include "orvd_module_mgr.h"
#include "orvd_states.h"
#include "orvd_wx_log.h"
#include "worker.h"
#include "orvd_daemon_exports.h"

namespace {

// Ten seconds in microseconds, the unit g_async_queue_timeout_pop expects. It bounds how long an
// idle loop takes to notice a cleared orvd_main_running or a changed parent.
const gint64 kLoopWaitUs = 10 * G_USEC_PER_SEC;

void reload_module(const _orvd_event *event) {
  ORVD_LOG(ORVD_LOG_NOTICE, "event is received. reload module\n");
  // The payload comes from another module: only a full id is read.
  if (event->payload == nullptr || event->payload_size < sizeof(uint32_t)) {
    ORVD_LOG(ORVD_LOG_ERR, "reload module event without a module id (%llu bytes), ignored",
             (unsigned long long)event->payload_size);
    return;
  }
  // Copied with memcpy because the payload bytes need not be aligned for a uint32_t. Bytes after
  // the first four are ignored.
  uint32_t id = 0;
  memcpy(&id, event->payload, sizeof id);
  ModuleMgr::GetInstance().ReloadModule(id);
}

// Clearing the flag ends main_runloop after the current event. The restart reason is left in
// ORVDStates, where the monitor's decide_after picks it up once this process has exited.
void change_thread_pool_mode() {
  orvd_main_running = 0;
  if (ORVDStates::GetInstance().SetRestartReason(ORVD_RESTART_REASON_CHANGE_THREAD_POOL))
    ORVD_LOG(ORVD_LOG_CRIT, "Change thread pool mode, exit application");
  else
    ORVD_LOG(ORVD_LOG_CRIT, "Set restart reason %d failed",
             (int)ORVD_RESTART_REASON_CHANGE_THREAD_POOL);
}

}  // namespace

void main_handle_core_event(const _orvd_event *event) {
  switch (event->type) {
    case ORVD_EVENT_CORE_EXIT:
      orvd_main_running = 0;
      ORVD_LOG(ORVD_LOG_CRIT, "event is received. exit application");
      break;
    case ORVD_EVENT_CORE_RELOAD_MODULE:
      reload_module(event);
      break;
    case ORVD_EVENT_CORE_CHANGE_THREAD_POOL_MODE:
      change_thread_pool_mode();
      break;
    default:
      break;
  }
}

int main_runloop(_orvd_ctx *ctx) {
  orvd_wx_log_install();
  while (orvd_main_running) {
    // When the monitor dies, the kernel gives the worker another parent, so getppid() no longer
    // matches. The loop then ends rather than run unsupervised. Without do_daemon the test is
    // skipped.
    if (orvd_is_daemon == 1 && getppid() != orvd_monitor_pid) {
      ORVD_LOG(ORVD_LOG_ERR, "ppid %X != %X exit, and pid %X break mainloop",
               (unsigned)getppid(), (unsigned)orvd_monitor_pid, (unsigned)getpid());
      orvd_main_running = 0;
      return 0;
    }
    auto *event = static_cast<_orvd_event *>(g_async_queue_timeout_pop(ctx->main_queue, kLoopWaitUs));
    // Null means the wait timed out. A popped event is released here, after its handler returns,
    // so handlers must not release it.
    if (event != nullptr) {
      main_handle_core_event(event);
      orvd_event_release(event);
    }
    // Runs after timeouts too, so wx messages buffered by other threads do not wait for the next
    // event.
    wxLog::FlushActive();
  }
  return 0;
}

// Returns -1 when no event can be allocated, else the result of the send. The sender's reference
// is released on success and failure alike, so the log lines use the arguments and not the event.
int orvd_main_send_event(uint32_t event_id, uint32_t target, bool synchronous) {
  _orvd_event *event = orvd_event_alloc(0);
  if (event == nullptr) return -1;
  event->target = target;
  event->source = ORVD_MODULE_ID_CORE;
  event->type = event_id;
  int rc = synchronous ? send_orvd_event_sync(event) : send_orvd_event_async(event);
  orvd_event_release(event);
  if (rc != 0)
    ORVD_LOG(ORVD_LOG_CRIT, "[MAIN] send event 0x%.08x to 0x%.08x failed: %d", event_id, target, rc);
  else
    ORVD_LOG(ORVD_LOG_NOTICE, "[MAIN] send event 0x%.08x to 0x%.08x ok", event_id, target);
  return rc;
}
