// The configuration store, apply and reload of the agent bridge, driven
// through the command operations with a receiver in place of the modules
// that decodes what the bridge sent.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cmd_handler.h"
#include "cmd_handler_config.h"
#include "cmd_handler_convert_global.h"
#include "cmd_handler_events.h"
#include "cmd_handler_kxam.h"
#include "kxa_core/crypt.h"
#include "log_capture.h"
#include "orvd_global_config.h"
#include "orvd_ids.h"
#include "orvd_module.h"
#include "orvd_prefix.h"
#include "orvd_vm_config.h"
#include "scratch_dir.h"
#include "test_receiver.h"
#include "wx_environment.h"

using KxaPluginAm::CAmGlobalConfig;

namespace {

// Runs store, reload and delete operations in a scratch working directory and judges them by the
// files left on disk, the events sent and the lines logged. The fixture's receiver turns each
// event into a Sent record at the moment it arrives and appends it to a list under a mutex; Take()
// empties that list. Tests therefore call Take() between steps, so that the next assertions see
// only what the next step sent. Several settings under test are process-wide globals, which the
// fixture or the test itself puts back.
struct Sent {
  uint32_t type, target, source;
  int is_sync;
  std::string text;  // the payload decoded, "(none)" without one
};

// A null pointer prints as "(null)", so it can be told from an empty string. The trailing space
// ends the value, which lets a search for "host_name=second " match that value and not a longer
// one.
std::string Field(const char *key, const char *value) {
  return std::string(key) + "=" + (value != nullptr ? value : "(null)") + " ";
}
std::string Field(const char *key, long long value) {
  return std::string(key) + "=" + std::to_string(value) + " ";
}

// What the receivers would read of each event.
std::string Decode(const _orvd_event *event) {
  // Must come before the switch, whose cases all dereference the payload. "(none)" also keeps an
  // event without payload apart from one carrying an empty string, a difference the skip-list
  // cases depend on.
  if (event->payload == nullptr) return "(none)";
  switch (event->type) {
    case ORVD_EVENT_DISPATCHER_GLOBAL_CONFIG: {
      const auto *g = static_cast<const orvd_global_config *>(event->payload);
      return Field("pluv_enable", g->pluv_enable) + Field("conf_from_agent", g->conf_from_agent) +
             Field("proxy_pass", g->pluv_proxy_password) +
             Field("kxm_pass", g->kxm_proxy.password) + Field("database_key", g->databaseKey) +
             Field("zqb_hardcode_device_key", g->zqbHardcodeDeviceKey) +
             Field("zqb_device_key", g->zqbDeviceKey) + Field("zqb_server_key", g->zqbServerKey) +
             Field("agent_harden_password", g->agentHardenPassword) +
             Field("host_name", g->hostName);
    }
    case ORVD_EVENT_DISPATCHER_VM_CONFIG: {
      const auto *vm = static_cast<const orvd_vm_config *>(event->payload);
      return Field("uuid", vm->uuid) + Field("conf_from_agent", vm->conf_from_agent);
    }
    case ORVD_EVENT_SAP_SET_VM_CONFIG: {
      const auto *sap = static_cast<const orvd_sap_vm_config *>(event->payload);
      return Field("flags", sap->flags) + Field("max_size", sap->max_size) +
             Field("rule_on", sap->rule_exclusion_enabled) + Field("rule", sap->rule_exclusion);
    }
    case ORVD_EVENT_VMSCAN_NUM_WORKERS:
      return std::to_string(*static_cast<const int32_t *>(event->payload));
    // Any other event is read as a NUL-terminated string, as with the id in the delete event. An
    // event with a binary payload needs a case of its own before a test may receive it.
    default:
      return static_cast<const char *>(event->payload);
  }
}

// Proxy 1 has a password and proxy 2 an empty one, so one list covers both the encrypted and the
// untouched case. Documents refer to a proxy by its id, as in kxmProxyIDForGlobal="1".
const std::string kProxies =
    "<ProxyConfigurations>"
    "<ProxyConfiguration id=\"1\" host=\"p1\" port=\"1\" user=\"u\" password=\"proxy-secret-1\"/>"
    "<ProxyConfiguration id=\"2\" host=\"p2\" port=\"2\" user=\"u\" password=\"\"/>"
    "</ProxyConfigurations>";

// Both arguments are pasted in as raw XML: root is attribute text, children is element text.
// Nothing is escaped, so callers must pass well-formed pieces.
std::string GlobalDoc(const std::string &root, const std::string &children = "") {
  return "<AmGlobalConfig " + root + ">" + children + "</AmGlobalConfig>";
}

// Each test gets its own scratch tree with two sibling directories, work and guests. The working
// directory is work, because the VM files are reached by the relative path
// ../guests/<vm>/amvmcfg.xml.
class ConfigStore : public ::testing::Test {
 protected:
  void SetUp() override {
    orvd_log_mask = 0xff;
    ASSERT_EQ(mkdir(Path("work").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(Path("guests").c_str(), 0700), 0);
    // Has to precede the calls below and every store, since the key file and the configuration
    // files are named relative to the working directory.
    ASSERT_EQ(chdir(Path("work").c_str()), 0);
    KxaCore::SetSymmKeyFile("kxacore.key");
    // This path is not under the scratch directory, hence the saving and restoring. The loop
    // climbs from the file's parent until a directory exists, putting each missing one in front:
    // with only /a present, /a/b/c yields /a/b, then /a/b/c.
    version_file_ = ORVDPrefix::GetInstance().GetAgentVersionFilePath();
    // The installation's directories, made for the test when missing.
    for (std::string dir = version_file_.substr(0, version_file_.rfind('/'));
         !dir.empty() && access(dir.c_str(), F_OK) != 0; dir = dir.substr(0, dir.rfind('/')))
      made_dirs_.insert(made_dirs_.begin(), dir);
    // Parents come first in the list, so each mkdir finds its parent already there.
    for (const std::string &dir : made_dirs_) ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
    // The old content is read before the unlink so that TearDown can write it back. Every test
    // then starts without a version file, which is why a first store answers "UpdateComponent".
    had_version_ = access(version_file_.c_str(), F_OK) == 0;
    if (had_version_) saved_version_ = ReadWholeFile(version_file_);
    unlink(version_file_.c_str());
    // Matches neither 0 nor 1, the two values the tests see for the switch, so no state from an
    // earlier test carries over.
    last_cloud_scan_flag = -1;
    // Decoding inside the callback means the kept records hold only copied text and no pointer
    // into the event. The lock is needed because events may be sent from several threads, as in
    // the concurrent test.
    receiver_.SetAnswer([this](_orvd_event *event, void **, uint64_t *) {
      std::lock_guard<std::mutex> lock(sent_mutex_);
      sent_.push_back({event->type, event->target, event->source, event->is_sync, Decode(event)});
      return 0;
    });
  }
  void TearDown() override {
    // Leaves the scratch tree before dir_ is destroyed. A failure ends the whole run, as later
    // tests would otherwise start from the wrong directory.
    if (chdir(saved_cwd_.c_str()) != 0) abort();
    if (had_version_)
      WriteWholeFile(version_file_, saved_version_);
    else
      unlink(version_file_.c_str());
    // Deepest directory first, and only after the version file has been dealt with, because rmdir
    // removes nothing but empty directories.
    for (auto dir = made_dirs_.rbegin(); dir != made_dirs_.rend(); ++dir) rmdir(dir->c_str());
    // Both are globals that tests change. 570 is the value a document without a usable timeout
    // gives.
    am_cmd_handler_stop.store(0);
    timeoutEpsecScanRequest = 570;
  }
  std::string Path(const std::string &name) const { return dir_ / name; }
  // Swapping under the lock empties the list in the same step, so an event is returned by exactly
  // one call and none is lost in between.
  std::vector<Sent> Take() {
    std::lock_guard<std::mutex> lock(sent_mutex_);
    std::vector<Sent> taken;
    taken.swap(sent_);
    return taken;
  }
  // The payloads of one event id, in sending order.
  std::vector<std::string> Payloads(const std::vector<Sent> &sent, uint32_t type) {
    std::vector<std::string> out;
    for (const Sent &s : sent)
      if (s.type == type) out.push_back(s.text);
    return out;
  }
  // The reply starts empty on each call and is copied out whatever the return code, so a text from
  // an earlier call cannot linger in the caller's variable.
  int Code1(const std::string &body, std::string *text = nullptr) {
    std::string reply;
    int rc = cmd_handler_store_global_config(body.data(), static_cast<uint32_t>(body.size()), reply);
    if (text != nullptr) *text = reply;
    return rc;
  }
  int Code2(const char *vm, const std::string &body) {
    return cmd_handler_store_vm_config(vm, body.data(), static_cast<uint32_t>(body.size()));
  }

  LogCapture log_;
  ScratchDir dir_{"kx_config_store"};
  // Runs while the fixture is being constructed, thus before SetUp changes directory. With a null
  // buffer getcwd allocates the result, which is freed here after copying; on failure the root
  // directory stands in.
  std::string saved_cwd_ = [] {
    char *cwd = getcwd(nullptr, 0);
    std::string text = cwd != nullptr ? cwd : "/";
    free(cwd);
    return text;
  }();
  std::string version_file_, saved_version_;
  std::vector<std::string> made_dirs_;
  bool had_version_ = false;
  std::mutex sent_mutex_;
  std::vector<Sent> sent_;
  // Declared last so that it is destroyed first: its callback uses sent_mutex_ and sent_, which
  // must outlive it.
  TestReceiver receiver_;
};

}  // namespace

TEST_F(ConfigStore, Code1StoresEachSecretByItsRuleAndSendsThemPlain) {
  const std::string body = GlobalDoc(
      "databaseKey=\"\" agentHardenPassword=\"\" zqbHardcodeDeviceKey=\"hard-secret\" "
      "zqbDeviceKey=\"device-secret\" zqbServerKey=\"server-secret\" kxmProxyIDForGlobal=\"1\"",
      "<PluvSetting lumiSweepEnabled=\"true\" proxyPasswd=\"pluv-secret\" "
      "lumiSweepProxyIDForGlobal=\"1\"/>" + kProxies +
          "<Features><Feature name=\"SAP\" state=\"1\"/><Feature name=\"AM\" state=\"1\"/>"
          "<Feature name=\"IM\" state=\"0\"/></Features>");
  ASSERT_EQ(Code1(body), 0);
  // The active features, in document order, reach the module manager.
  EXPECT_TRUE(log_.contains("Active features: SAP AM "));
  // The raw bytes are searched before any parsing, so a secret would be found wherever in the file
  // it had ended up.
  const std::string stored = ReadWholeFile(CMD_HANDLER_GLOBAL_CONFIG_FILE);
  for (const char *secret : {"proxy-secret-1", "pluv-secret", "hard-secret", "device-secret",
                             "server-secret"})
    EXPECT_EQ(stored.find(secret), std::string::npos) << secret;
  struct stat st;
  ASSERT_EQ(stat(CMD_HANDLER_GLOBAL_CONFIG_FILE, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(access(CMD_HANDLER_GLOBAL_CONFIG_TMP, F_OK) == 0);

  CAmGlobalConfig doc;
  // Parsing alone does not decrypt, so the fields still show their stored form and the prefix can
  // be checked. Empty proxy and harden passwords stay empty, while an empty database key still
  // gets the prefix.
  ASSERT_EQ(doc.FromXMLBuffer(stored.data(), stored.size(), nullptr), 0);
  const wxString prefix = CMD_HANDLER_CRYPTO_PREFIX;
  EXPECT_TRUE(doc.m_proxyConfigurations.At(0)->m_password.StartsWith(prefix));
  EXPECT_TRUE(doc.m_proxyConfigurations.At(1)->m_password.IsEmpty());
  EXPECT_TRUE(doc.m_pluvSetting.m_proxyPasswd.StartsWith(prefix));
  EXPECT_TRUE(doc.m_databaseKey.StartsWith(prefix));  // encrypted even when empty
  EXPECT_TRUE(doc.m_agentHardenPassword.IsEmpty());
  for (const wxString *key : {&doc.m_zqbHardcodeDeviceKey, &doc.m_zqbDeviceKey, &doc.m_zqbServerKey})
    EXPECT_TRUE(key->StartsWith(prefix));
  // Decrypts in place and so completes the round trip; the checks on stored prefixes have to come
  // before it.
  cmd_handler_decrypt_secrets(doc);
  EXPECT_EQ(doc.m_proxyConfigurations.At(0)->m_password, "proxy-secret-1");
  EXPECT_EQ(doc.m_pluvSetting.m_proxyPasswd, "pluv-secret");
  EXPECT_EQ(doc.m_databaseKey, "");
  EXPECT_EQ(doc.m_zqbServerKey, "server-secret");

  auto sent = Take();
  auto global = Payloads(sent, ORVD_EVENT_DISPATCHER_GLOBAL_CONFIG);
  ASSERT_EQ(global.size(), 1u);
  // Both proxy_pass and kxm_pass hold the password of proxy 1, which the two ID attributes select;
  // the pluv-secret given in proxyPasswd does not appear. conf_from_agent is 1 for a stored
  // document and 0 after a reload.
  EXPECT_EQ(global[0],
            "pluv_enable=1 conf_from_agent=1 proxy_pass=proxy-secret-1 kxm_pass=proxy-secret-1 "
            "database_key= zqb_hardcode_device_key=hard-secret zqb_device_key=device-secret "
            "zqb_server_key=server-secret agent_harden_password= host_name= ");
  // Every secret in the document contains the word "secret", so this one search covers them all.
  for (const std::string &line : log_.messages())
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

// The reply asks for an update when the version file is missing or differs, or when the cloud
// switch changes. The steps alter one of these at a time, so each reply has a single cause after
// the first store.
TEST_F(ConfigStore, UpdateComponentOnVersionFileOrCloudSwitchOnly) {
  const std::string on = GlobalDoc("agentVersion=\"20.0.1.100\"", "<PluvSetting lumiSweepEnabled=\"true\"/>");
  const std::string off = GlobalDoc("agentVersion=\"20.0.1.100\"");
  std::string text;
  ASSERT_EQ(Code1(on, &text), 0);
  EXPECT_EQ(text, "UpdateComponent");  // no version file yet
  // The file holds the terminating NUL too: ten characters of version and one zero byte, eleven in
  // all.
  EXPECT_EQ(ReadWholeFile(version_file_), std::string("20.0.1.100") + '\0');
  ASSERT_EQ(Code1(on, &text), 0);
  EXPECT_EQ(text, "");
  // This document has no PluvSetting, which counts as switched off, so the flag goes from 1 to 0
  // while the version stays equal.
  ASSERT_EQ(Code1(off, &text), 0);
  EXPECT_EQ(text, "UpdateComponent");  // the cloud switch changed
  // Now only the version differs, as the switch was already off.
  WriteWholeFile(version_file_, "19.0.0.1");
  ASSERT_EQ(Code1(off, &text), 0);
  EXPECT_EQ(text, "UpdateComponent");
  EXPECT_EQ(ReadWholeFile(version_file_), std::string("20.0.1.100") + '\0');

  // A reload sets the switch without touching the version file.
  WriteWholeFile(CMD_HANDLER_GLOBAL_CONFIG_FILE, on);
  EXPECT_EQ(kxam_reload(), 0);
  EXPECT_EQ(last_cloud_scan_flag, 1);
  EXPECT_EQ(ReadWholeFile(version_file_), std::string("20.0.1.100") + '\0');
  // Nothing is left to report: the reload has already moved the flag from 0 to 1 and the version
  // file matches. Had the reload left the flag alone, this store would see a change.
  ASSERT_EQ(Code1(on, &text), 0);
  EXPECT_EQ(text, "");
}

TEST_F(ConfigStore, ScanTimeOutAndSideEventsFollowTheDocument) {
  struct Case {
    std::string root, children;
    int timeout;
    std::vector<std::string> workers, skip;
  };
  // Only a positive timeout is taken; 0, -5 and a missing attribute all give 570. For the skip
  // list, ":" and "" both send an empty string, while a missing element sends the event with no
  // payload. Without a worker count no worker event is sent.
  const Case cases[] = {
      {"timeoutEpsecScanRequest=\"900\"",
       "<ScanCacheSettings maxConcurrentScans=\"7\"/>"
       "<ScanOptionSetting skipFileSystemTypeListForOnDemandScan=\"nfs,cifs\"/>",
       900, {"7"}, {"nfs,cifs"}},
      {"timeoutEpsecScanRequest=\"0\"", "<ScanOptionSetting skipFileSystemTypeListForOnDemandScan=\":\"/>",
       570, {}, {""}},
      {"", "<ScanOptionSetting skipFileSystemTypeListForOnDemandScan=\"\"/>", 570, {}, {""}},
      {"timeoutEpsecScanRequest=\"-5\"", "", 570, {}, {"(none)"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.root + c.children);
    // A value that no case expects, so 570 must have been written by the store and cannot be a
    // leftover.
    timeoutEpsecScanRequest = 1;
    ASSERT_EQ(Code1(GlobalDoc(c.root, c.children)), 0);
    EXPECT_EQ(timeoutEpsecScanRequest, c.timeout);
    auto sent = Take();
    // Comparing whole vectors checks the number of events as well as their text; an empty vector
    // means none may be sent.
    EXPECT_EQ(Payloads(sent, ORVD_EVENT_VMSCAN_NUM_WORKERS), c.workers);
    EXPECT_EQ(Payloads(sent, ORVD_EVENT_RTSCAN_SKIP_ODS_FILE_SYSTEM), c.skip);
    for (const Sent &s : sent) {
      EXPECT_EQ(s.source, ORVD_MODULE_ID_CMDHANDLER);
      EXPECT_EQ(s.is_sync, 1);
    }
  }
  EXPECT_TRUE(log_.contains("cmd_handler - notify_num_workers() num_worker is zero. SKIP!"));
  EXPECT_TRUE(log_.contains("No SkipODSFileSystemType attribute"));
}

TEST_F(ConfigStore, ThreadPoolChangeSendsOnlyTheRestartEvent) {
  // The document turns the cloud switch on, so a flag still at 0 afterwards shows that the rest of
  // the document was not applied.
  last_cloud_scan_flag = 0;
  // Precondition: if mode 2 were already running, the document would change nothing and no restart
  // event would follow.
  ASSERT_NE(orvd_thread_pool_mode, 2);
  const std::string body = GlobalDoc("threadPoolMode=\"2\"", "<PluvSetting lumiSweepEnabled=\"true\"/>");
  ASSERT_EQ(Code1(body), 0);
  // The event is sent asynchronously (is_sync is 0), so it may arrive after the store has
  // returned; taking the list at once could find it empty.
  ASSERT_TRUE(receiver_.WaitForCount(1));
  auto sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, ORVD_EVENT_CORE_CHANGE_THREAD_POOL_MODE);
  EXPECT_EQ(sent[0].target, ORVD_MODULE_ID_CORE);
  EXPECT_EQ(sent[0].is_sync, 0);
  EXPECT_EQ(sent[0].text, "(none)");
  EXPECT_EQ(last_cloud_scan_flag, 0);
  // The new worker's start-up reads the mode from the stored file.
  const int running = orvd_thread_pool_mode;
  orvd_thread_pool_mode_set_default();
  EXPECT_EQ(orvd_thread_pool_mode, 2);
  orvd_thread_pool_mode = running;
}

TEST_F(ConfigStore, MalformedCode1KeepsTheStoredFileAndAppliesNothing) {
  ASSERT_EQ(Code1(GlobalDoc("hostName=\"first\"")), 0);
  const std::string before = ReadWholeFile(CMD_HANDLER_GLOBAL_CONFIG_FILE);
  // Discards the events of the first store, so that the emptiness check below speaks only for the
  // refused document.
  Take();
  // The root tag is never closed, so parsing fails before anything is written.
  EXPECT_EQ(Code1("<AmGlobalConfig hostName=\"x\""), -1);
  EXPECT_EQ(ReadWholeFile(CMD_HANDLER_GLOBAL_CONFIG_FILE), before);
  EXPECT_TRUE(Take().empty());
  EXPECT_TRUE(log_.contains("[AMCMDIPC] global config refused"));

  // After the stop command the document is still stored, but not applied.
  am_cmd_handler_stop.store(1);
  // Returns -1 like a refused document, yet the file has changed. The return code alone therefore
  // doesn't tell whether the document was stored.
  EXPECT_EQ(Code1(GlobalDoc("hostName=\"second\"")), -1);
  EXPECT_NE(ReadWholeFile(CMD_HANDLER_GLOBAL_CONFIG_FILE).find("second"), std::string::npos);
  EXPECT_TRUE(Take().empty());
}

TEST_F(ConfigStore, UnwritableStoreKeepsThePreviousFileAndStillApplies) {
  ASSERT_EQ(Code1(GlobalDoc("hostName=\"first\"")), 0);
  const std::string before = ReadWholeFile(CMD_HANDLER_GLOBAL_CONFIG_FILE);
  // A directory cannot be opened for writing even by root, so the write fails whichever user runs
  // the test; removing permissions would not ensure that.
  ASSERT_EQ(mkdir(CMD_HANDLER_GLOBAL_CONFIG_TMP, 0700), 0);  // in the temporary file's place
  Take();
  // A failed write is only logged. The return code is 0 and the new host name goes out, so the
  // running configuration is ahead of the file until a later store succeeds.
  EXPECT_EQ(Code1(GlobalDoc("hostName=\"second\"")), 0);
  EXPECT_TRUE(log_.contains("[AMCMDIPC] write am global cfg (amgblcfg.xml.tmp) failed"));
  EXPECT_EQ(ReadWholeFile(CMD_HANDLER_GLOBAL_CONFIG_FILE), before);
  auto global = Payloads(Take(), ORVD_EVENT_DISPATCHER_GLOBAL_CONFIG);
  ASSERT_EQ(global.size(), 1u);
  EXPECT_NE(global[0].find("host_name=second "), std::string::npos);

  // A VM without its directory: logged, nothing created, still applied.
  EXPECT_EQ(Code2("vm-missing", "<AmSecurityConfig/>"), 0);
  EXPECT_TRUE(log_.contains("[AMCMDIPC] write am vm cfg (../guests/vm-missing/amvmcfg.xml.tmp) failed"));
  EXPECT_FALSE(access(Path("guests/vm-missing").c_str(), F_OK) == 0);
  EXPECT_EQ(Payloads(Take(), ORVD_EVENT_DISPATCHER_VM_CONFIG).size(), 1u);
}

TEST_F(ConfigStore, Code2StoresTheBytesAndAppliesValidDocuments) {
  ASSERT_EQ(mkdir(Path("guests/vm-a").c_str(), 0700), 0);
  const std::string body =
      "<AmSecurityConfig>\n  <FileHashSetting fileHashCalculationEnabled=\"true\" "
      "fileHashTypeMD5Enabled=\"true\" fileHashTypeSHA1Enabled=\"true\" "
      "fileHashTypeSHA256Enabled=\"true\" maxFileHashFileSizeMB=\"50\"/>"
      "<KeldRuleSetting ruleExclusionEnabled=\"true\" ruleExclusion=\"R1;R2\"/></AmSecurityConfig>";
  ASSERT_EQ(Code2("vm-a", body), 0);
  // Equal byte for byte, including the line break and indentation, so the document is written as
  // received and not rebuilt from its parsed form.
  EXPECT_EQ(ReadWholeFile(Path("guests/vm-a/amvmcfg.xml")), body);
  auto sent = Take();
  // All four hash switches are true, which gives flags=15; the size limit and the rule text pass
  // through unchanged.
  EXPECT_EQ(Payloads(sent, ORVD_EVENT_SAP_SET_VM_CONFIG),
            std::vector<std::string>{"flags=15 max_size=50 rule_on=1 rule=R1;R2 "});
  EXPECT_EQ(Payloads(sent, ORVD_EVENT_DISPATCHER_VM_CONFIG),
            std::vector<std::string>{"uuid=vm-a conf_from_agent=1 "});

  // Not XML: stored as received, nothing applied.
  const std::string broken = "<AmSecurityConfig><unclosed";
  // The reverse of the global document: here the broken text replaces the good file although -1 is
  // returned.
  EXPECT_EQ(Code2("vm-a", broken), -1);
  EXPECT_EQ(ReadWholeFile(Path("guests/vm-a/amvmcfg.xml")), broken);
  EXPECT_TRUE(Take().empty());

  // Ids that are no directory name of their own: nothing stored, still applied.
  for (const char *vm : {"", "a/b", ".x", ".."}) {
    SCOPED_TRACE(vm);
    // A capture per id, so that a line logged for an earlier id cannot satisfy this check. The
    // mask is set again after it is created, as in SetUp.
    LogCapture log;
    orvd_log_mask = 0xff;
    EXPECT_EQ(Code2(vm, body), 0);
    EXPECT_TRUE(log.contains("[AMCMDIPC] write am vm cfg (../guests/" + std::string(vm) +
                             "/amvmcfg.xml.tmp) failed"));
    EXPECT_EQ(Payloads(Take(), ORVD_EVENT_DISPATCHER_VM_CONFIG).size(), 1u);
  }
  // These are the places the joined paths would lead to: "a/b" goes below guests/a, the empty id
  // to guests/amvmcfg.xml, and ".." to amvmcfg.xml in the scratch root.
  EXPECT_FALSE(access(Path("guests/a").c_str(), F_OK) == 0);
  EXPECT_FALSE(access(Path("guests/amvmcfg.xml").c_str(), F_OK) == 0);
  EXPECT_FALSE(access(Path("amvmcfg.xml").c_str(), F_OK) == 0);
}

TEST_F(ConfigStore, ReloadAppliesGlobalFirstThenEachVmDirectory) {
  // A stored file: one secret encrypted, one plain, one corrupted.
  CAmGlobalConfig stored;
  const std::string original = GlobalDoc("zqbDeviceKey=\"device-secret\" hostName=\"h\"", kProxies);
  ASSERT_EQ(stored.FromXMLBuffer(original.data(), original.size(), nullptr), 0);
  // Must run before the two setters below. They put their values in afterwards, so the server key
  // stays plain and the harden password carries the prefix with a rest that doesn't decrypt.
  cmd_handler_encrypt_secrets(stored);
  stored.SetZQBServerKey("plain-server");
  stored.SetAgentHardenPassword("$crypto$zz");
  WriteWholeFile(CMD_HANDLER_GLOBAL_CONFIG_FILE, std::string(stored.toString(false).utf8_str()));

  // Four kinds of directory: a normal one, a hidden one that is passed over although it holds a
  // document, one with a 50-character name, and one without a document. The plain file readme next
  // to them is passed over without a log line.
  const std::string long_name(50, 'v');
  for (const std::string &d : {std::string("vm-1"), std::string(".cache"), long_name, std::string("empty")})
    ASSERT_EQ(mkdir(Path("guests/" + d).c_str(), 0700), 0);
  WriteWholeFile(Path("guests/readme"), "not a VM");
  const std::string vm_doc = "<AmSecurityConfig/>";
  for (const std::string &d : {std::string("vm-1"), std::string(".cache"), long_name})
    WriteWholeFile(Path("guests/" + d + "/amvmcfg.xml"), vm_doc);

  EXPECT_EQ(kxam_reload(), 0);
  auto sent = Take();
  ASSERT_FALSE(sent.empty());
  // Both indexes start at the list's size, meaning not found. If the global event were missing,
  // global_at would stay there and the comparison below would fail, since first_vm is never
  // larger.
  size_t first_vm = sent.size(), global_at = sent.size();
  for (size_t i = 0; i < sent.size(); ++i) {
    if (sent[i].type == ORVD_EVENT_DISPATCHER_GLOBAL_CONFIG) global_at = i;
    if (sent[i].type == ORVD_EVENT_DISPATCHER_VM_CONFIG && first_vm == sent.size()) first_vm = i;
  }
  EXPECT_LT(global_at, first_vm);
  auto global = Payloads(sent, ORVD_EVENT_DISPATCHER_GLOBAL_CONFIG);
  ASSERT_EQ(global.size(), 1u);
  EXPECT_NE(global[0].find("conf_from_agent=0 "), std::string::npos);
  // An encrypted value is decrypted, a value without the prefix is taken as it is, and one that
  // fails to decrypt is passed on unchanged with a log line.
  EXPECT_NE(global[0].find("zqb_device_key=device-secret "), std::string::npos);
  EXPECT_NE(global[0].find("zqb_server_key=plain-server "), std::string::npos);
  EXPECT_NE(global[0].find("agent_harden_password=$crypto$zz "), std::string::npos);
  EXPECT_NE(global[0].find("database_key= "), std::string::npos);
  EXPECT_TRUE(log_.contains("[AMCMDIPC] could not decrypt agentHardenPassword"));
  auto vms = Payloads(sent, ORVD_EVENT_DISPATCHER_VM_CONFIG);
  // Directory entries come in no fixed order, so the payloads are sorted before comparing; "vm-1"
  // sorts ahead of the name made of v's.
  std::sort(vms.begin(), vms.end());
  // The 50-character name arrives cut to its first 47 characters. Two directories whose names
  // differ only after that point would send the same uuid.
  EXPECT_EQ(vms, (std::vector<std::string>{"uuid=vm-1 conf_from_agent=0 ",
                                           "uuid=" + long_name.substr(0, 47) + " conf_from_agent=0 "}));
  EXPECT_TRUE(log_.contains("[AMCMDIPC] could not load vm config from ../guests/empty/amvmcfg.xml"));
  EXPECT_FALSE(log_.contains("readme"));

  // Without a global file the VMs are applied still.
  unlink(CMD_HANDLER_GLOBAL_CONFIG_FILE);
  // Still 0: a missing global file is logged and does not stop the pass over the VM directories.
  EXPECT_EQ(kxam_reload(), 0);
  sent = Take();
  EXPECT_TRUE(Payloads(sent, ORVD_EVENT_DISPATCHER_GLOBAL_CONFIG).empty());
  EXPECT_EQ(Payloads(sent, ORVD_EVENT_DISPATCHER_VM_CONFIG).size(), 2u);
  EXPECT_TRUE(log_.contains("[AMCMDIPC] could not load global config"));
}

TEST_F(ConfigStore, DeleteVmSendsItsIdFromTheCore) {
  EXPECT_EQ(am_delete_vm("vm-gone"), 0);
  auto sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, ORVD_EVENT_DISPATCHER_DELETE_VM);
  EXPECT_EQ(sent[0].target, ORVD_MODULE_ID_DISPATCHER);
  // The source is the core and not the command handler, unlike the events that follow a stored
  // document.
  EXPECT_EQ(sent[0].source, ORVD_MODULE_ID_CORE);
  EXPECT_EQ(sent[0].text, "vm-gone");
}

// Two code-1 requests and a reload at once, round after round: after each
// round the stored file is one whole document and the list files are those
// of one of them.
TEST_F(ConfigStore, ConcurrentStoresAndReloadLeaveOneWholeDocument) {
  // Source types alternate, so each list gets half the objects: 15 and 15 for alpha's 30, 20 and
  // 20 for beta's 40. Even numbers go to the QHW list and odd ones to the UDF list. The differing
  // counts and names make a mixture visible.
  auto doc = [](const std::string &rule, int n) {
    std::string objects;
    for (int i = 0; i < n; ++i)
      objects += "<SuspiciousObject id=\"" + std::to_string(i) + "\" ruleName=\"" + rule +
                 std::to_string(i) + "\" sourceType=\"" + std::to_string(i % 2) + "\"/>";
    return GlobalDoc("hostName=\"" + rule + "\"", "<SuspiciousObjects>" + objects + "</SuspiciousObjects>");
  };
  const std::string a = doc("alpha", 30), b = doc("beta", 40);
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    // The three start together, so their conversions overlap.
    std::atomic<int> waiting{3};
    // A spinning barrier: each thread counts itself in and yields until the count reaches 0. The
    // starting count must equal the number of threads, or they would wait forever.
    auto together = [&waiting] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
    };
    std::vector<std::thread> threads;
    // Return codes are ignored in the threads; a round is judged only by the files once all three
    // have joined.
    threads.emplace_back([&] { together(); Code1(a); });
    threads.emplace_back([&] { together(); Code1(b); });
    threads.emplace_back([&] { together(); kxam_reload(); });
    for (std::thread &t : threads) t.join();
    const std::string stored = ReadWholeFile(CMD_HANDLER_GLOBAL_CONFIG_FILE);
    CAmGlobalConfig parsed;
    ASSERT_EQ(parsed.FromXMLBuffer(stored.data(), stored.size(), nullptr), 0);
    const std::string qhw = ReadWholeFile(TAILORWARD_LIST_QHW);
    const std::string udf = ReadWholeFile(TAILORWARD_LIST_UDF);
    uint32_t q = 0, u = 0;
    // Checked before the copies below, which read four bytes from each file.
    ASSERT_GE(qhw.size(), 4u);
    ASSERT_GE(udf.size(), 4u);
    memcpy(&q, qhw.data(), 4);
    memcpy(&u, udf.data(), 4);
    // Each list is a four-byte count followed by records of 64 bytes, so 15 entries make 964 bytes
    // and 20 make 1284. A cut or overlapping write would break this relation.
    ASSERT_EQ(qhw.size(), 4 + 64 * q);
    ASSERT_EQ(udf.size(), 4 + 64 * u);
    // Both lists must come from the same document: the right counts, the first name of each half
    // present, and no name from the other document in either.
    const bool alpha = q == 15 && u == 15 && qhw.find("alpha0") != std::string::npos &&
                       udf.find("alpha1") != std::string::npos &&
                       qhw.find("beta") == std::string::npos && udf.find("beta") == std::string::npos;
    const bool beta = q == 20 && u == 20 && qhw.find("beta0") != std::string::npos &&
                      udf.find("beta1") != std::string::npos &&
                      qhw.find("alpha") == std::string::npos && udf.find("alpha") == std::string::npos;
    ASSERT_TRUE(alpha || beta) << q << " " << u;
    EXPECT_FALSE(access(CMD_HANDLER_GLOBAL_CONFIG_TMP, F_OK) == 0);
  }
}

// Each of the three reload events applies the stored documents. Scan
// control's announcement waits for its sender to count as started; one that
// never does is reloaded for anyway, after about five seconds.
TEST_F(ConfigStore, EachReloadEventAppliesTheStoredConfiguration) {
  ASSERT_EQ(Code1(GlobalDoc("hostName=\"stored\"")), 0);
  // Drops the events of the store itself, which carry conf_from_agent=1, so that only those of the
  // reload are examined.
  Take();
  _orvd_operations *ops = cmd_handler_operations();
  const struct {
    uint32_t type, source;
  } rows[] = {{ORVD_EVENT_CMDHANDLER_RELOAD_ALL_CONFIG, ORVD_MODULE_ID_CORE},
              {ORVD_EVENT_COMMON_RELOAD_ALL_CONFIG, ORVD_MODULE_ID_CORE},
              {ORVD_EVENT_DISPATCHER_SCANCTRL_LOADED, ORVD_MODULE_ID_SCANENGINE}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.type);
    _orvd_event event{};
    event.type = row.type;
    event.source = row.source;
    const auto start = std::chrono::steady_clock::now();
    // The reload is complete when this call returns, so its events can be taken without waiting
    // and the time measured includes any wait for the sender.
    EXPECT_EQ(ops->receive_event(nullptr, &event, nullptr, nullptr), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    auto global = Payloads(Take(), ORVD_EVENT_DISPATCHER_GLOBAL_CONFIG);
    ASSERT_EQ(global.size(), 1u);
    EXPECT_NE(global[0].find("conf_from_agent=0 "), std::string::npos) << global[0];
    EXPECT_NE(global[0].find("host_name=stored "), std::string::npos) << global[0];
    const bool announced = row.type == ORVD_EVENT_DISPATCHER_SCANCTRL_LOADED;
    // Checks both directions: the announcement must take at least five seconds and the two plain
    // reload events less. The test therefore never finishes in under five seconds.
    EXPECT_EQ(took >= std::chrono::seconds(5), announced);
  }
  EXPECT_TRUE(log_.contains("cmd_handler - module 0x47D000 not started after 5 s, reloading "
                            "configuration anyway"));
}
