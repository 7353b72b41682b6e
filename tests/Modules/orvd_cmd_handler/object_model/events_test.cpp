// Event objects: defaults, printing only what was filled, and every text
// setter of both events sent to the agent.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "events.h"
#include "object_model_test_util.h"
#include "utf8_cases.h"

using namespace KxaPluginAm;

namespace {

// One row per text setter. MakeEvent builds the object from element, attribute is the name as
// printed, and set takes the common base class so that the setters of two event classes fit in one
// table.
struct Utf8Setter {
  const char *element;
  const char *attribute;
  std::function<void(KxaCore::XMLObject &, const char *)> set;
};

// The static_cast is unchecked. It holds because MakeEvent builds a CSqlAmEvent for exactly the
// element name written into this row, so name and cast must change together.
#define AM_SETTER(Setter, attribute) \
  {"AntiMalwareEvent", attribute,    \
   [](KxaCore::XMLObject &o, const char *t) { static_cast<CSqlAmEvent &>(o).Setter(t); }}
#define BM_SETTER(Setter, attribute)      \
  {"AntiMalwareVandrelEvent", attribute, \
   [](KxaCore::XMLObject &o, const char *t) { static_cast<CSqlVandrelEvent &>(o).Setter(t); }}

const Utf8Setter kUtf8Setters[] = {
    AM_SETTER(SetMalwareName, "malwareName"),
    AM_SETTER(SetContainerId, "containerId"),
    AM_SETTER(SetQuarantineFileId, "quarantineFileId"),
    AM_SETTER(SetEngineVersion, "engineVersion"),
    AM_SETTER(SetPatternVersion, "patternVersion"),
    AM_SETTER(SetFileSHA1, "fileSHA1"),
    AM_SETTER(SetFileMD5, "fileMD5"),
    AM_SETTER(SetFileSHA256, "fileSHA256"),
    AM_SETTER(SetProcessImagePath, "processImagePath"),
    AM_SETTER(SetDetectionAggressivenessLevel, "detectionAggressivenessLevel"),
    BM_SETTER(SetMalwareName, "malwareName"),
    BM_SETTER(SetInfectedFilePath, "infectedFilePath"),
    BM_SETTER(SetEngineVersion, "engineVersion"),
    BM_SETTER(SetPatternVersion, "patternVersion"),
    BM_SETTER(SetTarget, "target"),
    BM_SETTER(SetSectionId, "sectionId"),
    BM_SETTER(SetPolicyId, "policyId"),
    BM_SETTER(SetUserSid, "userSid"),
    BM_SETTER(SetFileSHA1, "fileSHA1"),
    BM_SETTER(SetFileMD5, "fileMD5"),
    BM_SETTER(SetFileSHA256, "fileSHA256"),
    BM_SETTER(SetProcessName, "processName"),
    BM_SETTER(SetCommandLine, "commandLine"),
    BM_SETTER(SetUserName, "userName"),
    BM_SETTER(SetGroupName, "groupName"),
    BM_SETTER(SetGroupID, "groupId"),
    BM_SETTER(SetCVE, "cve"),
    BM_SETTER(SetMITRE, "mitre"),
    BM_SETTER(SetTargetSHA1, "targetSHA1"),
    BM_SETTER(SetTargetMD5, "targetMD5"),
    BM_SETTER(SetTargetSHA256, "targetSHA256"),
    BM_SETTER(SetDetectionAggressivenessLevel, "detectionAggressivenessLevel"),
};

// The member pointer fixes the parameter type to const wxString &, so an argument of another type
// is first converted to a temporary wxString.
struct WideSetter {
  const char *attribute;
  void (CSqlAmEvent::*set)(const wxString &);
};

const WideSetter kWideSetters[] = {
    {"infectedFilePath", &CSqlAmEvent::SetInfectedFilePath},
    {"detectedSHA1", &CSqlAmEvent::SetDetectedSHA1},
};

// Any name other than "AntiMalwareEvent" gives a CSqlVandrelEvent, so a misspelt element is not
// refused here. The caller owns the object.
std::unique_ptr<KxaCore::XMLObject> MakeEvent(const std::string &element) {
  if (element == "AntiMalwareEvent") return std::unique_ptr<KxaCore::XMLObject>(new CSqlAmEvent());
  return std::unique_ptr<KxaCore::XMLObject>(new CSqlVandrelEvent());
}

// text goes into the setter and stored is what the attribute must hold afterwards. The two differ
// for a null pointer and for bytes that are not valid UTF-8; both must end up as an empty value.
struct TextCase {
  const char *what;
  const char *text;
  const char *stored;  // UTF-8
};

// 0xFF occurs nowhere in UTF-8. The bytes are listed one by one because in a string literal
// "\xFFb" the b would be read as part of the hex escape.
const char kInvalidUtf8[] = {'a', static_cast<char>(0xFF), 'b', '\0'};
// 0xE2 0x82 opens a three-byte sequence (0xE2 0x82 0xAC is the euro sign), but the terminator
// comes instead of the third byte. The whole text is dropped, the valid x included.
const char kCutUtf8[] = {'x', static_cast<char>(0xE2), static_cast<char>(0x82), '\0'};

// The stored column is unescaped; escapes belong to the print alone. The tab matters for the round
// trip: an XML parser turns a literal tab in an attribute value into a space, so it comes back
// only if it was printed as a character reference.
const TextCase kTextCases[] = {
    {"plain", "Eicar_test_file", "Eicar_test_file"},
    {"non-ASCII", "/home/j\xc3\xb6rg/\xe2\x82\xac.exe", "/home/j\xc3\xb6rg/\xe2\x82\xac.exe"},
    {"needs escapes", "a&b<c>\"d'\te", "a&b<c>\"d'\te"},
    {"empty", "", ""},
    {"NULL", nullptr, ""},
    {"invalid UTF-8", kInvalidUtf8, ""},
    {"cut UTF-8", kCutUtf8, ""},
};

}  // namespace

TEST(EventsTest, FreshDetectionEventsHoldTheirDefaultsAndPrintNoAttribute) {
  CSqlAmEvent am;
  EXPECT_EQ(am.m_virusMajorType, -1);
  EXPECT_EQ(am.m_infectedFileTrueType, -1);
  EXPECT_EQ(am.m_infectedFileSubTrueType, -1);
  EXPECT_EQ(am.m_objProcessIntegrityLevel, -1);
  // Counting the -1 values catches a further attribute that starts at -1: the four fields checked
  // above are all that may, and the rest must read 0, false or empty.
  size_t minus_one = 0;
  for (size_t i = 0; i < am.AttributeCount(); ++i) {
    wxString value = am.AttributeValueText(i);
    if (value == "-1") {
      ++minus_one;
      continue;
    }
    EXPECT_TRUE(value == "0" || value == "false" || value.empty()) << am.AttributeName(i);
  }
  EXPECT_EQ(minus_one, 4u);
  // The -1 defaults do not show up here, because with false the print takes only attributes marked
  // present, whatever the fields hold.
  EXPECT_EQ(Print(am, false), "<AntiMalwareEvent/>");
  CSqlVandrelEvent bm;
  EXPECT_EQ(bm.m_targetFileTrueType, -1);
  EXPECT_EQ(bm.m_virusMajorType, -1);
  EXPECT_EQ(Print(bm, false), "<AntiMalwareVandrelEvent/>");
  EXPECT_TRUE(am.AttributeFlagAt(AttributeIndex(am, "eventId")));
}

TEST(EventsTest, EveryUtf8SetterStoresAndMarks) {
  std::vector<TextCase> cases(std::begin(kTextCases), std::end(kTextCases));
  for (const Utf8Case &c : kUtf8Cases) cases.push_back({c.what, c.text, c.kept});
  for (const Utf8Setter &setter : kUtf8Setters) {
    for (const TextCase &c : cases) {
      SCOPED_TRACE(std::string(setter.element) + "." + setter.attribute + " " + c.what);
      std::unique_ptr<KxaCore::XMLObject> event = MakeEvent(setter.element);
      size_t index = AttributeIndex(*event, setter.attribute);
      // An index at or past AttributeCount() names no attribute, so the test stops before using
      // it.
      ASSERT_LT(index, event->AttributeCount());
      // strdup must not be given a null pointer, so that case is passed on as it is; freeing null
      // afterwards does nothing.
      char *argument = c.text != nullptr ? strdup(c.text) : nullptr;
      setter.set(*event, argument);
      std::free(argument);  // the object must not hold on to it
      // Present means set, not filled: an empty or null text must mark the attribute too.
      EXPECT_TRUE(event->AttributePresentAt(index));
      EXPECT_EQ(std::string(event->AttributeValueText(index).utf8_str()), c.stored);
      std::string printed = Print(*event, false);
      // The match must start right behind "<" and the element name, for AntiMalwareEvent at offset
      // 17, so nothing else is printed before it. The leading space keeps the search from matching
      // the tail of a longer name.
      EXPECT_EQ(printed.find(std::string(" ") + setter.attribute + "=\""),
                std::string(setter.element).size() + 1)
          << printed;
      std::unique_ptr<KxaCore::XMLObject> again = MakeEvent(setter.element);
      ASSERT_EQ(Parse(*again, printed), 0);
      EXPECT_EQ(again->AttributeValueText(index), event->AttributeValueText(index));
    }
  }
}

TEST(EventsTest, EveryWideSetterStoresAndMarks) {
  for (const WideSetter &setter : kWideSetters) {
    SCOPED_TRACE(setter.attribute);
    CSqlAmEvent event;
    size_t index = AttributeIndex(event, setter.attribute);
    ASSERT_LT(index, event.AttributeCount());
    {
      wxString argument = wxString::FromUTF8("C:\\t\xc3\xa9mp\\x.exe");
      (event.*setter.set)(argument);
    }  // the argument is gone; the stored copy stays
    EXPECT_TRUE(event.AttributePresentAt(index));
    EXPECT_EQ(event.AttributeValueText(index), wxString::FromUTF8("C:\\t\xc3\xa9mp\\x.exe"));
    // Given the attribute's own value, the setter keeps it and marks it.
    CSqlAmEvent own;
    own.m_infectedFilePath = "/same";
    own.m_detectedSHA1 = "/same";
    // current refers to the very field the setter assigns, so a setter that cleared the field
    // before copying would lose the text. The std::string makes the comparison one of characters
    // instead of pointers.
    const wxString &current = setter.attribute == std::string("infectedFilePath")
                                  ? own.m_infectedFilePath
                                  : own.m_detectedSHA1;
    (own.*setter.set)(current);
    EXPECT_EQ(own.AttributeValueText(index), "/same");
    EXPECT_TRUE(own.AttributePresentAt(index));
    (own.*setter.set)(static_cast<const wchar_t *>(nullptr));
    // The null wide pointer reaches the setter as an empty wxString, which empties the value but
    // leaves the attribute present.
    EXPECT_TRUE(own.AttributeValueText(index).empty());
    EXPECT_TRUE(own.AttributePresentAt(index));
  }
}

TEST(EventsTest, FilledEventPrintsOnlyWhatWasFilledInTableOrder) {
  CSqlAmEvent event;
  // The fields are filled out of table order on purpose. A direct assignment does not mark the
  // attribute, so SetAttributeNull with false must follow it; the text setters do both steps.
  event.m_processPid = 4242;
  event.SetAttributeNull(&event.m_processPid, false);
  event.SetFileSHA1("da39a3ee");
  event.m_scanType = 1;
  event.SetAttributeNull(&event.m_scanType, false);
  event.SetMalwareName("Eicar");
  // This value does not fit in 32 bits, so the print also shows that the field keeps its full
  // width.
  event.m_recordTime = 1700000000123LL;
  event.SetAttributeNull(&event.m_recordTime, false);
  EXPECT_EQ(Print(event, false),
            "<AntiMalwareEvent recordTime=\"1700000000123\" malwareName=\"Eicar\" scanType=\"1\" "
            "fileSHA1=\"da39a3ee\" processPid=\"4242\"/>");
}

TEST(EventsTest, EventListsMakeTheirItems) {
  CSqlAmEvents am;
  CSqlVandrelEvents bm;
  CSqlAcEvents ac;
  CSqlImEvents im;
  const KxaCore::XMLObjectList *lists[] = {&am, &bm, &ac, &im};
  for (const KxaCore::XMLObjectList *list : lists) {
    // CreateListElement returns a raw pointer that the caller must own or, as further down, pass
    // to AppendElement.
    std::unique_ptr<KxaCore::XMLObject> item(list->CreateListElement());
    ASSERT_TRUE(item);
    EXPECT_EQ(item->GetElementName(), list->ChildElementName());
    EXPECT_FALSE(list->ConstructionFlag(0));
    EXPECT_FALSE(list->ConstructionFlag(1));
  }
  am.AppendElement(am.CreateListElement());
  // Children() gives base class pointers; the cast relies on this list having made the item as a
  // CSqlAmEvent.
  static_cast<CSqlAmEvent *>(am.Children()[0])->SetMalwareName("x");
  EXPECT_EQ(Print(am, false), "<AntiMalwareEvents><AntiMalwareEvent malwareName=\"x\"/></AntiMalwareEvents>");
}
