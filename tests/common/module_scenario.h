// A worker-like set-up for tests that load modules: a scratch working
// directory with an encrypted feature-set mapping written for the test, and
// a forked child (the managers are process-wide) in which the feature and
// module managers are initialised from it, with every message captured.
#ifndef TESTS_COMMON_MODULE_SCENARIO_H
#define TESTS_COMMON_MODULE_SCENARIO_H

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "log_capture.h"
#include "orvd_content_mgr.h"
#include "orvd_event.h"
#include "orvd_feature_mgr.h"
#include "orvd_module_mgr.h"
#include "orvd_prefix.h"

struct MappingModule {
  std::string feature;
  std::string file;  // in the library dir
  uint32_t id;
  std::string args;  // "trace=<trace file>," is put in front
};

inline std::string ModuleLibPath(const std::string &file) {
  return ORVDPrefix::GetInstance().GetLibDir() + file;
}

// The test module built for an id: "liborvd_test_module_47d000.so".
inline std::string TestModuleFile(uint32_t id) {
  char name[64];
  snprintf(name, sizeof name, "liborvd_test_module_%x.so", id);
  return name;
}

class ModuleScenario {
 public:
  explicit ModuleScenario(const std::vector<MappingModule> &modules) : modules_(modules) {}

  const std::string &dir() const { return dir_.path(); }
  // The child's working directory, where the mapping is written: the
  // scenario's directory, or a directory inside it (made by the caller).
  void SetWorkSubdir(const std::string &subdir) { work_subdir_ = subdir; }
  std::string work_dir() const { return work_subdir_.empty() ? dir() : dir_.file(work_subdir_); }
  std::string trace_path() const { return dir_.file("trace"); }
  std::string file(const std::string &name) const { return dir_.file(name); }

  // False (and the test skipped by the caller) when the test modules are not
  // in this build's library dir.
  bool ModulesBuilt() const { return FileExists(ModuleLibPath("liborvd_test_module.so")); }

  // Runs body in a child in the scenario's directory after FeatureMgr and
  // ModuleMgr::Init; the child's exit status is checked.
  void Run(const std::function<void(ModuleMgr &, LogCapture &)> &body) {
    WriteMapping();
    ChildResult child = RunInChild(dir(), [&] {
      if (chdir(work_dir().c_str()) != 0) return 3;
      LogCapture capture;
      orvd_log_mask = 0xff;
      FeatureMgr &features = FeatureMgr::GetInstance();
      EXPECT_TRUE(features.Init(0, false));
      EXPECT_TRUE(features.LoadFeatureSetMappingFile());
      ModuleMgr &manager = ModuleMgr::GetInstance();
      EXPECT_TRUE(manager.Init());
      body(manager, capture);
      return 0;
    });
    EXPECT_CHILD_OK(child);
    child_ = child;
  }

  const ChildResult &child() const { return child_; }

  // Every trace line, shortened to "op id" ("op id type" for receive_event,
  // "op id result" for the calls a start makes).
  std::vector<std::string> Trace() const {
    std::vector<std::string> lines;
    for (const std::string &line : ReadLines(trace_path())) {
      std::istringstream words(line);
      std::string op, id, detail;
      words >> op >> id >> detail;
      bool keep_detail = op == "receive" || op == "start_call" || op == "receive_react" || op == "receive_result" ||
                         op == "stop_sent";
      lines.push_back(op + " " + id + (keep_detail ? " " + detail : ""));
    }
    return lines;
  }

  // The trace lines after the first `skip` ones.
  std::vector<std::string> TraceSince(size_t skip) const {
    std::vector<std::string> lines = Trace();
    lines.erase(lines.begin(), lines.begin() + std::min(skip, lines.size()));
    return lines;
  }

  // The trace lines of one module.
  std::vector<std::string> TraceOf(uint32_t id) const {
    char id_text[16];
    snprintf(id_text, sizeof id_text, "0x%06x", id);
    std::vector<std::string> lines;
    for (const std::string &line : Trace()) {
      std::istringstream words(line);
      std::string op, line_id;
      words >> op >> line_id;
      if (line_id == id_text) lines.push_back(line);
    }
    return lines;
  }

  // Waits until the trace holds the line.
  bool WaitForTrace(const std::string &line, int timeout_ms = 10000) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const std::string &seen : Trace())
        if (seen == line) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  // The encrypted mapping in the scenario's directory.
  void WriteMapping() {
    std::vector<std::string> features;
    for (const MappingModule &m : modules_)
      if (std::find(features.begin(), features.end(), m.feature) == features.end())
        features.push_back(m.feature);
    std::string xml = "<?xml version=\"1.0\"?>\n<feature_set_mapping>\n  <product>\n";
    for (const std::string &feature : features) {
      xml += "    <feature name=\"" + feature + "\">\n";
      for (const MappingModule &m : modules_) {
        if (m.feature != feature) continue;
        char id[16];
        snprintf(id, sizeof id, "0x%X", m.id);
        xml += "      <module name=\"" + m.file + "\" id=\"" + id + "\" args=\"trace=" +
               trace_path() + (m.args.empty() ? "" : "," + m.args) + "\"/>\n";
      }
      xml += "    </feature>\n";
    }
    xml += "  </product>\n</feature_set_mapping>\n";
    std::string plain = work_dir() + "/mapping.xml";
    FILE *out = fopen(plain.c_str(), "w");
    ASSERT_NE(out, nullptr);
    fputs(xml.c_str(), out);
    fclose(out);
    ASSERT_TRUE(ContentMgr::GetInstance().EncryptFile(
        plain.c_str(), (work_dir() + "/feature_set_mapping.cfg").c_str()));
  }

 private:

  TempDir dir_;
  std::string work_subdir_;
  std::vector<MappingModule> modules_;
  ChildResult child_;
};

// Module ids the scenarios use; 0x7FF000 is the TEST feature's module.
constexpr uint32_t kDispatcher = 0x119000;
constexpr uint32_t kBridge = 0x132000;
constexpr uint32_t kScanCtrl = 0x47D000;
constexpr uint32_t kAmScan = 0x500400;
constexpr uint32_t kTest = 0x7FF000;

using Lines = std::vector<std::string>;

#define SKIP_WITHOUT_MODULES(scenario) \
  if (!(scenario).ModulesBuilt()) GTEST_SKIP() << "test modules are not in the library dir"

// A synchronous event from the core; with kept the caller gets the event
// (and releases it) to read its result.
inline int SendSync(uint32_t target, uint32_t type, _orvd_event **kept = nullptr) {
  _orvd_event *event = orvd_event_alloc(0);
  EXPECT_NE(event, nullptr);
  if (event == nullptr) return -1;
  event->target = target;
  event->source = ORVD_MODULE_ID_CORE;
  event->type = type;
  int rc = send_orvd_event_sync(event);
  if (kept != nullptr)
    *kept = event;
  else
    orvd_event_release(event);
  return rc;
}

// The start-up of the worker: init with delivery held back, then start.
inline void StartCoreModules(ModuleMgr &manager) {
  orvd_event_thread_stop();
  bool loaded = manager.InitAllModules();
  orvd_event_thread_resume();
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(manager.StartAllModules());
}

// A function a loaded module exports, or NULL when the module is not
// loaded or lacks it.
template <typename Fn>
Fn LoadedModuleSymbol(ModuleMgr &manager, uint32_t id, const char *name) {
  _orvd_module *module = manager.FindModule(id);
  if (module == nullptr || module->library == nullptr) return nullptr;
  return reinterpret_cast<Fn>(dlsym(module->library, name));
}

// A captured log line's beginning: "[kx_am/<level>] | <text>".
inline std::string LogLine(int level, const std::string &text) {
  return "[kx_am/" + std::to_string(level) + "] | " + text;
}

// Whether the process maps a file of that name.
inline bool LibraryMapped(const std::string &file) {
  return ReadFile("/proc/self/maps").find("/" + file) != std::string::npos;
}

#endif
