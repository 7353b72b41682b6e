// amconv vm VMID FILE: parses an "AmSecurityConfig" document, converts it and
// prints key=value lines for the whole record and for the scan-cache state the
// conversion installed.
// amconv global FILE: parses an "AmGlobalConfig" document, converts it in the
// current directory (where the custom defence list files are written) and
// prints the record, the changed flag, the bridge state after the call and the
// list files left behind. Secrets are printed as their length and whether
// they are set, never their value.
// The conversion's messages go to stderr. Exit status 0 on success, 1 when the
// document is refused or the conversion fails, 2 on usage errors.
#include <glib.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <wx/init.h>
#include <wx/wfstream.h>

#include "cmd_handler_convert.h"
#include "cmd_handler_convert_global.h"
#include "orvd_hex.h"
#include "orvd_log.h"
#include "orvd_scancache.h"
#include "scan_cache.h"
#include "scancache_tables.h"

namespace {

// Returns the usage exit status, so main can print the text and leave in one statement.
int Usage() {
  std::fputs("usage: amconv vm VMID FILE\n       amconv global FILE\n", stderr);
  return 2;
}

// Drops the log domain and level and writes only the message. Keeping messages on stderr leaves
// stdout with nothing but key=value lines.
void ToStderr(const gchar *, GLogLevelFlags, const gchar *message, gpointer) {
  std::fprintf(stderr, "%s\n", message != nullptr ? message : "");
}

// One line per value: backslash and control characters escaped.
void Text(const std::string &key, const char *value) {
  // A null pointer prints as (null) and an empty string as nothing after the equals sign, so the
  // two stay distinct for ordinary values.
  if (value == nullptr) {
    std::printf("%s=(null)\n", key.c_str());
    return;
  }
  std::string out;
  for (const char *c = value; *c != '\0'; ++c) {
    // Without the unsigned type, UTF-8 bytes from 0x80 up could be negative, pass the test below
    // 0x20 and be escaped as control characters.
    unsigned char u = static_cast<unsigned char>(*c);
    // Doubling the backslash keeps the output unambiguous: a tab prints as \x09, while the four
    // typed characters \x09 print as \\x09.
    if (u == '\\') {
      out += "\\\\";
    } else if (u < 0x20) {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02x", u);
      out += code;
    } else {
      out += *c;
    }
  }
  std::printf("%s=%s\n", key.c_str(), out.c_str());
}

void Number(const std::string &key, long long value) { std::printf("%s=%lld\n", key.c_str(), value); }

// Casting each element to int makes one format fit arrays of different integer types. The values
// 1, 0, 4 print as key=1,0,4, and a count of zero or less leaves the value empty.
template <class T>
void Bytes(const std::string &key, const T *values, int count) {
  std::printf("%s=", key.c_str());
  for (int i = 0; i < count; ++i) std::printf(i == 0 ? "%d" : ",%d", static_cast<int>(values[i]));
  std::printf("\n");
}

// The prefix p must already end in its dot, as in "am_config.0.", because field names are appended
// directly. Some printed keys differ from the field they read, for example scan_network_directory,
// so renaming a field need not change the output.
void PrintProfile(const std::string &p, const orvd_am_config &a) {
  Number(p + "config_id", a.config_id);
  std::printf("%sflags=0x%x\n", p.c_str(), a.flags);
  Text(p + "extlist_Process", a.extlist_Process);
  Text(p + "extlist_ProcessExclude", a.extlist_ProcessExclude);
  Text(p + "scan_dir_list", a.scan_dir_list);
  Text(p + "exception_dir_list", a.exception_dir_list);
  Text(p + "exception_file_list", a.exception_file_list);
  Text(p + "exception_proc_list", a.exception_proc_list);
  Number(p + "exception_proc_wildcard_enabled", a.exception_proc_wildcard_enabled);
  Number(p + "scan_mode", a.scan_mode);
  Number(p + "extract_file_size", a.extract_file_size);
  Number(p + "extract_file_count", a.extract_file_count);
  Number(p + "scanlayer_decompress", a.scanlayer_decompress);
  Number(p + "active_action_enable", a.active_action_enable);
  Number(p + "action_1st", a.action_1st);
  Number(p + "action_2nd", a.action_2nd);
  // The position in each list is the index into the action array, so the first number belongs to
  // type 0. First and second actions are separate lists with matching positions.
  Bytes(p + "threat_action_1st", a.action_by_type, ORVD_AM_CONFIG_MALWARE_TYPES);
  Bytes(p + "threat_action_2nd", a.action_2nd_by_type, ORVD_AM_CONFIG_MALWARE_TYPES);
  Bytes(p + "keld_level_action_1st", a.action_keld_aggressive, ORVD_AM_CONFIG_KELD_LEVELS);
  Bytes(p + "keld_level_action_2nd", a.action_2nd_keld_aggressive, ORVD_AM_CONFIG_KELD_LEVELS);
  Number(p + "cpu_usage_level", a.cpu_usage_level);
  Number(p + "cpu_limit", a.cpu_limit);
  Number(p + "cfg_scanole", a.cfg_scanole);
  Number(p + "cfg_scanole_exploit", a.cfg_scanole_exploit);
  Number(p + "scanlayer_ole", a.scanlayer_ole);
  Number(p + "scan_network_directory", a.cfg_scan_network_directory);
  Number(p + "action_other", a.action_other);
  Number(p + "action_generic", a.action_generic);
  Number(p + "cfg_MailQuill", a.cfg_MailQuill);
  Number(p + "cfg_spyware", a.cfg_spyware);
  Number(p + "cfg_keld_aggressive_level", a.cfg_keld_aggressive_level);
  Number(p + "soDetectionEnabled", a.soDetectionEnabled);
  Number(p + "soSubmissionEnabled", a.soSubmissionEnabled);
  Number(p + "keld_rule_exclusion_enabled", a.keld_rule_exclusion_enabled);
  Text(p + "keld_rule_exclusion", a.keld_rule_exclusion);
  Number(p + "cfg_keld_detection_level", a.cfg_keld_detection_level);
  Number(p + "cfg_keld_prevention_level", a.cfg_keld_prevention_level);
  Number(p + "file_hash_flags", a.hash_config.flags);
  Number(p + "max_file_hash_size_mb", a.hash_config.max_file_size_mb);
  Number(p + "bmConfig.enabled", a.bmConfig.enabled);
  Number(p + "bmConfig.report_enabled", a.bmConfig.report_enabled);
  Number(p + "bmConfig.action", a.bmConfig.action);
  Number(p + "bmConfig.action_set", a.bmConfig.action_set);
  Number(p + "bmConfig.detection_level", a.bmConfig.detection_level);
  Number(p + "bmConfig.prevention_level", a.bmConfig.prevention_level);
  Number(p + "bmConfig.path_exclusion_enabled", a.bmConfig.path_exclusion_enabled);
  Text(p + "bmConfig.path_exclusion", a.bmConfig.path_exclusion);
}

// Prints only what the converted record holds. The scan-cache state lives outside it and is
// printed by PrintScanCache.
void PrintRecord(const orvd_vm_config &vm) {
  Text("uuid", vm.uuid);
  Number("conf_from_agent", vm.conf_from_agent);
  Number("n_am_config", vm.n_am_config);
  // Each of the first n_am_config pointers is dereferenced unchecked, so the record must hold a
  // valid profile in every one of those slots.
  for (int i = 0; i < vm.n_am_config; ++i)
    PrintProfile("am_config." + std::to_string(i) + ".", *vm.am_config[i]);
  Number("assignment.schedule_scan_index", vm.assignment.schedule_scan_index);
  Number("assignment.manual_scan_index", vm.assignment.manual_scan_index);
  // The whole week goes on one line, one index per hour, in array order.
  Bytes("assignment.realtime_scan_index", vm.assignment.realtime_scan_index, ORVD_HOURS_PER_WEEK);
  const orvd_sensor_config &s = vm.sensor;
  Number("sensor.indicator_enabled", s.sensorIndicatorEnabled);
  Number("sensor.activity_enabled", s.sensorActivityEnabled);
  Number("sensor.calc_all_file_hashes", s.calculateAllFileHashesEnabled);
  Number("sensor.activity_data_format", s.activityDataFormat);
  Number("sensor.activity_debug_mode", s.activityDebugMode);
  Text("sensor.filtering_rules_override", s.filteringRulesOverride);
  Number("sensor.zu3_kwlo_enabled", s.zu3KwloEnabled);
  Number("sensor.z4hq_ioc_enabled", s.z4hqIocEnabled);
  Number("sensor.file_chmod_event_enabled", s.fileChmodEventEnabled);
  Number("sensor.file_delete_event_enabled", s.fileDeleteEventEnabled);
  Number("sensor.file_types_all_supported", s.fileTypesAllSupported);
  Text("kernel_exclusion_folder", vm.kernel_exclude_folder);
  Text("kernel_exclusion_file", vm.kernel_exclude_file);
  Text("kernel_exclusion_process", vm.kernel_exclude_process);
  Text("kernel_exclusion_folder_all", vm.kernel_exclude_folder_all);
  Text("kernel_exclusion_file_all", vm.kernel_exclude_file_all);
  Text("kernel_exclusion_process_all", vm.kernel_exclude_process_all);
}

// Looks up what the conversion installed in the cache, first per cache kind by the VM's uuid, then
// per policy. The document supplies only the tenant and policy ids to ask for; the printed
// settings come from the cache. It therefore has to run after convert_vm_config.
void PrintScanCache(const orvd_vm_config &vm, const KxaPluginAm::CAmVmConfig &doc) {
  for (scancache_type_t kind = 0; kind < SCANCACHE_TYPES; ++kind) {
    const std::string p = "scancache.kind." + std::to_string(kind) + ".";
    // A non-null result must be handed back with scancache_vm_cfg_put once its fields are printed.
    // The null branch has nothing to hand back.
    scancache_vmconfig_s *c = scancache_vm_cfg_get(vm.uuid, kind);
    if (c == nullptr) {
      Text(p + "policy", "none");
      continue;
    }
    // Two hex characters per digest byte plus the terminating zero. The length passed below comes
    // from digest.size(), so that must not exceed kDigestSize.
    char digest[2 * scancache::kDigestSize + 1] = "";
    hash_binary_to_string(reinterpret_cast<const unsigned char *>(c->digest.data()), digest,
                          static_cast<int>(c->digest.size()), 1);
    Number(p + "policy", c->policy_id);
    Number(p + "tenant", c->tenant_id);
    Text(p + "identity", digest);
    // Last use of c in this round: the policy, tenant and digest have been read or copied by now.
    scancache_vm_cfg_put(c);
  }
  const uint32_t tenant = static_cast<uint32_t>(doc.m_tenantId);
  // Walks the policies named in the document, so one that did not reach the cache still gets a
  // line, with expiry "none".
  for (size_t i = 0; i < doc.m_scanCachePolicys.Count(); ++i) {
    const uint32_t id = static_cast<uint32_t>(doc.m_scanCachePolicys.At(i)->GetId());
    const std::string p = "scancache.policy." + std::to_string(id) + ".";
    // The lookup needs tenant and policy id together. As with the configuration above, a non-null
    // result is paired with a put after the last read.
    scancache_policy_s *policy = scancache_policy_get(tenant, id);
    if (policy == nullptr) {
      Text(p + "expiry", "none");
      continue;
    }
    Number(p + "tenant", policy->tenant_id);
    Number(p + "expiry", policy->expiry);
    Number(p + "use_usn", policy->use_usn() ? 1 : 0);
    Text(p + "includes", policy->includes.c_str());
    Text(p + "excludes", policy->excludes.c_str());
    scancache_policy_put(policy);
  }
}

// A secret's length and whether it is set; its value stays unprinted.
void Secret(const std::string &key, const char *value) {
  // Null and empty both have length 0, so ".set" tells them apart: null gives set=0, an empty
  // string set=1.
  Number(key + ".set", value != nullptr ? 1 : 0);
  Number(key + ".length", value != nullptr ? static_cast<long long>(std::strlen(value)) : 0);
}

// Shared by the vorra and kxm proxies, which differ only in the prefix. The password goes through
// Secret, while address and user are printed as text.
void PrintProxy(const std::string &p, const orvd_proxy_config &proxy) {
  Number(p + "enable", proxy.enabled);
  Number(p + "option", proxy.proxy_type);
  Number(p + "port", proxy.port);
  Number(p + "auth_enable", proxy.auth_enable);
  Text(p + "addr", proxy.address);
  Text(p + "auth_user", proxy.user);
  Secret(p + "auth_pass", proxy.password);
}

// Passwords and keys in this record go through Secret. A new credential field must do the same,
// since Text would put its value on stdout.
void PrintGlobalRecord(const orvd_global_config &g) {
  Number("pluv_enable", g.pluv_enable);
  Number("n_pluv_server", g.n_pluv_servers);
  // The index becomes part of the key, so two servers print as pluv_servers.0 and pluv_servers.1.
  for (int i = 0; i < g.n_pluv_servers; ++i)
    Text("pluv_servers." + std::to_string(i), g.pluv_servers[i]);
  Number("global_server_enable", g.global_server_enable);
  Number("disable_verify_peer", g.disableVerifyPeer);
  Text("pluv_global_server", g.pluv_global_server);
  Number("proxy_enable", g.pluv_proxy_enabled);
  Text("proxy_addr", g.pluv_proxy_address);
  Number("proxy_port", g.pluv_proxy_port);
  Number("proxy_auth_enable", g.pluv_proxy_auth);
  Text("proxy_auth_user", g.pluv_proxy_user);
  Secret("proxy_auth_pass", g.pluv_proxy_password);
  Text("kxm_guid", g.kxmGUID);
  Text("agent_guid", g.agentGUID);
  Number("max_quarantined_space_mb", g.maxQuarantinedSpaceMB);
  Number("max_guest_quarantined_space_mb", g.maxGuestQuarantinedSpaceMB);
  Number("max_quarantined_file_size_b", g.maxQuarantinedFileSizeBytes);
  Number("max_file_scan_size_mb", g.maxFileScanSize);
  Number("max_concurrent_scans", g.maxConcurrentScans);
  Number("conf_from_agent", g.conf_from_agent);
  Number("host_id", g.hostId);
  Text("host_guid", g.hostGuid);
  Text("host_name", g.hostName);
  Number("tenant_id", g.tenantId);
  Text("tenant_guid", g.tenantGuid);
  Text("tenant_name", g.tenantName);
  Text("company_id", g.companyId);
  Number("sap_feature_on", g.sapFeatureOn);
  Number("ezapix_scan_enabled", g.scanEnabled);
  Number("ezapix_assessment_mode", g.enableEzapixAssessmentMode);
  Number("white_parent_process_enabled", g.whiteParentProcessEnabled);
  Number("fetch_pattern_with_new_yjid", g.fetchPatternWithNewYjid);
  Text("vorra_server", g.vorraServer);
  PrintProxy("vorra_proxy.", g.vorra_proxy);
  // Printed as a bit mask, padded to at least four hex digits: a value of 5 shows as 0x0005.
  std::printf("features=0x%04x\n", static_cast<unsigned>(g.enabled_features));
  Secret("database_key", g.databaseKey);
  Text("agent_version", g.agentVersion);
  Number("write_deferred_scan", g.enableWriteDeferredScan);
  Number("im_realtime", g.enableImRealtime);
  Number("container_file_on_access_scan", g.enableContainerFileOnAccessScan);
  Number("thread_pool_mode", g.threadPoolMode);
  Number("driver_fallback", g.enableDriverFallback);
  Number("multi_thread_scan", g.multiThreadScan);
  Number("multi_thread_scan_count", g.multiThreadScanCount);
  Number("agent_hardening", g.agentHardening);
  Secret("agent_harden_password", g.agentHardenPassword);
  Number("pattern_ring_paused", g.patternRingPaused);
  Number("event_source_mode", g.eventSourceMode);
  Text("zqb_host_guid", g.zqbHostGUID);
  Text("zqb_tenant_guid", g.zqbTenantGUID);
  Text("zqb_inv_url", g.zqbInvUrl);
  Secret("zqb_hardcode_device_key", g.zqbHardcodeDeviceKey);
  Secret("zqb_device_key", g.zqbDeviceKey);
  Text("zqb_backend_url", g.zqbBackendUrl);
  Text("zqb_device_id", g.zqbDeviceID);
  Secret("zqb_server_key", g.zqbServerKey);
  Number("zqb_is_wqk", g.zqbIsWQK);
  Text("zipgate_status", g.zipgate_status);
  Number("zipgate_duration_second", g.durationSecond);
  Number("zipgate_upload_interval_second", g.uploadIntervalSecond);
  Number("zipgate_start_time", g.startTime);
  Text("skip_file_system_types_rt", g.skipFileSystemTypeListForRTScan);
  PrintProxy("kxm_proxy.", g.kxm_proxy);
  Text("cpu_usage", g.cpuUsage);
  Number("cpu_usage_level", g.cpu_usage_level);
  Number("wildcard_exclusion_enabled", g.enableWildcardExclusion);
  Text("sys_root_ca", g.sysRootCA);
  Number("enable_auto_purge_quarantined_folder", g.enableAutoPurgeQuarantinedFolder);
}

// A list file as left in the current directory: absent, or its entries.
void PrintListFile(const char *name) {
  const std::string p = std::string("file.") + name;
  std::ifstream in(name, std::ios::binary);
  // Any failure to open counts as absent, not only a missing file.
  if (!in) {
    Text(p, "absent");
    return;
  }
  // The extra parentheses around the first iterator stop the line from being parsed as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  uint32_t count = 0;
  // A file shorter than the count field leaves count at 0, so no entry is read. The count is taken
  // in the host's byte order.
  if (bytes.size() >= sizeof count) std::memcpy(&count, bytes.data(), sizeof count);
  Number(p + ".size", static_cast<long long>(bytes.size()));
  Number(p + ".count", count);
  for (uint32_t i = 0; i < count; ++i) {
    // Entries follow the 4-byte count back to back, so entry 2 starts at 4 plus twice the size of
    // tailorward_config.
    const size_t at = sizeof count + i * sizeof(tailorward_config);
    // The count comes from the file and may promise more than is there. The loop stops at the
    // first entry that does not fit whole, so fewer entries than ".count" may be printed.
    if (at + sizeof(tailorward_config) > bytes.size()) break;
    tailorward_config e;
    // Copying into a local gives an aligned struct, which can also be changed without touching the
    // file's bytes.
    std::memcpy(&e, bytes.data() + at, sizeof e);
    const std::string q = p + "." + std::to_string(i) + ".";
    std::printf("%sfilter_crc=0x%08x\n", q.c_str(), e.filter_crc);
    Number(q + "source_type", e.source_type);
    Number(q + "action", e.action);
    Number(q + "expire_time", e.expire_time);
    char sha1[2 * sizeof e.sha1 + 1] = "";
    hash_binary_to_string(e.sha1, sha1, static_cast<int>(sizeof e.sha1), 1);
    Text(q + "sha1", sha1);
    // Text reads up to a zero byte, so the last character of the name is overwritten in case the
    // stored name fills the array.
    e.rule_name[sizeof e.rule_name - 1] = '\0';
    Text(q + "rule_name", e.rule_name);
  }
}

// False, with the reason on stderr, when the file cannot be read or parsed.
bool ReadDocument(KxaCore::XMLObject &doc, const char *path) {
  wxFileInputStream in(wxString::FromUTF8(path));
  if (!in.IsOk()) {
    std::fprintf(stderr, "amconv: cannot open %s\n", path);
    return false;
  }
  wxString reason;
  int rc = doc.FromXML(in, &reason);
  if (rc != 0) {
    // The buffer returned by utf8_str lives until the end of this statement, which is long enough
    // for the call to print it.
    std::fprintf(stderr, "amconv: document refused (%d): %s\n", rc,
                 static_cast<const char *>(reason.utf8_str()));
    return false;
  }
  return true;
}

// Parses, converts, prints the record, then prints the state the call left outside it. The
// conversion writes its list files to the current directory, so PrintListFile must run in that
// same directory afterwards.
int ConvertGlobal(const char *path) {
  KxaPluginAm::CAmGlobalConfig doc;
  if (!ReadDocument(doc, path)) return 1;
  // The scan-cache sizes are read back through the cache's own rows.
  scancache_stats rows[SCANCACHE_TYPES] = {};
  // The cache is given the addresses of local rows before the conversion, so that the sizes can be
  // read from them later.
  for (scancache_type_t t = 0; t < SCANCACHE_TYPES; ++t) scancache_cfgstats(t, &rows[t]);
  int changed = 0;
  orvd_global_config *g = convert_global_config(doc, 1, changed);
  // Failure is recorded here instead of returning at once, because the rows must be detached on
  // both paths.
  int status = 0;
  if (g == nullptr) {
    std::fprintf(stderr, "amconv: conversion failed\n");
    status = 1;
  } else {
    PrintGlobalRecord(*g);
    // Nothing below reads g: the remaining lines come from changed, the cache rows, other process
    // state and the files.
    orvd_event_free_global_config(g);
    Number("changed", changed);
    Text("state.cpuLabel", cmd_handler_cpu_label().c_str());
    Number("state.orvd_ipc_conn_timeout", orvd_ipc_conn_timeout.load());
    Number("state.scancache.im", rows[SCANCACHE_TYPE_IM].max);
    Number("state.scancache.am", rows[SCANCACHE_TYPE_AM].max);
    Number("state.scancache.am_rt", rows[SCANCACHE_TYPE_AM_RT].max);
    // The two temporary names are included so that a temporary list left behind shows up in the
    // output.
    for (const char *name : {TAILORWARD_LIST_QHW, TAILORWARD_LIST_UDF, TAILORWARD_LIST_QHW_TMP,
                             TAILORWARD_LIST_UDF_TMP})
      PrintListFile(name);
  }
  // The rows are about to go out of scope, so each pointer held by the cache is replaced with null
  // first.
  for (scancache_type_t t = 0; t < SCANCACHE_TYPES; ++t) scancache_cfgstats(t, nullptr);
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  // The global form has one argument fewer than the vm form: argc is 3 for "global FILE" and 4 for
  // "vm VMID FILE".
  const bool global = argc == 3 && std::strcmp(argv[1], "global") == 0;
  // The argc test comes first, so argv[1] is compared only when it exists.
  if (!global && (argc != 4 || std::strcmp(argv[1], "vm") != 0)) return Usage();
  // One byte of the array is needed for the terminating zero, so a length equal to the array size
  // is already too long. Refusing it here avoids converting under a shortened id.
  if (!global && std::strlen(argv[2]) >= sizeof(KxAm_VmId)) {
    std::fprintf(stderr, "amconv: VMID longer than %zu characters\n", sizeof(KxAm_VmId) - 1);
    return 2;
  }
  // Texts convert in the encoding of the caller's locale, as the daemon's do.
  std::setlocale(LC_ALL, "");
  // Must be created before the first wx object and outlive them all. As a local declared ahead of
  // doc, it is destroyed after it.
  wxInitializer wx;
  g_log_set_default_handler(&ToStderr, nullptr);
  // Sets every bit of the mask, so it filters out no category of conversion messages.
  orvd_log_mask = ~0;
  if (global) return ConvertGlobal(argv[2]);

  KxaPluginAm::CAmVmConfig doc;
  if (!ReadDocument(doc, argv[3])) return 1;
  // Zero-filling matters because the copy below leaves the last byte alone, and that byte must be
  // the terminator.
  KxAm_VmId vm_id = {};
  std::strncpy(vm_id, argv[2], sizeof vm_id - 1);
  // Besides returning the record, this call installs the scan-cache state that PrintScanCache
  // looks up.
  orvd_vm_config *vm = convert_vm_config(vm_id, doc, 1);
  if (vm == nullptr) {
    std::fprintf(stderr, "amconv: conversion failed\n");
    return 1;
  }
  PrintRecord(*vm);
  PrintScanCache(*vm, doc);
  // Freed last because PrintScanCache still needs the record's uuid for its lookups.
  orvd_event_free_vm_config(vm);
  return 0;
}
