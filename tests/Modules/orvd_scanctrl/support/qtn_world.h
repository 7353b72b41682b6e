// A scratch installation for scan control's actions and quarantine: W/am is
// the working directory (with "ezapi/tmp" made as module init makes it),
// W/guests/0000-0000-0000/quarantined and W/guests/guest-1 beside it, W/files
// for scanned files, and an engine handle whose patterns hold a cleanable
// signature ("CLEANME") and one that cannot be cleaned ("STUCKBAD").
#ifndef TESTS_MODULES_ORVD_SCANCTRL_SUPPORT_QTN_WORLD_H
#define TESTS_MODULES_ORVD_SCANCTRL_SUPPORT_QTN_WORLD_H

#include <dirent.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "keld.h"
#include "orvd_scan_records.h"
#include "pattern_file.h"
#include "scratch_dir.h"
#include "sctrl_qtn_ops.h"
#include "sctrl_quarantine.h"
#include "sctrl_result_lists.h"
#include "test_ioplugin.h"

namespace qtn_world {

constexpr char kCleanable[] = "xx-CLEANME-yy";
constexpr char kStuck[] = "xx-STUCKBAD-yy";

// Names in a directory, sorted, without "." and "..".
inline std::vector<std::string> Entries(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent *e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

inline bool Exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

class QtnWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir((dir_ / "am").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir_ / "files").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_ / "guests").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir_ / "guests/guest-1").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir_ / "ptn").c_str(), 0700), 0);
    ASSERT_EQ(chdir((dir_ / "am").c_str()), 0);
    quarantine_reset_settings();
    sctrl_qtn_prepare_dirs();
    std::string source = "KELDPTN\t1\t1\t0\n";
    source += "sig\tClean.Me\tVirus\t0\t3\t2\tc\t*\t" + Hex("CLEANME") + "\n";
    source += "sig\tStuck.Bad\tVirus\t0\t3\t2\t-\t*\t" + Hex("STUCKBAD") + "\n";
    std::string file, error;
    ASSERT_EQ(keld::MakePatternFile(source, &file, &error), 0) << error;
    WriteWholeFile(dir_ / "ptn/kpf$zrq.001", file);
    ASSERT_EQ(EZInit(0, "ORV", 0, &engine_), 0);
    ASSERT_EQ(EZSetPatternPath(engine_, (dir_ / "ptn").c_str()), 0);
    ASSERT_EQ(EZReadVirusPattern(engine_, 0, "kpf$zrq.", nullptr), 0);
  }
  void TearDown() override {
    for (orvd_scan_result *r : results_) orvd_event_free_scan_result(r);
    for (EZIOPlugIn *p : plugins_) test_ioplugin_free(p);
    if (engine_ != 0) EZQuit(engine_);
    EXPECT_EQ(chdir("/"), 0);
    sctrl_qtn_encoder = EZEncBackupFile;
    sctrl_qtn_encoder_wait_ms = 10000;
    quarantine_reset_settings();
  }

  static std::string Hex(const std::string &text) {
    return keld::ToHex(reinterpret_cast<const uint8_t *>(text.data()), text.size());
  }

  std::string Path(const std::string &name) const { return dir_ / name; }
  std::string HostQtn() const { return dir_ / "guests/0000-0000-0000/quarantined"; }
  std::string GuestQtn() const { return dir_ / "guests/guest-1/quarantined"; }

  // A scanned file in W/files and a plug-in over it (owned by the fixture).
  EZIOPlugIn *Plugin(const std::string &path, const std::string &content) {
    WriteWholeFile(path, content);
    EZIOPlugIn *plugin = test_ioplugin_open(path.c_str());
    if (plugin != nullptr) plugins_.push_back(plugin);
    return plugin;
  }
  // A plug-in taken back from the fixture (the caller frees it).
  void Forget(EZIOPlugIn *plugin) { plugins_.erase(std::remove(plugins_.begin(), plugins_.end(), plugin), plugins_.end()); }

  // A result for the file on a machine, with one detection.
  orvd_scan_result *Result(const std::string &path, const char *uuid = SCTRL_HOST_UUID) {
    orvd_scan_result *r = orvd_event_new_scan_result();
    snprintf(r->uuid, sizeof r->uuid, "%s", uuid);
    r->path = strdup(path.c_str());
    r->scan_id = 0x5c9;
    sctrl_scan_add_virus_info(r, nullptr, "Clean.Me", 2, 0);
    results_.push_back(r);
    return r;
  }

  ScratchDir dir_{"sctrl_qtn"};
  EZHANDLE engine_ = 0;
  std::vector<orvd_scan_result *> results_;
  std::vector<EZIOPlugIn *> plugins_;
};

}  // namespace qtn_world

#endif
