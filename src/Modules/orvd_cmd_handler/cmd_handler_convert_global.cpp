// Conversion of the host's global anti-malware document into
// orvd_global_config, and the custom defence list files.
#include "cmd_handler_convert_global.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "cmd_handler.h"
#include "cmd_handler_convert.h"
#include "orvd_ctx.h"
#include "orvd_log.h"
#include "orvd_record_alloc.h"
#include "orvd_scancache.h"

using cmd_handler::narrow_text;
using KxaCore::CProxyConfiguration;
using KxaPluginAm::CAmGlobalConfig;

namespace {

// An owned copy of |text| in the daemon's encoding; NULL when it does not
// convert or the copy cannot be allocated (neither fails the conversion).
char *converted_copy(const wxString &text) {
  // An empty text converts and gives an allocated empty string, so NULL is kept for the two
  // failures. The caller owns the copy.
  std::string narrow;
  if (!narrow_text(text, &narrow)) return nullptr;
  return orvd_record_strdup(narrow.c_str());
}

// |text| in the daemon's encoding, the empty text when it does not convert.
std::string narrow_or_empty(const wxString &text) {
  std::string narrow;
  if (!narrow_text(text, &narrow)) narrow.clear();
  return narrow;
}

// Fills |out| from the proxy entry |id| names; false (|out| untouched) when
// no entry has the id.
bool fill_proxy(int id, const KxaCore::CProxyConfigurations &list, orvd_proxy_config *out) {
  // The entry belongs to the document, which is why all of its texts are copied below.
  const auto *entry = static_cast<const CProxyConfiguration *>(find_idobject(id, list));
  if (entry == nullptr) return false;
  out->enabled = 1;
  out->proxy_type = entry->m_option;
  out->port = entry->m_port;
  out->address = converted_copy(entry->m_host);
  // Without a user name the password is ignored and the authentication fields are not written at
  // all, so |out| has to be zeroed beforehand.
  if (!entry->m_user.IsEmpty()) {
    out->auth_enable = 1;
    out->user = converted_copy(entry->m_user);
    out->password = converted_copy(entry->m_password);
  }
  return true;
}

// Ties a feature's name in the document to its bit in enabled_features.
struct FeatureBit {
  const char *name;
  uint16_t bit;
};
// Names are compared exactly, including case. A new feature needs a row here, or its name is
// passed over without a message.
constexpr FeatureBit kFeatureBits[] = {
    {"AC", ORVD_FEATURE_AC},   {"AM", ORVD_FEATURE_AM},       {"DPI", ORVD_FEATURE_DPI},
    {"FW", ORVD_FEATURE_FW},   {"ICAP", ORVD_FEATURE_ICAP},   {"IM", ORVD_FEATURE_IM},
    {"LI", ORVD_FEATURE_LI},   {"RELAY", ORVD_FEATURE_RELAY}, {"SAP", ORVD_FEATURE_SAP},
    {"RPQ", ORVD_FEATURE_RPQ}, {"SENSOR", ORVD_FEATURE_SENSOR},
};

// Combines the bits of all active features. A name listed twice changes nothing, and an unknown or
// unconvertible one adds no bit.
uint16_t feature_bits(const KxaCore::CFeatures &features) {
  std::vector<std::string> active;
  get_active_features(features, active);
  uint16_t bits = 0;
  for (const std::string &name : active)
    for (const FeatureBit &f : kFeatureBits)
      if (name == f.name) bits |= f.bit;
  return bits;
}

// Anything that is not a hex digit yields 0, so decoding cannot fail and always fills the whole
// output.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// The first 40 characters as 20 bytes; missing or non-hex characters count 0.
void decode_sha1(const std::string &text, uint8_t *out) {
  for (size_t i = 0; i < 20; ++i) {
    // The length is checked for each digit, so short and odd texts are handled: "a9f" gives 0xa9,
    // then 0xf0, and zeros for the rest.
    const int high = 2 * i < text.size() ? hex_value(text[2 * i]) : 0;
    const int low = 2 * i + 1 < text.size() ? hex_value(text[2 * i + 1]) : 0;
    out[i] = static_cast<uint8_t>(high << 4 | low);
  }
}

// The entries of one list file, freed with the holder.
struct EntryList {
  // Each entry comes from the record allocator and is released with free(), so entries made with
  // new must not be put in here.
  std::vector<tailorward_config *> entries;
  EntryList() = default;
  // Copying is ruled out because two holders would free the same entries.
  EntryList(const EntryList &) = delete;
  EntryList &operator=(const EntryList &) = delete;
  ~EntryList() {
    for (tailorward_config *entry : entries) free(entry);
  }
};

// 0, or the negated errno.
int write_fully(int fd, const void *data, size_t size) {
  // write() may take fewer bytes than asked for, so the loop moves on by what was accepted until
  // nothing is left. An interrupted call is simply repeated.
  const char *at = static_cast<const char *>(data);
  while (size > 0) {
    ssize_t n = write(fd, at, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    at += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

// Up to |size| bytes, fewer only at the end of the file; -1 on a read error.
ssize_t read_block(int fd, char *buffer, size_t size) {
  // Filling the block completely matters to same_content: a short block then means the end of the
  // file, and blocks from two files can be compared by length.
  size_t got = 0;
  while (got < size) {
    ssize_t n = read(fd, buffer + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// Closes the descriptor on every way out of same_content. A negative value, from an open() that
// failed, is skipped.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

// Both missing counts as equal, one missing as different; a file that is
// present but cannot be read counts as different.
bool same_content(const char *left, const char *right) {
  struct stat st;
  // lstat() does not follow links, so a symbolic link counts as present even if its target is
  // missing. The open() calls below then refuse it, and the files count as different.
  const bool has_left = lstat(left, &st) == 0;
  const bool has_right = lstat(right, &st) == 0;
  if (!has_left || !has_right) return has_left == has_right;
  FdCloser a{open(left, O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
  FdCloser b{open(right, O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
  if (a.fd < 0 || b.fd < 0) return false;
  char block_a[1024], block_b[1024];
  for (;;) {
    ssize_t na = read_block(a.fd, block_a, sizeof block_a);
    ssize_t nb = read_block(b.fd, block_b, sizeof block_b);
    // Both blocks are full unless their file has ended, so unequal lengths mean files of different
    // size.
    if (na < 0 || nb < 0 || na != nb) return false;
    // Both files ended at the same point and every block before it matched.
    if (na == 0) return true;
    if (memcmp(block_a, block_b, static_cast<size_t>(na)) != 0) return false;
  }
}

constexpr const char *kWriteList = "write_tailorward_list_data";
constexpr const char *kConvertList = "convert_tailorward_list_config";

}  // namespace

// Appends the comma-separated entries to the servers already in |config|. Empty entries in the
// middle are kept: "a,,b," adds "a", "" and "b". Returns 0, also when there is nothing to add, or
// -1 when an allocation fails.
int parse_pluv_servers(orvd_global_config *config, const char *text) {
  if (text == nullptr || *text == '\0') return 0;
  std::vector<std::string> pieces;
  for (const char *start = text;;) {
    const char *comma = strchr(start, ',');
    if (comma == nullptr) {
      // A comma at the very end of the text starts no further entry.
      if (*start != '\0') pieces.emplace_back(start);
      break;
    }
    pieces.emplace_back(start, static_cast<size_t>(comma - start));
    start = comma + 1;
  }
  const int old_count = config->n_pluv_servers;
  const int new_count = old_count + static_cast<int>(pieces.size());
  // The new array has room for the old servers, the new ones and one spare slot at the end.
  auto **servers = static_cast<char **>(
      orvd_record_calloc(static_cast<size_t>(new_count) + 1, sizeof(char *)));
  if (servers == nullptr) return -1;
  // Only the pointers move over, so the strings stay alive and just the old array is freed.
  for (int i = 0; i < old_count; ++i) servers[i] = config->pluv_servers[i];
  free(config->pluv_servers);
  // The array and its count go into the record before the strings are copied. If a copy fails,
  // everything made so far belongs to |config| and the caller disposes of it there.
  config->pluv_servers = servers;
  config->n_pluv_servers = new_count;
  for (size_t i = 0; i < pieces.size(); ++i) {
    servers[old_count + static_cast<int>(i)] = orvd_record_strdup(pieces[i].c_str());
    if (servers[old_count + static_cast<int>(i)] == nullptr) return -1;
  }
  return 0;
}

// Adds to |names| without clearing it. Only state 1 counts as active, and a name that does not
// convert is added as an empty text. The result is 1 in every case.
int get_active_features(const KxaCore::CFeatures &features, std::vector<std::string> &names) {
  for (size_t i = 0; i < features.Count(); ++i) {
    const KxaCore::CFeature &feature = *features.At(i);
    if (feature.m_state == 1) names.push_back(narrow_or_empty(feature.m_name));
  }
  return 1;
}

// Writes the entries to |tmp_name| and replaces |name| only if the content differs. Returns 0 or a
// negated errno. |changed| is set to 1 on a replacement and otherwise left alone, so one variable
// can gather the outcome of several lists.
int write_tailorward_list_data(const char *tmp_name, const char *name,
                               const tailorward_config *const *entries, size_t count,
                               int &changed) {
  int rc = 0;
  if (count > 0) {
    // Truncation discards what an earlier run may have left, and O_NOFOLLOW makes the call fail if
    // the last part of the path is a symbolic link.
    int fd = open(tmp_name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      rc = -errno;
      ORVD_LOG_AS(kWriteList, ORVD_LOG_ERR, "[%s] Open file %s failed: %s(%d)", kWriteList,
                  tmp_name, strerror(-rc), -rc);
    } else {
      // The file starts with a 32-bit count followed by that many raw tailorward_config
      // structures, in the host's byte order and padding. A change to the structure therefore
      // changes the file format.
      const uint32_t n = static_cast<uint32_t>(count);
      rc = write_fully(fd, &n, sizeof n);
      if (rc != 0) {
        ORVD_LOG_AS(kWriteList, ORVD_LOG_ERR, "[%s] Write count to file %s failed: %s(%d)",
                    kWriteList, tmp_name, strerror(-rc), -rc);
      } else {
        for (size_t i = 0; i < count && rc == 0; ++i) {
          rc = write_fully(fd, entries[i], sizeof(tailorward_config));
          if (rc != 0)
            ORVD_LOG_AS(kWriteList, ORVD_LOG_ERR, "[%s] Write entry to file %s failed: %s(%d)",
                        kWriteList, tmp_name, strerror(-rc), -rc);
        }
      }
      // Some write errors are reported only on close, so its result counts too, but it must not
      // replace an earlier error.
      if (close(fd) != 0 && rc == 0) rc = -errno;
    }
  } else {
    // No entries make no temporary file; one left by an earlier run would
    // otherwise count as the new content.
    unlink(tmp_name);
  }
  // A file that was not written completely is removed and |name| is left untouched, so the
  // previous list stays in force.
  if (rc != 0) {
    ORVD_LOG_AS(kWriteList, ORVD_LOG_ERR, "[%s] Write %s failed, delete it.", kWriteList, tmp_name);
    unlink(tmp_name);
    return rc;
  }
  // With no entries the temporary file is absent. If |name| is absent too, the two count as equal
  // and nothing changes; if it exists, they differ and it is deleted below.
  if (same_content(tmp_name, name)) {
    ORVD_LOG_AS(kWriteList, ORVD_LOG_NOTICE, "[%s] Write %d entries successfully, but no update",
                kWriteList, static_cast<int>(count));
    unlink(tmp_name);
    return 0;
  }
  ORVD_LOG_AS(kWriteList, ORVD_LOG_NOTICE, "[%s] Write %d entries successfully, move %s to %s",
              kWriteList, static_cast<int>(count), tmp_name, name);
  // An empty list is expressed by having no file rather than by a file with a count of 0. rename()
  // swaps the file in one step, so a reader sees either the old list or the complete new one.
  if (count > 0) {
    // A failed rename leaves the old file in force: not a change.
    if (rename(tmp_name, name) != 0) {
      rc = -errno;
      ORVD_LOG_AS(kWriteList, ORVD_LOG_ERR, "[%s] Write %s failed, delete it.", kWriteList,
                  tmp_name);
      unlink(tmp_name);
      return rc;
    }
  } else if (unlink(name) != 0 && errno != ENOENT) {
    rc = -errno;
    ORVD_LOG_AS(kWriteList, ORVD_LOG_ERR, "[%s] Write %s failed, delete it.", kWriteList, name);
    return rc;
  }
  // Reached only after the file has really been replaced or removed.
  changed = 1;
  return 0;
}

// Sorts the objects into two lists by source type and writes each to its own file. If an entry
// cannot be allocated it returns -1 before either file is touched, and the holders free what was
// collected.
int convert_tailorward_list_config(const KxaPluginAm::CAmSuspiciousObjects &objects,
                                   int &changed) {
  const size_t total = objects.Count();
  ORVD_LOG(ORVD_LOG_NOTICE, "[%s] Total SuspiciousObjects entries is %d", kConvertList,
           static_cast<int>(total));
  EntryList qhw, udf;
  for (size_t i = 0; i < total; ++i) {
    const KxaPluginAm::CAmSuspiciousObject &object = *objects.At(i);
    // The smart pointer releases the entry with free() if the loop is left before a list has taken
    // it over.
    std::unique_ptr<tailorward_config, decltype(&free)> entry(
        static_cast<tailorward_config *>(orvd_record_calloc(1, sizeof(tailorward_config))), &free);
    if (!entry) {
      // Saved at once, because the logging call may change errno before the message is built.
      const int err = errno;
      ORVD_LOG(ORVD_LOG_ERR, "[%s] Memory allocation for entry failed, %s(%d)", kConvertList,
               strerror(err), err);
      return -1;
    }
    const std::string rule = narrow_or_empty(object.m_ruleName);
    const std::string crc = narrow_or_empty(object.m_filterCRC);
    const std::string sha1 = narrow_or_empty(object.m_sha1);
    // Parsed as hexadecimal up to the first character that does not fit: "1A2B" gives 6699, and an
    // empty text gives 0.
    entry->filter_crc = static_cast<uint32_t>(strtoul(crc.c_str(), nullptr, 16));
    entry->source_type = object.m_sourceType;
    // Stored in the record's numbering, so readers of the file must not apply map_agent_action
    // again.
    entry->action = map_agent_action(object.m_detectedAction);
    entry->expire_time = object.m_expireTime;
    decode_sha1(sha1, entry->sha1);
    // Longer names are cut off. The last byte is never written and keeps its zero from the
    // allocation, which is what terminates the text.
    strncpy(entry->rule_name, rule.c_str(), sizeof entry->rule_name - 1);
    ORVD_LOG(ORVD_LOG_DEBUG,
             "[%s] RuleName=%s FilterCRC=%s, SHA1=%s, DetectedAction=%d, SourceType=%d, "
             "ExpireTime=%lld",
             kConvertList, rule.c_str(), crc.c_str(), sha1.c_str(),
             static_cast<int>(entry->action), entry->source_type,
             static_cast<long long>(entry->expire_time));
    // Source type 0 goes to the first list and every other value to the second.
    EntryList &list = entry->source_type == 0 ? qhw : udf;
    list.entries.push_back(entry.release());
  }
  // Both calls are made even for an empty list, as that is how a file from an earlier document
  // gets removed. A write failure is logged by the callee and does not change the result here.
  write_tailorward_list_data(TAILORWARD_LIST_QHW_TMP, TAILORWARD_LIST_QHW, qhw.entries.data(),
                             qhw.entries.size(), changed);
  write_tailorward_list_data(TAILORWARD_LIST_UDF_TMP, TAILORWARD_LIST_UDF, udf.entries.data(),
                             udf.entries.size(), changed);
  return 0;
}

// Builds the record and also applies settings that live outside it: cache sizes, defence list
// files, the command-channel time-out and the CPU label. NULL is returned when the record cannot
// be created or the scan servers cannot be taken over; other texts that fail to copy just stay
// NULL. The caller owns the result.
orvd_global_config *convert_global_config(const CAmGlobalConfig &doc, int conf_from_agent,
                                          int &changed) {
  // 1. The record.
  orvd_global_config *config = orvd_event_new_global_config(0);
  if (config == nullptr) {
    ORVD_LOG(ORVD_LOG_CRIT, "orvd_event_new_global_config() failed\n");
    return nullptr;
  }
  // 2. Identity of the agent, host and tenant.
  config->conf_from_agent = conf_from_agent;
  config->agentHardening = doc.m_agentHardening ? 1 : 0;
  config->agentHardenPassword = converted_copy(doc.m_agentHardenPassword);
  config->kxmGUID = converted_copy(doc.m_kxmGUID);
  config->agentGUID = converted_copy(doc.m_agentGUID);
  config->databaseKey = converted_copy(doc.m_databaseKey);
  config->agentVersion = converted_copy(doc.m_agentVersion);
  config->hostGuid = converted_copy(doc.m_hostGuid);
  config->hostName = converted_copy(doc.m_hostName);
  config->hostId = doc.m_hostId;
  config->tenantGuid = converted_copy(doc.m_tenantGuid);
  config->tenantName = converted_copy(doc.m_tenantName);
  config->tenantId = doc.m_tenantId;
  config->companyId = converted_copy(doc.m_companyId);

  // 3. Cloud scan and its servers.
  const auto &pluv = doc.m_pluvSetting;
  config->global_server_enable = pluv.m_useGlobalScanServer ? 1 : 0;
  config->pluv_enable = pluv.m_lumiSweepEnabled ? 1 : 0;
  std::string narrow;
  // The address is taken only if the global server is switched on. One that does not convert is
  // left out without an error, whereas a failed allocation ends the conversion.
  if (config->global_server_enable && !pluv.m_globalScanServer.IsEmpty() &&
      narrow_text(pluv.m_globalScanServer, &narrow)) {
    config->pluv_global_server = orvd_record_strdup(narrow.c_str());
    if (config->pluv_global_server == nullptr) {
      ORVD_LOG(ORVD_LOG_CRIT, "strdup() pluv_global_server failed\n");
      orvd_event_free_global_config(config);
      return nullptr;
    }
  }
  // An empty list converts and passes as a list without servers. Only a list that does not convert
  // gets here, and it is tolerated if the global server is enabled.
  if (!narrow_text(pluv.m_lumiSweepServers, &narrow)) {
    if (config->global_server_enable != 1) {
      ORVD_LOG(ORVD_LOG_CRIT, "invalid global_config: no lumi sweep servers\n");
      orvd_event_free_global_config(config);
      return nullptr;
    }
  } else {
    int rc = parse_pluv_servers(config, narrow.c_str());
    if (rc != 0) {
      ORVD_LOG(ORVD_LOG_CRIT, "convert_pluv_servers() failed: %d\n", rc);
      orvd_event_free_global_config(config);
      return nullptr;
    }
  }

  // 4. The cloud-scan proxy.
  if (pluv.m_lumiSweepProxyIDForGlobal != 0) {
    // The record keeps this proxy in separate fields, so it is read into a local structure first.
    // It must start out zeroed, since fill_proxy skips the authentication fields when there is no
    // user.
    orvd_proxy_config proxy = {};
    // An id without an entry is logged and leaves the record's proxy fields as created; the
    // conversion goes on.
    if (!fill_proxy(pluv.m_lumiSweepProxyIDForGlobal, doc.m_proxyConfigurations, &proxy)) {
      ORVD_LOG(ORVD_LOG_ERR, "ERROR %s() invalid proxy setting", __func__);
    } else {
      config->pluv_proxy_enabled = proxy.enabled;
      config->pluv_proxy_port = proxy.port;
      // The strings are handed over rather than copied, so from here on they belong to |config|
      // and must not be freed through |proxy|.
      config->pluv_proxy_address = proxy.address;
      config->pluv_proxy_auth = proxy.auth_enable;
      config->pluv_proxy_user = proxy.user;
      config->pluv_proxy_password = proxy.password;
    }
  }

  // 5. Quarantine and scan limits.
  const auto &quarantine = doc.m_quarantineSetting;
  config->maxQuarantinedSpaceMB = quarantine.m_maxQuarantinedSpaceMB;
  config->maxGuestQuarantinedSpaceMB = quarantine.m_maxGuestQuarantinedSpaceMB;
  config->maxQuarantinedFileSizeBytes = quarantine.m_maxQuarantinedFileSizeBytes;
  config->enableAutoPurgeQuarantinedFolder = quarantine.m_enableAutoPurgeQuarantinedFolder ? 1 : 0;
  const auto &limits = doc.m_scanLimitationSetting;
  config->maxFileScanSize = limits.m_maxFileScanSize;
  config->multiThreadScan = limits.m_multiThreadScan ? 1 : 0;
  config->multiThreadScanCount = limits.m_multiThreadScanCount;

  // 6. Scan-cache sizes.
  const auto &cache = doc.m_scanCacheSetting;
  // Takes effect immediately and does not go through the record. The order of the three sizes is
  // IM, AM, AMRT.
  scancache_cfg(scancache_config_s{static_cast<uint32_t>(cache.m_maxEntriesIM),
                                   static_cast<uint32_t>(cache.m_maxEntriesAM),
                                   static_cast<uint32_t>(cache.m_maxEntriesAMRT)});
  config->maxConcurrentScans = cache.m_maxConcurrentScans;
  config->disableVerifyPeer = pluv.m_disableVerifyPeer ? 1 : 0;
  config->sapFeatureOn = doc.m_sapFeatureOn ? 1 : 0;

  // 7. Custom defence lists.
  convert_tailorward_list_config(doc.m_suspiciousObjects, changed);

  // 8. Exploit scanning and exclusions.
  const auto &ezapix = doc.m_ezapiXSetting;
  config->scanEnabled = ezapix.m_scanEnabled ? 1 : 0;
  config->enableEzapixAssessmentMode = ezapix.m_enableEzapixAssessmentMode ? 1 : 0;
  config->whiteParentProcessEnabled = ezapix.m_whiteParentProcessEnabled ? 1 : 0;
  config->fetchPatternWithNewYjid = ezapix.m_fetchPatternWithNewYjid ? 1 : 0;
  config->enableWildcardExclusion = doc.m_enableWildcardExclusion ? 1 : 0;

  // 9. The management server's proxy.
  if (doc.m_kxmProxyIDForGlobal != 0 &&
      !fill_proxy(doc.m_kxmProxyIDForGlobal, doc.m_proxyConfigurations, &config->kxm_proxy))
    ORVD_LOG(ORVD_LOG_ERR, "ERROR %s() invalid KXM proxy setting", __func__);

  // 10. The reputation server and its proxy.
  config->vorraServer = converted_copy(doc.m_vorraServer);
  // Id 0 means that no proxy is configured and is not looked up. Any other id without an entry is
  // logged and otherwise ignored.
  if (doc.m_vorraProxyIDForGlobal != 0 &&
      !fill_proxy(doc.m_vorraProxyIDForGlobal, doc.m_proxyConfigurations, &config->vorra_proxy))
    ORVD_LOG(ORVD_LOG_ERR, "ERROR %s() invalid proxy setting", __func__);

  // 11. Active features.
  config->enabled_features = feature_bits(doc.m_features);

  // 12. Scan behaviour switches.
  config->enableWriteDeferredScan = doc.m_scanOptionSetting.m_enableWriteDeferredScan ? 1 : 0;
  config->enableImRealtime = doc.m_enableImRealtime ? 1 : 0;
  config->enableContainerFileOnAccessScan = doc.m_enableContainerFileOnAccessScan ? 1 : 0;

  // 13. Command-channel time-out: the module option wins.
  orvd_ipc_conn_timeout.store(custom_ipc_conn_timeout != 0 ? custom_ipc_conn_timeout
                                                           : doc.m_timeoutKxamCommandChannel);

  // 14. Worker modes and the cloud backend.
  config->threadPoolMode =
      orvd_thread_pool_mode_valid(doc.m_threadPoolMode) ? doc.m_threadPoolMode : 0;
  config->enableDriverFallback = doc.m_enableDriverFallback ? 1 : 0;
  config->patternRingPaused = doc.m_patternRingPaused ? 1 : 0;
  // An invalid mode becomes -1, unlike the thread pool mode above, where it becomes 0.
  config->eventSourceMode =
      orvd_event_source_mode_valid(doc.m_eventSourceMode) ? doc.m_eventSourceMode : -1;
  config->zqbHostGUID = converted_copy(doc.m_zqbHostGUID);
  config->zqbTenantGUID = converted_copy(doc.m_zqbTenantGUID);
  config->zqbInvUrl = converted_copy(doc.m_zqbInvUrl);
  config->zqbHardcodeDeviceKey = converted_copy(doc.m_zqbHardcodeDeviceKey);
  config->zqbDeviceKey = converted_copy(doc.m_zqbDeviceKey);
  config->zqbBackendUrl = converted_copy(doc.m_zqbBackendUrl);
  config->zqbDeviceID = converted_copy(doc.m_zqbDeviceID);
  config->zqbServerKey = converted_copy(doc.m_zqbServerKey);
  const auto &zipgate = doc.m_zipgateSetting;
  config->zipgate_status = converted_copy(zipgate.m_status);
  config->durationSecond = zipgate.m_durationSecond;
  config->uploadIntervalSecond = zipgate.m_uploadIntervalSecond;
  config->startTime = zipgate.m_startTime;

  // 15. CPU usage label, read by every VM conversion from now on.
  std::string label;
  // A label that does not convert is replaced by "UL" with level 1, and config->cpuUsage is then
  // not set.
  if (!narrow_text(doc.m_cpuUsage, &label)) {
    label = "UL";
    config->cpu_usage_level = 1;
  } else {
    config->cpuUsage = orvd_record_strdup(label.c_str());
    // "EL" gives 3, "L" gives 2, and everything else, including an empty text, gives 1.
    config->cpu_usage_level = label == "EL" ? 3 : label == "L" ? 2 : 1;
  }
  // Shared with the VM conversions, where "EL" switches bmConfig.enabled off. VM documents
  // converted before this call still see the previous label.
  cmd_handler_set_cpu_label(label.c_str());
  ORVD_LOG(ORVD_LOG_DEBUG, "copy global cpu usage to cpuLabel = %s ", label.c_str());

  // 16. The rest.
  config->skipFileSystemTypeListForRTScan =
      converted_copy(doc.m_scanOptionSetting.m_skipFileSystemTypeListForRTScan);
  config->zqbIsWQK = doc.m_zqbIsWQK ? 1 : 0;
  config->sysRootCA = converted_copy(doc.m_sysRootCA);
  return config;
}
