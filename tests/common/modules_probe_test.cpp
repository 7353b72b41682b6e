// fwprobe modules, run as its own process in a directory with a mapping.
#include <glib.h>

#include <map>
#include <sstream>

#include "module_scenario.h"

namespace {

// Runs fwprobe with dir as its working directory, waits for it to end and turns its key=value
// output lines into a map. The argument pointers are borrowed from args, which outlives the
// blocking call. If the spawn itself fails, *status stays untouched, which is why the caller
// presets it to -1.
std::map<std::string, std::string> RunProbe(const std::string &dir,
                                            const std::vector<std::string> &args, int *status) {
  std::vector<char *> argv{const_cast<char *>(FWPROBE_PATH), const_cast<char *>("modules")};
  for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
  // g_spawn_sync finds the end of the arguments by this null entry.
  argv.push_back(nullptr);
  g_autofree char *out = nullptr;
  g_autofree char *err = nullptr;
  int wait_status = 0;
  std::map<std::string, std::string> values;
  if (!g_spawn_sync(dir.c_str(), argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out,
                    &err, &wait_status, nullptr)) {
    ADD_FAILURE() << "cannot run fwprobe";
    return values;
  }
  *status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  std::istringstream lines(out ? out : "");
  for (std::string line; std::getline(lines, line);) {
    // Splits at the first equals sign, so a value may contain more of them; a line without one is
    // skipped, and a repeated key keeps its last value.
    size_t equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  EXPECT_EQ(*status, 0) << (err ? err : "");
  return values;
}

TEST(FwprobeModules, StartsChangesAndStopsTheMappingsModules) {
  ModuleScenario s({{"CORE", TestModuleFile(0x119000), 0x119000, ""},
                    {"CORE", TestModuleFile(0x47D000), 0x47D000, "rc=5"},
                    {"AM", TestModuleFile(0x500400), 0x500400, ""}});
  if (!s.ModulesBuilt()) GTEST_SKIP() << "test modules are not in the library dir";
  s.WriteMapping();
  int status = -1;
  // Result keys carry the position of the action on this command line, counted from 1: the first
  // event is event.2 and the reload of 47D000 is reload.4.
  auto values = RunProbe(s.dir(),
                         {"--react", "AM", "--event", "47D00C", "47D000", "--reload", "999000",
                          "--reload", "47D000", "--react", "", "--event", "500401", "500400"},
                         &status);
  const std::pair<const char *, const char *> expected[] = {
      {"mapping", "1"},         {"init", "1"},
      {"init_all", "1"},        {"start_all", "1"},
      {"ready", "1"},           {"react.1", "1"},
      {"react.1.features", "AM,CORE,TEST"},
      {"event.2.rc", "5"},      {"reload.3", "0"},
      {"reload.4", "1"},        {"react.5.features", "CORE,TEST"},
      {"event.6.rc", "0"},      {"release", "done"},
  };
  // Indexing inserts an empty string for a key that was not printed, so a missing line shows up as
  // a mismatch.
  for (const auto &pair : expected) EXPECT_EQ(values[pair.first], pair.second) << pair.first;
  // A single init and destroy: reloading 47D000 must not restart this module.
  EXPECT_EQ(s.TraceOf(0x500400), (std::vector<std::string>{"init 0x500400", "start 0x500400",
                                                           "notify_stop 0x500400",
                                                           "stop 0x500400", "destroy 0x500400"}));
  EXPECT_EQ(s.TraceOf(0x47D000).back(), "destroy 0x47d000");
  EXPECT_EQ(ReadFile(s.file("modules.dmp")),
            "[STOPPED] MID=0x00119000\n[STOPPED] MID=0x0047d000\n[STOPPED] MID=0x00500400\n");
}

}  // namespace
