// The machine table: which policy applies to a machine and cache type, and
// the identity digest that ties cache keys to that configuration.
#include <openssl/evp.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <new>
#include <string_view>

#include "orvd_log.h"
#include "record_table.h"
#include "scancache_tables.h"

namespace {

using MachineTable = scancache::RecordTable<std::string, scancache_vmconfig_s>;

// Built on first use and never destroyed: no exit-time destructor can run
// beside a late caller.
MachineTable &machine_table() {
  static MachineTable *table = new MachineTable;
  return *table;
}

std::string key_suffix(scancache_type_t type) {
  char suffix[16];
  snprintf(suffix, sizeof suffix, "%2d", type);
  return suffix;
}

// The key of (uuid, type) in buffer, which a thread keeps for its lookups;
// the type is 0..3, so "%2d" is a blank and one digit.
std::string_view lookup_key(const char *uuid, scancache_type_t type, std::string &buffer) {
  buffer.assign(uuid);
  buffer += '/';
  buffer += ' ';
  buffer += char('0' + type);
  return buffer;
}

// SHA-256 over policy id, tenant id (host order) and the id text; false when
// any digest step fails.
bool identity_digest(uint32_t policy_id, uint32_t tenant_id, const char *id,
                     std::string &digest) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                   EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), scancache::sha256_md(), nullptr) != 1) return false;
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestUpdate(context.get(), &policy_id, sizeof policy_id) != 1 ||
      EVP_DigestUpdate(context.get(), &tenant_id, sizeof tenant_id) != 1 ||
      EVP_DigestUpdate(context.get(), id, strlen(id)) != 1 ||
      EVP_DigestFinal_ex(context.get(), bytes, &length) != 1)
    return false;
  digest.assign(reinterpret_cast<const char *>(bytes), length);
  return true;
}

}  // namespace

namespace scancache {

const scancache_vmconfig_s *vm_cfg_seen(const char *uuid, scancache_type_t type,
                                        Scratch &scratch) {
  if ((unsigned)type >= SCANCACHE_TYPES || uuid == nullptr) return nullptr;
  // A thread mostly asks for the same machine again: what it found last
  // holds while its copy of the table is the same.
  auto &last = scratch.machine_last;
  uint64_t generation = 0;
  const MachineTable::View &view = machine_table().view(scratch.machines, &generation);
  if (generation != last.generation || type != last.type || last.uuid != uuid) {
    auto found = view.find(lookup_key(uuid, type, last.key));
    last.config = found != view.end() ? found->second.get() : nullptr;
    last.generation = generation;
    last.type = type;
    last.uuid.assign(uuid);
  }
  const scancache_vmconfig_s *config = last.config;
  if (config == nullptr) return nullptr;
  ORVD_LOG_AS("scancache_vm_cfg_get", ORVD_LOG_INFO, "get config for <%s> type %d -> policy=%d",
              uuid, type, (int)config->policy_id);
  return config;
}

std::string machine_key(const char *uuid, scancache_type_t type) {
  std::string key;
  lookup_key(uuid != nullptr ? uuid : "", type, key);
  return key;
}

bool type_accepted(scancache_type_t type, const char *function) {
  if ((unsigned)type < SCANCACHE_TYPES) return true;
  ORVD_LOG_AS(function, ORVD_LOG_INFO, "cache type %d refused", type);
  return false;
}

}  // namespace scancache

extern "C" {

void scancache_vm_cfg_set(const char *uuid, scancache_type_t type, uint32_t policy_id,
                          uint32_t tenant_id, const char *id) {
  if (!scancache::type_accepted(type, __func__)) return;
  if (uuid == nullptr) {
    ORVD_LOG(ORVD_LOG_ERR, "set config without machine id refused");
    return;
  }
  if (id == nullptr) id = "";
  std::string digest;
  if (!identity_digest(policy_id, tenant_id, id, digest)) {
    ORVD_LOG(ORVD_LOG_ERR, "can't digest vmconfig for <%s> type %d", uuid, type);
    return;
  }
  auto *config = new (std::nothrow) scancache_vmconfig_s;
  if (config == nullptr) {
    ORVD_LOG(ORVD_LOG_CRIT, "can't alloc vmconfig");
    return;
  }
  config->key = scancache::machine_key(uuid, type);
  config->policy_id = policy_id;
  config->digest = std::move(digest);
  config->tenant_id = tenant_id;
  ORVD_LOG(ORVD_LOG_NOTICE, "set config for <%s> type %d policy=%d tenant=%d id=%s->%s\n", uuid,
           type, (int)policy_id, (int)tenant_id, key_suffix(type).c_str(), id);

  std::string key = config->key;
  machine_table().replace(key, config);
}

scancache_vmconfig_s *scancache_vm_cfg_get(const char *uuid, scancache_type_t type) {
  if ((unsigned)type >= SCANCACHE_TYPES || uuid == nullptr) return nullptr;
  scancache_vmconfig_s *config = machine_table().get(scancache::machine_key(uuid, type));
  if (config == nullptr) return nullptr;
  // The record's fields never change once stored, so reading past the lock is safe.
  ORVD_LOG(ORVD_LOG_INFO, "get config for <%s> type %d -> policy=%d", uuid, type,
           (int)config->policy_id);
  return config;
}

scancache_vmconfig_s *scancache_vm_cfg_get_(const char *uuid, scancache_type_t type) {
  if ((unsigned)type >= SCANCACHE_TYPES || uuid == nullptr) return nullptr;
  return machine_table().peek_unlocked(scancache::machine_key(uuid, type));
}

void scancache_vm_cfg_put(scancache_vmconfig_s *config) { machine_table().put(config); }

}  // extern "C"
