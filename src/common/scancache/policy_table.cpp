// The policy table: cache policies by tenant and policy id.
#include <new>
#include <vector>

#include "orvd_lock.h"
#include "orvd_log.h"
#include "scancache_tables.h"

namespace {

struct PolicyTable {
  LockMutex mutex;
  std::map<PolicyKey, scancache_policy_s *> policies;
};

// Built on first use and never destroyed (see the machine table).
PolicyTable &policy_table() {
  static PolicyTable *table = new PolicyTable;
  return *table;
}

const char *text_or_empty(const char *text) { return text != nullptr ? text : ""; }

}  // namespace

extern "C" {

void scancache_policy_set(uint32_t tenant_id, uint32_t policy_id, uint32_t expiry_secs,
                          uint32_t use_usn, const char *includes, const char *excludes) {
  ORVD_LOG(ORVD_LOG_NOTICE,
           "policy set tenant=%d policy=%d expiry=%d use_usn=%d includes=%s excludes=%s",
           (int)tenant_id, (int)policy_id, (int)expiry_secs, (int)use_usn,
           text_or_empty(includes), text_or_empty(excludes));
  // Compiled before the lock is taken: building logs.
  scancache_policy_s *policy = nullptr;
  try {
    policy = new PolicyWrapper(tenant_id, policy_id, expiry_secs, use_usn, includes, excludes);
  } catch (const std::bad_alloc &) {
    ORVD_LOG(ORVD_LOG_CRIT, "Can't create PolicyWrapper object");
  }
  PolicyTable &table = policy_table();
  scancache_policy_s *replaced = nullptr;
  {
    ScopeLock lock(&table.mutex);
    scancache_policy_s *&slot = table.policies[PolicyKey{tenant_id, policy_id}];
    if (scancache::drop_reference(slot)) replaced = slot;
    slot = policy;
  }
  delete replaced;
}

scancache_policy_s *scancache_policy_get(uint32_t tenant_id, uint32_t policy_id) {
  PolicyTable &table = policy_table();
  scancache_policy_s *policy = nullptr;
  {
    ScopeLock lock(&table.mutex);
    auto found = table.policies.find(PolicyKey{tenant_id, policy_id});
    if (found != table.policies.end() && found->second != nullptr) {
      policy = found->second;
      ++policy->refcount;
    }
  }
  ORVD_LOG(ORVD_LOG_DEBUG, "get policy tenant_id=%d policy_id=%d -> %s", (int)tenant_id,
           (int)policy_id, policy != nullptr ? "ok" : "none");
  return policy;
}

void scancache_policy_put(scancache_policy_s *policy) {
  scancache::release_record(policy_table().mutex, policy);
}

bool scancache_policy_match(scancache_policy_s *policy, const char *fn) {
  if (policy == nullptr || fn == nullptr) return false;
  ORVD_LOG(ORVD_LOG_DEBUG, "check %s against policy includes %s excludes %s", fn,
           policy->includes.c_str(), policy->excludes.c_str());
  // Every policy of the table is a PolicyWrapper.
  return static_cast<const PolicyWrapper *>(policy)->match(fn);
}

void internal_scancache_policy_reset_for_test(void) {
  PolicyTable &table = policy_table();
  std::vector<scancache_policy_s *> doomed;
  {
    ScopeLock lock(&table.mutex);
    for (auto &item : table.policies) doomed.push_back(item.second);
    table.policies.clear();
  }
  for (scancache_policy_s *policy : doomed) delete policy;
}

}  // extern "C"
