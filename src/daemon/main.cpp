// kx_am: the anti-malware daemon.
#include "daemon_options.h"
#include "main_prepare.h"
#include "monitor.h"
#include "orvd_log.h"
#include "worker.h"

int main(int argc, char **argv) {
  int status = main_prepare(argc, argv);
  if (status != KX_AM_CONTINUE) return status;
  // Without -n the monitor forks the worker here; only the worker returns.
  if (orvd_daemon_mode && do_daemon(orvd_work_dir.c_str()) != 0) {
    ORVD_LOG(ORVD_LOG_CRIT, "daemon error. exit");
    return 1;
  }
  worker_main();
}
