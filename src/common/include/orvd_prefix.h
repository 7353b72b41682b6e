/* Names and locations of the installation. The bin and base directories are
 * compiled in; nothing is read from disk or the environment. */
#ifndef ORVD_PREFIX_H
#define ORVD_PREFIX_H

#ifdef __cplusplus
#include <string>

#define ORVD_KXA_MODE 0

class ORVDPrefix {
 public:
  /* Built on first use, thread-safely, and never destroyed: the log thread
   * and pool threads may still ask for names while the process exits. */
  static ORVDPrefix &GetInstance();
  virtual ~ORVDPrefix();
  ORVDPrefix(const ORVDPrefix &) = delete;
  ORVDPrefix &operator=(const ORVDPrefix &) = delete;

  /* Called first thing at start-up so the singleton exists early. */
  void Init();
  int GetRunningMode() const;

  std::string GetAgentName() const { return agent_name_; }
  std::string GetProcessName() const { return process_name_; }
  std::string GetQueryName() const { return query_name_; }
  std::string GetBaseDir() const { return base_dir_; }
  std::string GetBinDir() const { return bin_dir_; }
  std::string GetLibDir() const { return lib_dir_; }
  std::string GetWorkDir() const { return work_dir_; }
  std::string GetDiagDir() const { return diag_dir_; }
  std::string GetPatternDir() const { return pattern_dir_; }
  std::string GetAgentVersionFilePath() const { return agent_version_file_; }
  std::string GetAgentServiceDir() const { return agent_service_dir_; }
  std::string GetAgentServiceFilePath() const { return agent_service_file_; }
  std::string GetAgentPidFilePath() const { return agent_pid_file_; }
  std::string GetLinuxSHMPath() const { return linux_shm_path_; }
  std::string GetUnixSHMPath() const { return unix_shm_path_; }
  std::string GetConfigIni() const { return config_ini_; }
  std::string GetPidFile() const { return pid_file_; }
  std::string GetInitFile() const { return init_file_; }
  std::string GetBhvtapFilename() const { return bhvtap_filename_; }
  std::string GetQvhookFilename() const { return qvhook_filename_; }
  std::string GetAMCmdLine() const { return am_cmd_line_; }
  std::string GetProcExceptWildcardIni() const { return proc_except_wildcard_ini_; }
  std::string GetExcludeProcImgIni() const { return exclude_proc_img_ini_; }
  std::string GetProcExceptionIni() const { return proc_exception_ini_; }
  std::string GetIpv6ConfigDir() const { return ipv6_config_dir_; }
  std::string GetSysLivepatchConfigDir() const { return sys_livepatch_config_dir_; }
  std::string GetDrvLivepatchConfigDir() const { return drv_livepatch_config_dir_; }

  /* "<dir>/kx_am.log", or the work dir's "kx_am.log" when dir is NULL. */
  std::string GetLogFile(const char *dir) const;

 private:
  ORVDPrefix();

  int running_mode_;
  std::string agent_name_, process_name_, query_name_;
  std::string base_dir_, bin_dir_, lib_dir_, work_dir_, diag_dir_, pattern_dir_;
  std::string agent_version_file_, agent_service_dir_, agent_service_file_, agent_pid_file_;
  std::string linux_shm_path_, unix_shm_path_, config_ini_, pid_file_, init_file_;
  std::string bhvtap_filename_, qvhook_filename_, am_cmd_line_;
  std::string proc_except_wildcard_ini_, exclude_proc_img_ini_, proc_exception_ini_;
  std::string ipv6_config_dir_, sys_livepatch_config_dir_, drv_livepatch_config_dir_;
};
#endif

#endif
