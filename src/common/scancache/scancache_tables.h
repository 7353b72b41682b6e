// The records of the machine table and the policy table. Both are handed out
// with a reference count, so that replacing a record never frees one that a
// lookup still uses; counts change only under the table's mutex. A record
// never changes once stored.
#ifndef ORVD_SCANCACHE_TABLES_H
#define ORVD_SCANCACHE_TABLES_H

#include <glib.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "orvd_lock.h"
#include "orvd_scancache.h"
#include "record_table.h"

// One machine's configuration for one cache type.
struct scancache_vmconfig_s {
  int refcount = 1;
  std::string key;       // uuid "/" type as "%2d"
  uint32_t policy_id = 0;
  std::string digest;    // identity: the 32 SHA-256 bytes
  uint32_t tenant_id = 0;
};

#define SCANCACHE_POLICY_USE_USN 0x01

struct scancache_policy_s {
  virtual ~scancache_policy_s() = default;

  int refcount = 1;
  uint32_t tenant_id = 0;
  uint32_t policy_id = 0;
  std::string includes;  // as given
  std::string excludes;  // as given
  uint32_t expiry = 0;   // seconds an entry lives
  uint8_t flags = 0;     // SCANCACHE_POLICY_USE_USN

  bool use_usn() const { return (flags & SCANCACHE_POLICY_USE_USN) != 0; }
};

// A policy with its two lists compiled into GLib pattern specs, keyed by the
// lower-cased pattern text. The maps never change once built, so a holder of
// a reference matches without any lock.
class PolicyWrapper : public scancache_policy_s {
 public:
  PolicyWrapper(uint32_t tenant, uint32_t policy, uint32_t expiry_secs, uint32_t use_usn,
                const char *include_list, const char *exclude_list);
  ~PolicyWrapper() override;
  PolicyWrapper(const PolicyWrapper &) = delete;
  PolicyWrapper &operator=(const PolicyWrapper &) = delete;

  // Whether the file name may be cached; lowered keeps a lower-cased copy.
  bool match(const char *fn, std::string &lowered) const;
  bool match(const char *fn) const;
  bool EmptyListsCheck() const { return inclusions_.empty() && exclusions_.empty(); }

  using SpecMap = std::map<std::string, GPatternSpec *>;
  const SpecMap &inclusions() const { return inclusions_; }
  const SpecMap &exclusions() const { return exclusions_; }

  // One pattern of a map, in the map's order, as a name is matched against
  // it: a pattern whose only wildcard is one leading or trailing "*", or
  // that has none, is a plain comparison of the name's end, start or whole
  // (what the pattern spec would decide for it); any other goes through
  // its spec.
  struct Item {
    enum Form : uint8_t { kSpec, kEnd, kStart, kWhole } form = kSpec;
    const std::string *pattern = nullptr;  // the map's key
    GPatternSpec *spec = nullptr;          // the map's
    std::string literal;                   // kEnd, kStart, kWhole
  };
  using ItemList = std::vector<Item>;

 private:
  static void BuildSpecMap(const char *list, SpecMap &map);
  static void FreeSpecs(SpecMap &map);
  static ItemList ItemsOf(const SpecMap &map);
  // lowered is the lower-cased name, of length bytes.
  static const Item *FirstMatch(const ItemList &items, const char *lowered, size_t length);
  bool MatchInclusion(const char *fn, const char *lowered, size_t length) const;
  bool MatchExclusion(const char *fn, const char *lowered, size_t length) const;

  SpecMap inclusions_;
  SpecMap exclusions_;
  ItemList inclusion_items_;
  ItemList exclusion_items_;
};

// The policy table's key: tenant id, then policy id.
struct PolicyKey {
  uint32_t tenant_id;
  uint32_t policy_id;
  bool operator<(const PolicyKey &other) const {
    if (tenant_id != other.tenant_id) return tenant_id < other.tenant_id;
    return policy_id < other.policy_id;
  }
};

typedef struct evp_md_st EVP_MD;

namespace scancache {

// A buffer each thread allocates before it asks for a slot's mutex, as large
// as the last blob it was handed; a hit copies into it under the mutex, and
// only a larger blob needs an allocation there.
struct SpareBuffer {
  void *buffer = nullptr;
  uint32_t capacity = 0;
  uint32_t wanted = 0;
  SpareBuffer() = default;
  SpareBuffer(const SpareBuffer &) = delete;
  SpareBuffer &operator=(const SpareBuffer &) = delete;
  ~SpareBuffer();
  void ready();
};

// Everything a thread keeps between its calls into the cache, found once per
// exported call and handed down: one look-up of thread-local storage per call
// rather than one (and its guard) per piece.
struct Scratch {
  TableSeen machines;
  struct {
    uint64_t generation = 0;
    std::string uuid;
    scancache_type_t type = -1;
    const scancache_vmconfig_s *config = nullptr;
    std::string key;
  } machine_last;  // the machine this thread found last
  TableSeen policies;
  struct {
    uint64_t generation = 0;
    uint32_t tenant_id = 0, policy_id = 0;
    const scancache_policy_s *policy = nullptr;
  } policy_last;  // the policy this thread found last
  std::string key_input;
  std::string lowered;  // a name's lower-cased copy
  SpareBuffer spare;
};

// The calling thread's.
Scratch &thread_scratch();

// SHA-256 of the default library context, fetched on first use.
const EVP_MD *sha256_md();

// The UTF-8 lower-cased copy of text (g_free it), or NULL when text is not
// valid UTF-8: GLib's case mapping reads past the end of a broken sequence.
char *utf8_lower(const char *text);

// The machine table's key of (uuid, type).
std::string machine_key(const char *uuid, scancache_type_t type);

// What this thread last saw of the machine table and the policy table: the
// record of (uuid, type) and the policy of (tenant, policy), logged as
// scancache_vm_cfg_get and scancache_policy_get log them. Each stays valid
// until the same thread's next look at the same table, and takes no lock
// while the table has not changed.
const scancache_vmconfig_s *vm_cfg_seen(const char *uuid, scancache_type_t type,
                                        Scratch &scratch);
const scancache_policy_s *policy_seen(uint32_t tenant_id, uint32_t policy_id, Scratch &scratch);

// scancache_policy_match with this thread's scratch, logged the same way.
bool policy_admits(const scancache_policy_s *policy, const char *fn, Scratch &scratch);

// Whether type names a slot (0..3); logs the refusal otherwise.
bool type_accepted(scancache_type_t type, const char *function);

}  // namespace scancache

#endif
