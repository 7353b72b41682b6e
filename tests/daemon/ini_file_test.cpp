// The ini file's "main" lines.
#include <gtest/gtest.h>

#include <functional>

#include "daemon_test_support.h"
#include "orvd_ctx.h"
#include "orvd_event.h"
#include "orvd_globals.h"
#include "orvd_log.h"

namespace {

class IniFile : public ::testing::Test {
 protected:
  // Runs the options, then the ini file with content, in a fresh child.
  ChildResult Read(const std::string &content, const std::vector<std::string> &options,
                   const std::function<void()> &check) {
    WriteFile(ini_, content);
    return RunInChild(scratch_.path(), [&] {
      EXPECT_EQ(ProcessOptions(options), KX_AM_CONTINUE);
      read_ini_file(ini_.c_str());
      check();
      return 0;
    });
  }

  TempDir scratch_;
  std::string ini_ = scratch_.file("kx_am.ini");
};

TEST_F(IniFile, MainLineWinsOverTheCommandLine) {
  ChildResult child = Read("main=debug_level=7,orvd_exit_timeout=30\n",
                           {"-v", "2", "-V", "-o", "orvd_max_event=3,orvd_log_file_MB=40", "-M",
                            "30"},
                           [] {
                             EXPECT_EQ(orvd_log_mask, 0x7f);
                             EXPECT_EQ(orvd_exit_timeout, 30);
                             EXPECT_EQ(orvd_running_on_kxva, 1);  // not an ini key
                             EXPECT_EQ(orvd_max_event, 3);
                             EXPECT_EQ(orvd_log_file_MB, 30);
                           });
  EXPECT_CHILD_OK(child);
}

TEST_F(IniFile, OnlyLinesKeyedExactlyMainApplyAndInFileOrder) {
  const std::string content =
      "# comment without equals\n"
      "/opt/kx_agent/lib/liborvd_scanctrl.so=slots=2\n"
      " main=orvd_exit_timeout=11\n"
      "main =orvd_exit_timeout=12\n"
      "Main=orvd_exit_timeout=13\n"
      "mainline=orvd_exit_timeout=14\n"
      "main=orvd_max_event=1,content_key_file=/etc/kx/content.key\n"
      "main=\n"
      "\n"
      "main=orvd_max_event=2,orvd_sync_file_tp_cnt=3\r\n"
      "main=";
  ChildResult child = Read(content, {}, [] {
    EXPECT_EQ(orvd_exit_timeout, 5);
    EXPECT_EQ(orvd_max_event, 2);
    EXPECT_EQ(orvd_sync_file_tp_cnt, 3);
    EXPECT_EQ(orvd_content_key_file, "/etc/kx/content.key");
  });
  EXPECT_CHILD_OK(child);
}

// A line longer than 1023 characters is read in pieces, each taken as a line.
TEST_F(IniFile, LongLinesAreReadInPiecesOf1023Characters) {
  std::string filler_line = "x=" + std::string(1021, 'y');
  ASSERT_EQ(filler_line.size(), 1023U);
  std::string main_line = "main=orvd_exit_timeout=3,x=";
  std::string long_main = main_line + std::string(1023 - main_line.size(), 'z');
  const std::string content =
      filler_line + "main=orvd_max_event=44\n" + long_main + "orvd_sync_file_tp_cnt=6\n";
  ChildResult child = Read(content, {}, [] {
    EXPECT_EQ(orvd_max_event, 44);        // the tail piece is a line of its own
    EXPECT_EQ(orvd_exit_timeout, 3);      // the head of the long main line applies
    EXPECT_EQ(orvd_sync_file_tp_cnt, 8);  // its tail is no "main" line
  });
  EXPECT_CHILD_OK(child);
}

TEST_F(IniFile, MissingFileIsReportedAndChangesNothing) {
  std::string missing = scratch_.file("absent.ini");
  ChildResult child = RunInChild(scratch_.path(), [&] {
    EXPECT_EQ(ProcessOptions({"-v", "3"}), KX_AM_CONTINUE);
    read_ini_file(missing.c_str());
    EXPECT_EQ(orvd_log_mask, 0x7);
    return 0;
  });
  EXPECT_CHILD_OK(child);
  EXPECT_NE(child.err.find("fopen(" + missing + ") failed\n"), std::string::npos) << child.err;
}

// Only the first MiB is read, whatever the file is: a longer file applies
// what lies within it and says so, a device of endless bytes ends too.
TEST_F(IniFile, ReadsAtMostTheFirstMebibyte) {
  const size_t kLimit = 1024 * 1024;
  const std::string inside = "main=orvd_max_event=44\n";
  std::string content;
  std::string filler = "x=" + std::string(97, 'y') + "\n";
  while (content.size() + filler.size() + inside.size() <= kLimit) content += filler;
  size_t pad = kLimit - content.size() - inside.size();
  if (pad > 0) content += std::string(pad - 1, '#') + "\n";
  content += inside;
  ASSERT_EQ(content.size(), kLimit);
  ChildResult exact = Read(content, {}, [] { EXPECT_EQ(orvd_max_event, 44); });
  EXPECT_CHILD_OK(exact);
  EXPECT_EQ(exact.err.find("is larger than"), std::string::npos) << exact.err;

  ChildResult longer = Read(content + "main=orvd_exit_timeout=9\n", {}, [] {
    EXPECT_EQ(orvd_max_event, 44);
    EXPECT_EQ(orvd_exit_timeout, 5);  // beyond the first MiB
  });
  EXPECT_CHILD_OK(longer);
  EXPECT_NE(longer.err.find("ini file " + ini_ + " is larger than 1048576 bytes: only the first "
                            "1048576 are read\n"),
            std::string::npos)
      << longer.err;

  ChildResult endless = RunInChild(scratch_.path(), [&] {
    alarm(20);
    read_ini_file("/dev/zero");
    EXPECT_EQ(orvd_max_event, 5000);
    return 0;
  });
  EXPECT_CHILD_OK(endless);
  EXPECT_NE(endless.err.find("ini file /dev/zero is larger than 1048576 bytes"), std::string::npos)
      << endless.err;
}

}  // namespace
