// The global configuration document: defaults that survive a print, a full
// document that round-trips in table order, absent attributes, secrets and
// the threadPoolMode value the framework reads back at start-up.
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "global_config.h"
#include "object_model_test_util.h"
#include "orvd_ctx.h"
#include "utf8_cases.h"

using namespace KxaPluginAm;

namespace {

// Attribute names of the whole tree in printed order.
std::vector<std::string> AttributeOrder(const KxaCore::XMLObject &root) {
  // Elements are stored with a leading "<" and attributes bare, so the two kinds cannot be
  // confused and the result compares directly with the expected list built in the round-trip test.
  std::vector<std::string> names;
  VisitTree(root, [&names](const KxaCore::XMLObject &object) {
    names.push_back("<" + std::string(object.GetElementName().utf8_str()));
    for (size_t i = 0; i < object.AttributeCount(); ++i)
      if (object.AttributePresentAt(i)) names.push_back(std::string(object.AttributeName(i).utf8_str()));
  });
  return names;
}

}  // namespace

TEST(GlobalConfigTest, FreshDefaultsSurviveAPrintAndAParse) {
  CAmGlobalConfig fresh;
  EXPECT_EQ(fresh.m_pluvSetting.m_lumiSweepServerCheckTimes, 1);
  EXPECT_TRUE(fresh.m_scanOptionSetting.m_enableDeleteActionBackup);
  std::string printed = Print(fresh, true);
  CAmGlobalConfig second;
  // Both fields are moved off their defaults first. If the print left them out or the parse
  // skipped them, 9 and false would remain and the checks below would fail.
  second.m_pluvSetting.m_lumiSweepServerCheckTimes = 9;
  second.m_scanOptionSetting.m_enableDeleteActionBackup = false;
  ASSERT_EQ(Parse(second, printed), 0);
  EXPECT_EQ(second.m_pluvSetting.m_lumiSweepServerCheckTimes, 1);
  EXPECT_TRUE(second.m_scanOptionSetting.m_enableDeleteActionBackup);
  EXPECT_EQ(Print(second, true), printed);
}

TEST(GlobalConfigTest, FullDocumentRoundTripsInTableOrder) {
  std::string document = ReadFixture("AmGlobalConfig.full.xml");
  CAmGlobalConfig config;
  wxString reason;
  ASSERT_EQ(config.FromXMLBuffer(document.data(), document.size(), &reason), 0) << reason;
  // Every attribute of the tree was met, and none is at its default.
  CAmGlobalConfig fresh;
  // Each list gets two items so that the fresh tree has the same shape as the fixture's tree and
  // the objects can be paired by position. A change to the number of items in the fixture needs
  // the same change here.
  fresh.m_suspiciousObjects.AppendElement(new CAmSuspiciousObject());
  fresh.m_suspiciousObjects.AppendElement(new CAmSuspiciousObject());
  fresh.m_proxyConfigurations.AppendElement(new KxaCore::CProxyConfiguration());
  fresh.m_proxyConfigurations.AppendElement(new KxaCore::CProxyConfiguration());
  fresh.m_features.AppendElement(new KxaCore::CFeature());
  fresh.m_features.AppendElement(new KxaCore::CFeature());
  // These point into config and fresh, so neither tree may gain or lose objects while the vectors
  // are in use.
  std::vector<const KxaCore::XMLObject *> parsed_objects, fresh_objects;
  VisitTree(config, [&](const KxaCore::XMLObject &o) { parsed_objects.push_back(&o); });
  VisitTree(fresh, [&](const KxaCore::XMLObject &o) { fresh_objects.push_back(&o); });
  // The loop below indexes both vectors with the same i, so unequal sizes must end the test here.
  ASSERT_EQ(parsed_objects.size(), fresh_objects.size());
  size_t attributes = 0;
  for (size_t i = 0; i < parsed_objects.size(); ++i) {
    for (size_t a = 0; a < parsed_objects[i]->AttributeCount(); ++a, ++attributes) {
      SCOPED_TRACE(parsed_objects[i]->AttributeName(a));
      EXPECT_TRUE(parsed_objects[i]->AttributeParsedAt(a));
      EXPECT_TRUE(parsed_objects[i]->AttributePresentAt(a));
      // Each fixture value has to differ from the default; otherwise an attribute lost on the way
      // would look the same as one that was read.
      EXPECT_NE(parsed_objects[i]->AttributeValueText(a), fresh_objects[i]->AttributeValueText(a));
    }
  }
  // The total runs over all objects, list items counted one by one. A new attribute in any of
  // these classes changes it, and the fixture then needs a value for it as well.
  EXPECT_EQ(attributes, 150u);
  std::string printed = Print(config, false);
  std::vector<std::string> expected_order;
  // Every attribute of the fresh tree goes in, present or not, while AttributeOrder skips those
  // not present. The lists are equal only if config has all of them present and in the same order.
  VisitTree(fresh, [&expected_order](const KxaCore::XMLObject &object) {
    expected_order.push_back("<" + std::string(object.GetElementName().utf8_str()));
    for (size_t i = 0; i < object.AttributeCount(); ++i)
      expected_order.push_back(std::string(object.AttributeName(i).utf8_str()));
  });
  EXPECT_EQ(AttributeOrder(config), expected_order);
  // The printed text keeps that order: each name is found after the previous one.
  size_t at = 0;
  for (const std::string &name : expected_order) {
    // An attribute is searched for with a space before it and =" behind it, so a short name does
    // not match inside a longer one. Starting at the previous hit is what ties the search to the
    // order.
    size_t found = printed.find(name[0] == '<' ? name : " " + name + "=\"", at);
    ASSERT_NE(found, std::string::npos) << name;
    at = found;
  }
  CAmGlobalConfig again;
  ASSERT_EQ(Parse(again, printed), 0);
  EXPECT_EQ(Print(again, false), printed);
  EXPECT_EQ(again.m_zipgateSetting.m_durationSecond, config.m_zipgateSetting.m_durationSecond);
  // The bound is 2 to the power of 32, so a duration cut to 32 bits in the parse or the print
  // could not pass.
  EXPECT_GT(again.m_zipgateSetting.m_durationSecond, INT64_C(4294967296));
}

TEST(GlobalConfigTest, SecretSettersStoreTheTextAndMarkIt) {
  // A member pointer per row lets one loop run the same checks on all five setters.
  struct SecretSetter {
    const char *attribute;
    void (CAmGlobalConfig::*set)(const wxString &);
  };
  const SecretSetter setters[] = {
      {"agentHardenPassword", &CAmGlobalConfig::SetAgentHardenPassword},
      {"databaseKey", &CAmGlobalConfig::SetDatabaseKey},
      {"zqbHardcodeDeviceKey", &CAmGlobalConfig::SetZQBHardcodeDeviceKey},
      {"zqbDeviceKey", &CAmGlobalConfig::SetZQBDeviceKey},
      {"zqbServerKey", &CAmGlobalConfig::SetZQBServerKey},
  };
  for (const SecretSetter &setter : setters) {
    SCOPED_TRACE(setter.attribute);
    CAmGlobalConfig config;
    size_t index = AttributeIndex(config, setter.attribute);
    ASSERT_LT(index, config.AttributeCount());
    (config.*setter.set)(wxString::FromUTF8("$crypto$00ff \xc3\xa4"));
    EXPECT_TRUE(config.AttributePresentAt(index));
    EXPECT_EQ(config.AttributeValueText(index), wxString::FromUTF8("$crypto$00ff \xc3\xa4"));
    (config.*setter.set)(wxString());
    // Setting an empty text is not the same as leaving the attribute out: it stays present and
    // prints as an empty value. As the only attribute set, it must follow "<AmGlobalConfig"
    // directly, at offset 15.
    EXPECT_TRUE(config.AttributePresentAt(index));
    EXPECT_EQ(Print(config, false).find(std::string(" ") + setter.attribute + "=\"\""),
              std::string("<AmGlobalConfig").size());
  }
  // Given the attribute's own value, the setter keeps it.
  CAmGlobalConfig config;
  // The direct assignment does not mark the attribute, so the presence checked below can come only
  // from the setter, which is given a reference to the field it writes.
  config.m_databaseKey = "k";
  config.SetDatabaseKey(config.m_databaseKey);
  EXPECT_EQ(config.m_databaseKey, "k");
  EXPECT_TRUE(config.IsAttributePresent(&config.m_databaseKey));
}

TEST(GlobalConfigTest, AbsentAttributesKeepDefaultsAndAreNotParsed) {
  CAmGlobalConfig config;
  ASSERT_EQ(Parse(config, "<AmGlobalConfig threadPoolMode=\"2\"><ScanOptionSetting "
                          "skipFileSystemTypeListForRTScan=\"nfs\"/><SuspiciousObjects>"
                          "<SuspiciousObject id=\"1\" sha1=\"ab\"/></SuspiciousObjects>"
                          "<PluvSetting lumiSweepEnabled=\"true\"/></AmGlobalConfig>"),
            0);
  // This refers into config, so after the second parse below it shows the new state without being
  // fetched again.
  const CAmScanOptionSetting &options = config.m_scanOptionSetting;
  // The parsed flag is the way to tell an attribute that was absent from one given with an empty
  // or default value.
  EXPECT_FALSE(options.AttributeWasParsed(&options.m_skipFileSystemTypeListForOnDemandScan));
  EXPECT_TRUE(options.AttributeWasParsed(&options.m_skipFileSystemTypeListForRTScan));
  EXPECT_TRUE(options.m_enableDeleteActionBackup);
  EXPECT_EQ(config.m_pluvSetting.m_lumiSweepServerCheckTimes, 1);
  ASSERT_EQ(config.m_suspiciousObjects.Count(), 1u);
  const CAmSuspiciousObject &object = *config.m_suspiciousObjects.At(0);
  EXPECT_EQ(object.m_expireTime, 0);
  // The value 0 alone would not show whether expireTime was given in the document, so the flag is
  // checked too.
  EXPECT_FALSE(object.AttributeWasParsed(&object.m_expireTime));
  EXPECT_EQ(object.m_sha1, "ab");
  EXPECT_EQ(config.m_threadPoolMode, 2);
  // The attribute is now given but empty, which must count as parsed, unlike its absence in the
  // first document.
  ASSERT_EQ(Parse(config, "<AmGlobalConfig><ScanOptionSetting "
                          "skipFileSystemTypeListForOnDemandScan=\"\"/></AmGlobalConfig>"),
            0);
  EXPECT_TRUE(options.AttributeWasParsed(&options.m_skipFileSystemTypeListForOnDemandScan));
}

TEST(GlobalConfigTest, SkipOdsFileSystemTypeSetter) {
  // 0xC3 opens a two-byte sequence and the terminator follows it. The expected result is an empty
  // text, not the valid "nfs" in front of it.
  const char invalid[] = {'n', 'f', 's', static_cast<char>(0xC3), '\0'};
  std::vector<std::pair<const char *, const char *>> cases = {
      {"nfs;cifs", "nfs;cifs"}, {"\xc3\xa9xt4", "\xc3\xa9xt4"}, {nullptr, ""}, {invalid, ""}};
  for (const Utf8Case &c : kUtf8Cases) cases.emplace_back(c.text, c.kept);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.first != nullptr ? c.first : "(null)");
    CAmScanOptionSetting options;
    char *argument = c.first != nullptr ? strdup(c.first) : nullptr;
    options.SetSkipODSFileSystemType(argument);
    std::free(argument);  // the setter kept no pointer to it
    EXPECT_TRUE(options.IsAttributePresent(&options.m_skipFileSystemTypeListForOnDemandScan));
    // The kept text goes into the expected XML as it is, so a case whose text needs escaping would
    // not match here.
    EXPECT_EQ(Print(options, false), std::string("<ScanOptionSetting skipFileSystemTypeListForOnDemandScan=\"") +
                                         c.second + "\"/>");
  }
}

namespace {

// value is what m_threadPoolMode must hold after the parse. For a refused text that is the default
// 0, the same as for the valid text "0", so parsed is needed to tell them apart.
struct PoolModeCase {
  const char *text;
  bool parsed;
  int32_t value;
};

// The framework reads threadPoolMode back from the stored document with its
// own reader; both must agree on every text.
const PoolModeCase kPoolModes[] = {
    {"1", true, 1},       {" 2 ", true, 2},    {"\t\n2\r", true, 2}, {"+1", true, 1},
    {"-1", true, -1},     {"002", true, 2},    {"0", true, 0},       {"2147483648", false, 0},
    {"-2147483649", false, 0}, {"1x", false, 0}, {"x1", false, 0},  {"", false, 0},
    {" ", false, 0},      {"0x1", false, 0},   {"1.0", false, 0},    {"+", false, 0},
    {"-2147483648", true, INT32_MIN}, {"+2147483647", true, INT32_MAX}, {"- 1", false, 0},
    {"1 2", false, 0},    {"\xc2\xa0" "1", false, 0}, {"00000000000000000002", true, 2},
};

}  // namespace

TEST(GlobalConfigTest, ThreadPoolModeTextsAgreeWithTheFrameworkReader) {
  for (const PoolModeCase &c : kPoolModes) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    CAmGlobalConfig config;
    // A text that is no valid number does not fail the document: the parse still returns 0 and the
    // attribute merely stays unset. The XML parser turns the tab and line breaks of a case like
    // "\t\n2\r" into spaces, while the framework reader below gets the raw characters, so both
    // have to skip white space.
    ASSERT_EQ(Parse(config, std::string("<AmGlobalConfig threadPoolMode=\"") + c.text + "\"/>"), 0);
    // "2147483647" with a plus sign is the largest value taken; "2147483648" is one past the
    // int32_t range and is refused, not wrapped or clamped.
    EXPECT_EQ(config.AttributeWasParsed(&config.m_threadPoolMode), c.parsed);
    EXPECT_EQ(config.IsAttributePresent(&config.m_threadPoolMode), c.parsed);
    EXPECT_EQ(config.m_threadPoolMode, c.value);
    // No case expects -7, so a reader that reports success without writing a value is noticed.
    int framework_value = -7;
    EXPECT_EQ(orvd_thread_pool_mode_parse(c.text, &framework_value), c.parsed);
    // For a refused text only the result is compared; what the reader leaves in framework_value is
    // not checked.
    if (c.parsed) {
      EXPECT_EQ(framework_value, config.m_threadPoolMode);
    }
  }
}

TEST(GlobalConfigTest, StoredPrintKeepsRootAndThreadPoolMode) {
  CAmGlobalConfig config;
  config.m_threadPoolMode = 2;
  // Without this mark the print would leave threadPoolMode out, although the field holds 2.
  // SetDatabaseKey marks its attribute itself.
  config.SetAttributeNull(&config.m_threadPoolMode, false);
  config.SetDatabaseKey("$crypto$abcd");
  std::string stored = Print(config, false);
  // Offset 0 means that nothing comes before the root. databaseKey was set last but prints first,
  // by table order, and the closing ">" shows that the root tag holds no third attribute and stays
  // open for child elements.
  EXPECT_EQ(stored.find("<AmGlobalConfig databaseKey=\"$crypto$abcd\" threadPoolMode=\"2\">"), 0u)
      << stored;
}
