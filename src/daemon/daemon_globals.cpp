// The variables kx_am exports to its modules and its own settings.
#include "daemon_settings.h"
#include "orvd_daemon_exports.h"
#include "orvd_prefix.h"

extern "C" {
int orvd_running_platform = 0;
bool orvd_rthook_support = false;
int orvd_is_daemon = 0;
// -1 stands for no descriptor, as 0 is a valid one.
int orvd_rtscan_hook_fd = -1;
int orvd_bm_hook_fd = -1;
int orvd_fanotify_hook_fd = -1;
std::string orvd_ini_file = ORVDPrefix::GetInstance().GetConfigIni();
}

int orvd_main_running = 0;
int orvd_debug_level = KX_AM_DEFAULT_DEBUG_LEVEL;
int orvd_exit_timeout = KX_AM_DEFAULT_EXIT_TIMEOUT;
int orvd_core_file_count = 3;
int orvd_bt_file_count = 10;
int orvd_gdb_bt_file_count = 10;
// Set before main runs, and so before main_prepare calls the prefix's Init. main_prepare assigns
// it again after Init and before the options, which lets -d override it.
std::string orvd_work_dir = ORVDPrefix::GetInstance().GetWorkDir();
bool orvd_daemon_mode = true;
bool orvd_fips_request = false;
std::string orvd_content_key_file;
