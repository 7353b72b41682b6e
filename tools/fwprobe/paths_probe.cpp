// fwprobe prefix: every installation path and name, as the build fixed them.
// fwprobe version: the agent version read from a given file or text.
#include <stdio.h>
#include <string.h>

#include <string>

#include "orvd_agent_version.h"
#include "orvd_prefix.h"
#include "probes.h"

// Prints what two shared objects report, as name=value lines. probe_prefix initialises the prefix
// object, collects its getters' results in a table and prints them in table order. probe_version
// feeds a file or a text to the version object, then reads the version back as full text and as
// four integers.
int probe_prefix(int argc, char **argv) {
  if (argc > 1) return fprintf(stderr, "fwprobe prefix: at most one LOGDIR\n"), 2;
  ORVDPrefix &prefix = ORVDPrefix::GetInstance();
  prefix.Init();
  // Each value is a std::string of its own, so it stays valid until the loop below prints it. The
  // table is filled after Init, and a new path needs only a new row.
  const struct {
    const char *name;
    std::string value;
  } values[] = {
      {"agent_name", prefix.GetAgentName()},
      {"process_name", prefix.GetProcessName()},
      {"query_name", prefix.GetQueryName()},
      {"base_dir", prefix.GetBaseDir()},
      {"bin_dir", prefix.GetBinDir()},
      {"lib_dir", prefix.GetLibDir()},
      {"work_dir", prefix.GetWorkDir()},
      {"diag_dir", prefix.GetDiagDir()},
      {"pattern_dir", prefix.GetPatternDir()},
      {"agent_version_file", prefix.GetAgentVersionFilePath()},
      {"agent_service_dir", prefix.GetAgentServiceDir()},
      {"agent_service_file", prefix.GetAgentServiceFilePath()},
      {"agent_pid_file", prefix.GetAgentPidFilePath()},
      {"linux_shm_path", prefix.GetLinuxSHMPath()},
      {"unix_shm_path", prefix.GetUnixSHMPath()},
      {"config_ini", prefix.GetConfigIni()},
      {"pid_file", prefix.GetPidFile()},
      {"init_file", prefix.GetInitFile()},
      {"bhvtap_filename", prefix.GetBhvtapFilename()},
      {"qvhook_filename", prefix.GetQvhookFilename()},
      {"am_cmd_line", prefix.GetAMCmdLine()},
      {"proc_except_wildcard_ini", prefix.GetProcExceptWildcardIni()},
      {"exclude_proc_img_ini", prefix.GetExcludeProcImgIni()},
      {"proc_exception_ini", prefix.GetProcExceptionIni()},
      {"ipv6_config_dir", prefix.GetIpv6ConfigDir()},
      {"sys_livepatch_config_dir", prefix.GetSysLivepatchConfigDir()},
      {"drv_livepatch_config_dir", prefix.GetDrvLivepatchConfigDir()},
      {"log_file", prefix.GetLogFile(nullptr)},
  };
  printf("running_mode=%d\n", prefix.GetRunningMode());
  for (const auto &value : values) printf("%s=%s\n", value.name, value.value.c_str());
  // The log_file row above passes a null directory; this extra line shows the same getter with the
  // directory given.
  if (argc == 1) printf("log_file.dir=%s\n", prefix.GetLogFile(argv[0]).c_str());
  // Compares addresses: 1 means a second GetInstance call returned the very same object.
  printf("same_instance=%d\n", &ORVDPrefix::GetInstance() == &prefix ? 1 : 0);
  return 0;
}

// The argument count decides: two arguments starting with --text give the text itself, a single
// one is a file path, so "--text" alone is read as a file name. A failed read still prints all
// lines and returns 0, with result=0 as the sign.
int probe_version(int argc, char **argv) {
  AgentVersion &version = AgentVersion::GetInstance();
  bool result;
  if (argc == 2 && strcmp(argv[0], "--text") == 0)
    result = version.SetAgentVersion(argv[1]);
  else if (argc == 1)
    result = version.ReadAgentVersionFromPath(argv[0]);
  else
    return fprintf(stderr, "fwprobe version: FILE or --text TEXT\n"), 2;
  std::string text;
  // Zeroed so that the printed numbers are defined even if the getter leaves them alone.
  int32_t major = 0, minor = 0, release = 0, build = 0;
  version.GetAgentFullVersionString(text);
  version.GetAgentVersionIntegers(&major, &minor, &release, &build);
  printf("result=%d\ntext=%s\nmajor=%d\nminor=%d\nrelease=%d\nbuild=%d\n", result ? 1 : 0,
         text.c_str(), major, minor, release, build);
  return 0;
}
