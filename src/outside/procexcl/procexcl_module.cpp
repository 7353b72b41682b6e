// The process-exclusion module: answers whether a process image path is
// excluded, from the wildcard patterns of its argument string. It holds no
// lock: the patterns are set at init and only read afterwards.
#include <stdlib.h>

#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "globmatch.h"
#include "orvd_log.h"
#include "orvd_module.h"
#include "orvd_procexcl.h"

namespace {

// Splits the argument string into patterns at init and answers each match event with a single
// byte. The operations are reached through the table from get_orvd_operations, and the handle made
// by procexcl_init carries the patterns to procexcl_receive. This counter belongs to the library,
// not to a handle, and each init sets it back to 0.
std::atomic<int64_t> queries{0};

struct ProcExcl {
  std::vector<std::string> patterns;
};

// NULL arguments give an empty list, with which nothing is excluded. An exception while the list
// is built frees the module and becomes a NULL handle.
void *procexcl_init(const char *args) {
  queries = 0;
  ProcExcl *module = new (std::nothrow) ProcExcl;
  if (module == nullptr) return nullptr;
  try {
    std::string list = args != nullptr ? args : "";
    size_t begin = 0;
    // For "a;;b" begin goes 0, 2, 3 and then 5, past the size of 4: "a" and "b" are kept, and the
    // empty item at 2 is skipped. The last item has no separator, so its end is the size of the
    // list.
    while (begin <= list.size()) {
      size_t end = list.find(';', begin);
      if (end == std::string::npos) end = list.size();
      if (end > begin) module->patterns.push_back(list.substr(begin, end - begin));
      begin = end + 1;
    }
  } catch (...) {
    delete module;
    return nullptr;
  }
  ORVD_LOG(ORVD_LOG_NOTICE, "[PROCEXCL] %d exclusion pattern(s)", static_cast<int>(module->patterns.size()));
  return module;
}

void procexcl_destroy(void *handle) { delete static_cast<ProcExcl *>(handle); }

int procexcl_start(void *) { return 0; }

int procexcl_stop(void *) { return 0; }

uint32_t procexcl_interested_event(void *) { return ORVD_MODULE_ID_PROCESS_EXCLUSION; }

// The first matching pattern decides, so their order does not affect the answer.
bool Excluded(const ProcExcl *module, const char *image_path) {
  for (const std::string &pattern : module->patterns)
    if (match_wildcard_utf8(pattern.c_str(), image_path)) return true;
  return false;
}

int procexcl_receive(void *handle, _orvd_event *event, void **result, uint64_t *result_size) {
  if (event->type != ORVD_EVENT_PROCESS_EXCLUSION_MATCH) return 0;
  const auto *module = static_cast<const ProcExcl *>(handle);
  const auto *record = static_cast<const orvd_process_exclusion_match *>(event->payload);
  // The order matters: the size is checked before any field is read. A payload larger than the
  // record is accepted.
  if (record == nullptr || event->payload_size < sizeof *record ||
      record->kind != ORVD_PROCESS_EXCLUSION_MATCH_KIND || record->image_path == nullptr) {
    ORVD_LOG(ORVD_LOG_ERR, "[PROCEXCL] invalid match request from module 0x%.08x, ignored", event->source);
    return -1;
  }
  if (result == nullptr || result_size == nullptr) return -1;
  // Allocated with malloc and handed over through result; this module keeps no pointer to it.
  auto *answer = static_cast<uint8_t *>(malloc(1));
  if (answer == nullptr) return -1;
  *answer = Excluded(module, record->image_path) ? 1 : 0;
  // Reached only once an answer exists, so rejected or failed requests are not counted.
  queries.fetch_add(1);
  ORVD_LOG(ORVD_LOG_INFO, "[PROCEXCL] %s: excluded=%d", record->image_path, *answer);
  *result = answer;
  *result_size = 1;
  return 0;
}

uint32_t procexcl_module_id() { return ORVD_MODULE_ID_PROCESS_EXCLUSION; }

int procexcl_notify_stop(void *) { return 0; }

// Filled by position; the eighth operation is not provided.
_orvd_operations operations = {
    procexcl_init,    procexcl_destroy,   procexcl_start, procexcl_stop,        procexcl_interested_event,
    procexcl_receive, procexcl_module_id, nullptr,        procexcl_notify_stop,
};

}  // namespace

extern "C" {

_orvd_operations *get_orvd_operations(void) { return &operations; }

int64_t orvd_procexcl_query_count(void) { return queries.load(); }

}  // extern "C"
