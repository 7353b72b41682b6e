// Small classes on the XML object framework that exercise every attribute
// form, children and a list.
#ifndef TESTS_OUTSIDE_KXA_CORE_PROBE_OBJECTS_H
#define TESTS_OUTSIDE_KXA_CORE_PROBE_OBJECTS_H

#include "kxa_core/xml_object.h"
#include "wx_environment.h"

// Smallest element with a value: n starts at 0 through its registered default, so an empty Leaf
// element still gives a defined number.
class ProbeLeaf : public KxaCore::XMLObject {
 public:
  ProbeLeaf() : XMLObject(false, true) { AddAttribute(L"n", &n, 0, false); }
  static wxString ElementName() { return "Leaf"; }
  wxString GetElementName() const override { return ElementName(); }
  int32_t n;
};

class ProbeLeaves : public KxaCore::XMLObjectList {
 public:
  ProbeLeaves() : XMLObjectList(true, false) {}
  wxString GetElementName() const override { return "Leaves"; }
  // Taken from ProbeLeaf itself, so the name the list looks for and the name its items print
  // cannot drift apart.
  wxString ChildElementName() const override { return ProbeLeaf::ElementName(); }
  KxaCore::XMLObject *CreateListElement() const override { return new ProbeLeaf(); }
};

// Registration order in the constructor fixes the attribute indices the tests use (flag 0, plain
// 1, i32 2, i64 3, text 4) and the order of printing. The two ProbeLeaf members share one element
// name on purpose, to show how equal names are dealt out.
class Probe : public KxaCore::XMLObject {
 public:
  // The initializer sets plain because its registration carries no default and leaves the member
  // as it is.
  Probe() : XMLObject(false, true), plain(true) {
    AddAttribute(L"flag", &flag, true);
    AddAttribute(L"plain", &plain);
    AddAttribute(L"i32", &i32, 7, false);
    AddAttribute(L"i64", &i64, -5, true);
    AddAttribute(L"text", &text, false);
    AddChild(&first);
    AddChild(&second);
    AddChild(&leaves);
  }
  wxString GetElementName() const override { return "Probe"; }

  bool flag;
  bool plain;
  int32_t i32;
  int64_t i64;
  wxString text;
  ProbeLeaf first;
  ProbeLeaf second;
  ProbeLeaves leaves;
};

// A class whose element has no name.
class Nameless : public KxaCore::XMLObject {
 public:
  Nameless() : XMLObject(false, true) { AddAttribute(L"n", &n, 1, false); }
  int32_t n;
};

// Has a name of its own, so a failure to print it can come only from the child.
class WithNamelessChild : public KxaCore::XMLObject {
 public:
  WithNamelessChild() : XMLObject(false, true) { AddChild(&child); }
  wxString GetElementName() const override { return "Outer"; }
  Nameless child;
};

// Two members under one name, as a derived class may register a name of its
// base again.
class Twice : public KxaCore::XMLObject {
 public:
  Twice() : XMLObject(false, true) {
    AddAttribute(L"items", &base_items, false);
    AddAttribute(L"other", &other, 0, false);
    AddAttribute(L"items", &own_items, false);
  }
  wxString GetElementName() const override { return "Twice"; }
  wxString base_items;
  int32_t other;
  wxString own_items;
};

// Passes the length along, so a document may hold NUL bytes. The result is 0 on success and
// negative for the refusals the tests pin down: -1 for malformed text, -4 for a size, count or
// depth bound.
inline int ParseText(KxaCore::XMLObject &object, const std::string &text,
                     wxString *reason = nullptr) {
  return object.FromXMLBuffer(text.data(), text.size(), reason);
}

// Indent 0 gives one line without breaks. With flag true the text holds each attribute, with false
// just those marked present.
inline std::string Print(const KxaCore::XMLObject &object, bool flag) {
  std::string text;
  EXPECT_TRUE(object.ToUTF8(&text, 0, flag));
  return text;
}

#endif
