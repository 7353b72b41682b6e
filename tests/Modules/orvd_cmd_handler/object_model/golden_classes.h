// Reads a golden class list: per element its construction flags, attributes
// (name, type, default) and children or list items, in printed order.
#ifndef TESTS_OBJECT_MODEL_GOLDEN_CLASSES_H
#define TESTS_OBJECT_MODEL_GOLDEN_CLASSES_H

#include <string>
#include <vector>

struct GoldenAttribute {
  std::string name;
  std::string type;
  std::string default_text;  // "" for an empty text
  bool flag = false;
  bool no_default = false;  // a bool registered without a default
};

struct GoldenClass {
  std::string element;
  bool first_flag = false;
  bool second_flag = false;
  std::vector<GoldenAttribute> attributes;
  std::vector<std::string> children;
  std::string items;
};

// Empty when the file cannot be read.
std::vector<GoldenClass> ReadGoldenClasses(const std::string &path);

// Checks a fresh object of every golden class through the framework's
// introspection; gtest failures name the element and the attribute.
void ExpectMatchesGolden(const GoldenClass &golden);

#endif
