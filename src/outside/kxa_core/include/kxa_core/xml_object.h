// The XML object framework: one object is one XML element with registered
// attributes and child objects.
//
// Rules every class built on it can rely on:
// - Each registered attribute carries a present and a parsed mark, both false
//   after registration; registering with a default stores the default.
// - ToXML with flag false prints only present attributes, with flag true every
//   registered attribute with its current value. Children always print, in
//   AddChild order, then list items; attributes in registration order, base
//   class first. A name registered twice prints once, from its first present
//   member (or its first member when none is present and the flag is set).
// - FromXML fills an attribute it can convert and marks it present and parsed;
//   one that is missing or does not convert is marked unparsed and keeps its
//   value and present mark. bool: true/false/1/0 in any case; integers: an
//   optional sign and decimal digits that fit the type, XML blanks around them
//   allowed; text: strict UTF-8 (overlong forms, surrogates, values past
//   U+10FFFF and cut sequences give the empty text). Every member
//   registered under a name is filled from it. A child takes the first unused
//   element of its name; a list is cleared and refilled in document order from
//   the elements named ChildElementName(); unknown names are ignored.
// - Malformed XML (a DOCTYPE included: no DTD, no entity other than the five
//   predefined ones and character references; a raw '<' in an attribute
//   value; a character XML 1.0 does not allow; bytes that are not UTF-8,
//   attribute values included), a declared encoding other than UTF-8, a
//   document past kMaxDocumentBytes, kMaxDocumentElements or
//   kMaxElementDepth, or a wrong root element: FromXML returns non-zero,
//   changes no member and no mark, and gives the reason through wx logging
//   and its second argument. Comments and processing instructions are
//   ignored wherever XML allows them, and so is character data. Attribute
//   values are read as XML reads them: each TAB, LF, CR or CR LF written
//   raw becomes one space; character references keep what they name.
//   Elements of names nothing asks for cost nothing once closed: no tree is
//   kept.
// - Output: UTF-8, no declaration, compact at indent 0, "true"/"false",
//   decimal numbers, <Name/> when nothing is printed inside; values escaped so
//   that the print re-parses equal (TAB, LF and CR as character references);
//   characters XML 1.0 does not allow (other C0 controls, U+FFFE, U+FFFF)
//   are left out, so every print is a well-formed document. An object with an empty element name anywhere
//   in the tree cannot be printed: ToXML fails and writes nothing.
// - The constructor flags and the attribute flag are stored and change nothing.
#ifndef KXA_CORE_XML_OBJECT_H
#define KXA_CORE_XML_OBJECT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <wx/stream.h>
#include <wx/string.h>

namespace KxaCore {

// Bounds of a document that FromXML reads. A configuration document of the
// host agent holds a few hundred elements in some kilobytes; the bounds leave
// room for lists a hundred times longer and refuse what could only exhaust
// the daemon's memory.
constexpr size_t kMaxDocumentBytes = 16 * 1024 * 1024;
constexpr size_t kMaxDocumentElements = 65536;
constexpr size_t kMaxElementDepth = 256;

enum class AttributeType : uint8_t { Bool, Int32, Int64, Text };
// "bool", "int32", "int64" or "text".
const char *AttributeTypeName(AttributeType type);

struct XmlCodec;  // the parser and printer, inside the library

class XMLObject {
 public:
  XMLObject(bool first_flag, bool second_flag);
  virtual ~XMLObject();
  XMLObject(const XMLObject &) = delete;
  XMLObject &operator=(const XMLObject &) = delete;

  // The element name; the framework's own is empty.
  virtual wxString GetElementName() const;

  // Returns 0 on success; -1 malformed, -2 wrong root element, -3 read
  // error (or no memory to read with), -4 too large. |reason|, when given,
  // receives why a document was refused.
  virtual int FromXML(wxInputStream &in, wxString *reason);
  int FromXMLBuffer(const char *data, size_t length, wxString *reason);
  // Returns true when the whole text was written.
  virtual bool ToXML(wxOutputStream &out, int indent, bool flag) const;
  // The printed text at indent 0; empty when the object cannot be printed.
  wxString toString(bool flag) const;
  // The printed UTF-8 bytes; false when the object cannot be printed.
  bool ToUTF8(std::string *text, int indent, bool flag) const;

  // Copies values, marks, children and list items from an object of the same
  // class; returns false (changing nothing) for any other class.
  bool CopyFrom(const XMLObject &other);

  // Marks the attribute stored in |member| absent (true) or present (false).
  // Returns false when |member| is not registered.
  bool SetAttributeNull(const void *member, bool null);
  bool IsAttributePresent(const void *member) const;
  bool AttributeWasParsed(const void *member) const;

  // Introspection, by registration index.
  size_t AttributeCount() const { return attributes_.size(); }
  wxString AttributeName(size_t index) const;
  AttributeType AttributeTypeAt(size_t index) const;
  bool AttributeHasDefault(size_t index) const;
  bool AttributeFlagAt(size_t index) const;
  bool AttributePresentAt(size_t index) const;
  bool AttributeParsedAt(size_t index) const;
  // The value as it would be printed (unescaped).
  wxString AttributeValueText(size_t index) const;
  // Stores |value| in the text attribute at |index| and marks it present;
  // false (changing nothing) when there is no text attribute there.
  bool SetAttributeTextAt(size_t index, const wxString &value);
  const std::vector<XMLObject *> &ChildObjects() const { return children_; }
  bool ConstructionFlag(int which) const { return which == 0 ? first_flag_ : second_flag_; }

 protected:
  void AddAttribute(const wchar_t *name, bool *member, bool default_value);
  void AddAttribute(const wchar_t *name, bool *member);
  void AddAttribute(const wchar_t *name, int32_t *member, int32_t default_value, bool flag);
  void AddAttribute(const wchar_t *name, int64_t *member, int64_t default_value, bool flag);
  void AddAttribute(const wchar_t *name, wxString *member, bool flag);
  // |child| stays owned by the caller (normally a member of this object).
  void AddChild(XMLObject *child);
  // Attribute names are wide literals (L"name"), kept by pointer.

 private:
  friend struct XmlCodec;
  // Every object carries one per attribute: kept to 24 bytes.
  struct Attribute {
    const wchar_t *name;  // a literal: nothing to copy when objects are built
    void *member;
    AttributeType type;
    bool has_default;
    bool flag;
    bool present;
    bool parsed;
  };
  void Register(const wchar_t *name, AttributeType type, void *member, bool has_default,
                bool flag);
  const Attribute *Find(const void *member) const;

  bool first_flag_;
  bool second_flag_;
  std::vector<Attribute> attributes_;
  std::vector<XMLObject *> children_;
};

// An ordered list of like elements, which the list owns.
class XMLObjectList : public XMLObject {
 public:
  XMLObjectList(bool first_flag, bool second_flag);
  ~XMLObjectList() override;

  virtual wxString ChildElementName() const = 0;
  // A new item built with the item class's default constructor; the caller
  // hands it to the list (the framework does so while parsing).
  virtual XMLObject *CreateListElement() const = 0;
  bool ToXML(wxOutputStream &out, int indent, bool flag) const override;

  // The items in document order.
  const std::vector<XMLObject *> &Children() const { return item_view_; }
  // Takes ownership of |item|; NULL is ignored.
  void AppendElement(XMLObject *item);
  void Clear();

 private:
  std::vector<std::unique_ptr<XMLObject>> items_;
  std::vector<XMLObject *> item_view_;
};

// A list of |Item| elements, named by Item::ElementName().
template <class Item>
class XMLObjectListOf : public XMLObjectList {
 public:
  XMLObjectListOf(bool first_flag, bool second_flag) : XMLObjectList(first_flag, second_flag) {}
  wxString ChildElementName() const override { return Item::ElementName(); }
  XMLObject *CreateListElement() const override { return new Item(); }
  bool ToXML(wxOutputStream &out, int indent, bool flag) const override {
    return XMLObjectList::ToXML(out, indent, flag);
  }
  size_t Count() const { return Children().size(); }
  Item *At(size_t index) const {
    return index < Children().size() ? static_cast<Item *>(Children()[index]) : nullptr;
  }
};

}  // namespace KxaCore

#endif
