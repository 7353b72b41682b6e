/*
 * Turns a line-based text list into GoldenClass records and compares one record with a freshly
 * created object. ReadGoldenClasses opens a record at each "element" line, and the lines that
 * follow fill that record until the next one. ExpectMatchesGolden creates the object by its
 * element name and compares flags, attributes, children and list item through introspection.
 * Attributes and children are compared by position, so their order in the list is part of the
 * check.
 */
#include "golden_classes.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "element_factory.h"
#include "kxa_core/xml_object.h"

std::vector<GoldenClass> ReadGoldenClasses(const std::string &path) {
  std::vector<GoldenClass> classes;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "element") {
      classes.emplace_back();
      words >> classes.back().element;
      continue;
    }
    // Lines before the first element line have no record to fill, and back() must not be called on
    // an empty vector.
    if (classes.empty()) continue;
    GoldenClass &current = classes.back();
    if (key == "flags") {
      std::string first, second;
      words >> first >> second;
      current.first_flag = first == "true";
      current.second_flag = second == "true";
    } else if (key == "attr") {
      GoldenAttribute attribute;
      words >> attribute.name >> attribute.type >> attribute.default_text;
      // A bare pair of quotes stands for an empty default, because >> cannot yield an empty word.
      // It also splits at blanks, so a default cannot contain one.
      if (attribute.default_text == "\"\"") attribute.default_text.clear();
      std::string mark;
      while (words >> mark) {
        if (mark == "flag") attribute.flag = true;
        if (mark == "nodefault") attribute.no_default = true;
      }
      current.attributes.push_back(attribute);
    } else if (key == "children") {
      std::string child;
      while (words >> child) current.children.push_back(child);
    } else if (key == "items") {
      words >> current.items;
    }
  }
  return classes;
}

static std::string Utf8(const wxString &text) { return std::string(text.utf8_str()); }

void ExpectMatchesGolden(const GoldenClass &golden) {
  SCOPED_TRACE(golden.element);
  std::unique_ptr<KxaCore::XMLObject> object =
      KxaPluginAm::CreateElementByName(wxString::FromUTF8(golden.element.c_str()));
  ASSERT_TRUE(object);
  EXPECT_EQ(Utf8(object->GetElementName()), golden.element);
  EXPECT_EQ(object->ConstructionFlag(0), golden.first_flag);
  EXPECT_EQ(object->ConstructionFlag(1), golden.second_flag);
  // Stops here on a different count, since the loop indexes the object by the positions of the
  // golden list.
  ASSERT_EQ(object->AttributeCount(), golden.attributes.size());
  for (size_t i = 0; i < golden.attributes.size(); ++i) {
    const GoldenAttribute &expected = golden.attributes[i];
    SCOPED_TRACE(expected.name);
    EXPECT_EQ(Utf8(object->AttributeName(i)), expected.name);
    EXPECT_EQ(KxaCore::AttributeTypeName(object->AttributeTypeAt(i)), expected.type);
    EXPECT_EQ(Utf8(object->AttributeValueText(i)), expected.default_text);
    EXPECT_EQ(object->AttributeFlagAt(i), expected.flag);
    if (expected.type == "bool") {
      EXPECT_EQ(object->AttributeHasDefault(i), !expected.no_default);
    }
    // Both marks must be off right after creation, even where the attribute has a default value.
    EXPECT_FALSE(object->AttributePresentAt(i));
    EXPECT_FALSE(object->AttributeParsedAt(i));
  }
  std::vector<std::string> children;
  for (const KxaCore::XMLObject *child : object->ChildObjects())
    children.push_back(Utf8(child->GetElementName()));
  EXPECT_EQ(children, golden.children);
  const KxaCore::XMLObjectList *list = dynamic_cast<const KxaCore::XMLObjectList *>(object.get());
  // Without an items line the class must not be a list at all, so the cast has to give null.
  if (golden.items.empty()) {
    EXPECT_EQ(list, nullptr);
    return;
  }
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(Utf8(list->ChildElementName()), golden.items);
  // The caller owns the created item. It is not added to the list, which the last check confirms.
  std::unique_ptr<KxaCore::XMLObject> item(list->CreateListElement());
  ASSERT_TRUE(item);
  EXPECT_EQ(Utf8(item->GetElementName()), golden.items);
  EXPECT_TRUE(list->Children().empty());
}
