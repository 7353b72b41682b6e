// Which modules want which dispatcher events, in delivery order.
#ifndef ORVD_DISPATCHER_REGISTRY_H
#define ORVD_DISPATCHER_REGISTRY_H

#include <stdint.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "orvd_dispatch.h"

struct DispatchRegistration {
  uint32_t module;
  int32_t priority;
  int32_t mode;
  int32_t flag;
  uint64_t order;  // when the module first registered for the event
};

// Receivers of an event are called in ascending priority, then in the order
// they registered; priority, mode and flag mean nothing else here.
class DispatchRegistry {
 public:
  // One registration per (module, event): registering again replaces
  // priority, mode and flag and keeps the place.
  void Register(uint32_t module, const orvd_dispatch_event_entry &entry);
  void Withdraw(uint32_t module, uint32_t event);
  void WithdrawAll(uint32_t module);
  // A copy, so the receivers can be called without the registry's lock.
  std::vector<uint32_t> Receivers(uint32_t event);
  std::vector<std::pair<uint32_t, DispatchRegistration>> All();

 private:
  std::mutex mutex_;
  uint64_t next_order_ = 0;
  std::map<uint32_t, std::vector<DispatchRegistration>> by_event_;
};

#endif
