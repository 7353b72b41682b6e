// Each scenario runs in its own process: the logger is process-wide.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <algorithm>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "child_process.h"
#include "orvd_log.h"
#include "orvd_prefix.h"

namespace {

// Log line: date, microseconds, text, pid, tid, sequence, uuid, domain.
const std::regex kLine(
    R"(^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\.(\d{6}): (.*) \| ([0-9A-F]+):([0-9A-F]+):(\d+):([A-Za-z0-9-]*):(\w*)$)");

// One log line taken apart. pid and tid are printed in hex and kept here as numbers; uuid and
// domain may be empty.
struct Line {
  std::string text, uuid, domain;
  unsigned pid = 0, tid = 0;
  int seq = 0;
};

bool ParseLine(const std::string &raw, Line *line) {
  std::smatch m;
  // The text itself may contain " | ", as in "[kx_am/3] | worker ...". The greedy text group runs
  // on to the last separator that is followed by the pid:tid:sequence:uuid:domain tail. On a
  // mismatch the caller's Line is left untouched.
  if (!std::regex_match(raw, m, kLine)) return false;
  line->text = m[3];
  line->pid = std::stoul(m[4], nullptr, 16);
  line->tid = std::stoul(m[5], nullptr, 16);
  line->seq = std::stoi(m[6]);
  line->uuid = m[7];
  line->domain = m[8];
  return true;
}

std::vector<Line> ParseFile(const std::string &path) {
  std::vector<Line> lines;
  for (const std::string &raw : ReadLines(path)) {
    Line line;
    // A line that does not fit the layout fails the test but is still added as an empty Line, so
    // the indexes keep matching the lines of the file.
    EXPECT_TRUE(ParseLine(raw, &line)) << raw;
    lines.push_back(line);
  }
  return lines;
}

// Counts lines, not occurrences: a text found twice in one line counts once.
size_t CountContaining(const std::vector<std::string> &lines, const std::string &text) {
  return std::count_if(lines.begin(), lines.end(),
                       [&](const std::string &l) { return l.find(text) != std::string::npos; });
}

// Gives the first match as a pointer into the caller's vector, so it holds only as long as that
// vector is not changed.
const Line *FindText(const std::vector<Line> &lines, const std::string &text) {
  for (const Line &line : lines)
    if (line.text.find(text) != std::string::npos) return &line;
  return nullptr;
}

// Prepares a child as the daemon does: log dir and cwd set, the uuid key
// made and the installation paths built before the logger starts.
void PrepareLoggerChild(const std::string &log_dir, const std::string &cwd) {
  // _exit() leaves the forked child at once, without running the exit handlers and stream flushes
  // inherited from the test process.
  if (chdir(cwd.c_str()) != 0) _exit(122);
  // The global pointer is used beyond this call, so it gets a heap copy and not the buffer of the
  // argument string.
  orvd_log_path = g_strdup(log_dir.c_str());
  orvd_log_key_init();
  ORVDPrefix::GetInstance();
}

void LogAs(const char *uuid, const std::string &text) {
  // The uuid belongs to the thread, so a short-lived thread keeps it from sticking to the caller;
  // nullptr leaves the thread without one. The join means the message has been handed to the
  // logger on return, so calls in a row keep their order. It may not have reached the file yet.
  std::thread([&] {
    if (uuid != nullptr) orvd_log_set_uuid(uuid);
    g_log(NULL, G_LOG_LEVEL_MESSAGE, "%s", text.c_str());
  }).join();
}

void WriteFile(const std::string &path, const std::string &text) {
  FILE *fp = fopen(path.c_str(), "w");
  ASSERT_NE(fp, nullptr) << path;
  fwrite(text.data(), 1, text.size(), fp);
  fclose(fp);
}

void SetMtime(const std::string &path, time_t seconds, long nanoseconds) {
  // Sets access and modification time alike. The nanoseconds matter to the guest list test, where
  // two versions share the same second.
  struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class Logger : public ::testing::Test {
 protected:
  // A directory per test, owned by the parent, so the files are still there to be read after the
  // child has ended.
  TempDir dir_;
  std::string MainLog() const { return dir_.file("kx_am.log"); }
};

TEST_F(Logger, LinesFollowTheLayoutFromManyThreads) {
  const int kThreads = 6, kPerThread = 300;
  ChildResult child = RunInChild(dir_.path(), [&] {
    PrepareLoggerChild(dir_.path(), dir_.path());
    orvd_log_init();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([t] {
        // Set once per thread and then carried by each of its 300 messages.
        orvd_log_set_uuid(("vm-" + std::to_string(t)).c_str());
        for (int i = 0; i < kPerThread; ++i) ORVD_LOG(ORVD_LOG_ERR, "worker %d message %d", t, i);
      });
    for (auto &t : threads) t.join();
    // Line breaks become blanks, one per character: "\r\n" gives two and "\n" gives one, hence
    // "first  second third" below. A message thus stays on one line of the file.
    g_log(NULL, G_LOG_LEVEL_MESSAGE, "first\r\nsecond\nthird");
    g_log(NULL, G_LOG_LEVEL_MESSAGE, "%s", std::string(3000, 'a').c_str());
    g_log("SomeLib", G_LOG_LEVEL_WARNING, "domain kept");
    // The log thread writes what is still queued before this returns, so the file is complete when
    // the child ends. The message after it must not reach the file.
    orvd_log_fini();
    g_log(NULL, G_LOG_LEVEL_MESSAGE, "logged after fini");
    return 0;
  });
  EXPECT_CHILD_OK(child);

  std::vector<Line> lines = ParseFile(MainLog());
  std::vector<int> sequences;
  std::set<unsigned> worker_tids;
  int worker_lines = 0;
  static const std::regex worker(
      R"(^\[kx_am/3\] \| worker (\d) message \d+ \| log_test\.cpp:\d+:operator\(\)$)");
  for (const Line &line : lines) {
    EXPECT_EQ(line.pid, (unsigned)child.pid);
    sequences.push_back(line.seq);
    std::smatch m;
    if (std::regex_match(line.text, m, worker)) {
      ++worker_lines;
      worker_tids.insert(line.tid);
      // The uuid must be that of the thread that logged, although another thread writes the line.
      // The digit in the text says which worker it was.
      EXPECT_EQ(line.uuid, "vm-" + m[1].str());
      EXPECT_EQ(line.domain, "");
    }
  }
  EXPECT_EQ(worker_lines, kThreads * kPerThread);
  EXPECT_EQ(worker_tids.size(), (size_t)kThreads);
  // On Linux the main thread's tid equals the pid, so this shows that the workers' lines carry the
  // workers' own thread numbers.
  EXPECT_EQ(worker_tids.count((unsigned)child.pid), 0U);

  // Every record made was written once: the numbers are 1..N without gaps.
  std::sort(sequences.begin(), sequences.end());
  // Sorted first, because the order in the file need not be that of the numbers. A lost record
  // would leave a gap and one written twice would repeat a number.
  for (size_t i = 0; i < sequences.size(); ++i) ASSERT_EQ(sequences[i], (int)i + 1);

  const Line *flattened = FindText(lines, "first");
  ASSERT_NE(flattened, nullptr);
  EXPECT_EQ(flattened->text, "first  second third");
  const Line *long_text = FindText(lines, "aaaa");
  ASSERT_NE(long_text, nullptr);
  // A queued message is cut at 2048 characters; the direct write tested below stops at 2047.
  EXPECT_EQ(long_text->text, std::string(2048, 'a'));
  const Line *with_domain = FindText(lines, "domain kept");
  ASSERT_NE(with_domain, nullptr);
  EXPECT_EQ(with_domain->domain, "SomeLib");
  EXPECT_EQ(FindText(lines, "logged after fini"), nullptr);

  // The same lines went to standard output.
  EXPECT_NE(child.out.find("worker 5 message 299"), std::string::npos);
  EXPECT_NE(child.err.find("--> orvd_log_mainloop()\n"), std::string::npos);
  EXPECT_NE(child.err.find("<-- orvd_log_mainloop()\n"), std::string::npos);
  EXPECT_NE(child.err.find("fopen " + MainLog() + " ok.\n"), std::string::npos);
  // The mode line came before the logger, so GLib's own handler printed it.
  EXPECT_NE(child.err.find("[ORVDPrefix] Mode -> ORVD_KXA_MODE"), std::string::npos);
}

TEST_F(Logger, DirectWriteGoesAtOnceToStreamAndStdout) {
  std::string target = dir_.file("direct.log");
  ChildResult child = RunInChild(dir_.path(), [&] {
    PrepareLoggerChild(dir_.path(), dir_.path());
    orvd_log_set_uuid("vm-direct");
    FILE *fp = fopen(target.c_str(), "a");
    // No orvd_log_init() here: orvd_log_log() writes to the given stream without the queue or the
    // log thread. It still adds the caller's uuid and sets the domain to "log".
    orvd_log_log(fp, "[kx_am-M/2] | watchdog %d", 7);
    orvd_log_log(fp, "%s", std::string(3000, 'b').c_str());
    fclose(fp);
    return 0;
  });
  EXPECT_CHILD_OK(child);
  std::vector<Line> lines = ParseFile(target);
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0].text, "[kx_am-M/2] | watchdog 7");
  EXPECT_EQ(lines[0].domain, "log");
  EXPECT_EQ(lines[0].uuid, "vm-direct");
  EXPECT_EQ(lines[1].text, std::string(2047, 'b'));
  EXPECT_NE(child.out.find("watchdog 7"), std::string::npos);
}

TEST_F(Logger, GlibWarningInsideTheLogThreadIsWrittenDirectly) {
  ChildResult child = RunInChild(dir_.path(), [&] {
    PrepareLoggerChild(dir_.path(), dir_.path());
    orvd_log_init();
    while (g_atomic_pointer_get(&orvd_am_log) == nullptr) g_usleep(1000);
    // Borrow the log thread's identity for one call.
    int log_tid = g_atomic_int_get(&orvd_log_tid);
    // The logger compares the caller's kernel thread number with orvd_log_tid, so for the next two
    // calls this thread passes as the log thread.
    g_atomic_int_set(&orvd_log_tid, (int)syscall(SYS_gettid));
    int queued_before = g_async_queue_length(orvd_log_queue);
    g_log("glib", G_LOG_LEVEL_WARNING, "inside");
    // Both spellings of the domain are caught, and a null message is written as "none".
    g_log("GLib", G_LOG_LEVEL_WARNING, NULL);
    // Nothing was queued; the log thread may still be draining its own
    // start-up lines meanwhile, so the queue can only have shrunk.
    EXPECT_LE(g_async_queue_length(orvd_log_queue), queued_before);
    // Must be put back before the next call: "outside" is then an ordinary message again, which
    // goes through the queue and keeps its text and its domain "GLib".
    g_atomic_int_set(&orvd_log_tid, log_tid);
    g_log("GLib", G_LOG_LEVEL_WARNING, "outside");
    orvd_log_fini();
    return 0;
  });
  EXPECT_CHILD_OK(child);
  std::vector<Line> lines = ParseFile(MainLog());
  const Line *inside = FindText(lines, ">> Log from log module: inside");
  ASSERT_NE(inside, nullptr);
  EXPECT_EQ(inside->text, "[kx_am/5] | >> Log from log module: inside");
  EXPECT_EQ(inside->domain, "log");
  EXPECT_NE(FindText(lines, ">> Log from log module: none"), nullptr);
  const Line *outside = FindText(lines, "outside");
  ASSERT_NE(outside, nullptr);
  EXPECT_EQ(outside->text, "outside");
  EXPECT_EQ(outside->domain, "GLib");
}

TEST_F(Logger, FullQueueDropsAndCounts) {
  // A FIFO nobody reads yet holds the log thread in its first open.
  ASSERT_EQ(mkfifo(MainLog().c_str(), 0600), 0);
  std::string drained;
  ChildResult child = RunInChild(dir_.path(), [&] {
    PrepareLoggerChild(dir_.path(), dir_.path());
    orvd_log_queue_size = 10;
    orvd_log_init();
    for (int i = 0; i < 9; ++i) g_log(NULL, G_LOG_LEVEL_MESSAGE, "queued %d", i);
    // With a limit of 10, the tenth message still fits and brings the length to 10 with no drop.
    // The eleventh finds the queue full: it is thrown away, the length stays and q_drop_len
    // becomes 1.
    EXPECT_EQ(g_async_queue_length(orvd_log_queue), 9);
    g_log(NULL, G_LOG_LEVEL_MESSAGE, "queued 9");
    EXPECT_EQ(g_async_queue_length(orvd_log_queue), 10);
    EXPECT_EQ(g_atomic_int_get(&q_drop_len), 0);
    g_log(NULL, G_LOG_LEVEL_MESSAGE, "dropped");
    EXPECT_EQ(g_async_queue_length(orvd_log_queue), 10);
    EXPECT_EQ(g_atomic_int_get(&q_drop_len), 1);
    std::string text;
    // The reader has to be running before orvd_log_fini(), because the queued lines cannot be
    // written until the FIFO has a reader. Its loop ends when the logger closes the writing end,
    // so the join also waits for the last line.
    std::thread reader([&] {
      int fd = open(MainLog().c_str(), O_RDONLY);
      char buffer[4096];
      ssize_t n;
      while ((n = read(fd, buffer, sizeof(buffer))) > 0) text.append(buffer, (size_t)n);
      close(fd);
    });
    orvd_log_fini();
    reader.join();
    // The child's memory is not visible to the parent, so the text travels in a file.
    FILE *copy = fopen(dir_.file("drained").c_str(), "w");
    fputs(text.c_str(), copy);
    fclose(copy);
    return 0;
  });
  EXPECT_CHILD_OK(child);
  std::vector<std::string> lines = ReadLines(dir_.file("drained"));
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(CountContaining(lines, ": queued " + std::to_string(i) + " |"), 1U) << i;
  EXPECT_EQ(CountContaining(lines, "dropped"), 0U);
  // The drop shows in the first rotation check.
  EXPECT_EQ(CountContaining(lines, "Check log rotate kx_am 0/5 drop:1 "), 1U);
}

// prefill is the size in bytes of the log before the start. name becomes part of the test's name,
// so it has to be made of letters and digits.
struct RotationCase {
  const char *name;
  long prefill;
  int file_count;
  bool rotates;
};

// Googletest finds this overload by its name and prints the case's name in place of its raw bytes.
void PrintTo(const RotationCase &c, std::ostream *os) { *os << c.name; }

class LoggerRotation : public Logger, public ::testing::WithParamInterface<RotationCase> {};

TEST_P(LoggerRotation, AtTheSizeLimitOnly) {
  const RotationCase &c = GetParam();
  // The filler has no newline, so the first line the logger writes continues it. That is why the
  // checks below cut the first c.prefill characters off and compare them on their own.
  WriteFile(MainLog(), std::string((size_t)c.prefill, 'p'));
  WriteFile(dir_.file("kx_am-01.log"), "old copy\n");
  ChildResult child = RunInChild(dir_.path(), [&] {
    PrepareLoggerChild(dir_.path(), dir_.path());
    orvd_log_file_MB = 1;
    orvd_log_file_count = c.file_count;
    orvd_log_init();
    g_log(NULL, G_LOG_LEVEL_MESSAGE, "message one");
    // A count of 1 is checked again at message 1001.
    if (c.file_count == 1)
      for (int i = 2; i <= 1001; ++i) g_log(NULL, G_LOG_LEVEL_MESSAGE, "message %d", i);
    orvd_log_fini();
    return 0;
  });
  EXPECT_CHILD_OK(child);
  std::string live = ReadFile(MainLog());
  std::vector<std::string> copy1 = ReadLines(dir_.file("kx_am-01.log"));
  std::string check = "[kx_am/5] | Check log rotate kx_am 0/" + std::to_string(c.file_count);
  if (c.rotates) {
    // The message and the rotation lines went through the old stream.
    EXPECT_EQ(live, "");
    ASSERT_FALSE(copy1.empty());
    EXPECT_EQ(copy1[0].substr(0, (size_t)c.prefill), std::string((size_t)c.prefill, 'p'));
    EXPECT_EQ(CountContaining(copy1, "message one"), 1U);
    EXPECT_EQ(CountContaining(copy1, check), 1U);
    std::string d = dir_.path();
    // The copies move from the oldest on: 01 must be out of the way before the live log takes its
    // name, or the old copy would be overwritten. The stream stays open across the rename, so the
    // lines about the moves end up in the renamed file.
    EXPECT_EQ(CountContaining(copy1, "mv " + d + "/kx_am-01.log -> " + d + "/kx_am-02.log success"), 1U);
    EXPECT_EQ(CountContaining(copy1, "mv " + d + "/kx_am.log -> " + d + "/kx_am-01.log success"), 1U);
    EXPECT_EQ(ReadFile(dir_.file("kx_am-02.log")), "old copy\n");
    EXPECT_FALSE(FileExists(dir_.file("kx_am-03.log")));
  } else {
    EXPECT_EQ(ReadFile(dir_.file("kx_am-01.log")), "old copy\n");
    EXPECT_FALSE(FileExists(dir_.file("kx_am-02.log")));
    EXPECT_EQ(live.substr(0, (size_t)c.prefill), std::string((size_t)c.prefill, 'p'));
    EXPECT_NE(live.find("message one"), std::string::npos);
    EXPECT_NE(live.find(check), std::string::npos);
    EXPECT_EQ(live.find(" mv "), std::string::npos);
    size_t disabled = 0;
    // Counts occurrences in the whole text; starting at + 1 makes the search move on past the last
    // hit. Two are expected for a count of 1, from the checks at messages 1 and 1001.
    for (size_t at = live.find("Disable log rotate because log count = 1"); at != std::string::npos;
         at = live.find("Disable log rotate because log count = 1", at + 1))
      ++disabled;
    EXPECT_EQ(disabled, c.file_count == 1 ? 2U : 0U);
  }
}

// The limit is inclusive: 1048576 bytes rotate and 1048575 do not, although the first message
// takes that file over the limit. The size checked is thus the one without that message. The third
// case is twice the limit and still stays, because a count of 1 leaves no room for a copy.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoggerRotation,
    ::testing::Values(RotationCase{"AtLimit", 1048576, 3, true},
                      RotationCase{"OneByteUnder", 1048575, 3, false},
                      RotationCase{"CountOneNeverRotates", 1048576 * 2, 1, false}),
    [](const ::testing::TestParamInfo<RotationCase> &info) { return info.param.name; });

TEST_F(Logger, RepeatedRotationKeepsTheNewestCopies) {
  WriteFile(MainLog(), std::string(1048576, 'p'));
  ChildResult child = RunInChild(dir_.path(), [&] {
    PrepareLoggerChild(dir_.path(), dir_.path());
    orvd_log_file_MB = 1;
    // The count includes the live log, so 2 means the live file and one copy.
    orvd_log_file_count = 2;
    orvd_log_init();
    // Checks run at handled messages 1, 1001 and 2001; each thousand
    // messages fills more than a MiB.
    std::string filler(1200, 'f');
    for (int i = 1; i <= 2001; ++i) g_log(NULL, G_LOG_LEVEL_MESSAGE, "m%d %s", i, filler.c_str());
    orvd_log_fini();
    return 0;
  });
  EXPECT_CHILD_OK(child);
  // Three rotations with one copy allowed: the copy is always the newest.
  std::vector<std::string> copy = ReadLines(dir_.file("kx_am-01.log"));
  // The check at message 2001 moves the file that was begun after message 1001, so the copy ends
  // with m2001. m1001 went into the file moved by the check before, and that copy has been
  // replaced since.
  EXPECT_EQ(CountContaining(copy, ": m2001 "), 1U);
  EXPECT_EQ(CountContaining(copy, ": m1001 "), 0U);
  EXPECT_EQ(CountContaining(copy, "Check log rotate kx_am 1/2 "), 1U);
  EXPECT_EQ(ReadFile(MainLog()), "");
  EXPECT_FALSE(FileExists(dir_.file("kx_am-02.log")));
}

TEST_F(Logger, ListedUuidsGetAGuestLog) {
  // Three entries are listed but just "vm-a" gets a file: "vm b" contains a blank and "-bad"
  // starts with a dash.
  WriteFile(dir_.file("kx_am-guest.ini"), "vm-a\nvm b\n-bad\n");
  ChildResult child = RunInChild(dir_.path(), [&] {
    PrepareLoggerChild(dir_.path(), dir_.path());
    orvd_log_init();
    for (int i = 0; i < 3; ++i) LogAs("vm-a", "guest line " + std::to_string(i));
    LogAs("vm-c", "unlisted line");
    // The thread's uuid is refused because of the blank, so the line goes to the main log with an
    // empty uuid field.
    LogAs("vm b", "blank uuid line");
    LogAs("-bad", "dash uuid line");
    LogAs("", "empty uuid line");
    orvd_log_fini();
    return 0;
  });
  EXPECT_CHILD_OK(child);
  std::vector<std::string> main_raw = ReadLines(MainLog());
  std::vector<Line> main = ParseFile(MainLog());
  std::vector<Line> guest = ParseFile(dir_.file("kx_am-guest-vm-a.log"));
  // The guest's first message is the run's first: its file is checked too.
  ASSERT_EQ(guest.size(), 4U);
  EXPECT_EQ(guest[1].text.rfind("[kx_am/5] | Check log rotate kx_am-guest-vm-a 0/5 drop:0 ", 0), 0U);
  guest.erase(guest.begin() + 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(guest[i].text, "guest line " + std::to_string(i));
    EXPECT_EQ(guest[i].uuid, "vm-a");
    // A guest's lines go to the main log as well; the guest log is an extra copy.
    EXPECT_EQ(CountContaining(main_raw, "guest line " + std::to_string(i)), 1U);
  }
  EXPECT_EQ(CountContaining(main_raw, "[kx_am/5] | >>create log for vm-a |"), 1U);
  EXPECT_FALSE(FileExists(dir_.file("kx_am-guest-vm-c.log")));
  const Line *blank = FindText(main, "blank uuid line");
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(blank->uuid, "");
  // "-" first: the BUG line comes right before the message.
  auto dash = std::find_if(main_raw.begin(), main_raw.end(),
                           [](const std::string &l) { return l.find("dash uuid line") != std::string::npos; });
  ASSERT_NE(dash, main_raw.end());
  // Makes sure there is a line before this one, since dash - 1 is read next.
  ASSERT_NE(dash, main_raw.begin());
  EXPECT_NE((dash - 1)->find("[kx_am/5] | >> BUG below message should be fixed: (-bad)  |"),
            std::string::npos);
  // Two lines end up with an empty uuid field, the one set to "vm b" and the one set to "". Just
  // one of them gets a BUG line with empty brackets.
  EXPECT_EQ(CountContaining(main_raw, ">> BUG below message should be fixed: () "), 1U);
  // Only the main log, one guest log and the list are there.
  EXPECT_FALSE(FileExists(dir_.file("kx_am-guest--bad.log")));
  EXPECT_EQ(CountContaining(main_raw, ">> LOG: kx_am-guest.ini modifytime changed! 0 -> "), 1U);
  EXPECT_EQ(CountContaining(main_raw, "[kx_am/5] | >> LOG: vm-a vm b -bad  |"), 1U);
}

// Under any umask the logger's new files are 0644, and a link planted at a
// log's name is not followed.
TEST_F(Logger, NewLogFilesAre0644AndPlantedLinksAreNotFollowed) {
  TempDir elsewhere;
  std::string target = elsewhere.file("target");
  WriteFile(target, "kept\n");
  // The owner may write to the target, so file permissions do not protect it: it stays unchanged
  // only if the link is not followed.
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  ASSERT_EQ(symlink(target.c_str(), dir_.file("kx_am-guest-vm-b.log").c_str()), 0);
  WriteFile(dir_.file("kx_am-guest.ini"), "vm-a\nvm-b\n");
  WriteFile(MainLog(), std::string(1048576, 'p'));  // the first check rotates it
  ChildResult child = RunInChild(dir_.path(), [&] {
    // With a umask of 0 a new file gets exactly the mode the logger asks for, so the 0644 below
    // cannot come from the umask.
    umask(0);
    PrepareLoggerChild(dir_.path(), dir_.path());
    orvd_log_file_MB = 1;
    orvd_log_init();
    LogAs("vm-a", "guest a line");
    LogAs("vm-b", "guest b line");
    orvd_log_fini();
    return 0;
  });
  EXPECT_CHILD_OK(child);
  // kx_am.log can be checked here because the rotation made the logger create it anew; the file
  // written by the test has become kx_am-01.log. The mask 07777 drops the file type bits.
  for (const char *name : {"kx_am.log", "kx_am-guest-vm-a.log"}) {
    struct stat attributes;
    ASSERT_EQ(stat(dir_.file(name).c_str(), &attributes), 0) << name;
    EXPECT_EQ(attributes.st_mode & 07777, 0644U) << name;
  }
  EXPECT_NE(ReadFile(dir_.file("kx_am-01.log")).find("guest a line"), std::string::npos);
  // A guest log that cannot be opened costs no message: the line is still in the main log, and the
  // failure is reported on standard error.
  EXPECT_NE(ReadFile(MainLog()).find("guest b line"), std::string::npos);
  EXPECT_EQ(ReadFile(target), "kept\n");
  EXPECT_NE(child.err.find(">> ERROR fopen " + dir_.file("kx_am-guest-vm-b.log") + " failed."),
            std::string::npos)
      << child.err;
}

TEST_F(Logger, GuestListChangesArePickedUp) {
  std::string list = dir_.file("kx_am-guest.ini");
  WriteFile(list, "vm-a\n");
  // A fixed time, so the seconds in the expected log lines are known.
  SetMtime(list, 1000000000, 100);
  const std::string checked = ">> LOG: kx_am-guest.ini modifytime changed! ";
  // The list is looked at once a second at most, later on a busy machine:
  // wait for the log thread's own line instead of guessing a delay. Each
  // message logged meanwhile makes the thread flush the main log.
  auto wait_for = [&](const std::string &line, size_t count) {
    // At most 300 rounds of 50 ms, some 15 seconds. It then gives up without an error, and the
    // checks in the parent fail in its place. count is needed because the same text is logged
    // again after the edit.
    for (int i = 0; i < 300 && CountContaining(ReadLines(MainLog()), line) < count; ++i) {
      LogAs(nullptr, "waiting for the list check");
      g_usleep(50 * 1000);
    }
  };
  ChildResult child = RunInChild(dir_.path(), [&] {
    PrepareLoggerChild(dir_.path(), dir_.path());
    orvd_log_init();
    wait_for(checked + "1000000000 -> 1000000000 done", 1);
    LogAs("vm-a", "before edit");
    wait_for("before edit", 1);  // written while the first list holds
    // An edit within the same second as the loaded version. It is put in
    // place by a rename, so the log thread never sees the new text with
    // the time of the write.
    const std::string edited = list + ".new";
    WriteFile(edited, "vm-bb\n");
    // Same second, other nanoseconds: 1000000000.100 becomes 1000000000.200 in the notation
    // second.nanosecond. A comparison by seconds alone would miss the edit.
    SetMtime(edited, 1000000000, 200);
    rename(edited.c_str(), list.c_str());
    // The second line with this text, since the seconds printed are the same as for the first
    // load. Logging "after edit" before it appears could still meet the old list.
    wait_for(checked + "1000000000 -> 1000000000 done", 2);
    LogAs("vm-a", "after edit");
    LogAs("vm-bb", "new guest");
    wait_for("new guest", 1);
    unlink(list.c_str());
    // A removed list reads as time 0 and empties the set of guests, so "vm-bb" is no longer copied
    // to its guest log.
    wait_for(checked + "0 -> 0 done", 1);
    LogAs("vm-bb", "after removal");
    orvd_log_fini();
    return 0;
  });
  EXPECT_CHILD_OK(child);
  std::vector<std::string> main_raw = ReadLines(MainLog());
  std::vector<std::string> a = ReadLines(dir_.file("kx_am-guest-vm-a.log"));
  std::vector<std::string> bb = ReadLines(dir_.file("kx_am-guest-vm-bb.log"));
  EXPECT_EQ(CountContaining(a, "before edit"), 1U);
  EXPECT_EQ(CountContaining(a, "after edit"), 0U);
  EXPECT_EQ(CountContaining(bb, "new guest"), 1U);
  EXPECT_EQ(CountContaining(bb, "after removal"), 0U);
  EXPECT_EQ(CountContaining(main_raw, "after removal"), 1U);
  // Ends in " |" and not in "done", so it matches just the line that announces the edit; the first
  // load was announced with an old time of 0.
  EXPECT_EQ(CountContaining(main_raw,
                            ">> LOG: kx_am-guest.ini modifytime changed! 1000000000 -> 1000000000 |"),
            1U);
  EXPECT_EQ(CountContaining(main_raw, ">> LOG: kx_am-guest.ini modifytime changed! 0 -> 0 done"), 1U);
}

TEST_F(Logger, UuidCannotLeadOutOfTheLogDir) {
  ASSERT_EQ(mkdir(dir_.file("logs").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(dir_.file("cwd").c_str(), 0700), 0);
  // The odd names are in the list too, so being unlisted is not what keeps them from getting a
  // file. The list is read from the cwd while the logs go to the log directory, hence two
  // directories.
  WriteFile(dir_.file("cwd/kx_am-guest.ini"), "../evil\na/../../b\n..\nok-1\n");
  ChildResult child = RunInChild(dir_.path(), [&] {
    PrepareLoggerChild(dir_.file("logs"), dir_.file("cwd"));
    orvd_log_init();
    for (const char *uuid : {"../evil", "a/../../b", "..", "ok-1"}) LogAs(uuid, uuid);
    orvd_log_fini();
    return 0;
  });
  EXPECT_CHILD_OK(child);
  std::string listing;
  // Lists the whole tree, so a file that landed elsewhere under dir_ shows up as an extra line and
  // fails the comparison.
  FILE *ls = popen(("cd '" + dir_.path() + "' && find . | sort").c_str(), "r");
  char buffer[256];
  while (fgets(buffer, sizeof(buffer), ls) != nullptr) listing += buffer;
  pclose(ls);
  EXPECT_EQ(listing,
            ".\n./cwd\n./cwd/kx_am-guest.ini\n./logs\n./logs/kx_am-guest-ok-1.log\n./logs/kx_am.log\n");
}

TEST(LogUuid, OnlyLettersDigitsAndDash) {
  // A null argument is stored as an empty uuid, whereas a text with a forbidden character leaves
  // the thread with none, so reading it gives nullptr.
  struct Case {
    const char *set;
    const char *expected;  // nullptr: no uuid
  } cases[] = {{"vm-01", "vm-01"}, {"", ""},        {nullptr, ""},
               {"a b", nullptr},   {"../x", nullptr}, {"a/b", nullptr}};
  orvd_log_key_init();
  for (const Case &c : cases) {
    // A new thread for each case, because a uuid left by the case before would hide a refused one.
    std::thread([&] {
      orvd_log_set_uuid(c.set);
      const char *got = orvd_log_get_uuid();
      if (c.expected == nullptr)
        EXPECT_EQ(got, nullptr) << c.set;
      else
        EXPECT_STREQ(got, c.expected) << (c.set ? c.set : "NULL");
    }).join();
  }
  std::thread([] {
    EXPECT_EQ(orvd_log_get_uuid(), nullptr);
    // Longer texts are cut, not refused: of 60 characters 47 are kept.
    orvd_log_set_uuid(std::string(60, 'u').c_str());
    EXPECT_EQ(std::string(orvd_log_get_uuid()), std::string(47, 'u'));
  }).join();
}

TEST(LogUuid, ChangeIsLoggedAtNotice) {
  orvd_log_key_init();
  ChildResult child;
  {
    TempDir dir;
    child = RunInChild(dir.path(), [] {
      // The change is logged at level 5, which the default mask 0x1f leaves out.
      orvd_log_mask = 0xff;
      orvd_log_set_uuid("vm-1");
      // Setting the same uuid again must stay silent; the next call, with a different one, is the
      // change that is logged.
      orvd_log_set_uuid("vm-1");
      orvd_log_set_uuid("vm-2");
      return 0;
    });
  }
  EXPECT_CHILD_OK(child);
  // Before orvd_log_init GLib's default handler prints to stderr.
  EXPECT_NE(child.err.find("[kx_am/5] | thread uuid change 'vm-1' -> 'vm-2' | log_uuid.cpp:"),
            std::string::npos)
      << child.err;
  EXPECT_EQ(child.err.find("'vm-1' -> 'vm-1'"), std::string::npos);
}

}  // namespace
