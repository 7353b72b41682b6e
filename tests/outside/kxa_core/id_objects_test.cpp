/*
 * Checks how attribute objects register, parse and print their attributes, using two small
 * subclasses that supply just an element name. Text is parsed into an object or members are set
 * directly, then the printed element is compared.
 */
#include <gtest/gtest.h>

#include "kxa_core/id_objects.h"
#include "probe_objects.h"

namespace {

class NamedItems : public KxaCore::CIdNameItemsObject {
 public:
  wxString GetElementName() const override { return "NamedItems"; }
};

class Status : public KxaCore::CScanStatus {
 public:
  wxString GetElementName() const override { return "Status"; }
};

}  // namespace

TEST(IdObjectsTest, IdNameAndItemsAreRegisteredInBaseOrder) {
  NamedItems items;
  ASSERT_EQ(items.AttributeCount(), 3u);
  EXPECT_EQ(items.AttributeName(0), "id");
  EXPECT_EQ(items.AttributeName(1), "name");
  EXPECT_EQ(items.AttributeName(2), "items");
  EXPECT_TRUE(items.m_nameFlag);
  // The attributes arrive in reverse, yet the print below follows registration order.
  ASSERT_EQ(ParseText(items, "<NamedItems items=\"/tmp/\xc3\xa4;*.log\" name=\"n\" id=\"17\"/>"), 0);
  EXPECT_EQ(items.GetId(), 17);
  EXPECT_EQ(items.m_name, "n");
  const char *items_text = items.GetItems();
  EXPECT_STREQ(items_text, "/tmp/\xc3\xa4;*.log");
  EXPECT_EQ(items.GetItems(), items_text);  // a second look-up keeps the first pointer valid
  EXPECT_EQ(Print(items, false),
            "<NamedItems id=\"17\" name=\"n\" items=\"/tmp/\xc3\xa4;*.log\"/>");
}

TEST(IdObjectsTest, IdObjectTakesItsDefaultFromTheConstructor) {
  KxaCore::CIdObject object(42);
  EXPECT_EQ(object.GetId(), 42);
  EXPECT_EQ(object.AttributeValueText(0), "42");
  // A default supplies a value but does not count as present.
  EXPECT_FALSE(object.AttributePresentAt(0));
}

TEST(IdObjectsTest, ScanStatusPrintsOnlyWhatWasFilled) {
  Status status;
  EXPECT_EQ(Print(status, false), "<Status/>");
  status.m_scanType = 3;
  // Presence is recorded apart from the value, by the member's address; false means not null.
  status.SetAttributeNull(&status.m_scanType, false);
  status.m_statusFlag = true;
  status.SetAttributeNull(&status.m_statusFlag, false);
  EXPECT_EQ(Print(status, false), "<Status statusFlag=\"true\" scanType=\"3\"/>");
  // With true, Print also shows the unfilled scanStatus, as 0.
  EXPECT_EQ(Print(status, true), "<Status statusFlag=\"true\" scanStatus=\"0\" scanType=\"3\"/>");
}
