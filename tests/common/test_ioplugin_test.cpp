// The file-backed test plug-in keeps the plug-in contract over a temp file.
#include "test_ioplugin.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "keld.h"
#include "log_capture.h"
#include "record_log_lines.h"

namespace {

// Gives a test its own temporary directory with a ten-byte file and a plug-in opened on it. Tests
// go through the plug-in's function pointers and pass user() as the first argument.
class TestIoPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/kx_ioplugin_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/file.bin";
    const int fd = open(path_.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0640);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "0123456789", 10), 10);
    close(fd);
    plugin_ = test_ioplugin_open(path_.c_str());
    ASSERT_NE(plugin_, nullptr);
  }
  // Runs even when SetUp stops at a failed assertion, so plugin_ may still be null. The unlink
  // results are ignored because a test may have deleted or renamed the file; both names go first
  // because rmdir removes only an empty directory.
  void TearDown() override {
    if (plugin_ != nullptr) plugin_->cf_Free(plugin_);
    unlink(path_.c_str());
    unlink((dir_ + "/moved.bin").c_str());
    rmdir(dir_.c_str());
  }
  void *user() { return plugin_->user_data; }

  std::string dir_;
  std::string path_;
  EZIOPlugIn *plugin_ = nullptr;
};

TEST_F(TestIoPluginTest, SizesSeeksAndReadsToTheEnd) {
  EXPECT_EQ(plugin_->version, 72u);
  int32_t size = -1;
  ASSERT_EQ(plugin_->cf_GetSize(user(), &size), 0);
  EXPECT_EQ(size, 10);
  uint32_t position = 0;
  // Origin 2 counts from the end, so offset 0 lands on the file's size, 10. Origin 0 below counts
  // from the start.
  ASSERT_EQ(plugin_->cf_Seek(user(), 0, &position, 2), 0);
  EXPECT_EQ(position, 10u);
  char buffer[16];
  // Starts non-zero so that the 0 checked below must have been stored by the read.
  uint32_t count = 99;
  ASSERT_EQ(plugin_->cf_Read(user(), buffer, sizeof buffer, &count), 0);
  EXPECT_EQ(count, 0u);  // the end of the file reads as 0 bytes
  ASSERT_EQ(plugin_->cf_Seek(user(), 4, &position, 0), 0);
  ASSERT_EQ(plugin_->cf_Read(user(), buffer, 3, &count), 0);
  EXPECT_EQ(std::string(buffer, count), "456");
  LogCapture capture;
  orvd_log_mask = 0xff;
  // The last read ended at 4 + 3 = 7, so 100 back from the current position would be -93, which
  // lseek refuses.
  EXPECT_EQ(plugin_->cf_Seek(user(), -100, &position, 1), -1);
  EXPECT_TRUE(capture.contains("lseek() = -1"));
}

TEST_F(TestIoPluginTest, WritesAndSetsTheSize) {
  uint32_t position = 0, count = 0;
  // Writing from the end extends the file: 10 + 2 = 12 bytes. Setting the size to 3 then cuts it
  // down.
  ASSERT_EQ(plugin_->cf_Seek(user(), 0, &position, 2), 0);
  ASSERT_EQ(plugin_->cf_Write(user(), "AB", 2, &count), 0);
  EXPECT_EQ(count, 2u);
  int32_t size = 0;
  ASSERT_EQ(plugin_->cf_GetSize(user(), &size), 0);
  EXPECT_EQ(size, 12);
  ASSERT_EQ(plugin_->cf_SetSize(user(), 3), 0);
  ASSERT_EQ(plugin_->cf_GetSize(user(), &size), 0);
  EXPECT_EQ(size, 3);
}

TEST_F(TestIoPluginTest, AttributeBlockCarriesModeOwnerAndGroup) {
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  unsigned char block[104];
  // The length goes in as the room in the block, and the call refuses anything below 104.
  int32_t length = sizeof block;
  ASSERT_EQ(plugin_->cf_GetAttrEx(user(), 0x1000, block, &length), 0);
  EXPECT_EQ(length, 104);
  uint32_t mode, uid, gid;
  // memcpy avoids reading a uint32_t through a byte buffer that has no alignment promise.
  memcpy(&mode, block + 32, 4);
  memcpy(&uid, block + 40, 4);
  memcpy(&gid, block + 44, 4);
  EXPECT_EQ(mode, st.st_mode);
  EXPECT_EQ(uid, st.st_uid);
  EXPECT_EQ(gid, st.st_gid);

  LogCapture capture;
  orvd_log_mask = 0xff;
  // One byte short is enough to be refused; the length must come back untouched and exactly one
  // line be logged.
  length = 103;
  EXPECT_EQ(plugin_->cf_GetAttrEx(user(), 0x1000, block, &length), -1);
  EXPECT_EQ(length, 103);
  const std::vector<LoggedLine> lines = parse_logged_lines(capture.messages());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].priority, 5);
  EXPECT_NE(lines[0].text.find("buffer too small(103<104)"), std::string::npos);
}

TEST_F(TestIoPluginTest, DeletesAnExistingFileAndReportsOneAlreadyGone) {
  EXPECT_EQ(plugin_->cf_Replace(user(), nullptr), 0);
  EXPECT_NE(access(path_.c_str(), F_OK), 0);
  // The descriptor is closed now: reads fail.
  char buffer[4];
  uint32_t count = 0;
  EXPECT_EQ(plugin_->cf_Read(user(), buffer, sizeof buffer, &count), -1);
  // Deleting again gives -2 instead of 0, so a caller can tell a file already gone from one
  // deleted now.
  EXPECT_EQ(plugin_->cf_Replace(user(), nullptr), -2);
}

TEST_F(TestIoPluginTest, DeletesAMovedFileUnderItsNewName) {
  const std::string moved = dir_ + "/moved.bin";
  // The rename happens after the plug-in opened the file, so the path it was given no longer names
  // it.
  ASSERT_EQ(rename(path_.c_str(), moved.c_str()), 0);
  EXPECT_EQ(plugin_->cf_Replace(user(), nullptr), 0);
  EXPECT_NE(access(moved.c_str(), F_OK), 0);
}

TEST_F(TestIoPluginTest, ReplacementWithoutEngineResourcesCannotRewind) {
  // A non-null pointer to something that is no engine resource: the call must fail, and the file
  // must keep its name.
  EZRESOURCE *resource = reinterpret_cast<EZRESOURCE *>(&plugin_);
  EXPECT_EQ(plugin_->cf_Replace(user(), resource), -72);
  EXPECT_EQ(access(path_.c_str(), F_OK), 0);
}

TEST_F(TestIoPluginTest, ReplacementFromAnEngineResourceKeepsOwnerAndMode) {
  // Reuses the second name that TearDown unlinks, so the directory can still be removed.
  const std::string source = dir_ + "/moved.bin";
  const int fd = open(source.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "cleaned", 7), 7);
  close(fd);
  // The mode differs from the source's 0600 and includes the set-user-ID bit, so a match
  // afterwards cannot come from the source file. chmod is not subject to the umask.
  ASSERT_EQ(chmod(path_.c_str(), 04751), 0);
  struct stat before;
  ASSERT_EQ(stat(path_.c_str(), &before), 0);
  EZRESOURCE *resource = nullptr;
  ASSERT_EQ(EZOpenResource(source.c_str(), EZ_RESOURCE_PATH, EZ_MODE_READ, 0, 0, &resource), 0);
  // Read to its end first: the replace rewinds it.
  char buffer[16];
  uint16_t count = 0;
  ASSERT_EQ(EZReadResource(resource, buffer, sizeof buffer, &count), 0);
  EXPECT_EQ(plugin_->cf_Replace(user(), resource), 0);
  EZCloseResource(resource);
  struct stat after;
  // lstat does not follow links, so a symbolic link left at the path would fail the regular-file
  // check.
  ASSERT_EQ(lstat(path_.c_str(), &after), 0);
  EXPECT_TRUE(S_ISREG(after.st_mode));
  EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  // The file was recreated from the resource (the plug-in's own checks show a
  // link planted at the name is never written through); it holds the new bytes.
  const int check = open(path_.c_str(), O_RDONLY);
  ASSERT_GE(check, 0);
  const ssize_t got = read(check, buffer, sizeof buffer);
  close(check);
  ASSERT_GE(got, 0);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(got)), "cleaned");
}

}  // namespace
