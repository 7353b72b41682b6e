// modules.dmp: one "[STARTED]" or "[STOPPED]" line per module, ascending id.
#include <stdio.h>

#include "module_mgr_internal.h"
#include "orvd_file.h"
#include "orvd_module_mgr.h"

void ModuleMgr::WriteModuleDumpFile() {
  FILE *file = orvd_fopen_daemon_file(ModuleDumpFile, 0);
  // The dump is optional: without a file the function returns and the caller carries on.
  if (file == nullptr) return;
  for (const auto &entry : modules) {
    // A null record is listed as stopped. A started module 0x12 gives "[STARTED] MID=0x00000012".
    bool started = entry.second != nullptr && module_is_started(entry.second);
    char line[128];
    snprintf(line, sizeof line, "[%s] MID=0x%.08x\n", started ? "STARTED" : "STOPPED", entry.first);
    fputs(line, file);
  }
  fclose(file);
}
