// Registration, marks, copying and introspection.
#include <gtest/gtest.h>

#include "kxa_core/ready_made.h"
#include "probe_objects.h"

TEST(XmlObjectTest, RegistrationStoresDefaultsAndLeavesEveryMarkFalse) {
  Probe probe;
  EXPECT_TRUE(probe.flag);
  EXPECT_TRUE(probe.plain);  // registered without a default: the member's own value stays
  EXPECT_EQ(probe.i32, 7);
  EXPECT_EQ(probe.i64, -5);
  EXPECT_TRUE(probe.text.empty());
  ASSERT_EQ(probe.AttributeCount(), 5u);
  // Both arrays follow the order of the AddAttribute calls in Probe's constructor; a new attribute
  // there shifts the indices used here.
  const char *names[] = {"flag", "plain", "i32", "i64", "text"};
  const KxaCore::AttributeType types[] = {KxaCore::AttributeType::Bool, KxaCore::AttributeType::Bool,
                                          KxaCore::AttributeType::Int32, KxaCore::AttributeType::Int64,
                                          KxaCore::AttributeType::Text};
  for (size_t i = 0; i < probe.AttributeCount(); ++i) {
    EXPECT_EQ(probe.AttributeName(i), names[i]);
    EXPECT_EQ(probe.AttributeTypeAt(i), types[i]);
    // A stored default is neither present nor parsed, which is why a fresh object prints no
    // attributes unless asked for all of them.
    EXPECT_FALSE(probe.AttributePresentAt(i));
    EXPECT_FALSE(probe.AttributeParsedAt(i));
  }
  EXPECT_FALSE(probe.AttributeHasDefault(1));
  EXPECT_TRUE(probe.AttributeHasDefault(2));
  EXPECT_TRUE(probe.AttributeFlagAt(3));  // stored, changes nothing
  // Indices 0 and 1 give back the two arguments that Probe passes to the XMLObject constructor,
  // false and true.
  EXPECT_FALSE(probe.ConstructionFlag(0));
  EXPECT_TRUE(probe.ConstructionFlag(1));
  ASSERT_EQ(probe.ChildObjects().size(), 3u);
  EXPECT_EQ(probe.ChildObjects()[2], &probe.leaves);
}

TEST(XmlObjectTest, SetAttributeNullMarksByMember) {
  Probe probe;
  // Attributes are found by the address of their member. Passing false marks one as present,
  // passing true takes the mark away, and the parsed mark stays false because no document was
  // read.
  EXPECT_TRUE(probe.SetAttributeNull(&probe.i32, false));
  EXPECT_TRUE(probe.IsAttributePresent(&probe.i32));
  EXPECT_FALSE(probe.AttributeWasParsed(&probe.i32));
  EXPECT_TRUE(probe.SetAttributeNull(&probe.i32, true));
  EXPECT_FALSE(probe.IsAttributePresent(&probe.i32));
  int unregistered = 0;
  // An address that was never registered is reported by the return value and changes nothing.
  EXPECT_FALSE(probe.SetAttributeNull(&unregistered, false));
  EXPECT_FALSE(probe.IsAttributePresent(&unregistered));
}

TEST(XmlObjectTest, CopyFromCopiesValuesMarksChildrenAndItems) {
  Probe source;
  // Leaves the second child unmet and gives the list two items, so the copy has both marked and
  // unmarked parts to carry over.
  ASSERT_EQ(ParseText(source, "<Probe i32=\"3\" text=\"t\"><Leaf n=\"1\"/><Leaves><Leaf n=\"8\"/>"
                              "<Leaf n=\"9\"/></Leaves></Probe>"),
            0);
  source.i64 = 99;
  // Makes i64 present but not parsed, so the copy must carry the two marks separately.
  source.SetAttributeNull(&source.i64, false);
  Probe copy;
  // This item must be gone after the copy: the list ends with the source's 2 items, not 3.
  copy.leaves.AppendElement(new ProbeLeaf());
  ASSERT_TRUE(copy.CopyFrom(source));
  EXPECT_EQ(Print(copy, false), Print(source, false));
  EXPECT_EQ(Print(copy, true), Print(source, true));
  EXPECT_TRUE(copy.AttributeWasParsed(&copy.i32));
  EXPECT_FALSE(copy.AttributeWasParsed(&copy.i64));
  EXPECT_TRUE(copy.IsAttributePresent(&copy.i64));
  EXPECT_TRUE(copy.first.AttributeWasParsed(&copy.first.n));
  ASSERT_EQ(copy.leaves.Children().size(), 2u);
  // Items are duplicated rather than shared, so each list holds its own objects.
  EXPECT_NE(copy.leaves.Children()[0], source.leaves.Children()[0]);
}

TEST(XmlObjectTest, CopyFromRefusesAnotherClass) {
  Probe probe;
  probe.i32 = 12;
  ProbeLeaf leaf;
  EXPECT_FALSE(probe.CopyFrom(leaf));
  EXPECT_FALSE(leaf.CopyFrom(probe));
  KxaCore::CSchedules schedules;
  KxaCore::CFeatures features;
  // One item in the source makes a wrong copy visible, as the target list would no longer be
  // empty.
  features.AppendElement(features.CreateListElement());
  // Both sides are lists, yet their classes differ, so being a list is not enough.
  EXPECT_FALSE(schedules.CopyFrom(features));
  EXPECT_TRUE(schedules.Children().empty());
  EXPECT_EQ(probe.i32, 12);
}

TEST(XmlObjectTest, NameRegisteredTwiceFillsBothMembersAndPrintsOnce) {
  Twice twice;
  ASSERT_EQ(ParseText(twice, "<Twice items=\"a;b\" other=\"1\"/>"), 0);
  EXPECT_EQ(twice.base_items, "a;b");
  EXPECT_EQ(twice.own_items, "a;b");
  EXPECT_TRUE(twice.AttributeWasParsed(&twice.base_items));
  EXPECT_TRUE(twice.AttributeWasParsed(&twice.own_items));
  twice.own_items = "c";  // the members stay separate
  EXPECT_EQ(twice.base_items, "a;b");
  // Of two present members under one name, the one registered first supplies the value, so "c"
  // does not show.
  EXPECT_EQ(Print(twice, false), "<Twice items=\"a;b\" other=\"1\"/>");
  twice.SetAttributeNull(&twice.base_items, true);
  // With the first member unmarked the second supplies the value, but the name keeps the place of
  // its first registration, ahead of other.
  EXPECT_EQ(Print(twice, false), "<Twice items=\"c\" other=\"1\"/>");
  twice.SetAttributeNull(&twice.own_items, true);
  EXPECT_EQ(Print(twice, false), "<Twice other=\"1\"/>");
  // The flag disregards marks, so the first registration wins again although both members are
  // marked null.
  EXPECT_EQ(Print(twice, true), "<Twice items=\"a;b\" other=\"1\"/>");
}
