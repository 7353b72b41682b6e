// The machine table: which policy applies to a machine and cache type, and
// the identity digest that ties cache keys to that configuration.
#include <openssl/evp.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <new>

#include "orvd_lock.h"
#include "orvd_log.h"
#include "scancache_tables.h"

namespace {

struct MachineTable {
  LockMutex mutex;
  std::map<std::string, scancache_vmconfig_s *> records;
};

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

std::string machine_key(const char *uuid, scancache_type_t type) {
  return std::string(uuid != nullptr ? uuid : "") + "/" + key_suffix(type);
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

  MachineTable &table = machine_table();
  scancache_vmconfig_s *replaced = nullptr;
  {
    ScopeLock lock(&table.mutex);
    scancache_vmconfig_s *&slot = table.records[config->key];
    if (scancache::drop_reference(slot)) replaced = slot;
    slot = config;
  }
  delete replaced;
}

scancache_vmconfig_s *scancache_vm_cfg_get(const char *uuid, scancache_type_t type) {
  if ((unsigned)type >= SCANCACHE_TYPES || uuid == nullptr) return nullptr;
  std::string key = scancache::machine_key(uuid, type);
  MachineTable &table = machine_table();
  scancache_vmconfig_s *config = nullptr;
  uint32_t policy_id = 0;
  {
    ScopeLock lock(&table.mutex);
    auto found = table.records.find(key);
    if (found == table.records.end()) return nullptr;
    config = found->second;
    ++config->refcount;
    policy_id = config->policy_id;
  }
  ORVD_LOG(ORVD_LOG_INFO, "get config for <%s> type %d -> policy=%d", uuid, type, (int)policy_id);
  return config;
}

scancache_vmconfig_s *scancache_vm_cfg_get_(const char *uuid, scancache_type_t type) {
  if ((unsigned)type >= SCANCACHE_TYPES || uuid == nullptr) return nullptr;
  MachineTable &table = machine_table();
  auto found = table.records.find(scancache::machine_key(uuid, type));
  return found == table.records.end() ? nullptr : found->second;
}

void scancache_vm_cfg_put(scancache_vmconfig_s *config) {
  scancache::release_record(machine_table().mutex, config);
}

}  // extern "C"
