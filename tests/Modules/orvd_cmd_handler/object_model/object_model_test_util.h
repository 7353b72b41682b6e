// Helpers shared by the object-model tests.
#ifndef TESTS_OBJECT_MODEL_TEST_UTIL_H
#define TESTS_OBJECT_MODEL_TEST_UTIL_H

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "kxa_core/xml_object.h"
#include "wx_environment.h"

inline int Parse(KxaCore::XMLObject &object, const std::string &text) {
  // The length is passed along, so the buffer does not rely on a terminator. The result code is
  // returned unchanged for the test to judge.
  return object.FromXMLBuffer(text.data(), text.size(), nullptr);
}

inline std::string Print(const KxaCore::XMLObject &object, bool flag) {
  std::string text;
  // A failed print is recorded but does not end the test, so the caller still goes on with the
  // returned text.
  EXPECT_TRUE(object.ToUTF8(&text, 0, flag));
  return text;
}

inline std::string ReadFixture(const std::string &name) {
  std::ifstream in(std::string(OBJECT_MODEL_TEST_DIR "/fixtures/") + name, std::ios::binary);
  std::stringstream text;
  // A fixture that cannot be opened gives an empty string and no error.
  text << in.rdbuf();
  return text.str();
}

// The registration index of |name| in |object|; AttributeCount() when absent.
inline size_t AttributeIndex(const KxaCore::XMLObject &object, const wxString &name) {
  size_t index = 0;
  while (index < object.AttributeCount() && object.AttributeName(index) != name) ++index;
  return index;
}

// Calls |visit| for every object of the tree, list items included.
inline void VisitTree(const KxaCore::XMLObject &object,
                      const std::function<void(const KxaCore::XMLObject &)> &visit) {
  visit(object);
  // Parents come before children and children before list items, the same order that
  // SequenceOfObject uses.
  for (const KxaCore::XMLObject *child : object.ChildObjects()) VisitTree(*child, visit);
  const KxaCore::XMLObjectList *list = dynamic_cast<const KxaCore::XMLObjectList *>(&object);
  if (list == nullptr) return;
  for (const KxaCore::XMLObject *item : list->Children()) VisitTree(*item, visit);
}

#endif
