// The process rule against the real process-exclusion module, loaded by the
// module manager with patterns in its arguments: the result's image path is
// sent from scan control's id on the sender's stack, and a reply whose
// first byte is non-zero excludes the file.
#include <string.h>

#include "module_scenario.h"
#include "orvd_procexcl.h"
#include "sctrl_config_mgr.h"
#include "sctrl_exclusion.h"

namespace {

constexpr uint32_t kProcExcl = 0x24B000;

TEST(ProcessExclusionRule, ImagePathDecidesThroughTheModule) {
  // The scenario puts "trace=<file>," before the arguments; the leading ";"
  // keeps that text a pattern of its own.
  ModuleScenario s({{"CORE", "liborvd_dispatcher.so", kDispatcher, ""},
                    {"CORE", "liborvd_procexcl.so", kProcExcl, ";/usr/sbin/*;*/backup"}});
  SKIP_WITHOUT_MODULES(s);
  s.Run([&](ModuleMgr &manager, LogCapture &) {
    ASSERT_NO_FATAL_FAILURE(StartCoreModules(manager));
    auto queries =
        LoadedModuleSymbol<orvd_procexcl_query_count_fn>(manager, kProcExcl, "orvd_procexcl_query_count");
    ASSERT_NE(queries, nullptr);

    orvd_am_config *profile = orvd_event_new_am_config();
    profile->exception_file_list = strdup("*.skip");
    scanctrl_am_config_manager_t *configs = scanctrl_am_config_manager_new();
    scanctrl_am_config_info_t *info = scanctrl_am_config_add(configs, profile);
    orvd_event_free_am_config(profile);
    ASSERT_NE(info, nullptr);

    const struct {
      const char *path;
      const char *image_path;  // NULL: the result has none
      uint8_t location;
      int code;
      int64_t queries_after;
    } cases[] = {
        {"/srv/data/a.bin", "/usr/sbin/sshd", 0, 15, 1},
        {"/srv/data/a.bin", "/opt/tools/backup", 2, 15, 2},
        {"/srv/data/a.bin", "/usr/bin/bash", 0, 0, 3},
        {"/srv/data/a.bin", nullptr, 0, 0, 3},
        {"/srv/data/a.bin", "/usr/sbin/sshd", 1, 0, 3},    // location 1: no wildcard rules
        {"/srv/data/a.skip", "/usr/sbin/sshd", 0, 7, 3},   // the file-name rule comes first
    };
    for (const auto &c : cases) {
      SCOPED_TRACE(c.image_path != nullptr ? c.image_path : "no image path");
      orvd_scan_result *result = orvd_event_new_scan_result();
      result->path = strdup(c.path);
      result->process_image_path = c.image_path != nullptr ? strdup(c.image_path) : nullptr;
      result->location = c.location;
      EXPECT_EQ(file_in_exclude_table(nullptr, info, result), c.code);
      EXPECT_EQ(queries(), c.queries_after);
      orvd_event_free_scan_result(result);
    }
    EXPECT_EQ(wildcard_process_matching("/usr/sbin/cron", nullptr), 15) << "the info is not consulted";
    EXPECT_EQ(wildcard_process_matching(nullptr, info), 0);

    scanctrl_am_config_manager_delete(configs);
    manager.StopAllModules();
    manager.ReleaseAllModules();
  });
}

TEST(ProcessExclusionRule, NoModuleNoReply) {
  // Without the module the event finds no receiver: no reply, the file is
  // scanned.
  ModuleScenario s({{"CORE", "liborvd_dispatcher.so", kDispatcher, ""}});
  SKIP_WITHOUT_MODULES(s);
  s.Run([&](ModuleMgr &manager, LogCapture &) {
    ASSERT_NO_FATAL_FAILURE(StartCoreModules(manager));
    EXPECT_EQ(wildcard_process_matching("/usr/sbin/sshd", nullptr), 0);
    manager.StopAllModules();
    manager.ReleaseAllModules();
  });
}

}  // namespace
