/*
 * Builds the process-wide set of names and file paths. The constructor derives them once, on the
 * first call of GetInstance, by joining the install directories with fixed names. Accessors
 * afterwards only read the stored values.
 */
#include "orvd_prefix.h"

#include "orvd_build_paths.h"
#include "orvd_log.h"

ORVDPrefix &ORVDPrefix::GetInstance() {
  // The instance is never deleted, so the reference stays usable while other statics are destroyed
  // at exit.
  static ORVDPrefix *const instance = new ORVDPrefix();
  return *instance;
}

ORVDPrefix::ORVDPrefix()
    : running_mode_(ORVD_KXA_MODE),
      agent_name_("kx_agent"),
      process_name_("kx_am"),
      query_name_("kxa_query"),
      base_dir_(ORVD_INSTALL_BASE_DIR),
      bin_dir_(ORVD_INSTALL_BIN_DIR) {
  // Parts are joined without a separator, so base_dir_ and bin_dir_ must end in a slash, and
  // work_dir_ must be set before the paths built from it.
  lib_dir_ = bin_dir_ + "lib/";
  work_dir_ = base_dir_ + "am/";
  diag_dir_ = base_dir_ + "diag/";
  pattern_dir_ = base_dir_ + "pattern/";
  agent_version_file_ = work_dir_ + agent_name_ + ".version";
  agent_service_dir_ = "/etc/systemd/system/kx_agent.service.d/";
  agent_service_file_ = "/usr/lib/systemd/system/kx_agent.service";
  agent_pid_file_ = "/var/run/kx_agent.pid";
  linux_shm_path_ = "/dev/shm/kxam";
  unix_shm_path_ = work_dir_ + process_name_ + ".shm";
  config_ini_ = work_dir_ + "kx_am.ini";
  pid_file_ = work_dir_ + "kx_am.pid";
  init_file_ = bin_dir_ + process_name_ + ".init";
  bhvtap_filename_ = "bhvtap.ko";
  qvhook_filename_ = "qvhook.ko";
  am_cmd_line_ = bin_dir_ + process_name_;
  proc_except_wildcard_ini_ = work_dir_ + "proc_exception_wildcard.ini";
  exclude_proc_img_ini_ = work_dir_ + process_name_ + "-exclude-process_img_path.ini";
  proc_exception_ini_ = work_dir_ + "procexcept.ini";
  ipv6_config_dir_ = "/proc/sys/net/ipv6/conf/";
  ORVD_LOG(ORVD_LOG_CRIT, "[ORVDPrefix] Mode -> ORVD_KXA_MODE");
}

ORVDPrefix::~ORVDPrefix() = default;

void ORVDPrefix::Init() {}

int ORVDPrefix::GetRunningMode() const { return running_mode_; }

std::string ORVDPrefix::GetLogFile(const char *dir) const {
  // Only a caller's dir gets a slash added, as work_dir_ has one: "/tmp" gives "/tmp/kx_am.log".
  std::string file = dir != nullptr ? std::string(dir) + "/" : work_dir_;
  return file + process_name_ + ".log";
}
