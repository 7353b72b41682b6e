// Drives the real kx_am from its command line. The statistics cases use the
// test installation's state file (RESOURCE_LOCK kx_am_installation).
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "orvd_prefix.h"
#include "program_run.h"
#include "orvd_states_shm.h"

namespace {

using KxAmRun = ProgramRun;

// Runs kx_am as a separate process and judges it from outside, by its exit status, its two output
// streams and the files it leaves. The command-line cases point it at scratch directories, where a
// run ends at a refused option, an unusable directory or the absent mapping. The statistics cases
// share a fixture that removes the installation's state file around each test; they put a block, a
// short file, a FIFO or a link in its place and compare what -s prints.
KxAmRun RunKxAm(const std::vector<std::string> &args) { return RunProgram(KX_AM_PATH, args); }

// The tests compare this text with the whole of standard output, so each space and tab counts. The
// default working directory comes from ORVDPrefix because it depends on the installation the test
// is built for.
std::string Usage() {
  return "Usage : orvd [-h] [-n] [-v debug_level] [-d workdir] [-g logdir] [-c log file count] "
         "[-M log file size]  [-m module_name] [-m module_name] ...\n"
         "Options(default)\n"
         "  -h              print help\n"
         "  -n              no daemon\n"
         "  -s              print stats\n"
         "  -v              debug level 0(off) ~ 8(verbose)\n"
         "  -d workdir      working directory(" +
         ORVDPrefix::GetInstance().GetWorkDir() +
         ")\n"
         "  -g logdir\t\t  log directory\n"
         "  -c              log file count (5)\n"
         "  -M              log file size\t(10) MB\n"
         "  -q              log queue size (10000)\n"
         "  -F              enable FIPS mode.\n";
}

bool Contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// Labels a failing case in SCOPED_TRACE: {"-n", "-d"} becomes "-n -d", with the blank put before
// an argument only once text is non-empty.
std::string Joined(const std::vector<std::string> &args) {
  std::string text;
  for (const std::string &arg : args) text += (text.empty() ? "" : " ") + arg;
  return text;
}

// A failed ASSERT leaves only this helper, not the calling test, and it compiles only because the
// function returns void.
void WriteTextFile(const std::string &path, const std::string &text) {
  FILE *fp = fopen(path.c_str(), "w");
  ASSERT_NE(fp, nullptr) << path;
  fputs(text.c_str(), fp);
  fclose(fp);
}

TEST(KxAmCommandLine, HelpPrintsTheUsage) {
  KxAmRun run = RunKxAm({"-h"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, Usage());
}

TEST(KxAmCommandLine, BadOptionsGiveGetoptsMessageAndTheUsage) {
  // A refused option still exits with 0; the message goes to standard error and the usage to
  // standard output. The third row shows that -s needs an argument, which is why the statistics
  // cases pass it a dummy word.
  const struct {
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {{"-m", "orvd_scanctrl"}, "invalid option -- 'm'"},
      {{"-x"}, "invalid option -- 'x'"},
      {{"-n", "-s"}, "option requires an argument -- 's'"},
      {{"-v"}, "option requires an argument -- 'v'"},
  };
  for (const auto &bad : cases) {
    KxAmRun run = RunKxAm(bad.args);
    EXPECT_EQ(run.status, 0) << bad.message;
    EXPECT_TRUE(Contains(run.err, bad.message)) << run.err;
    EXPECT_EQ(run.out, Usage()) << bad.message;
  }
}

TEST(KxAmCommandLine, OptionsAfterTheFirstNonOptionAreNotParsed) {
  // Parsing stops at "word". Were it to go on, -h would print the usage and -m would be refused as
  // invalid, so the absence of both texts is the proof.
  TempDir scratch;
  KxAmRun run = RunKxAm({"-n", "-d", scratch.path(), "-f", scratch.file("none.ini"), "word", "-h", "-s",
                     "x", "-m"});
  // The worker starts and ends at the mapping the scratch dir does not hold.
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_FALSE(Contains(run.out, "Usage")) << run.out;
  EXPECT_FALSE(Contains(run.err, "invalid option")) << run.err;
  // The failed open of the named file shows that the options before "word" did take effect.
  EXPECT_TRUE(Contains(run.err, "fopen(" + scratch.file("none.ini") + ") failed\n")) << run.err;
}

TEST(KxAmCommandLine, WorkingDirectoryIsCreatedOneLevelDeep) {
  TempDir scratch;
  std::string created = scratch.file("work");
  std::string ini = scratch.file("kx_am.ini");
  KxAmRun run = RunKxAm({"-n", "-d", created, "-f", ini});
  EXPECT_EQ(run.status, 1) << run.err;  // no mapping in the new directory
  // Without -g the log lands in the working directory, so its presence shows that the new
  // directory was really used.
  EXPECT_TRUE(FileExists(created + "/kx_am.log"));
  struct stat attributes;
  ASSERT_EQ(stat(created.c_str(), &attributes), 0);
  EXPECT_TRUE(S_ISDIR(attributes.st_mode));
  // A umask can be read only by setting it, so the lambda sets 0 and puts the old value straight
  // back. kx_am inherits the same mask: 022 leaves 0755 as it is, while 077 would leave 0700.
  EXPECT_EQ(attributes.st_mode & 0777, 0755U & ~[] {
    mode_t mask = umask(0);
    umask(mask);
    return mask;
  }());

  // Here the parent is absent too, so two levels would be needed. The start is refused and must
  // not leave the parent behind.
  std::string too_deep = scratch.file("missing/work");
  run = RunKxAm({"-n", "-d", too_deep, "-f", ini});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "fail to write directory " + too_deep + ", exit.\n");
  EXPECT_FALSE(FileExists(scratch.file("missing")));
}

// Start-up refusals an operator sees on standard error before anything
// runs: nothing becomes a daemon, and the start ends with 1.
TEST(KxAmCommandLine, UnusableLogOrWorkingDirectoryEndsTheStartWithOne) {
  TempDir scratch;
  std::string file = scratch.file("plain");
  WriteTextFile(file, "x");
  std::string ini = scratch.file("kx_am.ini");
  WriteTextFile(ini, "");
  std::string pid_file = ORVDPrefix::GetInstance().GetPidFile();
  // The rows cover starts with and without -n, since both must refuse in the same way. A plain
  // file stands in for a directory to get "Not a directory", and the relative name shows that the
  // message repeats the path as it was given.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-d", scratch.path(), "-f", ini, "-g", scratch.file("missing/dir")},
       "log directory " + scratch.file("missing/dir") +
           " cannot be used: No such file or directory, exit.\n"},
      {{"-d", scratch.path(), "-f", ini, "-g", file},
       "log directory " + file + " cannot be used: Not a directory, exit.\n"},
      {{"-n", "-d", scratch.path(), "-f", ini, "-g", "missing"},
       "log directory missing cannot be used: No such file or directory, exit.\n"},
      {{"-d", file, "-f", ini}, "working directory " + file + " is not a directory, exit.\n"},
      {{"-n", "-d", file, "-f", ini}, "working directory " + file + " is not a directory, exit.\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(Joined(c.args));
    KxAmRun run = RunKxAm(c.args);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_TRUE(Contains(run.err, c.err)) << run.err;
    // The test does not remove the pid file itself, so this holds only while no daemon of the
    // installation is running; hence the lock on the installation.
    EXPECT_FALSE(FileExists(pid_file));
    EXPECT_FALSE(FileExists(scratch.file("kx_am.log")));
  }
}

TEST(KxAmCommandLine, AnEndlessIniFileIsReadToItsBoundAndTheRunEnds) {
  TempDir scratch;
  // The device has no end of file, so the run can finish only if the reader stops at its own
  // bound.
  KxAmRun run = RunKxAm({"-n", "-d", scratch.path(), "-g", scratch.path(), "-f", "/dev/zero"});
  EXPECT_EQ(run.status, 1) << run.err;  // no mapping in the scratch dir
  EXPECT_TRUE(Contains(run.err, "ini file /dev/zero is larger than 1048576 bytes: only the first "
                                "1048576 are read\n"))
      << run.err;
}

// Gives each test an installation without a state file. A test plants its own bytes with
// WriteState and then runs the real -s against the fixed path, which cannot be redirected to a
// scratch directory here.
class KxAmStatistics : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = ORVDPrefix::GetInstance().GetUnixSHMPath();
    // Succeeds as well when the directory already exists. The unlink after it goes unchecked
    // because the file may rightly be absent.
    ASSERT_EQ(g_mkdir_with_parents(ORVDPrefix::GetInstance().GetWorkDir().c_str(), 0755), 0);
    unlink(path_.c_str());
  }
  void TearDown() override { unlink(path_.c_str()); }
  void WriteState(const void *bytes, size_t length) {
    FILE *fp = fopen(path_.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    fwrite(bytes, 1, length, fp);
    fclose(fp);
  }
  std::string path_;
};

TEST_F(KxAmStatistics, PrintsTheStateBlock) {
  orvd_states_block block{};
  for (int row = 0; row < ORVD_STATES_ROWS; ++row) {
    // Fills a row through a pointer to its first counter, so the nine 32-bit counters must lie
    // next to each other in the order max, size, add, expire, evict, collision, query, hit, miss.
    // Row 2, field 4 gives 204, printed as the evict count of AM-RT. A field inserted among them
    // would shift the expected text.
    uint32_t *fields = &block.rows[row].max;
    for (int field = 0; field < 9; ++field) fields[field] = (uint32_t)(row * 100 + field);
  }
  block.rows[3].miss = 0xFFFFFFFFu;  // printed as a signed number
  block.restart_reason = 3;
  block.restart_count[0] = 4;
  block.restart_count[1] = 5;
  block.restart_count[2] = 6;
  // The row values end at 308, so 777 can come from this counter alone and its absence from the
  // output means something.
  block.restart_count[3] = 777;  // FD leaks: not printed
  WriteState(&block, sizeof(block));

  // The word after -s is its argument; the -h behind it would print the usage if the parsing went
  // on.
  KxAmRun run = RunKxAm({"-s", "unused", "-h"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string expected =
      "AM:\t max=0 \tsize=1 \tadd=2 \texpire=3 \tevict=4 \tcollision=5\n"
      "  \t query=6 \thit=7 \tmiss=8\n"
      "AM-S:\t max=100 \tsize=101 \tadd=102 \texpire=103 \tevict=104 \tcollision=105\n"
      "  \t query=106 \thit=107 \tmiss=108\n"
      "AM-RT:\t max=200 \tsize=201 \tadd=202 \texpire=203 \tevict=204 \tcollision=205\n"
      "  \t query=206 \thit=207 \tmiss=208\n"
      "IM:\t max=300 \tsize=301 \tadd=302 \texpire=303 \tevict=304 \tcollision=305\n"
      "  \t query=306 \thit=307 \tmiss=-1\n"
      "Restart reason (3) count:\n"
      "\tOut of memory: 4\n"
      "\tIPC command hang: 5\n"
      "\tChange thread pool mode: 6\n";
  EXPECT_TRUE(Contains(run.out, expected)) << run.out;
  EXPECT_FALSE(Contains(run.out, "777"));
  EXPECT_FALSE(Contains(run.out, "Usage"));  // -s ended the run where it stood
  EXPECT_TRUE(Contains(run.out, "Init shared memory successfully\n"));
}

TEST_F(KxAmStatistics, MissingOrShortStateFileIsReportedAndExitsZero) {
  KxAmRun run = RunKxAm({"-s", "x"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "Open " + path_ + " failed: No such file or directory(2)\n"))
      << run.out;
  EXPECT_FALSE(FileExists(path_));  // the printer never creates the file

  // Four rows of nine 32-bit counters already take 144 bytes, so 100 bytes cannot hold a block.
  std::string short_block(100, '\x01');
  WriteState(short_block.data(), short_block.size());
  run = RunKxAm({"-s", "x"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Touching a mapped page that lies wholly past the end of a file raises SIGBUS, so a short file
  // has to be refused before it is read; no signal may have ended the run.
  EXPECT_EQ(run.signal, 0);
  EXPECT_TRUE(Contains(run.out, "mmap " + path_ + " failed")) << run.out;
  EXPECT_FALSE(Contains(run.out, "Restart reason"));
}

// Neither a FIFO nor a link in the state file's place keeps -s: it ends with
// its usual status and says why.
TEST_F(KxAmStatistics, AFifoOrALinkInPlaceOfTheStateFileIsRefused) {
  TempDir scratch;
  // Each plant function returns 0 on success, as mkfifo and symlink do. The numbers in the
  // messages are Linux errno values: 22 is EINVAL and 40 is ELOOP.
  const struct {
    const char *name;
    std::function<int()> plant;
    const char *why;
  } places[] = {
      {"fifo", [&] { return mkfifo(path_.c_str(), 0644); }, "failed: not a regular file(22)\n"},
      {"link", [&] { return symlink(scratch.file("elsewhere").c_str(), path_.c_str()); },
       "failed: Too many levels of symbolic links(40)\n"},
  };
  for (const auto &place : places) {
    SCOPED_TRACE(place.name);
    // Clears what the previous row planted, because mkfifo and symlink both fail on an existing
    // name.
    unlink(path_.c_str());
    ASSERT_EQ(place.plant(), 0);
    KxAmRun run = RunKxAm({"-s", "x"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Contains(run.out, "Open " + path_ + " " + place.why)) << run.out;
    EXPECT_FALSE(Contains(run.out, "Restart reason"));
  }
  // The link dangles, so an open that followed it and created files would have made its target.
  EXPECT_FALSE(FileExists(scratch.file("elsewhere")));
}

}  // namespace
