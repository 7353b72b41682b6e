// The scan driver (liborvd_scan_driver.so, 0x7FC000): scans a directory
// through scan control as real-time scan does for an open. Once the worker
// is ready (0x119016) its threads walk the directory and send, for every
// regular file, the synchronous scan event 0x47D00C to scan control with a
// scan verdict record attached, and write one JSON line per scan into the
// output file. Arguments, comma-separated:
//   dir=PATH      the directory to scan (walked without following links)
//   threads=N     scanning threads (default 1, at most 64)
//   repeat=N      scans of every file (default 1)
//   out=PATH      the output file (0600, never through a link)
// At the end it logs one summary line at level 2:
//   "[SCAN_DRIVER] done: files=F allowed=A denied=D errors=E elapsed_ms=T"
// (T from the first scan once scan control has its first generation). While
// scan control answers 3 (no generation yet) a scan is retried, for at most
// 30 s.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <cjson/cJSON.h>

#include "orvd_dispatch.h"
#include "orvd_event.h"
#include "orvd_log.h"
#include "orvd_module.h"
#include "orvd_scan_records.h"
#include "orvd_trace.h"
#include "test_ioplugin.h"

namespace {

constexpr uint32_t kScanControl = 0x47D000;
constexpr int kNoGeneration = 3;
constexpr const char *kHostUuid = "0000-0000-0000";

struct Driver {
  std::string dir;
  int threads = 1;
  int repeat = 1;
  std::string out;
  std::thread runner;
  std::atomic<bool> quit{false};
  std::atomic<bool> begun{false};
  std::mutex out_lock;
  int out_fd = -1;
  std::atomic<int> files{0}, allowed{0}, denied{0}, errors{0};
  std::atomic<bool> first_scan{false};
  std::chrono::steady_clock::time_point first;
  std::mutex first_lock;
};

long number(const std::string &text, long fallback, long most) {
  char *end = nullptr;
  long value = strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || value < 1) return fallback;
  return value > most ? most : value;
}

const char *action_word(int32_t action) {
  switch (action) {
    case ORVD_DISPATCH_ACTION_ALLOW:
      return "allow";
    case ORVD_DISPATCH_ACTION_ALLOW_NO_VERDICT:
      return "allow_no_verdict";
    case ORVD_DISPATCH_ACTION_DENY:
      return "deny";
    default:
      return "none";
  }
}

void write_line(Driver *driver, cJSON *line) {
  char *text = cJSON_PrintUnformatted(line);
  cJSON_Delete(line);
  if (text == nullptr) return;
  std::string row = std::string(text) + "\n";
  free(text);
  std::lock_guard<std::mutex> guard(driver->out_lock);
  if (driver->out_fd >= 0 && write(driver->out_fd, row.data(), row.size()) != (ssize_t)row.size())
    ORVD_LOG(ORVD_LOG_ERR, "[SCAN_DRIVER] short write to %s", driver->out.c_str());
}

void mark_first_scan(Driver *driver) {
  std::lock_guard<std::mutex> guard(driver->first_lock);
  if (driver->first_scan.load()) return;
  driver->first = std::chrono::steady_clock::now();
  driver->first_scan.store(true);
}

void restart_clock(Driver *driver) {
  std::lock_guard<std::mutex> guard(driver->first_lock);
  driver->first_scan.store(false);
}

void free_request(void *request) { orvd_event_free_scan_request(static_cast<orvd_scan_request *>(request)); }

// One send of 0x47D00C; rc and the verdict record's words come back.
int send_scan(const std::string &path, int fd, uint64_t size, uint32_t scan_id, int32_t *action,
              int32_t words[3]) {
  orvd_scan_request *request = orvd_event_new_scan_request();
  if (request == nullptr) {
    close(fd);
    return -1;
  }
  snprintf(request->uuid, sizeof request->uuid, "%s", kHostUuid);
  request->profile_type = ORVD_SCAN_PROFILE_REALTIME;
  request->event_type = 1;
  request->size = size;
  request->scan_id = scan_id;
  request->pid = (int32_t)getpid();
  request->path = strdup(path.c_str());
  request->io_plugin = test_ioplugin_from_fd(path.c_str(), fd);
  if (request->io_plugin == nullptr) close(fd);
  _orvd_event *event = orvd_event_alloc(0);
  EventDispatchResult *record = EventDispatchResultCreate(ORVD_DISPATCH_RESULT_TYPE_SCAN);
  if (event == nullptr || record == nullptr || request->path == nullptr || request->io_plugin == nullptr) {
    if (event != nullptr) orvd_event_release(event);
    if (record != nullptr) EventDispatchResultFree(record);
    orvd_event_free_scan_request(request);
    return -1;
  }
  event->target = kScanControl;
  event->source = TEST_MODULE_ID;
  event->type = ORVD_EVENT_SCANENGINE_SCAN_SYNC;
  event->payload = request;
  event->payload_size = sizeof *request;
  event->payload_free = free_request;
  event->result_data = record;
  event->result_size = sizeof *record;
  event->result_free = EventDispatchResultFree;
  int rc = send_orvd_event_sync(event);
  *action = record->action;
  if (record->data != nullptr && record->size >= 3 * sizeof(int32_t))
    memcpy(words, record->data, 3 * sizeof(int32_t));
  orvd_event_release(event);
  return rc;
}

// Scans one file (retrying while scan control has no generation) and writes
// its line.
void scan_file(Driver *driver, const std::string &path, uint32_t scan_id) {
  cJSON *line = cJSON_CreateObject();
  cJSON_AddStringToObject(line, "path", path.c_str());
  int rc = -1;
  int32_t action = 0;
  int32_t words[3] = {0, 0, 0};
  std::string error;
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (true) {
    // A scanned file may be rewritten (cleaned) in place: read-write when allowed.
    int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == ETXTBSY))
      fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      error = fd < 0 ? strerror(errno) : "not a regular file";
      if (fd >= 0) close(fd);
      break;
    }
    mark_first_scan(driver);
    action = 0;
    rc = send_scan(path, fd, (uint64_t)st.st_size, scan_id, &action, words);
    if (rc != kNoGeneration || driver->quit.load() || std::chrono::steady_clock::now() > give_up) break;
    // Waiting for the first generation is start-up: the clock starts again.
    restart_clock(driver);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  driver->files++;
  if (!error.empty() || rc != 0) {
    driver->errors++;
    cJSON_AddStringToObject(line, "action", "error");
    cJSON_AddStringToObject(line, "error", error.empty() ? ("rc=" + std::to_string(rc)).c_str() : error.c_str());
  } else {
    if (action == ORVD_DISPATCH_ACTION_DENY)
      driver->denied++;
    else
      driver->allowed++;
    cJSON_AddStringToObject(line, "action", action_word(action));
  }
  cJSON_AddNumberToObject(line, "rc", rc);
  cJSON_AddNumberToObject(line, "scan_rc", words[0]);
  cJSON_AddNumberToObject(line, "cpu_limit", words[1]);
  cJSON_AddNumberToObject(line, "engine_scanned", words[2]);
  write_line(driver, line);
}

// The regular files under the directory, links not followed.
std::vector<std::string> walk(const std::string &dir) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  std::error_code error;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, error);
  if (error) {
    ORVD_LOG(ORVD_LOG_ERR, "[SCAN_DRIVER] cannot walk %s: %s", dir.c_str(), error.message().c_str());
    return files;
  }
  for (fs::recursive_directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    if (it->is_regular_file(error) && !it->is_symlink(error)) files.push_back(it->path().string());
  }
  return files;
}

void run(Driver *driver) {
  std::vector<std::string> files = walk(driver->dir);
  ORVD_LOG(ORVD_LOG_NOTICE, "[SCAN_DRIVER] %d file(s) under %s, %d thread(s), %d round(s)", (int)files.size(),
           driver->dir.c_str(), driver->threads, driver->repeat);
  const size_t total = files.size() * (size_t)driver->repeat;
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < driver->threads; ++i)
    workers.emplace_back([&]() {
      for (size_t at; !driver->quit.load() && (at = next++) < total;)
        scan_file(driver, files[at % files.size()], 0x7FC00000u + (uint32_t)at);
    });
  for (std::thread &worker : workers) worker.join();
  long long elapsed = 0;
  if (driver->first_scan.load())
    elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                    driver->first)
                  .count();
  ORVD_LOG(ORVD_LOG_CRIT, "[SCAN_DRIVER] done: files=%d allowed=%d denied=%d errors=%d elapsed_ms=%lld",
           driver->files.load(), driver->allowed.load(), driver->denied.load(), driver->errors.load(), elapsed);
}

void *driver_init(const char *args) {
  auto *driver = new Driver;
  for (const auto &arg : TraceModuleArgs(args)) {
    const std::string &key = arg.first, &value = arg.second;
    if (key == "dir") driver->dir = value;
    if (key == "threads") driver->threads = (int)number(value, 1, 64);
    if (key == "repeat") driver->repeat = (int)number(value, 1, 1000000);
    if (key == "out") driver->out = value;
  }
  if (!driver->out.empty()) {
    driver->out_fd = open(driver->out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (driver->out_fd < 0)
      ORVD_LOG(ORVD_LOG_ERR, "[SCAN_DRIVER] cannot open %s: %s", driver->out.c_str(), strerror(errno));
  }
  ORVD_LOG(ORVD_LOG_NOTICE, "[SCAN_DRIVER] dir=%s threads=%d repeat=%d out=%s", driver->dir.c_str(),
           driver->threads, driver->repeat, driver->out.c_str());
  return driver;
}

void driver_stop_threads(Driver *driver) {
  driver->quit.store(true);
  if (driver->runner.joinable()) driver->runner.join();
}

void driver_destroy(void *handle) {
  auto *driver = static_cast<Driver *>(handle);
  driver_stop_threads(driver);
  if (driver->out_fd >= 0) close(driver->out_fd);
  delete driver;
}

int driver_start(void *) {
  orvd_dispatch_event_entry ready{ORVD_EVENT_DISPATCHER_STATE_READY, 1, 1, 0};
  ORVDDispatchEventRegister(TEST_MODULE_ID, 1, &ready);
  return 0;
}

int driver_stop(void *handle) {
  ORVDDispatchEventUnregister(TEST_MODULE_ID, 0, nullptr);
  driver_stop_threads(static_cast<Driver *>(handle));
  return 0;
}

uint32_t driver_interested_event(void *) { return TEST_MODULE_ID; }

int driver_receive(void *handle, _orvd_event *event, void **, uint64_t *) {
  auto *driver = static_cast<Driver *>(handle);
  if (event->type != ORVD_EVENT_DISPATCHER_STATE_READY || driver->dir.empty()) return 0;
  // One walk per load: the ready event of a restarted worker starts its own.
  if (!driver->begun.exchange(true)) driver->runner = std::thread(run, driver);
  return 0;
}

uint32_t driver_module_id() { return TEST_MODULE_ID; }
void driver_crash(void *) {}
int driver_notify_stop(void *handle) {
  static_cast<Driver *>(handle)->quit.store(true);
  return 0;
}

_orvd_operations operations = {
    driver_init,     driver_destroy,   driver_start,       driver_stop, driver_interested_event,
    driver_receive,  driver_module_id, driver_crash,       driver_notify_stop,
};

}  // namespace

extern "C" _orvd_operations *get_orvd_operations(void) { return &operations; }
