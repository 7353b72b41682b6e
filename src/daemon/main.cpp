// kx_am: the anti-malware daemon.
#include "daemon_options.h"
#include "main_prepare.h"

int main(int argc, char **argv) {
  int status = main_prepare(argc, argv);
  if (status != KX_AM_CONTINUE) return status;
  // The worker's start-up continues from here.
  return 0;
}
