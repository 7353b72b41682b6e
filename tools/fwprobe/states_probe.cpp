// fwprobe states: the shared state block in one role, driven step by step on
// the installation's state file (under the build tree in test builds).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <glib.h>

#include "orvd_log.h"
#include "orvd_prefix.h"
#include "orvd_states.h"
#include "probes.h"

namespace {

// Names must match exactly; an unknown one leaves the role unset, and the caller stops before
// using it.
bool role_of(const char *name, ORVDStates::PROCESS_TYPE *role) {
  if (strcmp(name, "printer") == 0)
    *role = ORVDStates::PROCESS_TYPE_PRINTER;
  else if (strcmp(name, "monitor") == 0)
    *role = ORVDStates::PROCESS_TYPE_MONITOR;
  else if (strcmp(name, "worker") == 0)
    *role = ORVDStates::PROCESS_TYPE_WORKER;
  else
    return false;
  return true;
}

// The 2 is handed on as the probe's result.
int usage_error(const char *what) {
  fprintf(stderr, "fwprobe states: %s\n", what);
  return 2;
}

}  // namespace

int probe_states(int argc, char **argv) {
  if (argc < 1) return usage_error("ROLE first: printer, monitor or worker");
  ORVDStates::PROCESS_TYPE role;
  if (!role_of(argv[0], &role)) return usage_error("ROLE is printer, monitor or worker");
  orvd_log_mask = 0xff;
  ORVDStates &states = ORVDStates::GetInstance();
  // The role is set before the first step runs, so each step acts in that role.
  states.SetProcessType(role);
  printf("path=%s\n", ORVDPrefix::GetInstance().GetUnixSHMPath().c_str());
  // Piped output is buffered; flushing here and after each step keeps finished lines if a later
  // step ends the process.
  fflush(stdout);
  for (int i = 1; i < argc; ++i) {
    std::string op = argv[i];
    // The number is the argument's position, taken before a value is consumed: "worker set 2
    // getclear" prints "1.set.2=" and then "3.getclear=".
    int step = i;
    // Prints nothing itself and affects the steps after it. Without a path it falls through to the
    // usage error.
    if (op == "--log" && i + 1 < argc) {
      // The monitor's lines go to this file, as to its log.
      g_free(orvd_watchdog_log_path);
      orvd_watchdog_log_path = g_strdup(argv[++i]);
      continue;
    }
    if (op == "init") {
      printf("%d.init=%d\n", step, states.InitStates() ? 1 : 0);
    } else if (op == "initmem") {
      printf("%d.initmem=%d\n", step, states.InitSharedMem() ? 1 : 0);
    } else if (op == "set" && i + 1 < argc) {
      // atoi turns text that is no number into 0, and the value is cast without a range check, so
      // numbers outside the enum can be tried.
      int reason = atoi(argv[++i]);
      printf("%d.set.%d=%d\n", step, reason,
             states.SetRestartReason((ORVD_RESTART_REASON)reason) ? 1 : 0);
    } else if (op == "getclear") {
      printf("%d.getclear=%d\n", step, (int)states.GetAndClearRestartReason());
    } else if (op == "counts") {
      // Zeroed so that the line has defined numbers even when the call fails without filling them.
      orvd_restart_reason_count_t counts = {0, 0, 0, 0};
      bool got = states.GetRestartReasonCount(counts);
      printf("%d.counts=%d %u %u %u %u\n", step, got ? 1 : 0, counts.oom, counts.ipc_hang,
             counts.change_thread_pool, counts.fd_leaks);
    } else if (op == "print") {
      // Pushes out the probe's own lines first, so they stay ahead of whatever PrintStates writes.
      fflush(stdout);
      states.PrintStates();
    } else if (op == "deinit") {
      states.DeinitStates();
      printf("%d.deinit=done\n", step);
    } else if (op == "deinitmem") {
      states.DeinitSharedMem();
      printf("%d.deinitmem=done\n", step);
    } else {
      return usage_error(("unknown or incomplete step " + op).c_str());
    }
    fflush(stdout);
  }
  g_free(orvd_watchdog_log_path);
  // The pointer is global and outlives this call, so it must not keep the freed address.
  orvd_watchdog_log_path = nullptr;
  return 0;
}
