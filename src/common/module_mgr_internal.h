// What the module manager's files share about the calling thread.
#ifndef ORVD_MODULE_MGR_INTERNAL_H
#define ORVD_MODULE_MGR_INTERNAL_H

#include <algorithm>
#include <vector>

#include "orvd_module.h"

// Whether the calling thread holds the manager's lock.
bool module_lock_held_here();
void module_lock_mark_held(bool held);

// The modules whose receive_event the calling thread is inside, innermost
// last; nesting is normal when the dispatcher fans an event out.
void module_receive_enter(_orvd_module *module);
void module_receive_leave();
bool module_receive_inside(const _orvd_module *module);

inline bool module_ids_contain(const std::vector<uint32_t> &sorted_ids, uint32_t id) {
  return std::binary_search(sorted_ids.begin(), sorted_ids.end(), id);
}

inline bool module_is_started(const _orvd_module *module) {
  return __atomic_load_n(&module->started, __ATOMIC_SEQ_CST);
}

inline bool module_is_busy(const _orvd_module *module) {
  return __atomic_load_n(&module->busy, __ATOMIC_SEQ_CST) != 0;
}

#endif
