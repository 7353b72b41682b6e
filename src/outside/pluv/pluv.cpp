// State of one library handle under one mutex; the check thread waits for
// server-list changes and calls the purge callback with the mutex released,
// since the callback sends an event into other modules.
#include "orvd_pluv.h"

#include <string.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

// Keeps a cloud switch and a server list for each handle and turns list changes into purge
// callbacks on one thread. pluv_set_global_config adds to pending_purges and wakes CheckLoop,
// which takes one off for each callback. StopChecker ends that loop by raising generation, then
// joins the thread. The flag in scan_handle is derived from checking, enabled and servers, so code
// that changes one of these calls UpdateAvailable before it releases the lock. The scan handle is
// part of this object and ends with it.
struct Library {
  pluv_init_params params;
  EZ_PLUV_HANDLE scan_handle;
  std::mutex lock;
  std::condition_variable wake;
  bool enabled = false;
  std::vector<std::string> servers;
  bool checking = false;
  // Each stop ends the thread of the generation before it, also when a
  // start follows before that thread has woken up.
  uint64_t generation = 0;
  int pending_purges = 0;
  std::thread checker;
  std::atomic<int64_t> query_errors{0};
};

Library *LibraryOf(void *handle) { return static_cast<Library *>(handle); }

// Called with the lock held.
void UpdateAvailable(Library *library) {
  int available = library->checking && library->enabled && !library->servers.empty() ? 1 : 0;
  // Readers load this flag without the mutex, so the store is atomic; its release order pairs with
  // their acquire load.
  __atomic_store_n(&library->scan_handle.available, available, __ATOMIC_RELEASE);
}

// The generation is passed in by the starter, not read here. If a stop came before this thread
// first got the lock, reading it here would give the new number and the loop would never end.
void CheckLoop(Library *library, uint64_t generation) {
  std::unique_lock<std::mutex> held(library->lock);
  for (;;) {
    auto stopped = [library, generation] { return library->generation != generation; };
    // The condition is tested before sleeping, so a notification sent before the thread got here
    // is not lost. A stop wins over purges still pending.
    library->wake.wait(held, [&] { return stopped() || library->pending_purges > 0; });
    if (stopped()) return;
    --library->pending_purges;
    pluv_purge_callback purge = library->params.purge_cache;
    // With the mutex free the callback may change the configuration, but it must not stop or
    // destroy this handle, since StopChecker would then join the very thread it runs on. The
    // generation is tested again after relocking.
    held.unlock();
    if (purge != nullptr) purge(nullptr);
    held.lock();
  }
}

void StopChecker(Library *library) {
  std::thread checker;
  {
    std::lock_guard<std::mutex> held(library->lock);
    if (!library->checking) return;
    library->checking = false;
    ++library->generation;
    library->pending_purges = 0;
    UpdateAvailable(library);
    // Moved out so that the join happens without the lock, which CheckLoop needs to wake up and
    // see the new generation. It also leaves the member empty, ready for a later start to assign a
    // new thread.
    checker.swap(library->checker);
  }
  library->wake.notify_all();
  if (checker.joinable()) checker.join();
}

// Reads up to the count or the first NULL entry, skips empty names and puts the global server
// last: "a", "", "b" with global "g" gives a, b, g. Duplicates are kept.
std::vector<std::string> ServersOf(const orvd_global_config *config) {
  std::vector<std::string> servers;
  if (config->pluv_servers != nullptr)
    for (int32_t i = 0; i < config->n_pluv_servers && config->pluv_servers[i] != nullptr; ++i)
      if (config->pluv_servers[i][0] != '\0') servers.push_back(config->pluv_servers[i]);
  if (config->pluv_global_server != nullptr && config->pluv_global_server[0] != '\0')
    servers.push_back(config->pluv_global_server);
  return servers;
}

// Filled by position, so the order must follow the fields of pluv_operations.
pluv_operations operations = {
    pluv_init,           pluv_destroy,           pluv_start_server_check, pluv_stop_server_check,
    pluv_get_scan_handle, pluv_set_global_config, pluv_report_query_error,
};

}  // namespace

extern "C" {

pluv_operations *get_pluv_operations(void) { return &operations; }

void *pluv_init(const pluv_init_params *params) {
  if (params == nullptr) return nullptr;
  Library *library = new (std::nothrow) Library;
  if (library == nullptr) return nullptr;
  library->params = *params;
  library->scan_handle.size = sizeof(EZ_PLUV_HANDLE);
  library->scan_handle.available = 0;
  library->scan_handle.library = library;
  return library;
}

void pluv_destroy(void *handle) {
  Library *library = LibraryOf(handle);
  if (library == nullptr) return;
  // The thread must be gone before the delete: it uses the mutex in this object, and destroying a
  // joinable std::thread terminates the process.
  StopChecker(library);
  delete library;
}

void pluv_start_server_check(void *handle) {
  Library *library = LibraryOf(handle);
  if (library == nullptr) return;
  std::lock_guard<std::mutex> held(library->lock);
  if (library->checking) return;
  library->pending_purges = 0;
  try {
    // The lock is still held, so the new thread waits in CheckLoop until checking is set. If
    // creation throws, checking stays false and a later start can try again.
    library->checker = std::thread(CheckLoop, library, library->generation);
  } catch (...) {
    return;  // no thread: the check stays off
  }
  library->checking = true;
  UpdateAvailable(library);
}

void pluv_stop_server_check(void *handle) {
  Library *library = LibraryOf(handle);
  if (library != nullptr) StopChecker(library);
}

EZ_PLUV_HANDLE *pluv_get_scan_handle(void *handle, int) {
  Library *library = LibraryOf(handle);
  return library != nullptr ? &library->scan_handle : nullptr;
}

int pluv_set_global_config(void *handle, const orvd_global_config *config) {
  Library *library = LibraryOf(handle);
  if (library == nullptr || config == nullptr) return -1;
  // Built before the lock is taken, so running out of memory returns -1 with the old configuration
  // intact.
  std::vector<std::string> servers;
  try {
    servers = ServersOf(config);
  } catch (...) {
    return -1;
  }
  bool enabled = config->pluv_enable != 0;
  if (enabled && servers.empty()) return 1;
  bool notify = false;
  {
    std::lock_guard<std::mutex> held(library->lock);
    // Must be compared before the swap below. Order counts, so "a", "b" against "b", "a" is a
    // change, while flipping only the cloud switch is not. Without a running check the new list is
    // stored but no purge is queued.
    bool changed = servers != library->servers;
    library->enabled = enabled;
    library->servers.swap(servers);
    if (changed && library->checking) {
      ++library->pending_purges;
      notify = true;
    }
    UpdateAvailable(library);
  }
  if (notify) library->wake.notify_all();
  return 0;
}

void pluv_report_query_error(void *handle, int) {
  Library *library = LibraryOf(handle);
  // Counts calls, not errors: a report of 5 errors adds 1.
  if (library != nullptr) library->query_errors.fetch_add(1);
}

int pluv_scan_handle_available(const EZ_PLUV_HANDLE *scan_handle) {
  return scan_handle != nullptr ? __atomic_load_n(&scan_handle->available, __ATOMIC_ACQUIRE) : 0;
}

int pluv_get_init_params(void *handle, pluv_init_params *out) {
  Library *library = LibraryOf(handle);
  if (library == nullptr || out == nullptr) return -1;
  *out = library->params;
  return 0;
}

int64_t pluv_query_error_count(void *handle) {
  Library *library = LibraryOf(handle);
  return library != nullptr ? library->query_errors.load() : 0;
}

int pluv_server_check_running(void *handle) {
  Library *library = LibraryOf(handle);
  if (library == nullptr) return 0;
  std::lock_guard<std::mutex> held(library->lock);
  return library->checking ? 1 : 0;
}

}  // extern "C"
