/*
 * Allocates and releases the global configuration record together with the texts it owns. Release
 * walks two tables of member pointers, one for ordinary texts and one for secrets that get a
 * wiping free, then the two embedded proxy settings. It relies on unset pointers being null, which
 * the zeroed allocation provides.
 */
#include "orvd_global_config.h"

#include <stdlib.h>

#include "orvd_log.h"
#include "orvd_record_alloc.h"

namespace {
using TextField = char *orvd_global_config::*;

// An owned text field added to the record belongs in exactly one of the two tables: left out it
// leaks, listed twice it is freed twice.
constexpr TextField kPlainTexts[] = {
    &orvd_global_config::pluv_global_server,
    &orvd_global_config::pluv_proxy_address,
    &orvd_global_config::pluv_proxy_user,
    &orvd_global_config::kxmGUID,
    &orvd_global_config::agentGUID,
    &orvd_global_config::hostGuid,
    &orvd_global_config::hostName,
    &orvd_global_config::tenantGuid,
    &orvd_global_config::tenantName,
    &orvd_global_config::companyId,
    &orvd_global_config::vorraServer,
    &orvd_global_config::agentVersion,
    &orvd_global_config::zqbHostGUID,
    &orvd_global_config::zqbTenantGUID,
    &orvd_global_config::zqbInvUrl,
    &orvd_global_config::zqbBackendUrl,
    &orvd_global_config::zqbDeviceID,
    &orvd_global_config::zipgate_status,
    &orvd_global_config::skipFileSystemTypeListForRTScan,
    &orvd_global_config::cpuUsage,
    &orvd_global_config::sysRootCA,
};

// Clear-text secrets: wiped before their memory goes back to the heap.
constexpr TextField kSecretTexts[] = {
    &orvd_global_config::pluv_proxy_password,
    &orvd_global_config::databaseKey,
    &orvd_global_config::agentHardenPassword,
    &orvd_global_config::zqbHardcodeDeviceKey,
    &orvd_global_config::zqbDeviceKey,
    &orvd_global_config::zqbServerKey,
};
}  // namespace

extern "C" {

orvd_global_config *orvd_event_new_global_config(int n_pluv_servers) {
  if (n_pluv_servers < 0) {
    ORVD_LOG(ORVD_LOG_ERR, "invalid server count %d", n_pluv_servers);
    return nullptr;
  }
  auto *config =
      static_cast<orvd_global_config *>(orvd_record_calloc(1, sizeof(orvd_global_config)));
  if (config == nullptr) return nullptr;
  // Three servers get four slots. The count is widened to size_t before the addition, so the
  // largest int does not overflow. With 0 servers the array stays null.
  if (n_pluv_servers != 0) {
    // One entry more than the count: readers walk the array to its NULL.
    config->pluv_servers = static_cast<char **>(
        orvd_record_calloc(static_cast<size_t>(n_pluv_servers) + 1, sizeof(char *)));
    if (config->pluv_servers == nullptr) {
      free(config);
      return nullptr;
    }
    config->n_pluv_servers = n_pluv_servers;
  }
  return config;
}

// Releases the texts but not the struct, which sits inside the global configuration. Nulling the
// pointers keeps a repeated call from freeing the same texts twice.
void orvd_event_free_proxy_config(orvd_proxy_config *proxy) {
  if (proxy == nullptr) return;
  free(proxy->address);
  free(proxy->user);
  orvd_record_free_secret(proxy->password);
  proxy->address = nullptr;
  proxy->user = nullptr;
  proxy->password = nullptr;
}

void orvd_event_free_global_config(orvd_global_config *config) {
  if (config == nullptr) return;
  if (config->pluv_servers != nullptr) {
    for (int i = 0; i < config->n_pluv_servers; ++i) free(config->pluv_servers[i]);
    free(config->pluv_servers);
  }
  for (TextField field : kPlainTexts) free(config->*field);
  for (TextField field : kSecretTexts) orvd_record_free_secret(config->*field);
  orvd_event_free_proxy_config(&config->vorra_proxy);
  orvd_event_free_proxy_config(&config->kxm_proxy);
  free(config);
}
}
