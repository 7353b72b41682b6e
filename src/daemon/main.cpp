// kx_am: the anti-malware daemon.
#include "daemon_options.h"
#include "main_prepare.h"
#include "worker.h"

int main(int argc, char **argv) {
  int status = main_prepare(argc, argv);
  if (status != KX_AM_CONTINUE) return status;
  // Without -n the monitor will fork the worker here; until then the
  // process started from the command line is the worker.
  worker_main();
}
