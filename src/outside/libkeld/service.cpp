// The process service: workers folding each scan's counters, and the
// metrics and telemetry texts of EZGetGenericData.
#include <cjson/cJSON.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <system_error>
#include <thread>

#include "engine.h"

namespace keld {
namespace {

// Scans waiting to be folded; beyond this a scan is counted as dropped
// rather than holding memory without bound.
constexpr size_t kMaxQueued = 65536;
// Distinct detection names kept for telemetry; others are only counted.
constexpr size_t kMaxNames = 256;

// One finished scan on its way from NoteScan to a worker. It owns its strings, so the scan's
// findings may be gone by the time it is folded.
struct ScanNoteRecord {
  uint64_t bytes = 0;
  int32_t status = 0;
  std::vector<std::string> names;
};

// Each folded scan adds to exactly one of clean, detected and errors, so these sum to scans;
// dropped ones lie outside that sum. Nothing here resets the totals when the service stops or
// starts again.
struct Totals {
  uint64_t scans = 0;
  uint64_t bytes = 0;
  uint64_t clean = 0;
  uint64_t detected = 0;
  uint64_t errors = 0;
  uint64_t dropped = 0;
  std::map<std::string, uint64_t> names;
  uint64_t other_names = 0;
};

struct Service {
  std::mutex mutex;  // guards everything below
  std::condition_variable wake;
  std::condition_variable ended;
  std::deque<ScanNoteRecord> queue;
  std::vector<std::thread> workers;
  int live = 0;           // workers not yet ended
  bool stopping = false;  // set by a stop until the last worker ends
  bool telemetry = false;
  Totals totals;
};

Service &TheService() {
  // Never freed: workers left behind by a timed-out stop may still use it.
  static Service *service = KeptForever(new Service());
  return *service;
}

// The caller holds the service mutex. A negative status counts as an error even when names came
// with it, yet those names still reach telemetry. Once 256 names are kept, a known one goes on
// counting and a new one only raises other_names, once per occurrence.
void Fold(Service &s, ScanNoteRecord &note) {
  s.totals.scans++;
  s.totals.bytes += note.bytes;
  if (note.status < 0) {
    s.totals.errors++;
  } else if (note.names.empty()) {
    s.totals.clean++;
  } else {
    s.totals.detected++;
  }
  if (!s.telemetry) return;
  for (std::string &name : note.names) {
    auto found = s.totals.names.find(name);
    if (found != s.totals.names.end()) {
      found->second++;
    } else if (s.totals.names.size() < kMaxNames) {
      s.totals.names.emplace(std::move(name), 1);
    } else {
      s.totals.other_names++;
    }
  }
}

// Holds the mutex except while waiting, so folds run one at a time. A stop does not discard the
// queue: workers leave only when it is empty.
void Work(Service *s) {
  std::unique_lock<std::mutex> lock(s->mutex);
  while (true) {
    s->wake.wait(lock, [s] { return !s->queue.empty() || s->stopping; });
    if (s->queue.empty()) break;  // stopping, and everything is folded
    ScanNoteRecord note = std::move(s->queue.front());
    s->queue.pop_front();
    Fold(*s, note);
  }
  // The last worker out clears the flag, which lets EZStartService work again even after a stop
  // that timed out.
  if (--s->live == 0) s->stopping = false;
  s->ended.notify_all();
}

// The distinct sets of the handles, in handle and load order.
std::vector<std::shared_ptr<const LoadedSet>> SetsOf(
    const std::vector<std::shared_ptr<Handle>> &handles) {
  std::vector<std::shared_ptr<const LoadedSet>> sets;
  for (const auto &handle : handles) {
    std::lock_guard<std::mutex> lock(handle->mutex);
    for (const std::string &prefix : handle->load_order) {
      const auto &set = handle->sets.at(prefix);
      bool seen = false;
      // Compares pointers, so a set shared by several handles is listed once.
      for (const auto &known : sets) seen = seen || known == set;
      if (!seen) sets.push_back(set);
    }
  }
  return sets;
}

cJSON *PatternsJson(const std::vector<std::shared_ptr<const LoadedSet>> &sets) {
  cJSON *list = cJSON_CreateArray();
  for (const auto &set : sets) {
    cJSON *item = cJSON_CreateObject();
    cJSON_AddStringToObject(item, "prefix", set->prefix().c_str());
    cJSON_AddStringToObject(item, "file", set->file_name().c_str());
    cJSON_AddNumberToObject(item, "version", set->version());
    cJSON_AddNumberToObject(item, "records", static_cast<double>(set->content().record_count()));
    cJSON_AddItemToArray(list, item);
  }
  return list;
}

// The caller holds the service mutex, so the figures agree with each other. Scans still queued are
// not yet in the totals. During a stop, running is false while workers still shows those left.
cJSON *MetricsJson(Service &s, size_t live_handles) {
  uint32_t v[4] = {0, 0, 0, 0};
  EZGetVersion(&v[0], &v[1], &v[2], &v[3]);
  char version[64];
  snprintf(version, sizeof version, "%u.%u.%u.%u", v[0], v[1], v[2], v[3]);
  cJSON *root = cJSON_CreateObject();
  cJSON_AddStringToObject(root, "engine", version);
  cJSON *service = cJSON_AddObjectToObject(root, "service");
  cJSON_AddBoolToObject(service, "running", s.live > 0 && !s.stopping);
  cJSON_AddNumberToObject(service, "workers", s.live);
  cJSON_AddBoolToObject(service, "telemetry", s.telemetry);
  cJSON_AddNumberToObject(service, "queued", static_cast<double>(s.queue.size()));
  cJSON_AddNumberToObject(root, "scans", static_cast<double>(s.totals.scans));
  cJSON_AddNumberToObject(root, "bytes", static_cast<double>(s.totals.bytes));
  cJSON_AddNumberToObject(root, "clean", static_cast<double>(s.totals.clean));
  cJSON_AddNumberToObject(root, "detected", static_cast<double>(s.totals.detected));
  cJSON_AddNumberToObject(root, "errors", static_cast<double>(s.totals.errors));
  cJSON_AddNumberToObject(root, "dropped", static_cast<double>(s.totals.dropped));
  cJSON_AddNumberToObject(root, "handles", static_cast<double>(live_handles));
  return root;
}

// The caller holds the service mutex. The enabled value comes from the configuration, while
// collecting reflects the flag given at start and needs a live worker, so the two can differ.
cJSON *TelemetryJson(Service &s) {
  int32_t enabled = 0;
  EZGetConfig(0, EZCFG_ENGINE_TLM_CFG, &enabled);
  cJSON *root = cJSON_CreateObject();
  cJSON_AddBoolToObject(root, "enabled", enabled != 0);
  cJSON_AddBoolToObject(root, "collecting", s.telemetry && s.live > 0);
  cJSON *names = cJSON_AddArrayToObject(root, "detections");
  for (const auto &entry : s.totals.names) {
    cJSON *item = cJSON_CreateObject();
    cJSON_AddStringToObject(item, "name", entry.first.c_str());
    cJSON_AddNumberToObject(item, "count", static_cast<double>(entry.second));
    cJSON_AddItemToArray(names, item);
  }
  cJSON_AddNumberToObject(root, "other", static_cast<double>(s.totals.other_names));
  return root;
}

}  // namespace

// With no service running or a stop under way the note is discarded without counting as dropped;
// that counter is for a full queue only.
void NoteScan(uint64_t bytes, int32_t status, std::vector<std::string> names) {
  Service &s = TheService();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.live == 0 || s.stopping) return;
  if (s.queue.size() >= kMaxQueued) {
    s.totals.dropped++;
    return;
  }
  s.queue.push_back(ScanNoteRecord{bytes, status, std::move(names)});
  s.wake.notify_one();
}

}  // namespace keld

using namespace keld;

extern "C" {

// Returns the number of live workers, which may be fewer than asked for. If the service already
// runs, its count comes back and both arguments have no effect; during a stop the answer is 0.
int EZStartService(int threads, int enable) {
  if (threads < 0 || threads > EZ_SERVICE_MAX_THREADS) return EZ_ERR_BAD_PARAMETER;
  Service &s = TheService();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.stopping) return 0;
  if (s.live > 0) return s.live;
  s.telemetry = enable != 0;
  for (int i = 0; i < threads; ++i) {
    try {
      s.workers.emplace_back(Work, &s);
    } catch (const std::system_error &) {
      break;  // as many as the system gave
    }
    // New workers block on the mutex held here, so none can lower live before it has been raised.
    s.live++;
  }
  return s.live;
}

// The timeout is in seconds, a negative one meaning no wait. The wait releases the mutex so that
// workers can drain the queue. After a timeout they finish on their own, and a later call can wait
// for them again.
int EZStopService(int timeout) {
  Service &s = TheService();
  std::vector<std::thread> workers;
  bool all_ended = false;
  {
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.live == 0 && s.workers.empty()) return 0;
    s.stopping = true;
    s.wake.notify_all();
    all_ended = s.ended.wait_for(lock, std::chrono::seconds(timeout < 0 ? 0 : timeout),
                                 [&s] { return s.live == 0; });
    workers.swap(s.workers);
  }
  // Each thread must be joined or detached, since destroying a joinable std::thread ends the
  // process.
  for (std::thread &worker : workers) {
    if (all_ended) {
      worker.join();
    } else {
      worker.detach();
    }
  }
  return all_ended ? 0 : EZ_ERR_TIMEOUT;
}

int EZGetGenericData(uint32_t kind, EZHANDLE handle, EZGENERICDATA *data, void * /*reserved*/) {
  if (data == nullptr || data->Buffer == nullptr ||
      (kind != EZ_GENERIC_METRICS && kind != EZ_GENERIC_TELEMETRY)) {
    return EZ_ERR_BAD_PARAMETER;
  }
  std::vector<std::shared_ptr<Handle>> handles = LiveHandles();
  // Counted before the list is narrowed to one handle, so the metrics give all live handles while
  // patterns covers only the one asked for.
  size_t live_handles = handles.size();
  if (handle != 0) {
    std::shared_ptr<Handle> one = FindHandle(handle);
    if (!one) return EZ_ERR_BAD_HANDLE;
    handles.assign(1, one);
  }
  // Handles are locked before the service, never inside it.
  std::vector<std::shared_ptr<const LoadedSet>> sets = SetsOf(handles);
  Service &s = TheService();
  cJSON *root = nullptr;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    root = kind == EZ_GENERIC_METRICS ? MetricsJson(s, live_handles) : TelemetryJson(s);
  }
  cJSON_AddItemToObject(root, "patterns", PatternsJson(sets));
  char *text = cJSON_PrintUnformatted(root);
  cJSON_Delete(root);
  if (text == nullptr) return EZ_ERR_NO_MEMORY;
  size_t length = std::strlen(text);
  int rc = 0;
  // Length leaves out the terminator and is set even when the text does not fit, so a caller can
  // retry with Length + 1. A text of 500 bytes fails with MaxLength 500 and fits with 501.
  data->Length = static_cast<uint32_t>(length);
  if (length + 1 > data->MaxLength) {
    if (data->MaxLength > 0) data->Buffer[0] = '\0';
    rc = EZ_ERR_BUFFER_TOO_SMALL;
  } else {
    std::memcpy(data->Buffer, text, length + 1);
  }
  cJSON_free(text);
  return rc;
}

}  // extern "C"
