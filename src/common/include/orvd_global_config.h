/* Daemon-wide configuration and the proxy entries embedded in it, as the
 * agent bridge builds them. Outside modules (the cloud-scan library among
 * them) read the record itself, so every byte offset is an interface.
 *
 * Names the real-time scan module and the agent bridge use for fields of
 * these records (the names after "=" are the ones declared here):
 *   orvd_global_config:
 *     offsets 0 to 24, with the agent attribute each is converted from and
 *     the other name the same offset is known by:
 *       0  pluv_enable (lumiSweepEnabled; also useGlobalScanServer)
 *       4  n_pluv_server = n_pluv_servers
 *       8  pluv_servers (split from lumiSweepServers)
 *       16 global_server_enable (useGlobalScanServer; also lumiSweepEnabled)
 *       20 disable_verify_peer = disableVerifyPeer
 *       24 pluv_global_server (globalScanServer; also lumiSweepServers)
 *     proxy_enable = pluv_proxy_enabled, proxy_addr = pluv_proxy_address,
 *     proxy_port = pluv_proxy_port, proxy_auth_enable = pluv_proxy_auth,
 *     proxy_auth_user = pluv_proxy_user, proxy_auth_pass = pluv_proxy_password,
 *     kxm_guid = kxmGUID, agent_guid = agentGUID,
 *     max_quarantined_space_mb = maxQuarantinedSpaceMB,
 *     max_guest_quarantined_space_mb = maxGuestQuarantinedSpaceMB,
 *     max_quarantined_file_size_b = maxQuarantinedFileSizeBytes,
 *     max_file_scan_size_mb = maxFileScanSize,
 *     max_concurrent_scans = maxConcurrentScans, host_id = hostId,
 *     host_guid = hostGuid, host_name = hostName, tenant_id = tenantId,
 *     tenant_guid = tenantGuid, tenant_name = tenantName, company_id = companyId,
 *     sap_feature_on = sapFeatureOn, ezapix_scan_enabled = scanEnabled,
 *     ezapix_assessment_mode = enableEzapixAssessmentMode,
 *     white_parent_process_enabled = whiteParentProcessEnabled,
 *     fetch_pattern_with_new_yjid = fetchPatternWithNewYjid,
 *     vorra_server = vorraServer, features = enabled_features,
 *     database_key = databaseKey, agent_version = agentVersion,
 *     write_deferred_scan = enableWriteDeferredScan,
 *     im_realtime = enableImRealtime,
 *     container_file_on_access_scan = enableContainerFileOnAccessScan,
 *     thread_pool_mode = threadPoolMode, driver_fallback = enableDriverFallback,
 *     multi_thread_scan = multiThreadScan,
 *     multi_thread_scan_count = multiThreadScanCount,
 *     agent_hardening = agentHardening,
 *     agent_harden_password = agentHardenPassword,
 *     pattern_ring_paused = patternRingPaused,
 *     event_source_mode = eventSourceMode,
 *     zqb_host_guid = zqbHostGUID, zqb_tenant_guid = zqbTenantGUID,
 *     zqb_inv_url = zqbInvUrl, zqb_hardcode_device_key = zqbHardcodeDeviceKey,
 *     zqb_device_key = zqbDeviceKey, zqb_backend_url = zqbBackendUrl,
 *     zqb_device_id = zqbDeviceID, zqb_server_key = zqbServerKey,
 *     zqb_is_wqk = zqbIsWQK,
 *     zipgate_duration_second = durationSecond,
 *     zipgate_upload_interval_second = uploadIntervalSecond,
 *     zipgate_start_time = startTime,
 *     skip_file_system_types_rt = skipFileSystemTypeListForRTScan,
 *     cpu_usage = cpuUsage, wildcard_exclusion_enabled = enableWildcardExclusion,
 *     sys_root_ca = sysRootCA,
 *     enable_auto_purge_quarantined_folder = enableAutoPurgeQuarantinedFolder;
 *     the other fields carry the same name everywhere.
 *   orvd_proxy_config:
 *     enable = enabled, option = proxy_type, port = port,
 *     auth_enable = auth_enable, addr = address, auth_user = user,
 *     auth_pass = password.
 *
 * Clear-text secrets (pluv_proxy_password, both proxies' password,
 * agentHardenPassword, databaseKey, zqbHardcodeDeviceKey, zqbDeviceKey,
 * zqbServerKey) are never logged and are wiped when the record is freed. */
#ifndef ORVD_GLOBAL_CONFIG_H
#define ORVD_GLOBAL_CONFIG_H

#include <stdint.h>

#include "orvd_layout.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bits of enabled_features, one per active feature of the host agent. */
#define ORVD_FEATURE_AC (1u << 0)
#define ORVD_FEATURE_AM (1u << 1)
#define ORVD_FEATURE_DPI (1u << 2)
#define ORVD_FEATURE_FW (1u << 3)
#define ORVD_FEATURE_ICAP (1u << 4)
#define ORVD_FEATURE_IM (1u << 5)
#define ORVD_FEATURE_LI (1u << 6)
#define ORVD_FEATURE_RELAY (1u << 7)
#define ORVD_FEATURE_SAP (1u << 8)
#define ORVD_FEATURE_RPQ (1u << 9)
#define ORVD_FEATURE_SENSOR (1u << 10)

typedef struct orvd_proxy_config {
  int32_t enabled;
  int32_t proxy_type;
  int32_t port;
  int32_t auth_enable; /* 1 when the entry has a user name */
  char *address;       /* owned */
  char *user;          /* owned */
  char *password;      /* owned, clear text */
} orvd_proxy_config;

typedef struct orvd_global_config {
  int32_t pluv_enable;
  int32_t n_pluv_servers;
  char **pluv_servers; /* owned; one NULL entry after the last server */
  int32_t global_server_enable;
  int32_t disableVerifyPeer;
  char *pluv_global_server; /* owned */
  int32_t pluv_proxy_enabled;
  char *pluv_proxy_address; /* owned */
  int32_t pluv_proxy_port;
  int32_t pluv_proxy_auth;
  char *pluv_proxy_user;     /* owned */
  char *pluv_proxy_password; /* owned, clear text */
  char *kxmGUID;             /* owned */
  char *agentGUID;           /* owned */
  int32_t maxQuarantinedSpaceMB;
  int32_t maxGuestQuarantinedSpaceMB;
  int32_t maxQuarantinedFileSizeBytes;
  int32_t maxFileScanSize;
  int32_t maxConcurrentScans;
  int32_t conf_from_agent;
  int32_t hostId;
  char *hostGuid; /* owned */
  char *hostName; /* owned */
  int32_t tenantId;
  char *tenantGuid; /* owned */
  char *tenantName; /* owned */
  char *companyId;  /* owned */
  uint8_t sapFeatureOn;
  /* Eight reserved bytes at offset 176: a byte array would follow
   * sapFeatureOn directly instead. */
  uint64_t reserved_176;
  int32_t scanEnabled;
  int32_t enableEzapixAssessmentMode;
  int32_t whiteParentProcessEnabled;
  int32_t fetchPatternWithNewYjid;
  char *vorraServer; /* owned */
  orvd_proxy_config vorra_proxy;
  uint16_t enabled_features;
  uint8_t reserved_250[6];
  char *databaseKey;  /* owned, secret */
  char *agentVersion; /* owned */
  int32_t enableWriteDeferredScan;
  uint8_t enableImRealtime;
  uint8_t enableContainerFileOnAccessScan;
  int32_t threadPoolMode;
  int32_t enableDriverFallback;
  uint8_t multiThreadScan;
  int32_t multiThreadScanCount;
  int32_t agentHardening;
  char *agentHardenPassword; /* owned, clear text */
  int32_t patternRingPaused;
  int32_t eventSourceMode;
  char *zqbHostGUID; /* owned, the eight cloud backend texts */
  char *zqbTenantGUID;
  char *zqbInvUrl;
  char *zqbHardcodeDeviceKey; /* secret */
  char *zqbDeviceKey;         /* secret */
  char *zqbBackendUrl;
  char *zqbDeviceID;
  char *zqbServerKey; /* secret */
  uint8_t zqbIsWQK;
  char *zipgate_status; /* owned */
  int64_t durationSecond;
  int64_t uploadIntervalSecond;
  int64_t startTime;
  char *skipFileSystemTypeListForRTScan; /* owned */
  orvd_proxy_config kxm_proxy;
  char *cpuUsage; /* owned */
  int32_t cpu_usage_level;
  int32_t enableWildcardExclusion;
  char *sysRootCA; /* owned */
  int32_t enableAutoPurgeQuarantinedFolder;
} orvd_global_config;

/* Zeroed record; for n_pluv_servers > 0 also n_pluv_servers + 1 zeroed
 * server entries. NULL when memory runs out or the count is negative. */
orvd_global_config *orvd_event_new_global_config(int n_pluv_servers);
void orvd_event_free_global_config(orvd_global_config *config);
/* Frees the three texts of an embedded proxy record, not the record. */
void orvd_event_free_proxy_config(orvd_proxy_config *proxy);

ORVD_ASSERT_SIZE(orvd_proxy_config, 40);
ORVD_ASSERT_OFFSET(orvd_proxy_config, proxy_type, 4);
ORVD_ASSERT_OFFSET(orvd_proxy_config, port, 8);
ORVD_ASSERT_OFFSET(orvd_proxy_config, auth_enable, 12);
ORVD_ASSERT_OFFSET(orvd_proxy_config, address, 16);
ORVD_ASSERT_OFFSET(orvd_proxy_config, user, 24);
ORVD_ASSERT_OFFSET(orvd_proxy_config, password, 32);

ORVD_ASSERT_SIZE(orvd_global_config, 504);
ORVD_ASSERT_OFFSET(orvd_global_config, n_pluv_servers, 4);
ORVD_ASSERT_OFFSET(orvd_global_config, pluv_servers, 8);
ORVD_ASSERT_OFFSET(orvd_global_config, global_server_enable, 16);
ORVD_ASSERT_OFFSET(orvd_global_config, disableVerifyPeer, 20);
ORVD_ASSERT_OFFSET(orvd_global_config, pluv_global_server, 24);
ORVD_ASSERT_OFFSET(orvd_global_config, pluv_proxy_enabled, 32);
ORVD_ASSERT_OFFSET(orvd_global_config, pluv_proxy_address, 40);
ORVD_ASSERT_OFFSET(orvd_global_config, pluv_proxy_port, 48);
ORVD_ASSERT_OFFSET(orvd_global_config, pluv_proxy_auth, 52);
ORVD_ASSERT_OFFSET(orvd_global_config, pluv_proxy_user, 56);
ORVD_ASSERT_OFFSET(orvd_global_config, pluv_proxy_password, 64);
ORVD_ASSERT_OFFSET(orvd_global_config, kxmGUID, 72);
ORVD_ASSERT_OFFSET(orvd_global_config, agentGUID, 80);
ORVD_ASSERT_OFFSET(orvd_global_config, maxQuarantinedSpaceMB, 88);
ORVD_ASSERT_OFFSET(orvd_global_config, maxGuestQuarantinedSpaceMB, 92);
ORVD_ASSERT_OFFSET(orvd_global_config, maxQuarantinedFileSizeBytes, 96);
ORVD_ASSERT_OFFSET(orvd_global_config, maxFileScanSize, 100);
ORVD_ASSERT_OFFSET(orvd_global_config, maxConcurrentScans, 104);
ORVD_ASSERT_OFFSET(orvd_global_config, conf_from_agent, 108);
ORVD_ASSERT_OFFSET(orvd_global_config, hostId, 112);
ORVD_ASSERT_OFFSET(orvd_global_config, hostGuid, 120);
ORVD_ASSERT_OFFSET(orvd_global_config, hostName, 128);
ORVD_ASSERT_OFFSET(orvd_global_config, tenantId, 136);
ORVD_ASSERT_OFFSET(orvd_global_config, tenantGuid, 144);
ORVD_ASSERT_OFFSET(orvd_global_config, tenantName, 152);
ORVD_ASSERT_OFFSET(orvd_global_config, companyId, 160);
ORVD_ASSERT_OFFSET(orvd_global_config, sapFeatureOn, 168);
ORVD_ASSERT_OFFSET(orvd_global_config, reserved_176, 176);
ORVD_ASSERT_OFFSET(orvd_global_config, scanEnabled, 184);
ORVD_ASSERT_OFFSET(orvd_global_config, enableEzapixAssessmentMode, 188);
ORVD_ASSERT_OFFSET(orvd_global_config, whiteParentProcessEnabled, 192);
ORVD_ASSERT_OFFSET(orvd_global_config, fetchPatternWithNewYjid, 196);
ORVD_ASSERT_OFFSET(orvd_global_config, vorraServer, 200);
ORVD_ASSERT_OFFSET(orvd_global_config, vorra_proxy, 208);
ORVD_ASSERT_OFFSET(orvd_global_config, enabled_features, 248);
ORVD_ASSERT_OFFSET(orvd_global_config, reserved_250, 250);
ORVD_ASSERT_OFFSET(orvd_global_config, databaseKey, 256);
ORVD_ASSERT_OFFSET(orvd_global_config, agentVersion, 264);
ORVD_ASSERT_OFFSET(orvd_global_config, enableWriteDeferredScan, 272);
ORVD_ASSERT_OFFSET(orvd_global_config, enableImRealtime, 276);
ORVD_ASSERT_OFFSET(orvd_global_config, enableContainerFileOnAccessScan, 277);
ORVD_ASSERT_OFFSET(orvd_global_config, threadPoolMode, 280);
ORVD_ASSERT_OFFSET(orvd_global_config, enableDriverFallback, 284);
ORVD_ASSERT_OFFSET(orvd_global_config, multiThreadScan, 288);
ORVD_ASSERT_OFFSET(orvd_global_config, multiThreadScanCount, 292);
ORVD_ASSERT_OFFSET(orvd_global_config, agentHardening, 296);
ORVD_ASSERT_OFFSET(orvd_global_config, agentHardenPassword, 304);
ORVD_ASSERT_OFFSET(orvd_global_config, patternRingPaused, 312);
ORVD_ASSERT_OFFSET(orvd_global_config, eventSourceMode, 316);
ORVD_ASSERT_OFFSET(orvd_global_config, zqbHostGUID, 320);
ORVD_ASSERT_OFFSET(orvd_global_config, zqbTenantGUID, 328);
ORVD_ASSERT_OFFSET(orvd_global_config, zqbInvUrl, 336);
ORVD_ASSERT_OFFSET(orvd_global_config, zqbHardcodeDeviceKey, 344);
ORVD_ASSERT_OFFSET(orvd_global_config, zqbDeviceKey, 352);
ORVD_ASSERT_OFFSET(orvd_global_config, zqbBackendUrl, 360);
ORVD_ASSERT_OFFSET(orvd_global_config, zqbDeviceID, 368);
ORVD_ASSERT_OFFSET(orvd_global_config, zqbServerKey, 376);
ORVD_ASSERT_OFFSET(orvd_global_config, zqbIsWQK, 384);
ORVD_ASSERT_OFFSET(orvd_global_config, zipgate_status, 392);
ORVD_ASSERT_OFFSET(orvd_global_config, durationSecond, 400);
ORVD_ASSERT_OFFSET(orvd_global_config, uploadIntervalSecond, 408);
ORVD_ASSERT_OFFSET(orvd_global_config, startTime, 416);
ORVD_ASSERT_OFFSET(orvd_global_config, skipFileSystemTypeListForRTScan, 424);
ORVD_ASSERT_OFFSET(orvd_global_config, kxm_proxy, 432);
ORVD_ASSERT_OFFSET(orvd_global_config, cpuUsage, 472);
ORVD_ASSERT_OFFSET(orvd_global_config, cpu_usage_level, 480);
ORVD_ASSERT_OFFSET(orvd_global_config, enableWildcardExclusion, 484);
ORVD_ASSERT_OFFSET(orvd_global_config, sysRootCA, 488);
ORVD_ASSERT_OFFSET(orvd_global_config, enableAutoPurgeQuarantinedFolder, 496);

#ifdef __cplusplus
}
#endif

#endif
