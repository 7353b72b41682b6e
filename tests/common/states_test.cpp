// Each role runs in its own process, as in the daemon: the monitor zeroes the
// block, then a separate worker writes it, and the parent reads the file.
#include <gtest/gtest.h>
#include <string.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>

#include "child_process.h"
#include "log_capture.h"
#include "orvd_prefix.h"
#include "orvd_scancache.h"
#include "orvd_states.h"

namespace {

using Role = ORVDStates::PROCESS_TYPE;

// Every role runs in a child process, so a test gets results back only through the child's exit
// status, its stdout and stderr, or the block file, which the parent opens by itself. The file is
// removed before and after each test, so no test sees another's counts.
class States : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = ORVDPrefix::GetInstance().GetUnixSHMPath();
    ASSERT_EQ(system(("mkdir -p '" + ORVDPrefix::GetInstance().GetWorkDir() + "'").c_str()), 0);
    unlink(path_.c_str());
  }
  void TearDown() override { unlink(path_.c_str()); }

  // Runs body in a child that has opened the states in the given role.
  ChildResult InRole(Role role, const std::function<int(ORVDStates &)> &body) {
    // The singleton is touched only inside the child, so the role and the mapping of one call
    // never reach the next. The role is set before body runs because the init calls behave
    // differently for each role.
    return RunInChild(scratch_.path(), [&] {
      ORVDStates &states = ORVDStates::GetInstance();
      states.SetProcessType(role);
      states.SetWorkingFolder(scratch_.path().c_str());
      return body(states);
    });
  }
  // A monitor start: zeroes the block and leaves.
  void StartMonitor() {
    ChildResult monitor = InRole(ORVDStates::PROCESS_TYPE_MONITOR, [](ORVDStates &states) {
      EXPECT_TRUE(states.InitStates());
      states.DeinitStates();
      return 0;
    });
    // A failed ASSERT returns from this helper alone; the calling test still goes on to its own
    // checks.
    ASSERT_EQ(monitor.status, 0) << monitor.err;
  }
  orvd_states_block ReadBlock() {
    orvd_states_block block;
    // The fill makes a short file visible: bytes the file doesn't supply stay 0xAB instead of
    // looking like valid zeros.
    memset(&block, 0xAB, sizeof(block));
    std::string bytes = ReadFile(path_);
    EXPECT_EQ(bytes.size(), (size_t)ORVD_STATES_BLOCK_SIZE);
    // The smaller of the two sizes bounds the copy, so neither a short nor an overlong file reads
    // or writes past a buffer.
    memcpy(&block, bytes.data(), std::min(bytes.size(), sizeof(block)));
    return block;
  }
  void WriteBlock(const void *bytes, size_t length, mode_t mode) {
    FILE *fp = fopen(path_.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    fwrite(bytes, 1, length, fp);
    fclose(fp);
    // The mode is set explicitly because fopen filters a new file's mode through the umask and
    // leaves an existing file's mode as it was.
    ASSERT_EQ(chmod(path_.c_str(), mode), 0);
  }
  mode_t Mode() {
    struct stat attributes;
    EXPECT_EQ(stat(path_.c_str(), &attributes), 0);
    // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky,
    // so a stray special bit also fails the comparison with 0644.
    return attributes.st_mode & 07777;
  }

  std::string path_;
  TempDir scratch_;
};

// The file exists beforehand with mode 0666 and every byte 0xff. A creation mode has no effect on
// an existing file, so this covers a different case from the new file in the next test.
TEST_F(States, MonitorZeroesWhatAnEarlierRunLeftAndTightensTheMode) {
  std::string old(ORVD_STATES_BLOCK_SIZE, '\xff');
  WriteBlock(old.data(), old.size(), 0666);
  StartMonitor();
  EXPECT_EQ(ReadFile(path_), std::string(ORVD_STATES_BLOCK_SIZE, '\0'));
  EXPECT_EQ(Mode(), 0644U);
}

TEST_F(States, NewFileIsNotWritableByOthersEvenUnderUmaskZero) {
  ChildResult monitor = InRole(ORVDStates::PROCESS_TYPE_MONITOR, [](ORVDStates &states) {
    // With a usual umask of 022, a file created as 0666 would also end up as 0644 and hide the
    // difference. Clearing the umask shows the mode that is really asked for; only the child's
    // umask changes.
    umask(0);
    return states.InitStates() ? 0 : 1;
  });
  EXPECT_CHILD_OK(monitor);
  EXPECT_EQ(Mode(), 0644U);
  EXPECT_EQ(ReadFile(path_), std::string(ORVD_STATES_BLOCK_SIZE, '\0'));
}

TEST_F(States, WorkerStoresReasonsAndCounts) {
  StartMonitor();
  ChildResult worker = InRole(ORVDStates::PROCESS_TYPE_WORKER, [](ORVDStates &states) {
    LogCapture capture;
    EXPECT_TRUE(states.InitStates());
    // Reasons 1 to 4 count in restart_count[0] to [3], so the slot is the reason minus one.
    for (int reason = 1; reason <= 4; ++reason)
      EXPECT_TRUE(states.SetRestartReason((ORVD_RESTART_REASON)reason));
    // Reason 3 is repeated after 4, which raises its count to 2 and makes it the last one stored.
    // That is why the block below holds restart_reason 3 and not 4.
    EXPECT_TRUE(states.SetRestartReason(ORVD_RESTART_REASON_CHANGE_THREAD_POOL));
    // The capture lives in the child, so its messages are printed to stdout, where the parent can
    // search them in worker.out.
    for (const std::string &m : capture.messages()) printf("%s\n", m.c_str());
    orvd_restart_reason_count_t counts;
    EXPECT_TRUE(states.GetRestartReasonCount(counts));
    EXPECT_EQ(counts.oom, 1U);
    EXPECT_EQ(counts.ipc_hang, 1U);
    EXPECT_EQ(counts.change_thread_pool, 2U);
    EXPECT_EQ(counts.fd_leaks, 1U);
    return 0;
  });
  EXPECT_CHILD_OK(worker);
  orvd_states_block block = ReadBlock();
  EXPECT_EQ(block.restart_reason, 3);
  EXPECT_EQ(block.restart_count[0], 1);
  EXPECT_EQ(block.restart_count[1], 1);
  EXPECT_EQ(block.restart_count[2], 2);
  EXPECT_EQ(block.restart_count[3], 1);
  const char *names[] = {"OOM", "IPC hang", "Change Thread Pool", "FD leaks"};
  // Each reason logs its new count, starting at 1. The source line number after states.cpp is left
  // out of the match, so edits to that file don't break the test.
  for (int i = 0; i < 4; ++i)
    EXPECT_NE(worker.out.find(std::string("[kx_am/2] | Update restart count for ") + names[i] +
                              ", count=1 [states.cpp:"),
              std::string::npos)
        << names[i];
  EXPECT_NE(worker.out.find("[kx_am/2] | Update restart count for Change Thread Pool, count=2 "
                            "[states.cpp:"),
            std::string::npos);
  EXPECT_NE(worker.out.find(":SetRestartReason] | states_logger.cpp:"), std::string::npos);
  EXPECT_NE(worker.out.find("[kx_am/3] | Init ORVD states successfully [states.cpp:"), std::string::npos);

  // Another value stores 0 and counts nothing; the monitor reads the reason once.
  WriteBlock(&block, sizeof(block), 0644);
  ChildResult other = InRole(ORVDStates::PROCESS_TYPE_WORKER, [](ORVDStates &states) {
    LogCapture capture;
    EXPECT_TRUE(states.InitStates());
    size_t before = capture.messages().size();
    // 7 lies outside 1 to 4: the call still returns true, but it adds no log message. The OOM call
    // that follows overwrites the stored reason.
    EXPECT_TRUE(states.SetRestartReason((ORVD_RESTART_REASON)7));
    EXPECT_EQ(capture.messages().size(), before);
    EXPECT_TRUE(states.SetRestartReason(ORVD_RESTART_REASON_OOM));
    return 0;
  });
  EXPECT_CHILD_OK(other);
  block = ReadBlock();
  EXPECT_EQ(block.restart_reason, 1);
  // A worker's init keeps the earlier contents, so the OOM count goes from 1 to 2 while the thread
  // pool count stays at 2.
  EXPECT_EQ(block.restart_count[0], 2);
  EXPECT_EQ(block.restart_count[2], 2);
  ChildResult monitor = InRole(ORVDStates::PROCESS_TYPE_MONITOR, [](ORVDStates &states) {
    // InitSharedMem maps the block without clearing it. InitStates in the monitor role would zero
    // the block and lose the reason before it could be read.
    EXPECT_TRUE(states.InitSharedMem());
    EXPECT_EQ(states.GetAndClearRestartReason(), ORVD_RESTART_REASON_OOM);
    // The first read reset the stored reason, so the second gets NONE. The check on the file
    // afterwards shows that the reset reached it too.
    EXPECT_EQ(states.GetAndClearRestartReason(), ORVD_RESTART_REASON_NONE);
    return 0;
  });
  EXPECT_CHILD_OK(monitor);
  EXPECT_EQ(ReadBlock().restart_reason, 0);
}

TEST_F(States, UnmappedInstanceRefusesEverything) {
  ChildResult worker = InRole(ORVDStates::PROCESS_TYPE_WORKER, [](ORVDStates &states) {
    LogCapture capture;
    // The sevens are markers: a refused GetRestartReasonCount must leave the caller's struct as it
    // was, not zero it.
    orvd_restart_reason_count_t counts = {7, 7, 7, 7};
    EXPECT_FALSE(states.SetRestartReason(ORVD_RESTART_REASON_OOM));
    EXPECT_EQ(states.GetAndClearRestartReason(), ORVD_RESTART_REASON_NONE);
    EXPECT_FALSE(states.GetRestartReasonCount(counts));
    EXPECT_EQ(counts.oom, 7U);
    states.PrintStates();
    std::vector<std::string> m = capture.messages();
    // There is one message per call, in call order: the first three come from the refused set and
    // get calls, the fourth from PrintStates with its own text.
    EXPECT_EQ(m.size(), 4U);
    for (size_t i = 0; i < m.size(); ++i) {
      const char *text = i < 3 ? "[kx_am/3] | Invalid shared memory address [states.cpp:"
                               : "[kx_am/3] | Can not access shared memory [states.cpp:";
      // rfind with position 0 can only match at the start, so this is a prefix test.
      EXPECT_EQ(m[i].rfind(text, 0), 0U) << m[i];
    }
    return 0;
  });
  EXPECT_CHILD_OK(worker);
  // None of these calls may create the file as a side effect; that is left to the init calls.
  EXPECT_FALSE(FileExists(path_));
}

TEST_F(States, PrinterPrintsTheBlockOnStdout) {
  orvd_states_block block;
  memset(&block, 0, sizeof(block));
  for (int r = 0; r < 4; ++r) {
    uint32_t *fields = reinterpret_cast<uint32_t *>(&block.rows[r]);
    // Each of the nine 32-bit fields gets its own value, row times 100 plus field, so a swapped
    // row or column shows in the output. Row 2, field 6 holds 206, for example, and must appear as
    // its query value.
    for (int f = 0; f < 9; ++f) fields[f] = (uint32_t)(r * 100 + f);
  }
  // The printer formats counters as signed, so 0xFFFFFFFF is expected as -1 in the last row.
  block.rows[3].miss = 0xFFFFFFFFu;
  block.restart_reason = 3;
  block.restart_count[0] = 11;
  block.restart_count[1] = 22;
  block.restart_count[2] = 33;
  // The FD leak count has no line in the expected text. It is set to 5 so that the final check can
  // show printing left it unchanged in the file.
  block.restart_count[3] = 5;
  WriteBlock(&block, sizeof(block), 0644);
  ChildResult printer = InRole(ORVDStates::PROCESS_TYPE_PRINTER, [](ORVDStates &states) {
    // Even with every log priority masked off, the init and deinit lines are expected on stdout,
    // so the printer's output doesn't depend on the mask.
    orvd_log_mask = 0;
    if (!states.InitSharedMem()) return 1;
    states.PrintStates();
    states.DeinitSharedMem();
    return 0;
  });
  EXPECT_CHILD_OK(printer);
  std::string expected = "Init shared memory successfully\n";
  const char *names[] = {"AM", "AM-S", "AM-RT", "IM"};
  for (int r = 0; r < 4; ++r) {
    char line[256];
    snprintf(line, sizeof(line),
             "%s:\t max=%d \tsize=%d \tadd=%d \texpire=%d \tevict=%d \tcollision=%d\n"
             "  \t query=%d \thit=%d \tmiss=%d\n",
             names[r], r * 100, r * 100 + 1, r * 100 + 2, r * 100 + 3, r * 100 + 4, r * 100 + 5,
             r * 100 + 6, r * 100 + 7, r == 3 ? -1 : r * 100 + 8);
    expected += line;
  }
  expected +=
      "Restart reason (3) count:\n\tOut of memory: 11\n\tIPC command hang: 22\n"
      "\tChange thread pool mode: 33\nDeinit shared memory successfully\n";
  EXPECT_EQ(printer.out, expected);
  EXPECT_EQ(ReadBlock().restart_count[3], 5);
}

TEST_F(States, MonitorLogsIntoTheWatchdogFileOnly) {
  std::string log = scratch_.file("monitor.log");
  ChildResult monitor = InRole(ORVDStates::PROCESS_TYPE_MONITOR, [&](ORVDStates &states) {
    LogCapture capture;
    states.InitSharedMem();  // path unset: nothing anywhere
    orvd_watchdog_log_path = g_strdup(log.c_str());
    // Clearing bit 2 of 0x1f gives 0x1b, which turns off priority 2 alone, the one the shared
    // memory messages use.
    orvd_log_mask = 0x1f & ~(1 << 2);
    states.DeinitSharedMem();  // priority 2 disabled: nothing
    EXPECT_FALSE(FileExists(log));
    orvd_log_mask = 0x1f;
    EXPECT_TRUE(states.InitStates());
    // The monitor's lines go to the watchdog file and must not show up in the ordinary log as
    // well.
    EXPECT_TRUE(capture.messages().empty());
    g_free(orvd_watchdog_log_path);
    orvd_watchdog_log_path = nullptr;
    return 0;
  });
  EXPECT_CHILD_OK(monitor);
  std::vector<std::string> lines = ReadLines(log);
  // Exactly two lines, both from InitStates: the shared memory message at priority 2 and the
  // states message at priority 3. A third would mean that one of the silent calls above had
  // written something.
  ASSERT_EQ(lines.size(), 2U);
  const std::regex line(
      R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}: \[kx_am-M/2\] \| \[DAEMON\] Init shared memory successfully \[states\.cpp:\d+:InitSharedMem\] \| states_logger\.cpp:\d+:Logger \| [0-9A-F]+:[0-9A-F]+:\d+::log$)");
  EXPECT_TRUE(std::regex_match(lines[0], line)) << lines[0];
  EXPECT_NE(lines[1].find("[kx_am-M/3] | [DAEMON] Init ORVD states successfully [states.cpp:"),
            std::string::npos);
}

TEST_F(States, WorkerExtendsAShortFile) {
  // Length 0 covers an empty file, and 10 one that ends inside the first row, in the middle of a
  // field.
  for (size_t length : {0, 10}) {
    WriteBlock("0123456789", length, 0644);
    ChildResult worker = InRole(ORVDStates::PROCESS_TYPE_WORKER, [](ORVDStates &states) {
      if (!states.InitStates()) return 1;
      return states.SetRestartReason(ORVD_RESTART_REASON_IPC_HANG) ? 0 : 1;
    });
    EXPECT_CHILD_OK(worker);
    std::string bytes = ReadFile(path_);
    ASSERT_EQ(bytes.size(), (size_t)ORVD_STATES_BLOCK_SIZE);
    // The bytes were kept (only row 0's max, bytes 0..3, was written) and
    // the rest reads as zeros apart from the IPC hang reason and count.
    if (length > 4) {
      // For length 10 this compares the six bytes 4 to 9, which still hold the digits written
      // before the worker ran.
      EXPECT_EQ(bytes.substr(4, length - 4), std::string("456789"));
    }
    // Each row's max holds the cache's capacity.
    for (size_t row = 0; row < ORVD_STATES_ROWS; ++row) {
      uint32_t max = 0;
      memcpy(&max, bytes.data() + row * sizeof(scancache_stats), sizeof max);
      EXPECT_EQ(max, (uint32_t)SCANCACHE_DEFAULT_MAX);
      // The checked max is blanked so that everything from the old length onward can be compared
      // with zeros in one go.
      bytes.replace(row * sizeof(scancache_stats), 4, 4, '\0');
    }
    // Four rows of 36 bytes end at 144, where restart_reason lies. restart_count starts at 148, so
    // its second entry, the IPC hang count, is at 152.
    bytes.replace(144, 4, 4, '\0');
    bytes.replace(152, 4, 4, '\0');
    EXPECT_EQ(bytes.substr(length), std::string(ORVD_STATES_BLOCK_SIZE - length, '\0'));
    // The block is read again from the file because the local copy has been blanked.
    EXPECT_EQ(ReadBlock().restart_count[1], 1);
  }
}

TEST_F(States, PrinterRefusesAShortOrMissingFile) {
  WriteBlock("short", 5, 0644);
  ChildResult printer = InRole(ORVDStates::PROCESS_TYPE_PRINTER, [](ORVDStates &states) {
    if (states.InitSharedMem()) return 1;
    // Printing after a failed init must give the message checked below and not touch unmapped
    // memory; the signal check catches a crash.
    states.PrintStates();
    return 0;
  });
  EXPECT_CHILD_OK(printer);
  EXPECT_EQ(printer.signal, 0);
  EXPECT_NE(printer.out.find("mmap " + path_ + " failed: fd="), std::string::npos) << printer.out;
  EXPECT_NE(printer.out.find(", Invalid argument(22)\n"), std::string::npos);
  EXPECT_NE(printer.out.find("Can not access shared memory\n"), std::string::npos);
  // Unlike the worker, the printer must not extend the file.
  EXPECT_EQ(ReadFile(path_), "short");

  unlink(path_.c_str());
  printer = InRole(ORVDStates::PROCESS_TYPE_PRINTER, [](ORVDStates &states) {
    return states.InitSharedMem() ? 1 : 0;
  });
  EXPECT_CHILD_OK(printer);
  EXPECT_NE(printer.out.find("Open " + path_ + " failed: No such file or directory(2)\n"),
            std::string::npos)
      << printer.out;
  EXPECT_FALSE(FileExists(path_));
}

namespace {

// Whether every folder above the file lets others pass, as an unprivileged
// reader needs; a build tree inside a private folder (mktemp -d) does not.
bool OthersCanReach(const std::string &path) {
  // The path must be absolute. For /a/b/f the loop checks /a/b, then /a, and ends when nothing is
  // left before the first slash.
  for (std::string dir = path.substr(0, path.rfind('/')); !dir.empty(); dir = dir.substr(0, dir.rfind('/'))) {
    struct stat attributes;
    // The execute bit for others is what lets them pass through a folder; read permission on it
    // isn't needed.
    if (stat(dir.c_str(), &attributes) != 0 || !(attributes.st_mode & S_IXOTH)) return false;
  }
  return true;
}

}  // namespace

TEST_F(States, UnprivilegedPrinterReadsARootFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to an unprivileged user";
  if (!OthersCanReach(path_)) GTEST_SKIP() << "an unprivileged user cannot reach " << path_;
  StartMonitor();
  ASSERT_EQ(Mode(), 0644U);
  ChildResult printer = InRole(ORVDStates::PROCESS_TYPE_PRINTER, [](ORVDStates &states) {
    // The group goes first, since after setuid the process no longer has the right to change it.
    // Both happen before the open, so the file is opened with the lowered rights.
    if (setgid(65534) != 0 || setuid(65534) != 0) return 2;
    if (!states.InitSharedMem()) return 1;
    states.PrintStates();
    states.DeinitSharedMem();
    return 0;
  });
  EXPECT_CHILD_OK(printer);
  EXPECT_NE(printer.out.find("\tChange thread pool mode: 0\n"), std::string::npos) << printer.out;
}

// What may stand in the file's place: each role refuses it with an open
// line, follows no link and waits on no FIFO.
TEST_F(States, EveryRoleRefusesALinkOrAFifoInTheFilesPlace) {
  std::string target = scratch_.file("target");
  const std::string kept(ORVD_STATES_BLOCK_SIZE, '\x07');
  const struct {
    const char *name;
    std::function<void()> plant;
    const char *why;
  } places[] = {
      {"symlink", [&] { ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0); },
       "Too many levels of symbolic links(40)"},
      {"dangling symlink", [&] { ASSERT_EQ(symlink(scratch_.file("none").c_str(), path_.c_str()), 0); },
       "Too many levels of symbolic links(40)"},
      {"fifo", [&] { ASSERT_EQ(mkfifo(path_.c_str(), 0644), 0); }, "not a regular file(22)"},
  };
  for (const auto &place : places) {
    for (Role role : {ORVDStates::PROCESS_TYPE_MONITOR, ORVDStates::PROCESS_TYPE_WORKER,
                      ORVDStates::PROCESS_TYPE_PRINTER}) {
      SCOPED_TRACE(std::string(place.name) + " role " + std::to_string((int)role));
      FILE *fp = fopen(target.c_str(), "wb");
      ASSERT_NE(fp, nullptr);
      fwrite(kept.data(), 1, kept.size(), fp);
      fclose(fp);
      // Mode 0600 differs from the 0644 the monitor sets, so a mode change made through the link
      // would show on the target.
      ASSERT_EQ(chmod(target.c_str(), 0600), 0);
      // symlink and mkfifo fail if the name already exists, so the entry of the previous round has
      // to go first.
      unlink(path_.c_str());
      place.plant();
      std::string monitor_log = scratch_.file("monitor.log");
      unlink(monitor_log.c_str());
      ChildResult child = InRole(role, [&](ORVDStates &states) {
        alarm(10);  // a printer stuck on the FIFO ends here instead of never
        orvd_log_mask = 0xff;
        orvd_watchdog_log_path = g_strdup(monitor_log.c_str());
        // The printer has no block to set up and only maps it, while the other two roles go
        // through the full init.
        bool opened = role == ORVDStates::PROCESS_TYPE_PRINTER ? states.InitSharedMem()
                                                               : states.InitStates();
        return opened ? 1 : 0;
      });
      EXPECT_EQ(child.status, 0) << child.signal;
      // The roles report in different places, the monitor in its log file, so all outputs are
      // joined before the search.
      std::string all = child.out + child.err + ReadFile(monitor_log);
      EXPECT_NE(all.find("Open " + path_ + " failed: " + place.why), std::string::npos) << all;
      EXPECT_EQ(ReadFile(target), kept);
      struct stat attributes;
      ASSERT_EQ(stat(target.c_str(), &attributes), 0);
      EXPECT_EQ(attributes.st_mode & 07777, 0600U);
      // lstat looks at the entry itself, so this fails if a role replaced the link or FIFO with a
      // regular file.
      EXPECT_FALSE(S_ISREG(lstat(path_.c_str(), &attributes) == 0 ? attributes.st_mode : 0));
    }
  }
  unlink(path_.c_str());
}

TEST_F(States, MonitorAndWorkerRefuseAFileAnotherUserOwns) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
  const std::string kept(ORVD_STATES_BLOCK_SIZE, '\x07');
  for (Role role : {ORVDStates::PROCESS_TYPE_MONITOR, ORVDStates::PROCESS_TYPE_WORKER}) {
    WriteBlock(kept.data(), kept.size(), 0644);
    ASSERT_EQ(chown(path_.c_str(), 65534, 65534), 0);
    std::string monitor_log = scratch_.file("monitor.log");
    unlink(monitor_log.c_str());
    ChildResult child = InRole(role, [&](ORVDStates &states) {
      orvd_log_mask = 0xff;
      orvd_watchdog_log_path = g_strdup(monitor_log.c_str());
      return states.InitStates() ? 1 : 0;
    });
    EXPECT_EQ(child.status, 0);
    std::string all = child.out + child.err + ReadFile(monitor_log);
    // The 1 in parentheses is the error number EPERM, in the same form as the 22 and 40 of the
    // other refusals.
    EXPECT_NE(all.find("failed: owned by uid 65534, not by uid 0(1)"), std::string::npos) << all;
    // The refusal has to come before any write: a monitor that zeroed first would leave zeros
    // instead of the 0x07 bytes.
    EXPECT_EQ(ReadFile(path_), kept);
  }
  // The printer only reads, so a file of another owner is still printed.
  ChildResult printer = InRole(ORVDStates::PROCESS_TYPE_PRINTER, [](ORVDStates &states) {
    if (!states.InitSharedMem()) return 1;
    states.PrintStates();
    return 0;
  });
  EXPECT_EQ(printer.status, 0);
  // The file left by the last loop round is filled with 0x07, so the reason reads as 0x07070707,
  // which is 117901063.
  EXPECT_NE(printer.out.find("Restart reason (117901063) count:"), std::string::npos);
}

TEST_F(States, WorkerBindsTheFourRows) {
  StartMonitor();
  ChildResult worker = InRole(ORVDStates::PROCESS_TYPE_WORKER, [](ORVDStates &states) {
    EXPECT_EQ(scancache_bound_stats(0), nullptr);
    if (!states.InitStates()) return 1;
    scancache_stats *first = scancache_bound_stats(SCANCACHE_TYPE_AM);
    EXPECT_NE(first, nullptr);
    for (int type = 0; type < 4; ++type) {
      // The four rows lie next to each other in the block, so type n is bound n rows after the
      // first.
      EXPECT_EQ(scancache_bound_stats(type), first + type);
      // This writes through the bound pointer into the mapping; the parent later finds 1000 to
      // 1003 in the file.
      scancache_bound_stats(type)->hit = 1000 + type;
    }
    EXPECT_EQ(scancache_bound_stats(4), nullptr);
    EXPECT_EQ(scancache_bound_stats(-1), nullptr);
    scancache_cfgstats(4, first);  // ignored
    states.DeinitStates();
    // After deinit no type may keep a pointer into the block, or later counter updates would go
    // through a stale address.
    for (int type = 0; type < 4; ++type) EXPECT_EQ(scancache_bound_stats(type), nullptr);
    return 0;
  });
  EXPECT_CHILD_OK(worker);
  orvd_states_block block = ReadBlock();
  for (int type = 0; type < 4; ++type) {
    EXPECT_EQ(block.rows[type].hit, (uint32_t)(1000 + type));
    EXPECT_EQ(block.rows[type].max, (uint32_t)SCANCACHE_DEFAULT_MAX);
  }
}

TEST(StatesNames, RestartReasonStrings) {
  const char *expected[] = {"None", "OOM", "IPC hang", "Change Thread Pool", "FD leaks"};
  // The reason's value is the index into the table, so the order matters: 3 must give the thread
  // pool name. The bound comes from the enum, so a new reason also needs an entry in expected.
  for (int i = 0; i < ORVD_RESTART_REASON_COUNT; ++i)
    EXPECT_STREQ(orvd_restart_reason_string[i], expected[i]);
}

}  // namespace
