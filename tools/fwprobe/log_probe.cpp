// fwprobe log: the logger driven from the command line. Queued messages go
// through the daemon's log call at the given priority from one or more
// threads (optionally tagged with a guest uuid); a direct message is written
// at once with orvd_log_log. The log dir is also the working directory, so a
// guest list given here is the one the log thread reads.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <glib.h>

#include "orvd_file.h"
#include "orvd_log.h"
#include "orvd_prefix.h"
#include "probes.h"

namespace {

// Runs the logger with chosen settings and reports what reached its files. LogRun carries the
// parsed options from probe_log to the threads running log_from_thread, which only read it.
// Directory, guest list, prefilled file and logger globals are settled before any message is
// logged. Then messages go either straight into the file or through the queue between
// orvd_log_init and orvd_log_fini. Only after that does lines_of count the lines and are the
// logger's counters printed.
struct LogRun {
  std::string dir;
  int priority = 5;
  int mask = 0xff;
  int threads = 1;
  int count = 1;
  const char *uuid = nullptr;
  const char *guests = nullptr;  // comma list written as the guest list
  // Here and in size_mb, -1 keeps the logger's own setting, while 0 is passed on as a real value.
  int file_count = -1;
  int size_mb = -1;
  long prefill = 0;
  bool direct = false;
  std::string text = "probe message";
};

int usage_error(const char *what) {
  fprintf(stderr, "fwprobe log: %s\n", what);
  return 2;
}

// Counts newline characters, so a last line without one is not counted. A file that is absent or
// cannot be read gives 0, the same as an empty one.
size_t lines_of(const std::string &path) {
  g_autofree char *contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) return 0;
  size_t lines = 0;
  for (gsize i = 0; i < length; ++i)
    if (contents[i] == '\n') ++lines;
  return lines;
}

// Each thread sets the uuid itself before its first message. Thread and message numbers in the
// text let every line be traced to its sender.
void log_from_thread(const LogRun &run, int thread) {
  if (run.uuid != nullptr) orvd_log_set_uuid(run.uuid);
  for (int i = 1; i <= run.count; ++i)
    ORVD_LOG(run.priority, "%s (thread %d, message %d)", run.text.c_str(), thread, i);
}

}  // namespace

int probe_log(int argc, char **argv) {
  LogRun run;
  std::vector<std::string> words;
  for (int i = 0; i < argc; ++i) {
    std::string option = argv[i];
    bool has_value = i + 1 < argc;
    // An option given last without its value matches none of these tests and ends up as an unknown
    // option. Arguments that do not begin with "--" become words of the message.
    if (option == "--dir" && has_value) run.dir = argv[++i];
    else if (option == "--level" && has_value) run.priority = atoi(argv[++i]);
    else if (option == "--mask" && has_value) run.mask = (int)strtol(argv[++i], nullptr, 0);
    else if (option == "--threads" && has_value) run.threads = atoi(argv[++i]);
    else if (option == "--count" && has_value) run.count = atoi(argv[++i]);
    else if (option == "--uuid" && has_value) run.uuid = argv[++i];
    else if (option == "--guests" && has_value) run.guests = argv[++i];
    else if (option == "--file-count" && has_value) run.file_count = atoi(argv[++i]);
    else if (option == "--size-mb" && has_value) run.size_mb = atoi(argv[++i]);
    else if (option == "--prefill" && has_value) run.prefill = atol(argv[++i]);
    else if (option == "--direct") run.direct = true;
    else if (option.rfind("--", 0) == 0) return usage_error(("unknown option " + option).c_str());
    else words.push_back(option);
  }
  // Words are joined with single spaces and replace the default text only if there are any.
  if (!words.empty()) {
    run.text.clear();
    for (const std::string &word : words) run.text += (run.text.empty() ? "" : " ") + word;
  }
  // Checked after parsing; atoi turns text that is not a number into 0, which passes as a level
  // but not as a thread count.
  if (run.priority < 0 || run.priority > 7) return usage_error("--level is 0 to 7");
  if (run.threads < 1 || run.count < 0) return usage_error("--threads 1 or more, --count 0 or more");

  g_autoptr(GError) error = nullptr;
  if (run.dir.empty()) {
    // The name is freed at the end of this block, so run.dir takes a copy.
    g_autofree char *made = g_dir_make_tmp("fwprobe-log-XXXXXX", &error);
    if (made == nullptr) return fprintf(stderr, "no temporary directory: %s\n", error->message), 1;
    run.dir = made;
  }
  if (chdir(run.dir.c_str()) != 0)
    return fprintf(stderr, "chdir %s: %s\n", run.dir.c_str(), strerror(errno)), 1;
  ORVDPrefix &prefix = ORVDPrefix::GetInstance();
  std::string name = prefix.GetProcessName();
  std::string main_log = run.dir + "/" + name + ".log";
  if (run.guests != nullptr) {
    // Turns the commas into line ends: "u1,u2" is written as "u1\nu2\n". The relative file name
    // lands in the log directory because of the chdir above, and it is written before the logger
    // starts.
    g_auto(GStrv) uuids = g_strsplit(run.guests, ",", -1);
    g_autofree char *list = g_strjoinv("\n", uuids);
    std::string text = std::string(list) + "\n";
    if (!g_file_set_contents((name + "-guest.ini").c_str(), text.c_str(), -1, &error))
      return fprintf(stderr, "cannot write the guest list: %s\n", error->message), 1;
  }
  // Gives the main log a starting size. The filler has no newline, so it adds nothing to
  // main.lines by itself.
  if (run.prefill > 0) {
    std::string filler((size_t)run.prefill, 'p');
    if (!g_file_set_contents(main_log.c_str(), filler.data(), (gssize)filler.size(), &error))
      return fprintf(stderr, "cannot prefill %s: %s\n", main_log.c_str(), error->message), 1;
  }
  if (run.file_count >= 0) orvd_log_file_count = run.file_count;
  if (run.size_mb >= 0) orvd_log_file_MB = run.size_mb;
  orvd_log_mask = run.mask;

  printf("log.dir=%s\n", run.dir.c_str());
  printf("enabled=%d\n", ORVD_LOG_ENABLED(run.priority) ? 1 : 0);
  fflush(stdout);
  if (run.direct) {
    // The monitor's way: no log thread, one line at once into the file.
    FILE *fp = orvd_fopen_daemon_file(main_log.c_str(), 1);
    if (fp == nullptr) return fprintf(stderr, "cannot open %s: %s\n", main_log.c_str(), strerror(errno)), 1;
    if (run.uuid != nullptr) orvd_log_set_uuid(run.uuid);
    // Passing the text through "%s" keeps percent signs in it literal. This way writes count lines
    // from the calling thread and does not use the threads option.
    for (int i = 1; i <= run.count; ++i) orvd_log_log(fp, "%s", run.text.c_str());
    // Closing flushes the stream, so lines_of sees every line when it reads the file by name.
    fclose(fp);
  } else {
    // orvd_log_path holds a GLib heap string, so the old one is freed and a copy put in its place
    // rather than a pointer into run.dir.
    g_free(orvd_log_path);
    orvd_log_path = g_strdup(run.dir.c_str());
    orvd_log_key_init();
    orvd_log_init();
    std::vector<std::thread> threads;
    // std::cref avoids a copy of the options per thread; run outlives the threads because they are
    // joined on the next line. With 3 threads and a count of 2, six messages are logged.
    for (int t = 1; t <= run.threads; ++t) threads.emplace_back(log_from_thread, std::cref(run), t);
    for (std::thread &thread : threads) thread.join();
    // Called after the joins, when none of these threads can log any more, and before the files
    // are counted.
    orvd_log_fini();
  }
  fflush(stdout);
  printf("main.log=%s\nmain.lines=%zu\n", main_log.c_str(), lines_of(main_log));
  // guest.exists tells a missing file from an empty one, since both give guest.lines=0.
  if (run.uuid != nullptr) {
    std::string guest = run.dir + "/" + name + "-guest-" + run.uuid + ".log";
    printf("guest.log=%s\nguest.exists=%d\nguest.lines=%zu\n", guest.c_str(),
           access(guest.c_str(), F_OK) == 0 ? 1 : 0, lines_of(guest));
  }
  printf("dropped=%d\nmade=%d\nfreed=%d\nerrors=%d\n", g_atomic_int_get(&q_drop_len),
         g_atomic_int_get(&g_log_new_count), g_atomic_int_get(&g_log_delete_count),
         g_atomic_int_get(&g_log_error_count));
  return 0;
}
