#include "main_prepare.h"

#include <errno.h>
#include <locale.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "daemon_options.h"
#include "orvd_daemon_exports.h"
#include "orvd_globals.h"
#include "orvd_log.h"
#include "orvd_prefix.h"
#include "orvd_time.h"

namespace {

// A -g directory that is missing or closed would leave a daemon that logs
// nowhere; the operator hears of it before the start returns.
bool log_dir_usable(const char *dir) {
  struct stat attributes;
  int error = 0;
  if (stat(dir, &attributes) != 0)
    error = errno;
  else if (!S_ISDIR(attributes.st_mode))
    error = ENOTDIR;
  else if (access(dir, W_OK | X_OK) != 0)
    error = errno;
  if (error == 0) return true;
  fprintf(stderr, "log directory %s cannot be used: %s, exit.\n", dir, strerror(error));
  return false;
}

}  // namespace

int main_prepare(int argc, char **argv) {
  // Whatever the caller's umask, the files the daemon creates are 0644.
  umask(022);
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
  // After the change of directory: a relative -g is taken from the work dir.
  if (orvd_log_path != nullptr && !log_dir_usable(orvd_log_path)) return 1;
  // After the command line, so the ini file's "main" line wins over it.
  read_ini_file(orvd_ini_file.c_str());
  return KX_AM_CONTINUE;
}
