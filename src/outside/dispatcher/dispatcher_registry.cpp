/*
 * Keeps one list of receiving modules per event id, sorted for delivery, with a single mutex
 * around the whole map. Registering updates or appends an entry and sorts again at once, so the
 * readers only copy a list in its stored order. Withdrawing preserves that order and drops an
 * event whose list runs empty.
 */
#include "dispatcher_registry.h"

#include <algorithm>

namespace {

// Ties fall back to the registration order: priorities 10, 5, 5 with orders 0, 1, 2 are delivered
// as orders 1, 2, 0.
bool delivered_before(const DispatchRegistration &a, const DispatchRegistration &b) {
  return a.priority != b.priority ? a.priority < b.priority : a.order < b.order;
}

}  // namespace

void DispatchRegistry::Register(uint32_t module, const orvd_dispatch_event_entry &entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<DispatchRegistration> &receivers = by_event_[entry.event];
  auto found = std::find_if(receivers.begin(), receivers.end(),
                            [module](const DispatchRegistration &r) { return r.module == module; });
  if (found != receivers.end()) {
    found->priority = entry.priority;
    found->mode = entry.mode;
    found->flag = entry.flag;
  } else {
    receivers.push_back({module, entry.priority, entry.mode, entry.flag, next_order_++});
  }
  std::stable_sort(receivers.begin(), receivers.end(), delivered_before);
}

void DispatchRegistry::Withdraw(uint32_t module, uint32_t event) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto receivers = by_event_.find(event);
  if (receivers == by_event_.end()) return;
  auto &list = receivers->second;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [module](const DispatchRegistration &r) { return r.module == module; }),
             list.end());
  if (list.empty()) by_event_.erase(receivers);
}

void DispatchRegistry::WithdrawAll(uint32_t module) {
  // Withdraw takes mutex_ itself and the mutex is not recursive, so the ids are copied and the
  // lock released before the calls. Withdraw can also erase the map entry, which would invalidate
  // an iterator held here.
  std::vector<uint32_t> events;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto &entry : by_event_) events.push_back(entry.first);
  }
  for (uint32_t event : events) Withdraw(module, event);
}

std::vector<uint32_t> DispatchRegistry::Receivers(uint32_t event) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint32_t> modules;
  auto receivers = by_event_.find(event);
  if (receivers != by_event_.end())
    for (const DispatchRegistration &r : receivers->second) modules.push_back(r.module);
  return modules;
}

std::vector<std::pair<uint32_t, DispatchRegistration>> DispatchRegistry::All() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::pair<uint32_t, DispatchRegistration>> all;
  for (const auto &entry : by_event_)
    for (const DispatchRegistration &r : entry.second) all.push_back({entry.first, r});
  return all;
}
