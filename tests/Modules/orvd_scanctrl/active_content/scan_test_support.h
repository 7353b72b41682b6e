// Helpers for the scan-engine tests: files on disk read through the test
// plug-in, and the vocabulary built once per test program.
#ifndef TESTS_SCAN_TEST_SUPPORT_H
#define TESTS_SCAN_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "sapscan.h"
#include "scan_ctx.h"
#include "test_ioplugin.h"

namespace scan_test {

// A file with the given bytes, removed on destruction.
class TempFile {
 public:
  explicit TempFile(const std::string &bytes) {
    char name[] = "/tmp/ac_scan_XXXXXX";
    const int fd = mkstemp(name);
    path_ = name;
    if (fd >= 0) {
      EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      close(fd);
    }
  }
  ~TempFile() { unlink(path_.c_str()); }
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;
  const char *path() const { return path_.c_str(); }

 private:
  std::string path_;
};

// The test plug-in over a file, freed on destruction.
class Plugin {
 public:
  explicit Plugin(const char *path) : plugin_(test_ioplugin_open(path)) { EXPECT_NE(plugin_, nullptr); }
  ~Plugin() { test_ioplugin_free(plugin_); }
  Plugin(const Plugin &) = delete;
  Plugin &operator=(const Plugin &) = delete;
  EZIOPlugIn *get() const { return plugin_; }
  std::string calls() const { return test_ioplugin_calls(plugin_); }

 private:
  EZIOPlugIn *plugin_;
};

// The read unit for the lifetime of the object.
class ReadUnit {
 public:
  explicit ReadUnit(int unit) : saved_(sctrl_debug_read_unit) { sctrl_debug_read_unit = unit; }
  ~ReadUnit() { sctrl_debug_read_unit = saved_; }

 private:
  int saved_;
};

// The text scan of the bytes at a read unit: the detection id, or 0.
inline int scan_text_at(const std::string &bytes, int unit, int encoding = 0) {
  const TempFile file(bytes);
  const ReadUnit read_unit(unit);
  const Plugin plugin(file.path());
  const int result = sapscan_scan_text(plugin.get(), file.path(), 0, encoding);
  return result > 0 ? result : 0;
}

// The text scan gives `want` at every read unit, 1 to past the document's length.
inline void expect_at_every_read_unit(const std::string &doc, int want) {
  for (int unit = 1; unit <= static_cast<int>(doc.size()) + 1; ++unit)
    EXPECT_EQ(scan_text_at(doc, unit), want) << doc << " at read unit " << unit;
}

class VocabularyEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_GT(sapscan_scan_init(), 0); }
  void TearDown() override { sapscan_scan_fini(); }
};

}  // namespace scan_test

#endif
