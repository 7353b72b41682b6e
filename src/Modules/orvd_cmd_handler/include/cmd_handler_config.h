// The bridge's configuration: the documents of codes 1 and 2 stored in the
// working directory (secrets of the global one in the "$crypto$" form), the
// reload that applies them again, and the operations that convert a
// document and hand the records to the modules.
//
// Locks, always taken in this order: kxam_reload_mutex (one reload at a
// time), the store lock of the file being written (one for "amgblcfg.xml",
// one per VM directory), am_config_mutex (applying). am_config_mutex is held
// while the module manager reacts to the active features: a module start
// must not send a synchronous event that reaches am_set_global_config or
// am_set_vm_config.
#ifndef ORVD_CMD_HANDLER_CMD_HANDLER_CONFIG_H
#define ORVD_CMD_HANDLER_CMD_HANDLER_CONFIG_H

#include <stdint.h>

#include <mutex>
#include <string>

#include "cmd_handler.h"
#include "global_config.h"
#include "orvd_sap_vm_config.h"
#include "vm_config.h"

#define CMD_HANDLER_GLOBAL_CONFIG_FILE "amgblcfg.xml"
#define CMD_HANDLER_GLOBAL_CONFIG_TMP "amgblcfg.xml.tmp"
#define CMD_HANDLER_GUESTS_DIR "../guests"
#define CMD_HANDLER_VM_CONFIG_FILE "amvmcfg.xml"
// What stored secrets begin with; the hex text of the cipher bytes follows.
#define CMD_HANDLER_CRYPTO_PREFIX "$crypto$"

extern std::mutex am_config_mutex;
extern std::mutex kxam_reload_mutex;
// pluv_enable of the last applied global configuration; -1 until one is.
extern int last_cloud_scan_flag;

// Applying. 0 done, -1 refused by the gate or not convertible (or, for the
// VM and the delete, when no event could be made). |changed| is NULL for
// the reload; code 1 passes a cleared int, set to 1 when the agent version
// file was rewritten or the cloud-scan switch changed.
int am_set_global_config(KxaPluginAm::CAmGlobalConfig &doc, int *changed, int from_agent);
int am_set_vm_config(const KxAm_VmId &vm, KxaPluginAm::CAmVmConfig &doc, int from_agent);
// The record the SAP module reads, built from the VM document; the rule
// text points into |rule_text|, which must outlive the record's use.
orvd_sap_vm_config *cmd_handler_sap_vm_config(const KxaPluginAm::CAmVmConfig &doc,
                                              std::string &rule_text);

// Code 1: stores the body as "amgblcfg.xml" with its secrets encrypted and
// applies it; "UpdateComponent" goes into |text| when the agent should
// update. A body that does not parse stores and applies nothing (-1).
int cmd_handler_store_global_config(const char *body, uint32_t len, std::string &text);
// Code 2: stores the body byte for byte as "../guests/<vm>/amvmcfg.xml" and
// applies it when it parses.
int cmd_handler_store_vm_config(const char *vm, const char *body, uint32_t len);

// The secrets of the document turned into the stored form and back. Both
// log each secret that fails by its name; a secret that cannot be encrypted
// becomes empty, one that cannot be decrypted keeps its stored form.
void cmd_handler_encrypt_secrets(KxaPluginAm::CAmGlobalConfig &doc);
void cmd_handler_decrypt_secrets(KxaPluginAm::CAmGlobalConfig &doc);

// The recommendation-scan time-out of the document: its
// "timeoutEpsecScanRequest" when positive, else 570.
void cmd_handler_update_scan_timeout(const KxaPluginAm::CAmGlobalConfig &doc);

// Waits, bounded at about five seconds, until the module manager reports
// the module started; false on time-out.
bool cmd_handler_wait_for_module_start(uint32_t module_id);

#endif
