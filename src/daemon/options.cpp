// kx_am's command line.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include "daemon_options.h"
#include "orvd_daemon_exports.h"
#include "orvd_globals.h"
#include "orvd_log.h"
#include "orvd_prefix.h"
#include "statistics_printer.h"

namespace {

// "+": stop at the first argument that is not an option, whatever the
// environment says (glibc would otherwise permute the arguments).
const char kOptions[] = "+v:d:P:L:nhf:VRFs:o:g:M:c:q:";

// The directory exists afterwards (one level is created) and can be written.
bool use_work_dir(const char *dir) {
  // The result of mkdir is not looked at, because a directory that could not be made fails the
  // next check.
  if (access(dir, F_OK) != 0) mkdir(dir, 0755);
  if (access(dir, W_OK) != 0) {
    printf("fail to write directory %s, exit.\n", dir);
    return false;
  }
  // Root may write a plain file too; the worker would then run wherever it
  // was started.
  struct stat attributes;
  if (stat(dir, &attributes) != 0 || !S_ISDIR(attributes.st_mode)) {
    printf("fail to write directory %s, exit.\n", dir);
    fprintf(stderr, "working directory %s is not a directory, exit.\n", dir);
    return false;
  }
  orvd_work_dir = dir;
  return true;
}

// Base 0 lets the prefix choose the base: "16" and "0x10" both give 16, while "010" is octal and
// gives 8. Text without a leading number gives 0.
int number_of(const char *text, int base) { return (int)strtoul(text, nullptr, base); }

}  // namespace

void print_usage(void) {
  std::string work_dir = ORVDPrefix::GetInstance().GetWorkDir();
  printf("Usage : orvd [-h] [-n] [-v debug_level] [-d workdir] [-g logdir] [-c log file count] "
         "[-M log file size]  [-m module_name] [-m module_name] ...\n");
  printf("Options(default)\n");
  printf("  -h              print help\n");
  printf("  -n              no daemon\n");
  printf("  -s              print stats\n");
  printf("  -v              debug level 0(off) ~ 8(verbose)\n");
  printf("  -d workdir      working directory(%s)\n", work_dir.c_str());
  printf("  -g logdir\t\t  log directory\n");
  printf("  -c              log file count (%d)\n", KX_AM_DEFAULT_LOG_FILE_COUNT);
  printf("  -M              log file size\t(%d) MB\n", KX_AM_DEFAULT_LOG_FILE_MB);
  printf("  -q              log queue size (%d)\n", KX_AM_DEFAULT_LOG_QUEUE_SIZE);
  printf("  -F              enable FIPS mode.\n");
}

// Options take effect in the order given, and the first one that ends the run leaves the rest
// unread. KX_AM_CONTINUE means that all options were accepted; any other result is the exit
// status, 1 for an unusable -d directory and 0 after help or an unknown option.
int process_options(int argc, char **argv) {
  optind = 0;  // a full restart of getopt, so a second parse starts afresh
  int option;
  while ((option = getopt(argc, argv, kOptions)) != -1) {
    switch (option) {
      case 'v':
        orvd_debug_level = atoi(optarg);
        apply_debug_level();
        break;
      case 'd':
        if (!use_work_dir(optarg)) return 1;
        break;
      case 'P':
        orvd_running_platform = number_of(optarg, 0);
        break;
      case 'L':
        orvd_mem_limit = number_of(optarg, 0);
        break;
      case 'n':
        orvd_daemon_mode = false;
        break;
      case 'h':
        print_usage();
        return 0;
      case 'f':
        orvd_ini_file = optarg;
        break;
      case 'V':
        orvd_exit_timeout = KX_AM_APPLIANCE_EXIT_TIMEOUT;
        orvd_running_on_kxva = 1;
        break;
      case 'R':
        orvd_rthook_support = true;
        break;
      case 'F':
        orvd_fips_request = true;
        break;
      case 's':
        // Uses the working directory as set so far, so -d has to come before -s to have an effect
        // here.
        return run_statistics_printer(orvd_work_dir);
      case 'o':
        parse_option_string(optarg);
        break;
      case 'g':
        // A repeated -g replaces the earlier string. The old value is freed here, so orvd_log_path
        // must be null or allocated by glib.
        g_free(orvd_log_path);
        orvd_log_path = g_strdup(optarg);
        break;
      case 'M':
        // Stored before the check, because log_MB_check takes no argument. Keep this order, here
        // and for -c below.
        orvd_log_file_MB = number_of(optarg, 0);
        log_MB_check();
        break;
      case 'c':
        orvd_log_file_count = number_of(optarg, 0);
        log_count_check();
        break;
      case 'q': {
        // Decimal only, unlike the other numbers: "0x100" stops at the x, reads as 0 and selects
        // the default size. Negative input such as "-5" ends up at the default as well.
        int size = number_of(optarg, 10);
        orvd_log_queue_size = size <= 0 ? KX_AM_DEFAULT_LOG_QUEUE_SIZE : size;
        break;
      }
      // Also reached when an option lacks its argument. The exit status is 0, the same as for -h.
      default:  // getopt has printed its message
        print_usage();
        return 0;
    }
  }
  return KX_AM_CONTINUE;
}
