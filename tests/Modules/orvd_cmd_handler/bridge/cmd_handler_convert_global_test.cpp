// Conversion of small global documents into orvd_global_config, the bridge
// state it sets, and the custom defence list files it leaves in the working
// directory.
#include <signal.h>
#include <stddef.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd_handler.h"
#include "cmd_handler_convert.h"
#include "cmd_handler_convert_global.h"
#include "log_capture.h"
#include "orvd_record_alloc.h"
#include "orvd_scancache.h"
#include "orvd_states_shm.h"
#include "scratch_dir.h"
#include "wx_environment.h"

using KxaPluginAm::CAmGlobalConfig;

namespace {

// Lets a GlobalPtr own a converted record and release it through the bridge's own free function
// instead of delete. unique_ptr skips its deleter for a null pointer, so a failed conversion can
// be held in the same type and compared with nullptr.
struct GlobalDeleter {
  void operator()(orvd_global_config *c) const { orvd_event_free_global_config(c); }
};
using GlobalPtr = std::unique_ptr<orvd_global_config, GlobalDeleter>;

// Puts the root attributes and child elements into the text as they are, so callers must pass
// well-formed XML with any escaping already done. The parse is checked with EXPECT because ASSERT
// needs a function returning void; after a parse error the test is marked failed but still gets a
// document to go on with.
std::unique_ptr<CAmGlobalConfig> Doc(const std::string &children, const std::string &root = "") {
  std::string text = "<AmGlobalConfig " + root + ">" + children + "</AmGlobalConfig>";
  auto doc = std::make_unique<CAmGlobalConfig>();
  EXPECT_EQ(doc->FromXMLBuffer(text.data(), text.size(), nullptr), 0) << text;
  return doc;
}

// A text this test's "C" locale cannot represent.
const std::string kUnconvertible = "n\xc3\xa4me";

// Builds the expected bytes of a list file: a 4-byte entry count in host byte order, then the
// entries back to back. The count is a number of entries and not of bytes, so two entries give 2
// in a file of 4 + 2 * 64 = 132 bytes.
std::string ListFile(const std::vector<std::string> &entries) {
  uint32_t count = static_cast<uint32_t>(entries.size());
  std::string bytes(reinterpret_cast<const char *>(&count), sizeof count);
  for (const std::string &e : entries) bytes += e;
  return bytes;
}

// One 64-byte entry laid out by hand.
std::string Entry(uint32_t crc, int32_t type, uint32_t action, int64_t expiry,
                  const std::vector<uint8_t> &sha1, const std::string &rule) {
  // Starting from zeros matters: bytes 12 to 15 are never set, and neither is the rest of a short
  // hash or name, yet the test compares whole files byte for byte. The hash fills bytes 24 to 43
  // and the name starts at 44, so a rule may take at most 20 bytes.
  std::string e(64, '\0');
  memcpy(&e[0], &crc, 4);
  memcpy(&e[4], &type, 4);
  memcpy(&e[8], &action, 4);
  memcpy(&e[16], &expiry, 8);
  // An empty vector may return a null data pointer, which memcpy must not be given even for a
  // length of zero. A hash shorter than 20 bytes fills the front only: {0x00, 0x12} leaves the
  // other 18 bytes zero.
  if (!sha1.empty()) memcpy(&e[24], sha1.data(), sha1.size());
  memcpy(&e[44], rule.data(), rule.size());
  return e;
}

// The rule names of a list file in file order; {"<bad>"} when the size does
// not match the count.
std::vector<std::string> RuleNames(const std::string &bytes) {
  uint32_t count = 0;
  if (bytes.size() < 4) return {"<bad>"};
  memcpy(&count, bytes.data(), 4);
  // The size must match exactly, so trailing bytes count as bad just like a cut-off entry.
  // Widening count first keeps the product from wrapping in 32 bits, where a huge damaged count
  // could otherwise seem to fit a small file.
  if (bytes.size() != 4 + 64 * static_cast<size_t>(count)) return {"<bad>"};
  std::vector<std::string> names;
  // The name of entry i starts at 4 + 64 * i + 44, which is 112 for the second entry, and is read
  // up to its first zero byte.
  for (uint32_t i = 0; i < count; ++i) names.emplace_back(bytes.c_str() + 4 + 64 * i + 44);
  return names;
}

// lstat looks at the link itself, so a dangling symbolic link counts as existing. Any lstat error
// is reported as absence.
bool Exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Objects made here share the id 1, so a document with several of them also shows that equal ids
// are not merged: the list test below expects four entries from four such objects.
std::string Object(const std::string &rule, int type, const std::string &more = "") {
  return "<SuspiciousObject id=\"1\" ruleName=\"" + rule + "\" sourceType=\"" +
         std::to_string(type) + "\" " + more + "/>";
}

// The conversion writes its list files to the current directory, so each test runs inside a
// scratch directory of its own. Member order matters: cwd_ needs the path of dir_, so it is
// declared after it, and it is therefore destroyed before it.
class GlobalConvert : public ::testing::Test {
 protected:
  void SetUp() override {
    orvd_log_mask = 0xff;
    // A fatal failure in SetUp makes gtest skip the test body, so no test writes or removes list
    // files in the directory the program was started from.
    ASSERT_TRUE(cwd_.entered());
  }
  // The allocation countdown, the CPU label and the time-outs belong to the process and not to a
  // record. They are put back here, and not at the end of each test, because TearDown also runs
  // after an ASSERT has left the body early.
  void TearDown() override {
    orvd_record_alloc_fail_after(-1);
    cmd_handler_set_cpu_label("UL");
    custom_ipc_conn_timeout = 0;
    orvd_ipc_conn_timeout.store(600);
  }
  // The caller owns the result, which is null when the conversion fails. changed_ is handed over
  // by reference and not cleared first, so a test that converts more than once sets it to 0
  // itself.
  GlobalPtr Convert(const CAmGlobalConfig &doc, int conf_from_agent = 1) {
    return GlobalPtr(convert_global_config(doc, conf_from_agent, changed_));
  }
  std::string Dir(const std::string &name) const { return dir_ / name; }

  LogCapture log_;
  ScratchDir dir_{"kx_global_convert"};
  ScopedCurrentDir cwd_{dir_.path()};
  int changed_ = 0;
};

}  // namespace

// Nearly every value is unlike the others, so a field filled from the wrong attribute shows up.
// The proxy ids are crossed for the same reason: cloud scan takes 1, management 2 and reputation
// 3. The three zipgate numbers exceed 32 bits, so a narrowing on the way would change them.
TEST_F(GlobalConvert, EveryFieldFromItsAttribute) {
  auto doc = Doc(
      "<PluvSetting lumiSweepServers=\"s1,s2\" globalScanServer=\"gs\" "
      "useGlobalScanServer=\"true\" lumiSweepProxyIDForGlobal=\"1\"/>"
      "<QuarantineSetting maxQuarantinedSpaceMB=\"21\" maxGuestQuarantinedSpaceMB=\"22\" "
      "maxQuarantinedFileSizeBytes=\"23\"/>"
      "<ScanLimitationSetting maxFileScanSize=\"31\" multiThreadScanCount=\"32\"/>"
      "<ScanOptionSetting skipFileSystemTypeListForRTScan=\"nfs,cifs\"/>"
      "<ProxyConfigurations>"
      "<ProxyConfiguration id=\"1\" host=\"p1\" port=\"8001\" option=\"5\" user=\"u1\" "
      "password=\"w1\"/>"
      "<ProxyConfiguration id=\"2\" host=\"p2\" port=\"8002\" option=\"6\" user=\"u2\" "
      "password=\"w2\"/>"
      "<ProxyConfiguration id=\"3\" host=\"p3\" port=\"8003\" option=\"7\" user=\"u3\" "
      "password=\"w3\"/></ProxyConfigurations>"
      "<ScanCacheSettings maxConcurrentScans=\"44\"/>"
      "<ZipgateSetting status=\"zs\" durationSecond=\"5000000001\" "
      "uploadIntervalSecond=\"5000000002\" startTime=\"5000000003\"/>",
      "agentHardenPassword=\"hp\" kxmGUID=\"kg\" agentGUID=\"ag\" "
      "timeoutKxamCommandChannel=\"321\" vorraServer=\"vs\" vorraProxyIDForGlobal=\"3\" "
      "kxmProxyIDForGlobal=\"2\" databaseKey=\"dk\" agentVersion=\"20.0.1\" hostId=\"11\" "
      "hostGuid=\"hg\" hostName=\"hn\" tenantId=\"12\" tenantGuid=\"tg\" tenantName=\"tn\" "
      "companyId=\"ci\" threadPoolMode=\"2\" zqbHostGUID=\"z1\" zqbTenantGUID=\"z2\" "
      "zqbInvUrl=\"z3\" zqbHardcodeDeviceKey=\"z4\" zqbDeviceKey=\"z5\" zqbBackendUrl=\"z6\" "
      "zqbDeviceID=\"z7\" zqbServerKey=\"z8\" cpuUsage=\"L\" eventSourceMode=\"2\" "
      "sysRootCA=\"ca\"");
  // Passes 0 because the helper's default is 1; the next check thus proves that the argument
  // reaches the record.
  GlobalPtr c = Convert(*doc, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->conf_from_agent, 0);
  // Asserted and not just expected, since the lines below index the array and need both names and
  // the closing null pointer to be there.
  ASSERT_EQ(c->n_pluv_servers, 2);
  EXPECT_STREQ(c->pluv_servers[0], "s1");
  EXPECT_STREQ(c->pluv_servers[1], "s2");
  EXPECT_EQ(c->pluv_servers[2], nullptr);
  EXPECT_STREQ(c->pluv_global_server, "gs");
  EXPECT_EQ(c->pluv_proxy_enabled, 1);
  EXPECT_STREQ(c->pluv_proxy_address, "p1");
  EXPECT_EQ(c->pluv_proxy_port, 8001);
  EXPECT_EQ(c->pluv_proxy_auth, 1);
  EXPECT_STREQ(c->pluv_proxy_user, "u1");
  EXPECT_STREQ(c->pluv_proxy_password, "w1");
  struct ProxyRow {
    const orvd_proxy_config &proxy;
    int type, port;
    const char *host, *user, *password;
  };
  // Each row refers to the proxy inside the record without copying it, so c must outlive the loop.
  for (const ProxyRow &row : {ProxyRow{c->kxm_proxy, 6, 8002, "p2", "u2", "w2"},
                              ProxyRow{c->vorra_proxy, 7, 8003, "p3", "u3", "w3"}}) {
    SCOPED_TRACE(row.host);
    EXPECT_EQ(row.proxy.enabled, 1);
    EXPECT_EQ(row.proxy.proxy_type, row.type);
    EXPECT_EQ(row.proxy.port, row.port);
    EXPECT_EQ(row.proxy.auth_enable, 1);
    EXPECT_STREQ(row.proxy.address, row.host);
    EXPECT_STREQ(row.proxy.user, row.user);
    EXPECT_STREQ(row.proxy.password, row.password);
  }
  struct TextRow {
    const char *value;
    const char *expected;
  };
  for (const TextRow &row :
       {TextRow{c->kxmGUID, "kg"}, {c->agentGUID, "ag"}, {c->hostGuid, "hg"},
        {c->hostName, "hn"}, {c->tenantGuid, "tg"}, {c->tenantName, "tn"},
        {c->companyId, "ci"}, {c->vorraServer, "vs"}, {c->databaseKey, "dk"},
        {c->agentVersion, "20.0.1"}, {c->agentHardenPassword, "hp"}, {c->zqbHostGUID, "z1"},
        {c->zqbTenantGUID, "z2"}, {c->zqbInvUrl, "z3"}, {c->zqbHardcodeDeviceKey, "z4"},
        {c->zqbDeviceKey, "z5"}, {c->zqbBackendUrl, "z6"}, {c->zqbDeviceID, "z7"},
        {c->zqbServerKey, "z8"}, {c->zipgate_status, "zs"},
        {c->skipFileSystemTypeListForRTScan, "nfs,cifs"}, {c->cpuUsage, "L"},
        {c->sysRootCA, "ca"}})
    EXPECT_STREQ(row.value, row.expected);
  struct NumberRow {
    long long value, expected;
  };
  // The last two values have no attribute of their own: level 2 is derived from cpuUsage "L", and
  // the feature mask is 0 because the document has no Features element.
  for (const NumberRow &row :
       {NumberRow{c->maxQuarantinedSpaceMB, 21}, {c->maxGuestQuarantinedSpaceMB, 22},
        {c->maxQuarantinedFileSizeBytes, 23}, {c->maxFileScanSize, 31},
        {c->multiThreadScanCount, 32}, {c->maxConcurrentScans, 44}, {c->hostId, 11},
        {c->tenantId, 12}, {c->threadPoolMode, 2}, {c->eventSourceMode, 2},
        {c->durationSecond, 5000000001}, {c->uploadIntervalSecond, 5000000002},
        {c->startTime, 5000000003}, {c->cpu_usage_level, 2}, {c->enabled_features, 0}})
    EXPECT_EQ(row.value, row.expected);
  // The command channel time-out and the CPU label are checked outside the record, because the
  // conversion also stores them in state shared by the whole bridge.
  EXPECT_EQ(orvd_ipc_conn_timeout.load(), 321);
  EXPECT_EQ(cmd_handler_cpu_label(), "L");
}

// Each switch alone: exactly its own field becomes 1, so no two are swapped.
TEST_F(GlobalConvert, EachSwitchSetsOnlyItsField) {
  struct Row {
    const char *element;  // nullptr: the root
    const char *attribute;
    size_t offset, size;
  };
// Records where a field lies and how wide it is, which lets one loop read fields of different
// types. A new switch needs only a further row to be checked against all the others.
#define ROW(element, attribute, field) \
  Row{element, attribute, offsetof(orvd_global_config, field), sizeof(orvd_global_config::field)}
  const Row rows[] = {
      ROW("PluvSetting", "lumiSweepEnabled", pluv_enable),
      ROW("PluvSetting", "useGlobalScanServer", global_server_enable),
      ROW("PluvSetting", "disableVerifyPeer", disableVerifyPeer),
      ROW("QuarantineSetting", "enableAutoPurgeQuarantinedFolder", enableAutoPurgeQuarantinedFolder),
      ROW("ScanLimitationSetting", "multiThreadScan", multiThreadScan),
      ROW("ScanOptionSetting", "enableWriteDeferredScan", enableWriteDeferredScan),
      ROW("EzapiXSetting", "scanEnabled", scanEnabled),
      ROW("EzapiXSetting", "enableEzapixAssessmentMode", enableEzapixAssessmentMode),
      ROW("EzapiXSetting", "whiteParentProcessEnabled", whiteParentProcessEnabled),
      ROW("EzapiXSetting", "fetchPatternWithNewYjid", fetchPatternWithNewYjid),
      ROW(nullptr, "agentHardening", agentHardening),
      ROW(nullptr, "sapFeatureOn", sapFeatureOn),
      ROW(nullptr, "enableWildcardExclusion", enableWildcardExclusion),
      ROW(nullptr, "enableImRealtime", enableImRealtime),
      ROW(nullptr, "enableContainerFileOnAccessScan", enableContainerFileOnAccessScan),
      ROW(nullptr, "enableDriverFallback", enableDriverFallback),
      ROW(nullptr, "patternRingPaused", patternRingPaused),
      ROW(nullptr, "zqbIsWQK", zqbIsWQK),
  };
#undef ROW
  // Handles one-byte fields and treats every other width as a 32-bit integer, so a wider field
  // would need a branch of its own. memcpy avoids reading the bytes through a pointer of the wrong
  // type.
  auto read = [](const orvd_global_config &c, const Row &row) {
    const char *at = reinterpret_cast<const char *>(&c) + row.offset;
    if (row.size == 1) return static_cast<int>(*reinterpret_cast<const uint8_t *>(at));
    int32_t value;
    memcpy(&value, at, sizeof value);
    return static_cast<int>(value);
  };
  for (const Row &on : rows) {
    SCOPED_TRACE(on.attribute);
    const std::string attribute = std::string(on.attribute) + "=\"true\"";
    auto doc = on.element == nullptr
                   ? Doc("", attribute)
                   : Doc("<" + std::string(on.element) + " " + attribute + "/>");
    GlobalPtr c = Convert(*doc);
    ASSERT_NE(c, nullptr);
    // The switched-on row is recognised by its address, so both loops must take rows by reference;
    // a copy would have another address and the expected 1 would never occur.
    for (const Row &row : rows) EXPECT_EQ(read(*c, row), &row == &on ? 1 : 0) << row.attribute;
  }
}

// The cases fix the splitting rule: empty names at the start or in the middle are kept, and only
// the empty piece after a last comma is dropped. So "a,,b" gives three names and "," gives one
// empty name. An unconvertible list fails the whole conversion unless the global server is in use,
// when it counts as an empty list.
TEST_F(GlobalConvert, ServerListSplitAndGlobalServer) {
  struct Case {
    const char *name;
    std::string servers;
    bool use_global;
    std::string global;
    bool converts;
    std::vector<std::string> expected;
    const char *global_expected;
  };
  const Case cases[] = {
      {"two names", "a,b", false, "", true, {"a", "b"}, nullptr},
      {"trailing comma", "a,b,", false, "", true, {"a", "b"}, nullptr},
      {"leading comma", ",a", false, "", true, {"", "a"}, nullptr},
      {"doubled comma", "a,,b", false, "", true, {"a", "", "b"}, nullptr},
      {"lone comma", ",", false, "", true, {""}, nullptr},
      {"empty, no global server", "", false, "", true, {}, nullptr},
      {"empty, global server", "", true, "g", true, {}, "g"},
      {"unconvertible, global server", kUnconvertible, true, "g", true, {}, "g"},
      {"unconvertible, no global server", kUnconvertible, false, "g", false, {}, nullptr},
      {"global server not used", "a", false, "g", true, {"a"}, nullptr},
      {"global server used but empty", "a", true, "", true, {"a"}, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A capture for each case keeps a message logged by an earlier case from satisfying the check
    // for this one.
    LogCapture log;
    orvd_log_mask = 0xff;
    auto doc = Doc("<PluvSetting lumiSweepServers=\"" + c.servers + "\" useGlobalScanServer=\"" +
                   (c.use_global ? "true" : "false") + "\" globalScanServer=\"" + c.global +
                   "\"/>");
    GlobalPtr g = Convert(*doc);
    if (!c.converts) {
      EXPECT_EQ(g, nullptr);
      EXPECT_TRUE(log.contains("invalid global_config: no lumi sweep servers"));
      continue;
    }
    ASSERT_NE(g, nullptr);
    // The count is asserted before the loop uses it as a bound. An empty list is expected as a
    // null array, while a filled one has a null pointer after its last name.
    ASSERT_EQ(g->n_pluv_servers, static_cast<int>(c.expected.size()));
    if (c.expected.empty()) {
      EXPECT_EQ(g->pluv_servers, nullptr);
    }
    // Comparing with a std::string compares the text and not the pointers.
    for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(g->pluv_servers[i], c.expected[i]);
    if (!c.expected.empty()) {
      EXPECT_EQ(g->pluv_servers[c.expected.size()], nullptr);
    }
    if (c.global_expected == nullptr)
      EXPECT_EQ(g->pluv_global_server, nullptr);
    else
      EXPECT_STREQ(g->pluv_global_server, c.global_expected);
  }
}

// Each kind of proxy is tried with four ids: 4 has a user, 5 has a password but no user, 9 is not
// in the document and 0 means unset. A missing proxy is logged and leaves the fields empty but
// does not fail the conversion; an unset one is not logged at all.
TEST_F(GlobalConvert, ProxiesFoundMissingUnsetAndWithoutUser) {
  struct Kind {
    const char *name;
    std::string element, root;  // the id goes into one of them
    const char *missing_message;
  };
  const Kind kinds[] = {
      {"cloud scan", "lumiSweepProxyIDForGlobal", "", "ERROR convert_global_config() invalid proxy setting"},
      {"management", "", "kxmProxyIDForGlobal", "ERROR convert_global_config() invalid KXM proxy setting"},
      {"reputation", "", "vorraProxyIDForGlobal", "ERROR convert_global_config() invalid proxy setting"},
  };
  const std::string proxies =
      "<ProxyConfigurations>"
      "<ProxyConfiguration id=\"4\" host=\"h4\" port=\"84\" option=\"2\" user=\"u4\" password=\"w4\"/>"
      "<ProxyConfiguration id=\"5\" host=\"h5\" port=\"85\" option=\"3\" password=\"w5\"/>"
      "</ProxyConfigurations>";
  struct Case {
    int id;
    bool found, auth, message;
  };
  for (const Kind &kind : kinds) {
    for (const Case &c : {Case{4, true, true, false}, Case{5, true, false, false},
                          Case{9, false, false, true}, Case{0, false, false, false}}) {
      SCOPED_TRACE(std::string(kind.name) + " id " + std::to_string(c.id));
      LogCapture log;
      orvd_log_mask = 0xff;
      const std::string id = "=\"" + std::to_string(c.id) + "\"";
      auto doc = kind.root.empty() ? Doc("<PluvSetting " + kind.element + id + "/>" + proxies)
                                   : Doc(proxies, kind.root + id);
      GlobalPtr g = Convert(*doc);
      ASSERT_NE(g, nullptr);
      // The cloud-scan proxy lies in the record's own fields, without a type.
      orvd_proxy_config cloud = {g->pluv_proxy_enabled, 0, g->pluv_proxy_port, g->pluv_proxy_auth,
                                 g->pluv_proxy_address, g->pluv_proxy_user, g->pluv_proxy_password};
      // Binds to one of the three objects without copying, so that the loop below can leave out
      // the proxy under test by comparing addresses.
      const orvd_proxy_config &p = kind.root.empty()                  ? cloud
                                   : kind.root == "kxmProxyIDForGlobal" ? g->kxm_proxy
                                                                        : g->vorra_proxy;
      for (const orvd_proxy_config *other : {&cloud, &g->kxm_proxy, &g->vorra_proxy})
        if (other != &p) {
          EXPECT_EQ(other->enabled, 0);
        }
      EXPECT_EQ(p.enabled, c.found ? 1 : 0);
      // The expected numbers follow from the id: 4 gives port 84 and option 2, 5 gives port 85 and
      // option 3.
      EXPECT_EQ(p.port, c.found ? 80 + c.id : 0);
      if (!kind.root.empty()) {
        EXPECT_EQ(p.proxy_type, c.found ? c.id - 2 : 0);
      }
      if (c.found)
        EXPECT_STREQ(p.address, ("h" + std::to_string(c.id)).c_str());
      else
        EXPECT_EQ(p.address, nullptr);
      EXPECT_EQ(p.auth_enable, c.auth ? 1 : 0);
      EXPECT_EQ(p.user == nullptr, !c.auth);
      // For id 5 the document does hold the password "w5", yet none is expected: without a user,
      // authentication stays off and the password is dropped.
      EXPECT_EQ(p.password == nullptr, !c.auth);
      if (c.auth) {
        EXPECT_STREQ(p.password, "w4");
      }
      // Cloud scan and reputation log the same text. The check is still clear because each
      // document sets the id of one kind only.
      EXPECT_EQ(log.contains(kind.missing_message), c.message);
    }
  }
}

// Only state 1 counts as active, so FW with 0 and IM with 2 appear in neither result. The bit mask
// needs an exact, case-sensitive match with a known name, whereas the name list takes any active
// feature; "UNKNOWN" and "am" are therefore listed but set no bit.
TEST_F(GlobalConvert, FeatureBitsAndActiveFeatureNamesInDocumentOrder) {
  auto doc = Doc(
      "<Features><Feature name=\"SENSOR\" state=\"1\"/><Feature name=\"AC\" state=\"1\"/>"
      "<Feature name=\"FW\" state=\"0\"/><Feature name=\"UNKNOWN\" state=\"1\"/>"
      "<Feature name=\"RELAY\" state=\"1\"/><Feature name=\"SAP\" state=\"1\"/>"
      "<Feature name=\"IM\" state=\"2\"/><Feature name=\"am\" state=\"1\"/></Features>");
  GlobalPtr g = Convert(*doc);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->enabled_features,
            ORVD_FEATURE_SENSOR | ORVD_FEATURE_AC | ORVD_FEATURE_RELAY | ORVD_FEATURE_SAP);
  // The entry placed here beforehand shows that get_active_features appends to the vector and does
  // not clear it.
  std::vector<std::string> names = {"kept"};
  EXPECT_EQ(get_active_features(doc->m_features, names), 1);
  EXPECT_EQ(names, (std::vector<std::string>{"kept", "SENSOR", "AC", "UNKNOWN", "RELAY", "SAP", "am"}));
  // Every name of the table has its own bit.
  const char *all[] = {"AC", "AM", "DPI", "FW", "ICAP", "IM", "LI", "RELAY", "SAP", "RPQ", "SENSOR"};
  // The position in the array is the expected bit number, so its order must match the feature
  // constants: "AC" gives 1 << 0 = 1 and "SENSOR" gives 1 << 10 = 1024.
  for (int bit = 0; bit < 11; ++bit) {
    auto one = Doc("<Features><Feature name=\"" + std::string(all[bit]) + "\" state=\"1\"/></Features>");
    GlobalPtr c = Convert(*one);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->enabled_features, 1u << bit) << all[bit];
  }
}

// Levels are 3 for "EL", 2 for "L" and 1 for anything else, including empty text. An unknown text
// is still kept as the label, but one that cannot be converted leaves cpuUsage null and makes the
// label "UL".
TEST_F(GlobalConvert, CpuLabelAndLevelReachTheVmConversion) {
  struct Case {
    std::string usage;
    const char *label;
    int level;
    const char *cpu_usage;  // nullptr: NULL
    int bm_enabled;
  };
  const Case cases[] = {
      {"EL", "EL", 3, "EL", 0}, {"L", "L", 2, "L", 1},        {"UL", "UL", 1, "UL", 1},
      {"", "", 1, "", 1},       {"other", "other", 1, "other", 1}, {kUnconvertible, "UL", 1, nullptr, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.usage);
    // Starts from a label that no case expects, so a conversion that left the old label alone
    // would be noticed.
    cmd_handler_set_cpu_label("before");
    auto doc = Doc("", "cpuUsage=\"" + c.usage + "\"");
    GlobalPtr g = Convert(*doc);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(cmd_handler_cpu_label(), c.label);
    EXPECT_EQ(g->cpu_usage_level, c.level);
    if (c.cpu_usage == nullptr)
      EXPECT_EQ(g->cpuUsage, nullptr);
    else
      EXPECT_STREQ(g->cpuUsage, c.cpu_usage);
    // The blank after the label marks its end. Without it, the empty label would match the message
    // of any earlier case, since log_ spans the whole loop.
    EXPECT_TRUE(log_.contains(std::string("copy global cpu usage to cpuLabel = ") + c.label + " "));
    // Behaviour monitoring of a profile converted afterwards.
    std::string vm_text =
        "<AmSecurityConfig><AntiMalwares><AntiMalware id=\"1\" hulvoEnabled=\"true\"/>"
        "</AntiMalwares></AmSecurityConfig>";
    KxaPluginAm::CAmVmConfig vm;
    ASSERT_EQ(vm.FromXMLBuffer(vm_text.data(), vm_text.size(), nullptr), 0);
    // The label is not an argument here; it reaches this conversion only through the bridge state
    // set by the global one, which must therefore run first. With "EL" behaviour monitoring comes
    // out disabled although the profile enables it.
    orvd_am_config *am = convert_am_config(vm, *vm.m_configs.At(0));
    ASSERT_NE(am, nullptr);
    EXPECT_EQ(static_cast<int>(am->bmConfig.enabled), c.bm_enabled);
    // A plain pointer of another record type, which GlobalPtr cannot hold, so it is freed by hand.
    orvd_event_free_am_config(am);
  }
}

// Values out of range are replaced and not rejected, with a different fallback for each mode:
// thread pool modes 5 and -3 become 0, while event source modes 7 and 3 become -1.
TEST_F(GlobalConvert, ModesTimeOutAndUnconvertibleTexts) {
  struct Case {
    int threads, events, expected_threads, expected_events;
  };
  for (const Case &c : {Case{1, -1, 1, -1}, Case{5, 7, 0, -1}, Case{-3, 3, 0, -1}, Case{0, 0, 0, 0}}) {
    auto doc = Doc("", "threadPoolMode=\"" + std::to_string(c.threads) + "\" eventSourceMode=\"" +
                           std::to_string(c.events) + "\"");
    GlobalPtr g = Convert(*doc);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->threadPoolMode, c.expected_threads) << c.threads;
    EXPECT_EQ(g->eventSourceMode, c.expected_events) << c.events;
  }
  auto doc = Doc("", "timeoutKxamCommandChannel=\"90\" hostName=\"" + kUnconvertible +
                         "\" hostGuid=\"hg\"");
  GlobalPtr g = Convert(*doc);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(orvd_ipc_conn_timeout.load(), 90);
  // One text that cannot be converted stays null without failing the record, and the texts beside
  // it are still filled in.
  EXPECT_EQ(g->hostName, nullptr);
  EXPECT_STREQ(g->hostGuid, "hg");
  // A custom time-out other than 0 wins over the document: the same document gave 90 above and now
  // gives 45.
  custom_ipc_conn_timeout = 45;
  g = Convert(*doc);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(orvd_ipc_conn_timeout.load(), 45);
}

TEST_F(GlobalConvert, ScanCacheSizesReadBackThroughTheCache) {
  scancache_stats rows[SCANCACHE_TYPES] = {};
  // Registers the address of each row with the cache. The conversions below then change rows
  // without another call to fetch them, which is why the checks read the array directly.
  for (scancache_type_t t = 0; t < SCANCACHE_TYPES; ++t) scancache_cfgstats(t, &rows[t]);
  auto doc = Doc("<ScanCacheSettings maxEntriesAM=\"41\" maxEntriesAMRT=\"42\" maxEntriesIM=\"43\"/>");
  GlobalPtr g = Convert(*doc);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(rows[SCANCACHE_TYPE_AM].max, 41u);
  EXPECT_EQ(rows[SCANCACHE_TYPE_AM_RT].max, 42u);
  EXPECT_EQ(rows[SCANCACHE_TYPE_IM].max, 43u);
  // A document without cache settings puts the default sizes back and does not keep 41, 42 and 43
  // from the conversion before.
  g = Convert(*Doc(""));
  for (scancache_type_t t : {SCANCACHE_TYPE_AM, SCANCACHE_TYPE_AM_RT, SCANCACHE_TYPE_IM})
    EXPECT_EQ(rows[t].max, static_cast<uint32_t>(SCANCACHE_DEFAULT_MAX)) << t;
  // rows lives on this function's stack, so the registered addresses are replaced by null before
  // it goes out of scope.
  for (scancache_type_t t = 0; t < SCANCACHE_TYPES; ++t) scancache_cfgstats(t, nullptr);
}

// Allocation failures in turn: a NULL result only at the record and the
// cloud-scan servers, each with its message; later copies just stay NULL.
TEST_F(GlobalConvert, AllocationFailuresFailOnlyTheRecordAndTheServers) {
  auto doc = Doc("<PluvSetting useGlobalScanServer=\"true\" globalScanServer=\"g\" "
                 "lumiSweepServers=\"a,b\"/>",
                 "hostName=\"h\" kxmGUID=\"k\"");
  const char *messages[] = {"orvd_event_new_global_config() failed",
                            "strdup() pluv_global_server failed", "convert_pluv_servers() failed: -1"};
  bool seen[3] = {false, false, false};
  int nulls = 0, records = 0;
  // Each round lets one more allocation succeed than the last, moving the failure step by step
  // from the record through the server strings to the later copies. The upper bound must exceed
  // the number of allocations up to the end of the server list, or no round would yield a record.
  for (int left = 0; left < 40; ++left) {
    LogCapture log;
    orvd_log_mask = 0xff;
    cmd_handler_set_cpu_label("before");
    orvd_record_alloc_fail_after(left);
    GlobalPtr g = Convert(*doc);
    // Switched off straight after the conversion, so the countdown cannot reach anything else that
    // allocates records.
    orvd_record_alloc_fail_after(-1);
    if (g == nullptr) {
      ++nulls;
      bool any = false;
      for (int m = 0; m < 3; ++m)
        if (log.contains(messages[m])) seen[m] = any = true;
      EXPECT_TRUE(any) << left;
      // The unchanged label shows that these failures return before the conversion touches the
      // shared CPU label.
      EXPECT_EQ(cmd_handler_cpu_label(), "before") << left;
    } else {
      ++records;
    }
  }
  // Proves that the loop really reached all three failure points, and not just that every null had
  // some message.
  for (int m = 0; m < 3; ++m) EXPECT_TRUE(seen[m]) << messages[m];
  EXPECT_GT(nulls, 3);
  EXPECT_GT(records, 0);
}

// Source type 0 goes to the QHW file, 1 and 2 go to the UDF file, each in document order. The
// attributes also cover upper and lower case hex digits, a hash that is too short or too long, an
// over-long name and an unknown action.
TEST_F(GlobalConvert, ListFilesSplitBySourceTypeWithTheTableBytes) {
  auto doc = Doc(
      "<SuspiciousObjects>" +
      Object("rule-one", 0,
             "filterCRC=\"DeadBeef\" sha1=\"0123456789abcdefABCDEF0123456789abcdef01\" "
             "detectedAction=\"3\" expireTime=\"1700000000123\"") +
      Object("twenty-characters-xx", 2, "filterCRC=\"1f\" sha1=\"zz12\" detectedAction=\"9\"") +
      Object("udf-b", 1,
             "sha1=\"ffffffffffffffffffffffffffffffffffffffff42\" detectedAction=\"5\"") +
      Object("qhw-b", 0, "detectedAction=\"1\"") + "</SuspiciousObjects>");
  GlobalPtr g = Convert(*doc);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(changed_, 1);
  const std::vector<uint8_t> sha_one = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xab, 0xcd,
                                        0xef, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01};
  // Action 3 is stored as 2 and action 1 as 25. The second object gives neither checksum, hash nor
  // expiry, so all of these stay zero.
  const std::string qhw = ListFile({Entry(0xdeadbeef, 0, 2, 1700000000123, sha_one, "rule-one"),
                                    Entry(0, 0, 25, 0, {}, "qhw-b")});
  // Action 9 is not known and becomes 255, while 5 becomes 0. The invalid pair "zz" turns into a
  // zero byte ahead of 0x12, hash digits beyond 20 bytes are ignored, and the 20-character name is
  // cut to 16.
  const std::string udf = ListFile({Entry(0x1f, 2, 255, 0, {0x00, 0x12}, "twenty-character"),
                                    Entry(0, 1, 0, 0, std::vector<uint8_t>(20, 0xff), "udf-b")});
  EXPECT_EQ(ReadWholeFile(Dir(TAILORWARD_LIST_QHW)), qhw);
  EXPECT_EQ(ReadWholeFile(Dir(TAILORWARD_LIST_UDF)), udf);
  EXPECT_EQ(RuleNames(udf), (std::vector<std::string>{"twenty-character", "udf-b"}));
  EXPECT_FALSE(Exists(Dir(TAILORWARD_LIST_QHW_TMP)));
  EXPECT_FALSE(Exists(Dir(TAILORWARD_LIST_UDF_TMP)));
  EXPECT_TRUE(log_.contains("[convert_tailorward_list_config] Total SuspiciousObjects entries is 4"));
  // The log shows the name and the hash as they came in the document, uncut, but the action after
  // its mapping: 255 and not 9.
  EXPECT_TRUE(log_.contains(
      "[convert_tailorward_list_config] RuleName=twenty-characters-xx FilterCRC=1f, SHA1=zz12, "
      "DetectedAction=255, SourceType=2, ExpireTime=0"));

  // The same objects again: nothing replaced, the flag left at 0.
  struct stat before, after;
  ASSERT_EQ(stat(Dir(TAILORWARD_LIST_QHW).c_str(), &before), 0);
  changed_ = 0;
  g = Convert(*doc);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(changed_, 0);
  ASSERT_EQ(stat(Dir(TAILORWARD_LIST_QHW).c_str(), &after), 0);
  // Moving a new file into place would change the inode number even with equal bytes, so equal
  // numbers show that the existing file was left alone.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(ReadWholeFile(Dir(TAILORWARD_LIST_UDF)), udf);
  EXPECT_TRUE(log_.contains("[write_tailorward_list_data] Write 2 entries successfully, but no update"));
  EXPECT_FALSE(Exists(Dir(TAILORWARD_LIST_QHW_TMP)));
}

// An empty list deletes both final files, and the flag becomes 1 only if at least one of them was
// there. The first case starts with just a leftover temporary file: that is removed too but does
// not count as a change.
TEST_F(GlobalConvert, NoEntriesRemoveTheFilesAndFlagOnlyARemoval) {
  struct Case {
    bool qhw, udf;
    int changed;
  };
  for (const Case &c : {Case{false, false, 0}, Case{true, false, 1}, Case{false, true, 1},
                        Case{true, true, 1}}) {
    SCOPED_TRACE(std::to_string(c.qhw) + std::to_string(c.udf));
    if (c.qhw) WriteWholeFile(Dir(TAILORWARD_LIST_QHW), "old");
    if (c.udf) WriteWholeFile(Dir(TAILORWARD_LIST_UDF), "old");
    // A temporary file left by an earlier run is not taken for new content.
    WriteWholeFile(Dir(TAILORWARD_LIST_QHW_TMP), "stale");
    changed_ = 0;
    GlobalPtr g = Convert(*Doc("<SuspiciousObjects/>"));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(changed_, c.changed);
    for (const char *name : {TAILORWARD_LIST_QHW, TAILORWARD_LIST_UDF, TAILORWARD_LIST_QHW_TMP,
                             TAILORWARD_LIST_UDF_TMP})
      EXPECT_FALSE(Exists(Dir(name))) << name;
  }
}

// A file that cannot be written leaves the final file, the flag and no
// temporary file behind, at each of the three steps.
TEST_F(GlobalConvert, FailedWritesKeepTheFinalFile) {
  struct Case {
    const char *name;
    rlim_t size_limit;  // 0: the directory cannot be written instead
    const char *message;
  };
  const Case cases[] = {
      {"open", 0, "[write_tailorward_list_data] Open file TailorwardListQHW.tmp failed: "},
      {"count", 2, "[write_tailorward_list_data] Write count to file TailorwardListQHW.tmp failed: "},
      {"entry", 10, "[write_tailorward_list_data] Write entry to file TailorwardListQHW.tmp failed: "},
  };
  tailorward_config entry = {};
  const tailorward_config *entries[] = {&entry};
  // Exceeding the file size limit raises SIGXFSZ, which ends the process by default. With the
  // signal ignored, the write fails with an error that the code under test can handle.
  void (*saved_xfsz)(int) = signal(SIGXFSZ, SIG_IGN);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    orvd_log_mask = 0xff;
    // Must come before the directory or the size limit is restricted, as this write would
    // otherwise be affected as well.
    WriteWholeFile(Dir(TAILORWARD_LIST_QHW), "old");
    int changed = 0, rc;
    if (c.size_limit == 0) {
      ASSERT_EQ(chmod(dir_.path().c_str(), 0555), 0);
      // Root may write to a directory whatever its mode bits say, so a test run as root gives up
      // that right for the call by switching its effective user.
      const bool root = geteuid() == 0;
      if (root) {
        ASSERT_EQ(seteuid(65534), 0);
      }
      rc = write_tailorward_list_data(TAILORWARD_LIST_QHW_TMP, TAILORWARD_LIST_QHW, entries, 1,
                                      changed);
      // The identity is restored before the mode, because chmod is allowed only to the directory's
      // owner or to root.
      if (root) {
        ASSERT_EQ(seteuid(0), 0);
      }
      ASSERT_EQ(chmod(dir_.path().c_str(), 0700), 0);
    } else {
      struct rlimit saved, limit;
      ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
      limit = saved;
      // Only the soft limit is lowered, as a process may raise that again without privileges. With
      // 2 bytes not even the 4-byte count fits; with 10 the count fits and leaves 6 bytes for a
      // 64-byte entry.
      limit.rlim_cur = c.size_limit;
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
      rc = write_tailorward_list_data(TAILORWARD_LIST_QHW_TMP, TAILORWARD_LIST_QHW, entries, 1,
                                      changed);
      // The limit holds for every file the process writes, so it is lifted before any further
      // check or output.
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    }
    EXPECT_LT(rc, 0);
    EXPECT_EQ(changed, 0);
    EXPECT_TRUE(log.contains(c.message));
    EXPECT_TRUE(log.contains("[write_tailorward_list_data] Write TailorwardListQHW.tmp failed, delete it."));
    EXPECT_EQ(ReadWholeFile(Dir(TAILORWARD_LIST_QHW)), "old");
    EXPECT_FALSE(Exists(Dir(TAILORWARD_LIST_QHW_TMP)));
  }
  signal(SIGXFSZ, saved_xfsz);
}

TEST_F(GlobalConvert, EntryAllocationFailureWritesNeitherFile) {
  WriteWholeFile(Dir(TAILORWARD_LIST_QHW), "old-qhw");
  auto doc = Doc("<SuspiciousObjects>" + Object("a", 0) + Object("b", 1) + Object("c", 0) +
                 "</SuspiciousObjects>");
  // The first entry is still allocated and the second fails. The list function is called directly
  // so that the countdown starts at its entries and its return value can be seen.
  orvd_record_alloc_fail_after(1);
  EXPECT_EQ(convert_tailorward_list_config(doc->m_suspiciousObjects, changed_), -1);
  orvd_record_alloc_fail_after(-1);
  EXPECT_EQ(changed_, 0);
  // 12 is ENOMEM on Linux, so the message also depends on errno being set when the allocation is
  // made to fail.
  EXPECT_TRUE(log_.contains("[convert_tailorward_list_config] Memory allocation for entry failed, "
                            "Cannot allocate memory(12)"));
  // Entry "a" belongs to this file and was allocated before the failure, yet the old content
  // stays: no file is touched until all entries have been built.
  EXPECT_EQ(ReadWholeFile(Dir(TAILORWARD_LIST_QHW)), "old-qhw");
  for (const char *name : {TAILORWARD_LIST_UDF, TAILORWARD_LIST_QHW_TMP, TAILORWARD_LIST_UDF_TMP})
    EXPECT_FALSE(Exists(Dir(name))) << name;
}
