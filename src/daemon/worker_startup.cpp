// The worker's start-up, steps 1 to 20, then the shut-down.
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>
#include <wx/init.h>

#include "crypto_setup.h"
#include "daemon_options.h"
#include "orvd_agent_version.h"
#include "orvd_content_mgr.h"
#include "orvd_daemon_exports.h"
#include "orvd_dispatch.h"
#include "orvd_event.h"
#include "orvd_feature_mgr.h"
#include "orvd_globals.h"
#include "orvd_healthcheck.h"
#include "orvd_log.h"
#include "orvd_module_mgr.h"
#include "orvd_prefix.h"
#include "orvd_scancache.h"
#include "orvd_states.h"
#include "worker.h"

namespace {

// Signals held back during start-up. SIGALRM is the one that mask_for_main_loop keeps blocked.
const int kAsyncSignals[] = {SIGINT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2};

// A blocked signal stays pending, so a SIGTERM during start-up is not lost. Threads created from
// here on inherit this mask, which leaves the main thread to take these signals later. The fault
// signals are opened explicitly because a mask survives fork, and a fault raised while its signal
// is blocked ends the process without running the handler.
void mask_for_start_up() {
  sigset_t blocked, unblocked;
  sigemptyset(&blocked);
  sigemptyset(&unblocked);
  for (int number : kAsyncSignals) sigaddset(&blocked, number);
  for (int number : kx_am_fault_signals) sigaddset(&unblocked, number);
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  pthread_sigmask(SIG_UNBLOCK, &unblocked, nullptr);
}

// Opens the held signals except SIGALRM in the calling thread only; one that arrived during
// start-up is delivered here and goes through the relay pipe.
void mask_for_main_loop() {
  sigset_t blocked, unblocked;
  sigemptyset(&blocked);
  sigemptyset(&unblocked);
  sigaddset(&blocked, SIGALRM);
  for (int number : kAsyncSignals)
    if (number != SIGALRM) sigaddset(&unblocked, number);
  for (int number : kx_am_fault_signals) sigaddset(&unblocked, number);
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  pthread_sigmask(SIG_UNBLOCK, &unblocked, nullptr);
}

// The hook stop script, run without a shell: the path is the installation's
// and may hold any character.
void run_hook_stop_script() {
  // argv points into this string, so it must live until the spawn has returned.
  std::string script = ORVDPrefix::GetInstance().GetInitFile();
  char *argv[] = {const_cast<char *>(script.c_str()), const_cast<char *>("stopAll"), nullptr};
  GError *error = nullptr;
  int status = 0;
  // Waits for the script to end. Only a failed spawn is reported, on stderr because worker_main
  // opens the log later; the script's exit status is not looked at.
  if (!g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr,
                    nullptr, nullptr, &status, &error)) {
    fprintf(stderr, "%s stopAll: %s\n", script.c_str(), error->message);
    g_error_free(error);
  }
}

void log_settings() {
  ORVD_LOG(ORVD_LOG_INFO, "Log setting: %dMB*%d, queue size =%d", orvd_log_file_MB,
           orvd_log_file_count, orvd_log_queue_size);
  ORVD_LOG(ORVD_LOG_CRIT, "Pid (%u/%u) using parameter dir = %s", (unsigned)getpid(),
           (unsigned)getppid(), orvd_work_dir.c_str());
  ORVD_LOG(ORVD_LOG_CRIT,
           "orvd_version=%s, orvd_running_platform=%d, orvd_rthook_support=%d, "
           "orvd_thread_pool_mode=%d",
           KX_AM_VERSION, orvd_running_platform, orvd_rthook_support ? 1 : 0,
           orvd_thread_pool_mode);
  ORVD_LOG(ORVD_LOG_CRIT,
           "orvd_sync_process_tp_cnt=%d, orvd_sync_file_tp_cnt=%d, orvd_async_common_tp_cnt=%d",
           orvd_sync_process_tp_cnt, orvd_sync_file_tp_cnt, orvd_async_common_tp_cnt);
}

bool load_features() {
  // An empty path skips the key file, but a named file that cannot be loaded ends start-up.
  if (!orvd_content_key_file.empty() &&
      !ContentMgr::GetInstance().LoadKeyFile(orvd_content_key_file.c_str()))
    return false;
  FeatureMgr &features = FeatureMgr::GetInstance();
  features.Init((KXA_RUNNING_PLATFORM)orvd_running_platform, orvd_rthook_support);
  // The mapping file is required. The ini file is parsed after it, and nothing is made of that
  // call's result.
  if (!features.LoadFeatureSetMappingFile()) return false;
  features.ParseArgumentFile(orvd_ini_file.c_str());
  features.Dump();
  return true;
}

// Steps 8 to 18; nullptr when start-up is to end with 1.
_orvd_ctx *start_modules() {
  // The process type and folder are set before InitStates, the same order the statistics printer
  // uses. A failure in this function undoes no earlier step, since worker_main then ends the
  // process.
  ORVDStates &states = ORVDStates::GetInstance();
  states.SetProcessType(ORVDStates::PROCESS_TYPE_WORKER);
  states.SetWorkingFolder(orvd_work_dir.c_str());
  if (!states.InitStates()) return nullptr;
  AgentVersion::GetInstance().ReadAgentVersionFromFile();
  if (!load_features()) return nullptr;
  ModuleMgr &modules = ModuleMgr::GetInstance();
  if (!modules.Init()) return nullptr;
  _orvd_ctx *ctx = init_orvd_ctx();
  if (ctx == nullptr) {
    ORVD_LOG(ORVD_LOG_CRIT, "memory allocation error, exit");
    return nullptr;
  }
  // The event thread is held while the modules initialise and let go before they start. The
  // failure path leaves it held, as the process is about to end.
  orvd_event_thread_stop();
  if (!modules.InitAllModules()) {
    ORVD_LOG(ORVD_LOG_CRIT, "Init plugins failed, abort");
    return nullptr;
  }
  orvd_event_thread_resume();
  if (!modules.StartAllModules()) {
    ORVD_LOG(ORVD_LOG_CRIT, "Start plugins failed, abort");
    return nullptr;
  }
  EventDispatchDump();
  // Sent synchronously, so its result is known before the ready event goes out; that one is
  // asynchronous, and its check covers the sending only.
  if (orvd_main_send_event(ORVD_EVENT_CMDHANDLER_RELOAD_ALL_CONFIG, ORVD_MODULE_ID_CMDHANDLER,
                           true) != 0) {
    ORVD_LOG(ORVD_LOG_CRIT, "Reload all config failed");
    return nullptr;
  }
  ORVD_LOG(ORVD_LOG_CRIT, "Reload all config done");
  if (orvd_main_send_event(ORVD_EVENT_DISPATCHER_STATE_READY, ORVD_MODULE_ID_DISPATCHER, false) !=
      0) {
    ORVD_LOG(ORVD_LOG_CRIT, "Notify state ready failed");
    return nullptr;
  }
  if (InitHCEngine() != 0) {
    ORVD_LOG(ORVD_LOG_ERR, "Init HC engine failed");
    return nullptr;
  }
  ORVD_LOG(ORVD_LOG_CRIT, "Change ORVD state ready done");
  return ctx;
}

// Starts the watchdog before anything that may hang: if a module does not stop within
// orvd_exit_timeout seconds, main_exit ends the process with 1. Otherwise worker_end(0) gets there
// first.
void shut_down() {
  pthread_t watchdog;
  int error = pthread_create(&watchdog, nullptr, main_exit, nullptr);
  // pthread_create returns the error number and does not set errno, hence strerror(error). The
  // shut-down goes on without a time limit.
  if (error != 0) {
    ORVD_LOG(ORVD_LOG_ERR, "pthread_create main_exit failed: %s(%d)", strerror(error), error);
  } else {
    pthread_detach(watchdog);
    ORVD_LOG(ORVD_LOG_CRIT, "Create main_exit thread successfully");
  }
  ORVD_LOG(ORVD_LOG_INFO, "wait child threads");
  ModuleMgr &modules = ModuleMgr::GetInstance();
  modules.StopAllModules();
  modules.ReleaseAllModules();
  FiniHCEngine();
  scancache_flush_all();
  ORVDStates::GetInstance().DeinitStates();
  ORVD_LOG_AS("crypto_term", ORVD_LOG_CRIT, "[OSSL] cleanup doing");
  // crypto_init ran before the modules were started, so its counterpart comes after they are
  // released.
  crypto_cleanup();
  ORVD_LOG_AS("crypto_term", ORVD_LOG_CRIT, "[OSSL] cleanup done");
  ORVD_LOG(ORVD_LOG_INFO, "end");
}

}  // namespace

// The order of the first three calls matters: the handlers exist before signals are let through,
// and the relay thread is created under the start-up mask, so SIGINT and SIGTERM do not interrupt
// it.
void worker_main(void) {
  worker_install_signal_handlers();
  mask_for_start_up();
  worker_start_signal_relay();
  orvd_thread_pool_mode_set_default();
  if (orvd_rthook_support) run_hook_stop_script();
  apply_debug_level();
  orvd_log_init();
  crypto_init();
  log_settings();
  // The agent bridge and its class library use wxBase from their init on.
  wxInitializer wx;
  _orvd_ctx *ctx = start_modules();
  // worker_end does not return, so ctx is valid from here on.
  if (ctx == nullptr) worker_end(1);
  // Held signals come in only now, when the modules are started and the loop is about to run.
  mask_for_main_loop();
  main_runloop(ctx);
  shut_down();
  worker_end(0);
}
