// The kernel hook in rt_harness: real opens, execs and writes of other
// processes on a marked directory, allowed or denied by real-time scan and
// scan control's double (or scan control itself); its kernel cache,
// time-out, full queue, deferred scans, exclusions, injection socket and
// stop.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "fanotify_probe.h"
#include "pattern_signature.h"
#include "rt_harness_run.h"

namespace {

#define NEED_FANOTIFY()                                \
  do {                                                 \
    std::string refusal = FanotifyRefusal();           \
    if (!refusal.empty()) GTEST_SKIP() << refusal;     \
  } while (0)

const char kMarker[] = "x KX-RT-TEST-DENY x";

struct Rig {
  TempDir dir;
  std::string marked;
  std::vector<std::string> options;  // more of the harness's options
  Rig() : marked(dir.file("marked")) { mkdir(marked.c_str(), 0700); }
  std::string Make(const char *name, const char *content, mode_t mode = 0600) {
    std::string path = marked + "/" + name;
    FILE *out = fopen(path.c_str(), "w");
    fputs(content, out);
    fclose(out);
    chmod(path.c_str(), mode);
    return path;
  }
  HarnessRun Run(const std::string &hook_args, const std::vector<std::string> &commands,
                 const std::string &scan_args = "") {
    std::vector<std::string> options = {"-P", "1", "-m", "0x58", "-s", "332000=paths=" + marked + hook_args};
    options.insert(options.end(), this->options.begin(), this->options.end());
    if (!scan_args.empty()) {
      options.push_back("-s");
      options.push_back("47D000=" + scan_args);
    }
    std::vector<std::string> script = {"global am=1", "vm u1 slots=all:0"};
    script.insert(script.end(), commands.begin(), commands.end());
    script.push_back("stop");
    return RunHarnessAt(RT_HARNESS_PATH, dir, options, script);
  }
  // The file events the kernel hook sent for path.
  size_t Sent(const std::string &path) {
    return Matching(ReadLines(dir.file("kernel_hook")), "send 0x332000 .* path=\"" + path + "\"").size();
  }
  size_t Scans(const std::string &pattern) {
    return Matching(ReadLines(dir.file("scanctrl")), "scan 0x47d000 " + pattern).size();
  }
  // Waits until the harness has applied its VM configuration.
  bool WaitReady() {
    for (int i = 0; i < 1000; ++i) {
      if (!Matching(ReadLines(dir.file("kernel_hook")), "receive 0x332000 0x11900e .*").empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

// "ok" or the errno name of an open by this process, with its milliseconds.
std::pair<std::string, long> TimedOpen(const std::string &path) {
  auto begin = std::chrono::steady_clock::now();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int error = errno;
  long ms = (long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin)
                .count();
  if (fd >= 0) close(fd);
  return {fd >= 0 ? "ok" : strerrorname_np(error), ms};
}

std::string Word(const std::string &result) { return result.substr(0, result.find(' ')); }
long Ms(const std::string &result) { return strtol(result.substr(result.find("ms=") + 3).c_str(), nullptr, 10); }

TEST(KernelHook, OpensExecsAndWritesOfAChildAreDecidedAndCachedInTheKernel) {
  NEED_FANOTIFY();
  Rig rig;
  std::string bad = rig.Make("bad", kMarker);
  std::string clean = rig.Make("clean", "clean");
  std::string program = rig.Make("program", "#!/bin/sh\nexit 0\n# KX-RT-TEST-DENY\n", 0700);
  std::string good_program = rig.Make("good_program", "#!/bin/sh\nexit 0\n", 0700);
  std::string written = rig.marked + "/written";
  HarnessRun h = rig.Run("", {"open " + bad, "open " + clean, "open " + clean, "exec " + program,
                              "exec " + good_program, "evt 11908C " + bad, "pattern", "open " + clean,
                              // The close-write's scan runs with nobody waiting: the open
                              // after it is answered from its verdict once it is done.
                              "write " + clean + " more", "sleep 300", "open " + clean,
                              "write " + written + " KX-RT-TEST-DENY", "sleep 200"});
  ASSERT_EQ(h.run.status, 0) << h.run.err;
  ASSERT_EQ(h.results.size(), 16u);
  std::vector<std::string> words;
  for (size_t i = 2; i < 15; ++i) words.push_back(Word(h.results[i]));
  EXPECT_EQ(words, std::vector<std::string>({"EPERM", "ok", "ok", "EPERM", "ok", "3", "rc=0", "ok", "ok", "ok", "ok",
                                             "ok", "ok"}));
  // The second open was answered by the kernel's cache; the purge of the
  // pattern update and the child's write (its close-write) each brought one
  // event back, and so did the open after the write. Scans:
  // the first open, the open after the purge and the close-write of the
  // write, whose verdict answered the last open from the AMRT cache.
  EXPECT_EQ(rig.Sent(clean), 4u) << h.run.err;
  EXPECT_EQ(rig.Scans("action=1 .*path=\"" + clean + "\""), 3u);
  // The harness's own open of the marked file raised no event.
  EXPECT_EQ(rig.Sent(bad), 1u);
  EXPECT_EQ(rig.Scans("action=3 .*path=\"" + program + "\""), 1u);
  // A close-write is scanned with nobody waiting for it.
  EXPECT_EQ(Matching(ReadLines(rig.dir.file("kernel_hook")), "send 0x332000 0x11908f .*action=3 path=\"" + written + "\"")
                .size(),
            1u);
}

TEST(KernelHook, ScanControlAndItsEngineDenyAFileHoldingTheTestSignature) {
  NEED_FANOTIFY();
  Rig rig;
  std::string signature = PatternSignatureBytes(KELD_PATTERN_SOURCE, "KELD_Test_File");
  ASSERT_FALSE(signature.empty()) << KELD_PATTERN_SOURCE;
  std::string detected = rig.Make("test-file.com", signature.c_str());
  std::string clean = rig.Make("clean", "clean");
  // Scan control in place of its double, in a work dir laid out as the
  // installation's: the main pattern, engines.xml, its private directories.
  std::string work = rig.dir.file("am");
  ProgramRun prepared = RunProgram(PREPARE_WORK_DIR, {"--scan", KX_INSTALLED_WORK_DIR, work, TEST_MAPPING});
  ASSERT_EQ(prepared.status, 0) << prepared.err;
  rig.options = {"-d", work, "-x", "liborvd_scanctrl.so:47D000"};
  // The kernel hook's accesses are the host machine's.
  HarnessRun h = rig.Run("", {"vm 0000-0000-0000 slots=all:0", "open " + detected, "open " + clean});
  ASSERT_EQ(h.run.status, 0) << h.run.err;
  ASSERT_EQ(h.results.size(), 6u) << h.run.err;
  EXPECT_EQ(Word(h.results[3]), "EPERM");
  EXPECT_EQ(Word(h.results[4]), "ok");
  std::vector<std::string> journal = ReadLines(rig.dir.file("kernel_hook"));
  EXPECT_EQ(Matching(journal, "send 0x332000 0x11908c pid=.* action=3 path=\"" + detected + "\"").size(), 1u);
  EXPECT_EQ(Matching(journal, "send 0x332000 0x11908c pid=.* action=1 path=\"" + clean + "\"").size(), 1u);
}

TEST(KernelHook, AScanPastTheTimeOutIsAllowedAndAFullQueuePassesAtOnce) {
  NEED_FANOTIFY();
  Rig rig;
  std::string slow = rig.Make("slow", kMarker);
  std::vector<std::string> held;
  for (const char *name : {"a", "b", "c"}) held.push_back(rig.Make(name, "clean"));
  std::vector<std::pair<std::string, long>> opened(3);
  std::thread opener([&] {
    // After the slow scan has left the only worker.
    for (int i = 0; i < 1000 && rig.Sent(slow) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
      threads.emplace_back([&, i] { opened[i] = TimedOpen(held[i]); });
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    for (auto &thread : threads) thread.join();
  });
  HarnessRun h = rig.Run(",timeout_ms=400,workers=1,queue=1", {"open " + slow, "sleep 2500"}, "delay_ms=1000");
  opener.join();
  ASSERT_EQ(h.run.status, 0) << h.run.err;
  // Denied by the scan, but allowed by the watchdog before the verdict.
  EXPECT_EQ(Word(h.results[2]), "ok");
  long slow_ms = Ms(h.results[2]);
  EXPECT_GE(slow_ms, 350);
  EXPECT_LT(slow_ms, 950);
  // One open held by the worker, one queued, the third beyond the queue.
  for (const auto &one : opened) EXPECT_EQ(one.first, "ok");
  EXPECT_LT(opened[2].second, 300);
  EXPECT_EQ(rig.Sent(held[2]), 0u);
}

TEST(KernelHook, ADeferredOpenReturnsAtOnceAndItsScanFollows) {
  NEED_FANOTIFY();
  Rig rig;
  std::string bad = rig.Make("bad", kMarker);
  std::string program = rig.Make("program", "#!/bin/sh\nexit 0\n# KX-RT-TEST-DENY\n", 0700);
  HarnessRun h = rig.Run("", {"global am=1 deferred=1", "open " + bad, "scans", "sleep 2300", "scans", "open " + bad,
                              "exec " + program},
                         "delay_ms=1500");
  ASSERT_EQ(h.run.status, 0) << h.run.err;
  ASSERT_EQ(h.results.size(), 10u) << h.run.err;
  // Allowed without a verdict long before the scan could have ended.
  EXPECT_EQ(Word(h.results[3]), "ok");
  EXPECT_LT(Ms(h.results[3]), 750);
  EXPECT_EQ(h.results[4], "none");
  // Then scanned by itself, as a request without anybody waiting.
  EXPECT_EQ(Matching({h.results[6]}, "scan 0x47d000 action=3 flags=0x8000 .* path=\"" + bad + "\"").size(), 1u)
      << h.results[6];
  // An allow without a verdict is not kept in the kernel: the next open is
  // decided again, and deferred again.
  EXPECT_EQ(Word(h.results[7]), "ok");
  EXPECT_EQ(Matching(ReadLines(rig.dir.file("kernel_hook")), "send 0x332000 0x11908c pid=.* action=2 path=\"" + bad + "\"")
                .size(),
            2u);
  // An exec is never deferred: it waits for its denial.
  EXPECT_EQ(Word(h.results[8]), "EPERM");
  EXPECT_GE(Ms(h.results[8]), 1400);
}

TEST(KernelHook, ExcludedFoldersAndImagesAreAllowedUnscanned) {
  NEED_FANOTIFY();
  Rig rig;
  mkdir((rig.marked + "/skip").c_str(), 0700);
  std::string bad = rig.Make("bad", kMarker);
  std::string near = rig.Make("skipped", kMarker);  // a prefix of the folder, not inside it
  std::string inner = rig.Make("skip/inner", kMarker);  // inside it, marked on its own
  struct {
    const char *name;
    std::string exclusion;
    std::string expected;
    std::string inner_expected;
  } cases[] = {
      {"folder", "excl_folder=/nowhere," + rig.marked + "/skip/", "EPERM", "ok"},
      {"process image", std::string("excl_proc=") + RT_HARNESS_PATH, "ok", "ok"},
      {"file", "excl_file=" + bad, "ok", "EPERM"},
  };
  for (const auto &one : cases) {
    SCOPED_TRACE(one.name);
    HarnessRun h = rig.Run(":" + rig.marked + "/skip",
                           {"vm u1 slots=all:0 " + one.exclusion, "open " + bad, "open " + near, "open " + inner});
    ASSERT_EQ(h.run.status, 0) << h.run.err;
    EXPECT_EQ(Word(h.results[3]), one.expected);
    EXPECT_EQ(Word(h.results[4]), std::string(one.name) == "process image" ? "ok" : "EPERM");
    EXPECT_EQ(Word(h.results[5]), one.inner_expected);
    unlink(rig.dir.file("kernel_hook").c_str());
  }
}

TEST(KernelHook, SixteenOpenersAtOnceAndAStopWithOpensInFlight) {
  NEED_FANOTIFY();
  Rig rig;
  std::vector<std::string> files;
  for (int i = 0; i < 16; ++i) files.push_back(rig.Make(("f" + std::to_string(i)).c_str(), i % 2 ? kMarker : "clean"));
  std::vector<std::string> first(16), second(16);
  std::thread openers([&] {
    if (!rig.WaitReady()) return;
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) threads.emplace_back([&, i] { first[i] = TimedOpen(files[i]).first; });
    for (auto &thread : threads) thread.join();
    // Then a round the harness stops under: the scans take 900 ms each.
    threads.clear();
    for (int i = 0; i < 16; ++i) threads.emplace_back([&, i] { second[i] = TimedOpen(files[i]).first; });
    for (auto &thread : threads) thread.join();
  });
  HarnessRun h = rig.Run(",kcache=0,workers=16", {"sleep 1500"}, "delay_ms=900");
  openers.join();
  ASSERT_EQ(h.run.status, 0) << h.run.err;
  EXPECT_EQ(h.run.err.find("descriptors left open"), std::string::npos) << h.run.err;
  for (int i = 0; i < 16; ++i) EXPECT_EQ(first[i], i % 2 ? "EPERM" : "ok") << files[i];
  // Whatever was in flight at the stop was allowed.
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(second[i] == "ok" || second[i] == "EPERM") << second[i];
  EXPECT_EQ(std::count(second.begin(), second.end(), "ok") >= 8, true);
}

std::string HexText(const std::string &text) {
  std::string hex;
  char byte[4];
  for (unsigned char c : text + std::string(1, '\0')) {
    snprintf(byte, sizeof byte, "%02x", c);
    hex += byte;
  }
  return hex;
}

TEST(KernelHook, TopNReportsAndTheSelfProtectionSwitch) {
  NEED_FANOTIFY();
  Rig rig;
  std::string clean = rig.Make("clean", "clean");
  std::string other = rig.Make("other", "clean");
  std::string processes = rig.dir.file("processes.json"), dirs = rig.dir.file("dirs.json");
  std::string linked = rig.dir.file("linked.json"), target = rig.dir.file("target");
  symlink(target.c_str(), linked.c_str());
  HarnessRun h = rig.Run(",kcache=0", {"open " + clean, "open " + clean, "open " + other,
                                       "inject 33200A 332000 raw " + HexText(processes),
                                       "inject 33200B 332000 raw " + HexText(dirs),
                                       "inject 33200A 332000 raw " + HexText(linked), "inject 33200A 332000 none",
                                       "inject 33200F 332000 raw 01000000"});
  ASSERT_EQ(h.run.status, 0) << h.run.err;
  EXPECT_EQ(ReadFile(processes), "{\"processes\":[{\"image\":\"" + std::string(RT_HARNESS_PATH) + "\",\"count\":3}]}\n");
  EXPECT_EQ(ReadFile(dirs), "{\"directories\":[{\"path\":\"" + rig.marked + "\",\"count\":3}]}\n");
  struct stat st;
  ASSERT_EQ(stat(processes.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Never written through a symbolic link; no path, no report.
  EXPECT_FALSE(FileExists(target));
  EXPECT_NE(h.run.err.find("[KHOOK] top-N report without an output path"), std::string::npos);
  EXPECT_NE(h.run.err.find("[KHOOK] self protection set to 1"), std::string::npos);
}

TEST(KernelHook, AMountMarkInAPrivateMountNamespace) {
  NEED_FANOTIFY();
  Rig rig;
  // The harness runs in a mount namespace of its own with a tmpfs on the
  // mount point: every open on that tmpfs waits for it, and nothing else.
  std::string mount_point = rig.dir.file("mnt");
  mkdir(mount_point.c_str(), 0700);
  std::string wrapper = rig.dir.file("in_namespace.sh");
  FILE *out = fopen(wrapper.c_str(), "w");
  fputs("#!/bin/sh\nexec unshare --mount --propagation private sh -c "
        "'mount -t tmpfs kx_rt_mount \"$KX_MOUNT\" && exec \"$0\" \"$@\"' \"$KX_HARNESS\" \"$@\"\n",
        out);
  fclose(out);
  chmod(wrapper.c_str(), 0700);
  g_setenv("KX_MOUNT", mount_point.c_str(), TRUE);
  g_setenv("KX_HARNESS", RT_HARNESS_PATH, TRUE);
  std::string bad = mount_point + "/bad", clean = mount_point + "/clean";
  HarnessRun h = RunHarnessAt(wrapper.c_str(), rig.dir, {"-P", "1", "-m", "0x10", "-s", "332000=mounts=" + mount_point},
                              {"global am=1", "vm u1 slots=all:0", "write " + bad + " KX-RT-TEST-DENY",
                               "write " + clean + " clean", "open " + bad, "open " + clean, "stop"});
  ASSERT_EQ(h.run.status, 0) << h.run.err;
  ASSERT_EQ(h.results.size(), 7u) << h.run.err;
  EXPECT_EQ(Word(h.results[2]), "ok");
  EXPECT_EQ(Word(h.results[3]), "ok");
  EXPECT_EQ(Word(h.results[4]), "EPERM");
  EXPECT_EQ(Word(h.results[5]), "ok");
  // The tmpfs was the namespace's alone.
  EXPECT_FALSE(FileExists(bad));
}

TEST(KernelHook, TheInjectionSocketGivesTheSameWordsAndRefusesOtherUsers) {
  Rig rig;
  std::string bad = rig.Make("bad", kMarker);
  std::string clean = rig.Make("clean", "clean");
  std::string socket = rig.dir.file("kh.sock");
  std::string inject_out = rig.dir.file("inject.out"), refused_out = rig.dir.file("refused.out");
  int refused_status = -1, inject_status = -1;
  std::thread client([&] {
    if (!rig.WaitReady()) return;
    std::string command = std::string("\"") + KH_INJECT_PATH + "\" -s '" + socket + "' '" + bad + "' '" + clean +
                          "' '" + rig.marked + "' > '" + inject_out + "'";
    inject_status = system(command.c_str());
    pid_t child = fork();
    if (child == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
      int out = open(refused_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (out >= 0) dup2(out, 1);
      execl(KH_INJECT_PATH, "kh_inject", "-s", socket.c_str(), clean.c_str(), (char *)nullptr);
      _exit(4);
    }
    int status = 0;
    waitpid(child, &status, 0);
    refused_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  });
  // The socket is the only road here: nothing is marked.
  std::vector<std::string> options = {"-P", "1", "-m", "0x10", "-s", "332000=inject_sock=" + socket};
  HarnessRun h = RunHarnessAt(RT_HARNESS_PATH, rig.dir, options,
                              {"global am=1", "vm u1 slots=all:0", "sleep 1500", "stop"});
  client.join();
  ASSERT_EQ(h.run.status, 0) << h.run.err;
  EXPECT_EQ(h.run.err.find("descriptors left open"), std::string::npos) << h.run.err;
  EXPECT_EQ(inject_status, 0);
  EXPECT_EQ(ReadLines(inject_out),
            std::vector<std::string>({bad + " action=3", clean + " action=1", rig.marked + " error=not a regular file"}));
  EXPECT_FALSE(FileExists(socket));
  // Status 4: the other user could not even start the tool (a build tree
  // inside a private directory); the socket's refusal is then not reached.
  if (refused_status == 4) GTEST_SKIP() << "kh_inject cannot be run by uid 65534 from " << KH_INJECT_PATH;
  EXPECT_EQ(refused_status, 1);
  EXPECT_EQ(ReadFile(refused_out), "");
}

}  // namespace
