// The exported functions of the scan cache. Configurations and policies are
// taken, keys built, policies matched and lines logged outside the slot's
// mutex; only get_, add_, resize and flush run under it.
#include <stdlib.h>
#include <sys/time.h>

#include <new>

#include "orvd_log.h"
#include "scan_cache.h"
#include "scancache_tables.h"

namespace {

using scancache::Addition;
using scancache::Lookup;

// The configuration of (uuid, type) and its policy as this thread last saw
// the two tables; valid for the rest of the call.
class Rules {
 public:
  // The configuration is taken once here, so the key, the policy match and the log lines of one
  // call all work from the same one.
  Rules(const char *uuid, scancache_type_t type, scancache::Scratch &scratch)
      : scratch_(scratch), config_(scancache::vm_cfg_seen(uuid, type, scratch)) {}
  Rules(const Rules &) = delete;
  Rules &operator=(const Rules &) = delete;

  // Without a configuration policy_ stays null. scancache_add calls this before it has checked for
  // one, so the test has to stay.
  void take_policy() {
    if (config_ != nullptr)
      policy_ = scancache::policy_seen(config_->tenant_id, config_->policy_id, scratch_);
  }
  const scancache_vmconfig_s *config() const { return config_; }
  const scancache_policy_s *policy() const { return policy_; }
  // scancache_get may come here with policy_ still null, so policy_admits has to cope with a null
  // policy.
  bool admits(const char *fn) const { return scancache::policy_admits(policy_, fn, scratch_); }

 private:
  scancache::Scratch &scratch_;
  const scancache_vmconfig_s *config_;
  const scancache_policy_s *policy_ = nullptr;
};

void log_lookup(const Lookup &lookup) {
  switch (lookup.outcome) {
    case Lookup::kMiss:
      ORVD_LOG(ORVD_LOG_DEBUG, "not found in cache");
      break;
    case Lookup::kExpired:
      ORVD_LOG(ORVD_LOG_DEBUG, "remove expired entry from cache");
      break;
    case Lookup::kHit:
      if (lookup.truncated)
        ORVD_LOG(ORVD_LOG_DEBUG, "truncate cost to remaining expiry %d ms",
                 (int)lookup.refresh_cost);
      ORVD_LOG(ORVD_LOG_DEBUG, "refresh entry H -> L(%d) + cost %d = %d", (int)lookup.L,
               (int)lookup.refresh_cost, (int)lookup.H);
      break;
  }
}

void log_addition(const Addition &addition, uint32_t now) {
  // Stands before the check of kept: an eviction is logged even when the new entry was not kept.
  if (addition.evicted_one)
    ORVD_LOG(ORVD_LOG_DEBUG, "evict entry seq=%d N->%d L->%d", (int)addition.evicted_seq,
             (int)addition.N_after_evict, (int)addition.L);
  if (!addition.kept) return;
  ORVD_LOG(ORVD_LOG_DEBUG, "added entry seq=%d cost=%d expire=%d(%ld) H=%d N->%d, L=%d",
           (int)addition.seq, (int)addition.cost, (int)addition.expire,
           (long)addition.expire - (long)now, (int)addition.H, (int)addition.N, (int)addition.L);
}

}  // namespace

extern "C" {

int scancache_get(const char *uuid, scancache_type_t type, const char *fn,
                  const orvd_file_attr_basic *attr, const void *extra, uint32_t extra_len,
                  void **blob, uint32_t *blob_size) {
  // Cleared ahead of every check, so each return of 0 leaves a null blob and size 0. With a null
  // blob, blob_size is not touched at all.
  if (blob != nullptr) {
    *blob = nullptr;
    if (blob_size != nullptr) *blob_size = 0;
  }
  if (uuid == nullptr || fn == nullptr) {
    ORVD_LOG(ORVD_LOG_ERR, "scancache_get without machine id or file name refused");
    return 0;
  }
  ORVD_LOG(ORVD_LOG_INFO, "scancache_get uuid=%s type=%d fn=%s", uuid, type, fn);
  if (!scancache::type_accepted(type, __func__)) return 0;

  scancache::Scratch &scratch = scancache::thread_scratch();
  Rules rules(uuid, type, scratch);
  // A missing configuration does not end a lookup as it ends an addition: the key is then built
  // with null policy and configuration.
  if (rules.config() != nullptr) {
    ORVD_LOG(ORVD_LOG_DEBUG, "scancache_get get config policy->%d",
             (int)rules.config()->policy_id);
    rules.take_policy();
  }
  unsigned char digest[scancache::kDigestSize];
  // scancache_add must build its key from the same inputs as this call, or its entries would never
  // be found.
  if (!scancache::hashkey(fn, rules.policy(), attr, extra, extra_len, rules.config(), digest,
                          scratch))
    return 0;

  Lookup lookup;
  // A caller that passes a null blob asks only whether there is a hit, and no copy is requested
  // for it.
  scancache::slot_of(type).get_(digest, scancache::now_seconds(), blob != nullptr, lookup,
                                scratch.spare);
  lookup.expired.reset();
  log_lookup(lookup);

  int status = 0;
  if (lookup.outcome == Lookup::kHit) {
    // The policy is matched only after the hit, so a refusal withholds the result but does not
    // undo what get_ did in the slot.
    if (!rules.admits(fn)) {
      ORVD_LOG(ORVD_LOG_INFO, "fn=%s scancache hit but excluded by policy", fn);
    } else if (lookup.copy_failed) {
      ORVD_LOG(ORVD_LOG_ERR, "fn=%s scancache hit but no memory for its copy", fn);
    } else {
      if (blob != nullptr) {
        *blob = lookup.blob;
        // The copy now belongs to the caller. Nulling the pointer turns the free below into a
        // no-op here, while a copy withheld by the policy is still released by it.
        lookup.blob = nullptr;
        if (blob_size != nullptr) *blob_size = lookup.blob_size;
      }
      ORVD_LOG(ORVD_LOG_DEBUG, "scancache fn=%s hit in cache", fn);
      status = 1;
    }
    free(lookup.blob);
  } else {
    ORVD_LOG(ORVD_LOG_DEBUG, "scancache fn=%s not in cache", fn);
  }
  ORVD_LOG(ORVD_LOG_DEBUG, "scancache fn=%s cache status -> %d", fn, status);
  return status;
}

// Takes ownership of blob on every path: until the node holds it, each early return has to free it
// by hand.
void scancache_add(const char *uuid, scancache_type_t type, const char *fn, uint32_t cost_ms,
                   const orvd_file_attr_basic *attr, const void *extra, uint32_t extra_len,
                   void *blob, uint32_t blob_size) {
  if (uuid == nullptr || fn == nullptr) {
    ORVD_LOG(ORVD_LOG_ERR, "scancache_add without machine id or file name refused");
    free(blob);
    return;
  }
  if (!scancache::type_accepted(type, __func__)) {
    free(blob);
    return;
  }
  scancache::Scratch &scratch = scancache::thread_scratch();
  Rules rules(uuid, type, scratch);
  rules.take_policy();
  if (rules.config() == nullptr || rules.policy() == nullptr) {
    free(blob);
    return;
  }
  if (!rules.admits(fn)) {
    ORVD_LOG(ORVD_LOG_INFO, "scancache policy match(%s) -> false not adding", fn);
    free(blob);
    return;
  }
  scancache::NodePtr node(scancache::new_entry());
  if (!node) {
    ORVD_LOG(ORVD_LOG_ERR, "alloc node failed");
    free(blob);
    return;
  }
  // Read once for both the expiry and the log, so the remaining lifetime logged is the one the
  // policy gave: now 1000 and expiry 60 store 1060 and log 60.
  const uint32_t now = scancache::now_seconds();
  node->expire = now + rules.policy()->expiry;
  // From here the node frees the blob, so a free on a later return would be a second one.
  node->blob = blob;
  node->blob_size = blob_size;
  if (!scancache::hashkey(fn, rules.policy(), attr, extra, extra_len, rules.config(),
                          node->digest, scratch)) {
    ORVD_LOG(ORVD_LOG_ERR, "hash node failed");
    return;  // the node takes its blob with it
  }
  Addition addition;
  scancache::slot_of(type).add_(std::move(node), cost_ms, addition);
  addition.evicted.reset();
  // Burns a new entry that was not kept, together with its blob, so from here on blob may be
  // printed as an address but not read.
  addition.rejected.reset();
  log_addition(addition, now);
  ORVD_LOG(ORVD_LOG_INFO,
           "added uuid=%s fn=%s to cache=%d policy=%d cost=%d file-size=%u extra-sz=%d blob %p #%d",
           uuid, fn, type, (int)rules.policy()->policy_id, (int)cost_ms,
           attr != nullptr ? (unsigned)attr->size : 0U, (int)extra_len, blob, (int)blob_size);
}

void scancache_cfg(scancache_config_s config) {
  ORVD_LOG(ORVD_LOG_NOTICE, "resizing caches to im=%d am=%d am-rt=%d", (int)config.im,
           (int)config.am, (int)config.am_rt);
  // Each slot is resized in a call of its own, so other threads may see one slot at its new size
  // and the next still at its old one.
  scancache::slot_of(SCANCACHE_TYPE_IM).resize(config.im);
  scancache::slot_of(SCANCACHE_TYPE_AM).resize(config.am);
  scancache::slot_of(SCANCACHE_TYPE_AM_RT).resize(config.am_rt);
}

void scancache_cfgstats(scancache_type_t type, scancache_stats *row) {
  // The cast makes a negative type a huge number (-1 becomes 4294967295), so one comparison guards
  // both ends of the range stats_slot accepts.
  if ((unsigned)type >= SCANCACHE_TYPES) return;
  scancache::stats_slot(type).bind_stats(row);
}

scancache_stats *scancache_bound_stats(scancache_type_t type) {
  if ((unsigned)type >= SCANCACHE_TYPES) return nullptr;
  return scancache::stats_slot(type).stats();
}

void scancache_flush(scancache_type_t type) {
  if (!scancache::type_accepted(type, __func__)) return;
  scancache::slot_of(type).flush();
}

void scancache_flush_all(void) {
  // A type that scancache_flush refuses is skipped and the loop goes on. The slots are not emptied
  // as one step: additions may reach an earlier one while a later one is flushed.
  for (scancache_type_t type = 0; type < SCANCACHE_TYPES; ++type) scancache_flush(type);
}

// Wall-clock time, which can be set back between two stamps; scancache_cost allows for that.
scancache_time_s scancache_stamp(void) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  return scancache_time_s{(uint32_t)now.tv_sec, (uint32_t)now.tv_usec};
}

uint32_t scancache_cost(scancache_time_s start, scancache_time_s end) {
  // Widened before subtracting, so that an end before the start comes out negative instead of
  // wrapping.
  int64_t seconds = (int64_t)end.sec - (int64_t)start.sec;
  int64_t micros = (int64_t)end.usec - (int64_t)start.usec;
  // Borrows a second so that the division below rounds down. From 10 s 900500 us to 12 s 100000
  // us, 2 s and -800500 us become 1 s and 199500 us, giving 1199 ms; without the borrow it would
  // be 1200.
  if (end.usec < start.usec) {
    seconds -= 1;
    micros += 1000000;
  }
  int64_t ms = seconds * 1000 + micros / 1000;
  // A wall clock stepped backwards gives no cost rather than 4 billion ms.
  if (ms < 0) return 0;
  // Longer spans, from about 49.7 days, are held at the largest value, since a plain cast would
  // wrap them to a small cost.
  return ms > (int64_t)UINT32_MAX ? UINT32_MAX : (uint32_t)ms;
}

}  // extern "C"
