// The health-check engine in a directory of the test's own choosing.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child_process.h"
#include "orvd_healthcheck.h"

namespace {

// Runs in the given directory and comes back.
class InDirectory {
 public:
  explicit InDirectory(const std::string &dir) {
    char *previous = getcwd(nullptr, 0);
    previous_ = previous;
    free(previous);
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  ~InDirectory() { EXPECT_EQ(chdir(previous_.c_str()), 0); }

 private:
  std::string previous_;
};

TEST(HealthCheck, EngineRunsWhileTheWorkingDirectoryCanBeWritten) {
  TempDir scratch;
  InDirectory here(scratch.path());
  int calls = HCEngineCallCount();
  EXPECT_EQ(DoHealthCheck(), -1);  // not started
  ASSERT_EQ(InitHCEngine(), 0);
  EXPECT_EQ(InitHCEngine(), 0);  // running already
  EXPECT_EQ(DoHealthCheck(), 0);
  EXPECT_FALSE(FileExists(scratch.file(".kx_hc_probe." + std::to_string(getpid()))));
  FiniHCEngine();
  EXPECT_EQ(DoHealthCheck(), -1);
  EXPECT_EQ(HCEngineCallCount(), calls + 6);
}

TEST(HealthCheck, ReadOnlyDirectoryKeepsTheEngineFromStarting) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  TempDir scratch;
  ASSERT_EQ(chmod(scratch.path().c_str(), 0500), 0);
  {
    InDirectory here(scratch.path());
    EXPECT_NE(InitHCEngine(), 0);
    EXPECT_EQ(DoHealthCheck(), -1);
  }
  chmod(scratch.path().c_str(), 0700);
}

}  // namespace
