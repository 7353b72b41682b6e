#include "main_prepare.h"

#include <locale.h>
#include <unistd.h>

#include "daemon_options.h"
#include "orvd_daemon_exports.h"
#include "orvd_globals.h"
#include "orvd_log.h"
#include "orvd_prefix.h"
#include "orvd_time.h"

int main_prepare(int argc, char **argv) {
  orvd_started_time_us = ORVDTimeNsToUs(ORVDTimeGetTimeStampNS());
  setlocale(LC_CTYPE, "");
  ORVDPrefix &prefix = ORVDPrefix::GetInstance();
  prefix.Init();
  orvd_main_running = 1;
  orvd_work_dir = prefix.GetWorkDir();
  orvd_daemon_mode = true;

  int status = process_options(argc, argv);
  if (status != KX_AM_CONTINUE) return status;

  orvd_log_key_init();
  // -d has checked the directory; a failure here leaves the run where it is.
  if (chdir(orvd_work_dir.c_str()) != 0) {
  }
  // After the command line, so the ini file's "main" line wins over it.
  read_ini_file(orvd_ini_file.c_str());
  return KX_AM_CONTINUE;
}
