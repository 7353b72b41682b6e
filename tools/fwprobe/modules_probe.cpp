// fwprobe modules: the module manager's start-up, any number of feature
// changes, reloads and events, then shut-down, against the encrypted
// feature-set mapping of the working directory. Leaves modules.dmp and
// whatever the modules write.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "event_seams.h"
#include "orvd_event.h"
#include "orvd_feature_mgr.h"
#include "orvd_module_mgr.h"
#include "probes.h"

namespace {

// Takes the module manager through its whole life and prints the result of each stage.
// probe_modules parses all steps first, loads the mapping, initialises and starts the modules,
// lets run_step carry out the steps in order, then stops and releases everything.
// route_and_keep_code stands in as event router and leaves the receiver's code in last_receive_rc
// for run_step to print. That variable is per thread, so run_step sees only codes stored by router
// calls on its own thread.
thread_local int last_receive_rc = 0;

// The manager's own route, keeping the receiver's code for printing.
int route_and_keep_code(_orvd_event *event, void **result, uint64_t *result_size) {
  last_receive_rc = ModuleMgr::GetInstance().HandleEvent(event, result, result_size);
  return last_receive_rc;
}

// Reads base 16 with or without a prefix, so "47D000" and "0x47D000" are equal. Values above 32
// bits are refused, and *value stays unchanged on failure.
bool parse_hex(const char *text, uint32_t *value) {
  char *end = nullptr;
  unsigned long parsed = strtoul(text, &end, 16);
  if (end == text || *end != '\0' || parsed > 0xFFFFFFFFul) return false;
  *value = (uint32_t)parsed;
  return true;
}

// Empty items are skipped: for "a,,b" the second round finds begin and end both at 2 and adds
// nothing, leaving "a" and "b".
std::vector<std::string> split_features(const char *text) {
  std::vector<std::string> features;
  std::string list = text;
  size_t begin = 0;
  while (begin < list.size()) {
    size_t end = list.find(',', begin);
    if (end == std::string::npos) end = list.size();
    if (end > begin) features.push_back(list.substr(begin, end - begin));
    begin = end + 1;
  }
  return features;
}

// Which fields count depends on kind: features for kReact, id as the module for kReload, and id as
// the event type plus target for kEvent.
struct Step {
  enum Kind { kReact, kReload, kEvent } kind;
  std::vector<std::string> features;
  uint32_t id = 0;
  uint32_t target = 0;
};

int usage_error(const char *what) {
  fprintf(stderr, "fwprobe modules: %s\n", what);
  return 2;
}

// index is the step's place among all steps, counted from 1, so a reload after a react prints as
// reload.2.
void run_step(ModuleMgr &manager, const Step &step, int index) {
  if (step.kind == Step::kReact) {
    // A copy of the step's list; what is printed below is this copy as it stands after the call.
    std::vector<std::string> features = step.features;
    bool done = manager.ReactToActiveFeatures(features);
    std::string list;
    for (const std::string &feature : features) list += (list.empty() ? "" : ",") + feature;
    printf("react.%d=%d\nreact.%d.features=%s\n", index, done ? 1 : 0, index, list.c_str());
  } else if (step.kind == Step::kReload) {
    printf("reload.%d=%d\n", index, manager.ReloadModule(step.id) ? 1 : 0);
  } else {
    _orvd_event *event = orvd_event_alloc(0);
    if (event == nullptr) {
      printf("event.%d=no memory\n", index);
      return;
    }
    event->target = step.target;
    event->source = ORVD_MODULE_ID_CORE;
    event->type = step.id;
    // Cleared so that an event whose code is not stored here prints 0 and not the code of an
    // earlier step.
    last_receive_rc = 0;
    send_orvd_event_sync(event);
    // This function allocated the event, so it gives up its own hold once the send has returned.
    orvd_event_release(event);
    printf("event.%d.rc=%d\n", index, last_receive_rc);
  }
}

}  // namespace

int probe_modules(int argc, char **argv) {
  int platform = 0;
  std::vector<Step> steps;
  for (int i = 0; i < argc; ++i) {
    std::string option = argv[i];
    bool has_value = i + 1 < argc;
    if (option == "--platform" && has_value) {
      platform = atoi(argv[++i]);
    } else if (option == "--react" && has_value) {
      steps.push_back({Step::kReact, split_features(argv[++i])});
    } else if (option == "--reload" && has_value) {
      Step step{Step::kReload, {}};
      if (!parse_hex(argv[++i], &step.id)) return usage_error("--reload takes a hex module id");
      steps.push_back(step);
    } else if (option == "--event" && i + 2 < argc) {
      Step step{Step::kEvent, {}};
      // Both values are read before i moves past them; the i + 2 test above makes sure both exist.
      if (!parse_hex(argv[i + 1], &step.id) || !parse_hex(argv[i + 2], &step.target))
        return usage_error("--event takes a hex event id and a hex target module id");
      i += 2;
      steps.push_back(step);
    } else {
      return usage_error(("unknown or incomplete option " + option).c_str());
    }
  }

  FeatureMgr &features = FeatureMgr::GetInstance();
  bool mapping = features.Init(platform, false) && features.LoadFeatureSetMappingFile();
  printf("mapping=%d\n", mapping ? 1 : 0);
  if (!mapping) return 1;
  ModuleMgr &manager = ModuleMgr::GetInstance();
  bool init = manager.Init();
  printf("init=%d\n", init ? 1 : 0);
  if (!init) return 1;
  // In place before any module is initialised, so events sent from then on take this route.
  orvd_test_set_event_router(route_and_keep_code);

  // The gate stays closed while modules initialise, so events sent meanwhile are held until
  // InitAllModules has returned.
  orvd_event_thread_stop();
  bool init_all = manager.InitAllModules();
  orvd_event_thread_resume();
  printf("init_all=%d\n", init_all ? 1 : 0);
  // If initialisation failed, the start is not tried and start_all prints 0.
  bool start_all = init_all && manager.StartAllModules();
  printf("start_all=%d\n", start_all ? 1 : 0);
  printf("ready=%d\n", manager.ActiveModulesReady() ? 1 : 0);
  if (start_all)
    for (size_t i = 0; i < steps.size(); ++i) run_step(manager, steps[i], (int)i + 1);

  // Reached whether or not the start succeeded, so modules set up before a failure are stopped and
  // released too.
  manager.StopAllModules();
  printf("stop=done\n");
  manager.ReleaseAllModules();
  printf("release=done\n");
  fflush(stdout);
  // Only the start decides the exit code; a failed step shows in its own output line.
  return start_all ? 0 : 1;
}
