// The policy table: cache policies by tenant and policy id.
#include <new>

#include "orvd_log.h"
#include "record_table.h"
#include "scancache_tables.h"

namespace {

using PolicyTable = scancache::RecordTable<PolicyKey, scancache_policy_s>;

// Built on first use and never destroyed (see the machine table).
PolicyTable &policy_table() {
  static PolicyTable *table = new PolicyTable;
  return *table;
}

// A NULL list reaches the log's %s as an empty string.
const char *text_or_empty(const char *text) { return text != nullptr ? text : ""; }

}  // namespace

namespace scancache {

// Takes no reference: the result is borrowed from the copy of the table held in scratch, so it
// must not be passed to scancache_policy_put, nor used after a later view through the same
// scratch, which may let the old copy go.
const scancache_policy_s *policy_seen(uint32_t tenant_id, uint32_t policy_id, Scratch &scratch) {
  uint64_t generation = 0;
  const PolicyTable::View &view = policy_table().view(scratch.policies, &generation);
  // Like the machine: what this thread found last holds while its copy of
  // the table is the same.
  auto &last = scratch.policy_last;
  if (generation != last.generation || tenant_id != last.tenant_id ||
      policy_id != last.policy_id) {
    auto found = view.find(PolicyKey{tenant_id, policy_id});
    // A key that is absent and one stored with a NULL record both give NULL, and that answer is
    // remembered like a found policy.
    last.policy = found != view.end() ? found->second.get() : nullptr;
    last.generation = generation;
    last.tenant_id = tenant_id;
    last.policy_id = policy_id;
  }
  const scancache_policy_s *policy = last.policy;
  ORVD_LOG_AS("scancache_policy_get", ORVD_LOG_DEBUG, "get policy tenant_id=%d policy_id=%d -> %s",
              (int)tenant_id, (int)policy_id, policy != nullptr ? "ok" : "none");
  return policy;
}

namespace {
void log_match(const scancache_policy_s *policy, const char *fn) {
  ORVD_LOG_AS("scancache_policy_match", ORVD_LOG_DEBUG,
              "check %s against policy includes %s excludes %s", fn, policy->includes.c_str(),
              policy->excludes.c_str());
}
}  // namespace

// A NULL policy or name is refused before log_match reads the policy's lists. scratch.lowered is
// the buffer for the lower-cased name, so calls sharing a scratch must not overlap.
bool policy_admits(const scancache_policy_s *policy, const char *fn, Scratch &scratch) {
  if (policy == nullptr || fn == nullptr) return false;
  log_match(policy, fn);
  // Every policy of the table is a PolicyWrapper.
  return static_cast<const PolicyWrapper *>(policy)->match(fn, scratch.lowered);
}

}  // namespace scancache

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
    // policy stays NULL here and is still stored below, so the key's former policy is dropped and
    // lookups find none.
    ORVD_LOG(ORVD_LOG_CRIT, "Can't create PolicyWrapper object");
  }
  policy_table().replace(PolicyKey{tenant_id, policy_id}, policy);
}

// The caller owes one scancache_policy_put. For example, the table's reference makes 1 and this
// call 2; a scancache_policy_set on the same key leaves 1, and the caller's put brings 0 and
// retires the record.
scancache_policy_s *scancache_policy_get(uint32_t tenant_id, uint32_t policy_id) {
  scancache_policy_s *policy = policy_table().get(PolicyKey{tenant_id, policy_id});
  ORVD_LOG(ORVD_LOG_DEBUG, "get policy tenant_id=%d policy_id=%d -> %s", (int)tenant_id,
           (int)policy_id, policy != nullptr ? "ok" : "none");
  return policy;
}

void scancache_policy_put(scancache_policy_s *policy) { policy_table().put(policy); }

// Takes no table lock, so the caller must still hold its reference.
bool scancache_policy_match(scancache_policy_s *policy, const char *fn) {
  return scancache::policy_admits(policy, fn, scancache::thread_scratch());
}

// Ignores outstanding references: pointers from scancache_policy_get must be neither used nor put
// afterwards.
void internal_scancache_policy_reset_for_test(void) { policy_table().clear(); }

}  // extern "C"
