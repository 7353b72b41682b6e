/*
 * Opens files through KxaCore::kxFopen in a fresh temporary directory and checks the outcome with
 * plain system calls: permission bits, the close-on-exec flag, append and read modes, and a null
 * result with errno on failure. SetUp makes the directory before each test, and TearDown deletes
 * it with whatever the test left there.
 */
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kxa_core/crypt.h"

namespace {

class KxFopenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X characters in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/kxa_fopen_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  std::string dir_;
};

}  // namespace

TEST_F(KxFopenTest, CreatedFilesArePrivateAndCloseOnExec) {
  std::string path = dir_ + "/cfg.xml.tmp";
  // With an empty umask the mode seen below comes from kxFopen alone; a mask of 077 would turn
  // even 0666 into 0600.
  mode_t saved = umask(0);
  FILE *file = KxaCore::kxFopen(path.c_str(), "w");
  umask(saved);
  ASSERT_NE(file, nullptr);
  EXPECT_NE(fcntl(fileno(file), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(std::fputs("data", file), 1);
  EXPECT_EQ(std::fclose(file), 0);
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 4);

  file = KxaCore::kxFopen(path.c_str(), "a+");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(std::fputs("more", file), 1);
  std::fclose(file);
  file = KxaCore::kxFopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  char buffer[16] = {};
  EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, file), 8u);
  EXPECT_STREQ(buffer, "datamore");
  std::fclose(file);
}

TEST_F(KxFopenTest, FailuresGiveNullAndErrno) {
  errno = 0;
  EXPECT_EQ(KxaCore::kxFopen((dir_ + "/missing").c_str(), "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(KxaCore::kxFopen((dir_ + "/x").c_str(), "q"), nullptr);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(KxaCore::kxFopen(nullptr, "r"), nullptr);
  EXPECT_EQ(errno, EINVAL);
  std::string existing = dir_ + "/existing";
  FILE *file = KxaCore::kxFopen(existing.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  errno = 0;
  // Mode x demands a new file, and the "w" call above has already made this one.
  EXPECT_EQ(KxaCore::kxFopen(existing.c_str(), "wx"), nullptr);
  EXPECT_EQ(errno, EEXIST);
}
