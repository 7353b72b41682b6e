// The health-check engine in a directory of the test's own choosing.
#include <dirent.h>
#include <string.h>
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

// Files planted under the names a probe could foresee are neither followed
// nor in the way, and every probe is gone afterwards.
TEST(HealthCheck, PlantedProbeNamesAreNotFollowedAndLeaveNothingBehind) {
  TempDir scratch;
  TempDir elsewhere;
  std::string target = elsewhere.file("kept");
  FILE *fp = fopen(target.c_str(), "w");
  ASSERT_NE(fp, nullptr);
  fputs("kept\n", fp);
  fclose(fp);
  std::string foreseen = scratch.file(".kx_hc_probe." + std::to_string(getpid()));
  ASSERT_EQ(symlink(target.c_str(), foreseen.c_str()), 0);
  ASSERT_EQ(mkdir(scratch.file(".kx_hc_probe.blocked").c_str(), 0700), 0);
  {
    InDirectory here(scratch.path());
    ASSERT_EQ(InitHCEngine(), 0);
    EXPECT_EQ(DoHealthCheck(), 0);
    FiniHCEngine();
  }
  EXPECT_EQ(ReadFile(target), "kept\n");
  struct stat attributes;
  EXPECT_EQ(lstat(foreseen.c_str(), &attributes), 0);
  EXPECT_TRUE(S_ISLNK(attributes.st_mode));
  int entries = 0;
  if (DIR *dir = opendir(scratch.path().c_str())) {
    while (struct dirent *entry = readdir(dir))
      if (entry->d_name[0] != '.' || strncmp(entry->d_name, ".kx_hc_probe.", 13) == 0) ++entries;
    closedir(dir);
  }
  EXPECT_EQ(entries, 2);  // the planted link and the planted directory only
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
