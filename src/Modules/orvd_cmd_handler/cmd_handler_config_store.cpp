// The stored configuration documents: code 1 and code 2 write them, the
// reload reads them back and applies them.
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include <wx/log.h>
#include <wx/mstream.h>

#include "cmd_handler_config.h"
#include "cmd_handler_events.h"
#include "cmd_handler_kxam.h"
#include "kxa_core/crypt.h"
#include "orvd_log.h"
#include "orvd_module_mgr.h"

using KxaPluginAm::CAmGlobalConfig;
using KxaPluginAm::CAmVmConfig;

// In force until a global document is stored or reloaded; cmd_handler_update_scan_timeout then
// replaces it.
int timeoutEpsecScanRequest = 570;
std::mutex kxam_reload_mutex;

namespace {

const int kDefaultScanTimeout = 570;

// One lock for the global file, one per VM directory: two stores of one
// file never write its temporary file at once.
std::mutex global_store_mutex;
std::mutex vm_store_locks_mutex;
std::map<std::string, std::shared_ptr<std::mutex>> vm_store_locks;

// Finds or creates the mutex of one VM. The map's own lock covers just the lookup, so a slow write
// for one VM does not hold up the others.
std::shared_ptr<std::mutex> vm_store_lock(const std::string &vm) {
  std::lock_guard<std::mutex> lock(vm_store_locks_mutex);
  std::shared_ptr<std::mutex> &entry = vm_store_locks[vm];
  if (!entry) entry = std::make_shared<std::mutex>();
  return entry;
}

// Writes |size| bytes to |tmp| and renames it to |name|. The temporary file
// is created afresh (never through a link left in its place) with mode 0600.
void store_file(const char *tmp, const char *name, const char *data, size_t size,
                const char *failed_message) {
  // Removes a leftover first, because the "x" mode below refuses to open an existing file.
  unlink(tmp);
  FILE *file = KxaCore::kxFopen(tmp, "wx");
  bool written = file != nullptr && (size == 0 || fwrite(data, 1, size, file) == size);
  // Buffered bytes may reach the disk only in fclose, so its failure counts as a failed write and
  // the old file stays.
  if (file != nullptr && fclose(file) != 0) written = false;
  if (!written) {
    ORVD_LOG(ORVD_LOG_ERR, "%s", failed_message);
    if (file != nullptr) unlink(tmp);
    return;
  }
  // Both names lie in one directory, so rename swaps the file in one step: a reader finds the old
  // document or the new one, never half of one.
  if (rename(tmp, name) != 0) {
    ORVD_LOG(ORVD_LOG_ERR, "[AMCMDIPC] replace cfg(%s->%s) failed", tmp, name);
    unlink(tmp);
  }
}

// One secret of the global document: its value and how it is put back.
struct Secret {
  const char *name;  // in the log lines
  // Refers to the field inside the document, so it shows the new value as soon as set has run, and
  // the Secret must not outlive the document.
  const wxString &value;
  std::function<void(const wxString &)> set;
  bool encrypt_empty;
};

// Lists the secrets for both encryption and decryption, so a field added here is covered in both
// directions. The setters hold pointers and references into doc; its proxy list must not change
// while the result is in use.
std::vector<Secret> secrets_of(CAmGlobalConfig &doc) {
  std::vector<Secret> list;
  for (size_t i = 0; i < doc.m_proxyConfigurations.Count(); ++i) {
    KxaCore::CProxyConfiguration *proxy = doc.m_proxyConfigurations.At(i);
    list.push_back({"psw", proxy->m_password,
                    [proxy](const wxString &v) { proxy->SetPassword(v); }, false});
  }
  auto &pluv = doc.m_pluvSetting;
  list.push_back({"psw", pluv.m_proxyPasswd,
                  [&pluv](const wxString &v) {
                    pluv.m_proxyPasswd = v;
                    // This field is assigned directly instead of through a setter, so its null
                    // mark is cleared by hand.
                    pluv.SetAttributeNull(&pluv.m_proxyPasswd, false);
                  },
                  false});
  list.push_back({"dbKey", doc.m_databaseKey, [&doc](const wxString &v) { doc.SetDatabaseKey(v); },
                  true});
  list.push_back({"zqbHardcodeDeviceKey", doc.m_zqbHardcodeDeviceKey,
                  [&doc](const wxString &v) { doc.SetZQBHardcodeDeviceKey(v); }, true});
  list.push_back({"zqbDeviceKey", doc.m_zqbDeviceKey,
                  [&doc](const wxString &v) { doc.SetZQBDeviceKey(v); }, true});
  list.push_back({"zqbServerKey", doc.m_zqbServerKey,
                  [&doc](const wxString &v) { doc.SetZQBServerKey(v); }, true});
  list.push_back({"agentHardenPassword", doc.m_agentHardenPassword,
                  [&doc](const wxString &v) { doc.SetAgentHardenPassword(v); }, false});
  return list;
}

std::string stream_bytes(wxMemoryOutputStream &out) {
  std::string bytes(out.GetSize(), '\0');
  if (!bytes.empty()) out.CopyTo(&bytes[0], bytes.size());
  return bytes;
}

// explicit_bzero is used because a plain memset on a string about to die may be optimised away.
void wipe(std::string &text) {
  if (!text.empty()) explicit_bzero(&text[0], text.size());
}

// The whole file; false when it cannot be read.
bool read_file(const std::string &path, std::string &content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  content = text.str();
  return !in.bad();
}

// The directory name serves as the VM id. A document that cannot be read or parsed is logged and
// skipped, so the reload goes on with the next VM.
void apply_stored_vm(const std::string &dir_name) {
  const std::string path =
      std::string(CMD_HANDLER_GUESTS_DIR "/") + dir_name + "/" CMD_HANDLER_VM_CONFIG_FILE;
  std::string content;
  CAmVmConfig doc;
  if (!read_file(path, content) ||
      doc.FromXMLBuffer(content.data(), content.size(), nullptr) != 0) {
    ORVD_LOG(ORVD_LOG_ERR, "[AMCMDIPC] could not load vm config from %s", path.c_str());
    return;
  }
  KxAm_VmId vm;
  copy_vm_id(vm, dir_name.c_str());
  am_set_vm_config(vm, doc, 0);
}

}  // namespace

// Replaces each secret in doc by the prefix and the hex form of its cipher text. Doc is then fit
// for storing, not for applying.
void cmd_handler_encrypt_secrets(CAmGlobalConfig &doc) {
  for (const Secret &secret : secrets_of(doc)) {
    // An empty value stays empty unless encrypt_empty is set; without the prefix the decryption
    // passes over it too.
    if (secret.value.IsEmpty() && !secret.encrypt_empty) continue;
    wxScopedCharBuffer utf8 = secret.value.utf8_str();
    std::string plain(utf8.data(), utf8.length());
    wxMemoryOutputStream out;
    // The operation wipes the copy of the plain text on every path.
    if (!KxaCore::Crypt_SymmKeyOp_and_Cleanse(&plain[0], plain.size(), out, true, false, 2)) {
      ORVD_LOG(ORVD_LOG_ERR, "[AMCMDIPC] encrypting %s failed", secret.name);
      // A secret is never stored as received.
      secret.set(wxString());
      continue;
    }
    std::string cipher = stream_bytes(out);
    secret.set(wxString(CMD_HANDLER_CRYPTO_PREFIX) +
               KxaCore::toHexString(cipher.data(), cipher.size(), false));
  }
}

void cmd_handler_decrypt_secrets(CAmGlobalConfig &doc) {
  const wxString prefix(CMD_HANDLER_CRYPTO_PREFIX);
  for (const Secret &secret : secrets_of(doc)) {
    // The prefix tells encrypted values from plain ones, so a stored document with plain secrets
    // loads unchanged.
    if (!secret.value.StartsWith(prefix)) continue;
    wxMemoryBuffer cipher = KxaCore::fromHexString(secret.value.Mid(prefix.length()));
    wxMemoryOutputStream out;
    if (cipher.GetDataLen() == 0 ||
        !KxaCore::Crypt_SymmKeyOp(cipher.GetData(), cipher.GetDataLen(), out, false, false, 2)) {
      ORVD_LOG(ORVD_LOG_ERR, "[AMCMDIPC] could not decrypt %s", secret.name);
      continue;
    }
    std::string plain = stream_bytes(out);
    secret.set(wxString::FromUTF8(plain.data(), plain.size()));
    wipe(plain);
  }
}

void cmd_handler_update_scan_timeout(const CAmGlobalConfig &doc) {
  // Zero and negative values select the default: 120 stays 120, while 0 becomes 570.
  timeoutEpsecScanRequest =
      doc.m_timeoutEpsecScanRequest > 0 ? doc.m_timeoutEpsecScanRequest : kDefaultScanTimeout;
}

// Stores the document with its secrets encrypted, then applies it with the secrets as received. A
// failed store is only logged; the result is that of the apply. text gains "UpdateComponent" when
// the agent has to update its components.
int cmd_handler_store_global_config(const char *body, uint32_t len, std::string &text) {
  CAmGlobalConfig stored;
  wxString reason;
  // A body that is not a document would print a default one over the
  // stored file and apply an all-default configuration.
  if (stored.FromXMLBuffer(body, len, &reason) != 0) {
    ORVD_LOG(ORVD_LOG_ERR, "[AMCMDIPC] global config refused: %s",
             static_cast<const char *>(reason.utf8_str()));
    return -1;
  }
  cmd_handler_encrypt_secrets(stored);
  std::string bytes;
  const bool printed_ok = stored.ToUTF8(&bytes, 0, false);
  char failed[600];
  snprintf(failed, sizeof failed, "[AMCMDIPC] write am global cfg (%s) failed",
           CMD_HANDLER_GLOBAL_CONFIG_TMP);
  if (!printed_ok || bytes.empty()) {
    // An unprinted document must not replace the stored one.
    ORVD_LOG(ORVD_LOG_ERR, "%s", failed);
  } else {
    // Storing comes before applying because a thread pool mode change makes a new worker read its
    // configuration from this file.
    std::lock_guard<std::mutex> lock(global_store_mutex);
    store_file(CMD_HANDLER_GLOBAL_CONFIG_TMP, CMD_HANDLER_GLOBAL_CONFIG_FILE, bytes.data(),
               bytes.size(), failed);
  }
  // Parsed a second time because the first copy now holds encrypted secrets. The same bytes
  // already parsed above, so the result is not checked.
  CAmGlobalConfig plain;
  plain.FromXMLBuffer(body, len, nullptr);
  int changed = 0;
  int rc = am_set_global_config(plain, &changed, 1);
  if (changed) text += "UpdateComponent";
  cmd_handler_update_scan_timeout(plain);
  return rc;
}

// Writes the body byte for byte as received, without printing it anew. The return value covers
// parsing and applying; a failed store is only logged.
int cmd_handler_store_vm_config(const char *vm, const char *body, uint32_t len) {
  KxAm_VmId id;
  copy_vm_id(id, vm);
  char tmp[512], name[512], failed[600];
  snprintf(tmp, sizeof tmp, CMD_HANDLER_GUESTS_DIR "/%s/" CMD_HANDLER_VM_CONFIG_FILE ".tmp", id);
  snprintf(name, sizeof name, CMD_HANDLER_GUESTS_DIR "/%s/" CMD_HANDLER_VM_CONFIG_FILE, id);
  snprintf(failed, sizeof failed, "[AMCMDIPC] write am vm cfg (%s) failed", tmp);
  // An id that could lead out of the VM's own directory is never a path.
  if (id[0] == '\0' || id[0] == '.' || strchr(id, '/') != nullptr) {
    ORVD_LOG(ORVD_LOG_ERR, "%s", failed);
  } else {
    // Declared before the guard, so the mutex is released before this reference to it is dropped.
    std::shared_ptr<std::mutex> store_lock = vm_store_lock(id);
    std::lock_guard<std::mutex> lock(*store_lock);
    store_file(tmp, name, body, len, failed);
  }
  CAmVmConfig doc;
  wxString reason;
  if (doc.FromXMLBuffer(body, len, &reason) != 0) {
    // Stored as received, but a default document is not applied in its place.
    ORVD_LOG(ORVD_LOG_ERR, "[AMCMDIPC] vm config of %s refused: %s", id,
             static_cast<const char *>(reason.utf8_str()));
    return -1;
  }
  return am_set_vm_config(id, doc, 1);
}

// Applies the global document first, then the VM documents in directory order. Failures are logged
// and skipped, and the result is 0 in every case. The mutex keeps two reloads from running at
// once.
int kxam_reload() {
  std::lock_guard<std::mutex> lock(kxam_reload_mutex);
  // Silences wxWidgets' own log messages until the function returns.
  wxLogNull no_wx_log;
  std::string content;
  CAmGlobalConfig global;
  if (read_file(CMD_HANDLER_GLOBAL_CONFIG_FILE, content) &&
      global.FromXMLBuffer(content.data(), content.size(), nullptr) == 0) {
    // The file holds the secrets in encrypted form, so they must be restored before the apply.
    cmd_handler_decrypt_secrets(global);
    // Null for changed: a reload does not ask the agent to update components, and the version file
    // is left alone.
    am_set_global_config(global, nullptr, 0);
    cmd_handler_update_scan_timeout(global);
  } else {
    ORVD_LOG(ORVD_LOG_ERR, "[AMCMDIPC] could not load global config");
  }
  DIR *guests = opendir(CMD_HANDLER_GUESTS_DIR);
  if (guests == nullptr) return 0;
  while (struct dirent *entry = readdir(guests)) {
    const std::string dir_name = entry->d_name;
    // Skips "." and ".." along with hidden names; the store refuses ids that begin with a dot, so
    // no stored VM is lost by this.
    if (dir_name.empty() || dir_name[0] == '.') continue;
    struct stat st;
    const std::string dir = std::string(CMD_HANDLER_GUESTS_DIR "/") + dir_name + "/";
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    apply_stored_vm(dir_name);
  }
  closedir(guests);
  return 0;
}

// Polls every 20 ms for up to 5 s. The module is checked before the clock, so one that is already
// running returns true without a sleep. The steady clock keeps the limit independent of changes to
// the system time.
bool cmd_handler_wait_for_module_start(uint32_t module_id) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!ModuleMgr::GetInstance().IsModuleStarted(static_cast<ORVD_MODULE_ID>(module_id))) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ORVD_LOG(ORVD_LOG_WARNING,
               "cmd_handler - module 0x%X not started after 5 s, reloading configuration anyway",
               module_id);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}
