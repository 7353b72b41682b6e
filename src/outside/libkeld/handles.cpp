// The table of live handles, EZInit and EZQuit, the version, and the
// test-only counts.
#include <cstring>

#include "engine.h"
#include "keld_test.h"

namespace keld {
namespace {

constexpr uint32_t kVersionMajor = 1;
constexpr uint32_t kVersionMinor = 12;
constexpr uint32_t kVersionThird = 0;
constexpr uint32_t kVersionBuild = 1047;
constexpr size_t kMaxProductBytes = 31;

// The mutex guards the map and next_id, not the contents of a Handle, which has its own mutex.
struct HandleTable {
  std::mutex mutex;
  std::unordered_map<EZHANDLE, std::shared_ptr<Handle>> handles;
  // Ids are never reused, so a quit handle stays refused.
  EZHANDLE next_id = 1;
};

HandleTable &Table() {
  static HandleTable *table = KeptForever(new HandleTable());
  return *table;
}

}  // namespace

std::atomic<int> g_loaded_sets{0};
std::atomic<int> g_live_resources{0};

// The table lock ends on return, but the shared pointer keeps the Handle alive even if EZQuit
// removes it meanwhile. Callers still lock the handle's own mutex.
std::shared_ptr<Handle> FindHandle(EZHANDLE id) {
  if (id == 0) return nullptr;
  HandleTable &table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto found = table.handles.find(id);
  return found == table.handles.end() ? nullptr : found->second;
}

// A snapshot in no particular order; a handle in it may have been quit by the time the caller
// reaches it.
std::vector<std::shared_ptr<Handle>> LiveHandles() {
  HandleTable &table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  std::vector<std::shared_ptr<Handle>> live;
  live.reserve(table.handles.size());
  for (const auto &entry : table.handles) live.push_back(entry.second);
  return live;
}

ProcessSettings &Process() {
  static ProcessSettings *process = KeptForever(new ProcessSettings());
  return *process;
}

}  // namespace keld

using namespace keld;

extern "C" {

// The four pointers are checked before the first write, so a refused call changes no output.
int EZGetVersion(uint32_t *major, uint32_t *minor, uint32_t *third, uint32_t *build) {
  if (major == nullptr || minor == nullptr || third == nullptr || build == nullptr) {
    return EZ_ERR_BAD_PARAMETER;
  }
  *major = kVersionMajor;
  *minor = kVersionMinor;
  *third = kVersionThird;
  *build = kVersionBuild;
  return 0;
}

// A child copies its parent's settings, callbacks and lists, but not sets or load_order, so it
// starts without patterns. The lists are shared pointers, so their entries are not duplicated.
int EZInit(uint64_t reserved, const char *product, EZHANDLE parent, EZHANDLE *handle) {
  // strnlen looks at no more than 32 bytes: a 31-byte name passes, while a longer one yields 32
  // and is refused.
  if (reserved != 0 || product == nullptr || handle == nullptr ||
      strnlen(product, kMaxProductBytes + 1) > kMaxProductBytes) {
    return EZ_ERR_BAD_PARAMETER;
  }
  if (!MatcherPlatformUsable()) return EZ_ERR_PLATFORM;
  auto made = std::make_shared<Handle>();
  if (parent != 0) {
    std::shared_ptr<Handle> from = FindHandle(parent);
    if (!from) return EZ_ERR_BAD_HANDLE;
    // Released at the end of this block, before the table lock is taken, so the two are not held
    // together here. The new handle needs no lock until emplace makes it visible to other threads.
    std::lock_guard<std::mutex> lock(from->mutex);
    made->settings = from->settings;
    made->callbacks = from->callbacks;
    made->lists = from->lists;
  }
  HandleTable &table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  made->id = table.next_id++;
  table.handles.emplace(made->id, made);
  *handle = made->id;
  return 0;
}

// This drops only the table's reference; a thread that already got the handle from FindHandle can
// finish with it.
int EZQuit(EZHANDLE handle) {
  std::shared_ptr<Handle> ended;
  {
    HandleTable &table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto found = table.handles.find(handle);
    if (handle == 0 || found == table.handles.end()) return EZ_ERR_BAD_HANDLE;
    ended = std::move(found->second);
    table.handles.erase(found);
  }
  // The sets go with the last handle that holds them, outside the table lock.
  ended.reset();
  return 0;
}

int keld_test_live_handles(void) {
  HandleTable &table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  return static_cast<int>(table.handles.size());
}

int keld_test_loaded_sets(void) { return g_loaded_sets.load(); }

int keld_test_live_resources(void) { return g_live_resources.load(); }

}  // extern "C"
