// Attribute registry, marks, children, copying and introspection.
#include "kxa_core/xml_object.h"

#include <typeinfo>

#include "kxa_core/utf8.h"
#include "xml_codec.h"

namespace KxaCore {

const char *AttributeTypeName(AttributeType type) {
  switch (type) {
    case AttributeType::Bool: return "bool";
    case AttributeType::Int32: return "int32";
    case AttributeType::Int64: return "int64";
    case AttributeType::Text: return "text";
  }
  return "?";
}

XMLObject::XMLObject(bool first_flag, bool second_flag)
    : first_flag_(first_flag), second_flag_(second_flag) {}

XMLObject::~XMLObject() = default;

wxString XMLObject::GetElementName() const { return wxEmptyString; }

// Adds one entry to the registry. The name is kept as a pointer, so it must outlive the object, as
// a string literal does. The member's address later serves as its key. Both marks start false, so
// an untouched default is printed only when the printer is told to include attributes that are not
// present.
void XMLObject::Register(const wchar_t *name, AttributeType type, void *member,
                         bool has_default, bool flag) {
  static_assert(sizeof(Attribute) <= 24, "one registry entry per attribute of every object");
  // Most classes register a few attributes; one allocation covers them.
  if (attributes_.capacity() == 0) attributes_.reserve(4);
  Attribute attribute;
  attribute.name = name != nullptr ? name : L"";
  attribute.type = type;
  attribute.member = member;
  attribute.has_default = has_default;
  attribute.flag = flag;
  attribute.present = false;
  attribute.parsed = false;
  attributes_.push_back(std::move(attribute));
}

void XMLObject::AddAttribute(const wchar_t *name, bool *member, bool default_value) {
  *member = default_value;
  Register(name, AttributeType::Bool, member, true, false);
}

// Nothing here gives the member a value, so the class has to initialise it itself before it is
// read or printed.
void XMLObject::AddAttribute(const wchar_t *name, bool *member) {
  Register(name, AttributeType::Bool, member, false, false);
}

void XMLObject::AddAttribute(const wchar_t *name, int32_t *member, int32_t default_value,
                             bool flag) {
  *member = default_value;
  Register(name, AttributeType::Int32, member, true, flag);
}

void XMLObject::AddAttribute(const wchar_t *name, int64_t *member, int64_t default_value,
                             bool flag) {
  *member = default_value;
  Register(name, AttributeType::Int64, member, true, flag);
}

void XMLObject::AddAttribute(const wchar_t *name, wxString *member, bool flag) {
  Register(name, AttributeType::Text, member, false, flag);
}

// Keeps a plain pointer that the destructor does not delete, so the child is owned elsewhere and
// must stay alive as long as this object uses it. The order of the calls matters: children are
// printed in it, and CopyFrom pairs them by index.
void XMLObject::AddChild(XMLObject *child) {
  if (child == nullptr) return;
  if (children_.capacity() == 0) children_.reserve(8);
  children_.push_back(child);
}

// Compares addresses, not names. If a member is registered twice, the first entry wins.
const XMLObject::Attribute *XMLObject::Find(const void *member) const {
  for (const Attribute &attribute : attributes_) {
    if (attribute.member == member) return &attribute;
  }
  return nullptr;
}

// Changes the mark alone: a member set to null keeps its value, and clearing the null brings that
// value back into print.
bool XMLObject::SetAttributeNull(const void *member, bool null) {
  Attribute *attribute = const_cast<Attribute *>(Find(member));
  if (attribute == nullptr) return false;
  attribute->present = !null;
  return true;
}

bool XMLObject::IsAttributePresent(const void *member) const {
  const Attribute *attribute = Find(member);
  return attribute != nullptr && attribute->present;
}

// Tells whether the last parse stored a value. This differs from being present: a later parse that
// does not meet the attribute clears this mark but leaves the present one as it was.
bool XMLObject::AttributeWasParsed(const void *member) const {
  const Attribute *attribute = Find(member);
  return attribute != nullptr && attribute->parsed;
}

wxString XMLObject::AttributeName(size_t index) const {
  return index < attributes_.size() ? wxString(attributes_[index].name) : wxString();
}

// An index past the end also answers Text, so compare it with AttributeCount first where that
// matters.
AttributeType XMLObject::AttributeTypeAt(size_t index) const {
  return index < attributes_.size() ? attributes_[index].type : AttributeType::Text;
}

bool XMLObject::AttributeHasDefault(size_t index) const {
  return index < attributes_.size() && attributes_[index].has_default;
}

bool XMLObject::AttributeFlagAt(size_t index) const {
  return index < attributes_.size() && attributes_[index].flag;
}

bool XMLObject::AttributePresentAt(size_t index) const {
  return index < attributes_.size() && attributes_[index].present;
}

bool XMLObject::AttributeParsedAt(size_t index) const {
  return index < attributes_.size() && attributes_[index].parsed;
}

// The value goes through UTF-8 and back, so code points that UTF-8 cannot carry, such as lone
// surrogates, are missing from the result.
wxString XMLObject::AttributeValueText(size_t index) const {
  if (index >= attributes_.size()) return wxString();
  std::string text = XmlCodec::ValueText(attributes_[index], false);
  return FromStrictUtf8(text.data(), text.size());
}

// Refuses numbers and booleans, because the member is written as a wxString without conversion.
// The parsed mark stays as it was, since no document supplied this value.
bool XMLObject::SetAttributeTextAt(size_t index, const wxString &value) {
  if (index >= attributes_.size() || attributes_[index].type != AttributeType::Text) return false;
  *static_cast<wxString *>(attributes_[index].member) = value;
  attributes_[index].present = true;
  return true;
}

static void CopyValue(AttributeType type, void *to, const void *from) {
  switch (type) {
    case AttributeType::Bool:
      *static_cast<bool *>(to) = *static_cast<const bool *>(from);
      break;
    case AttributeType::Int32:
      *static_cast<int32_t *>(to) = *static_cast<const int32_t *>(from);
      break;
    case AttributeType::Int64:
      *static_cast<int64_t *>(to) = *static_cast<const int64_t *>(from);
      break;
    case AttributeType::Text:
      *static_cast<wxString *>(to) = *static_cast<const wxString *>(from);
      break;
  }
}

// Two objects of one class register alike; anything else is refused before a
// single value is touched.
static bool SameShape(const XMLObject &a, const XMLObject &b) {
  if (typeid(a) != typeid(b)) return false;
  if (a.AttributeCount() != b.AttributeCount()) return false;
  for (size_t i = 0; i < a.AttributeCount(); ++i) {
    // CopyValue casts both member pointers by this one type, so a mismatch would write through the
    // wrong type.
    if (a.AttributeTypeAt(i) != b.AttributeTypeAt(i)) return false;
  }
  const std::vector<XMLObject *> &ac = a.ChildObjects();
  const std::vector<XMLObject *> &bc = b.ChildObjects();
  if (ac.size() != bc.size()) return false;
  for (size_t i = 0; i < ac.size(); ++i) {
    // Items of a list are not compared here; their number may differ, as CopyFrom rebuilds them.
    if (!SameShape(*ac[i], *bc[i])) return false;
  }
  return true;
}

// Copies values and marks one by one instead of whole registry entries, because each entry points
// to a member of its own object. Registered children are copied in place, while list items are
// replaced: a list of 5 items copied from one of 2 ends with 2 new items.
bool XMLObject::CopyFrom(const XMLObject &other) {
  // A list copied from itself would otherwise clear the very items it is about to read.
  if (&other == this) return true;
  if (!SameShape(*this, other)) return false;
  for (size_t i = 0; i < attributes_.size(); ++i) {
    Attribute &to = attributes_[i];
    const Attribute &from = other.attributes_[i];
    CopyValue(to.type, to.member, from.member);
    to.present = from.present;
    to.parsed = from.parsed;
  }
  // The results can be ignored, as SameShape has already matched the whole tree of children.
  for (size_t i = 0; i < children_.size(); ++i) children_[i]->CopyFrom(*other.children_[i]);
  XMLObjectList *list = dynamic_cast<XMLObjectList *>(this);
  if (list != nullptr) {
    // This cast cannot throw: SameShape has shown that both objects have the same dynamic type.
    const XMLObjectList &source = dynamic_cast<const XMLObjectList &>(other);
    list->Clear();
    for (XMLObject *item : source.Children()) {
      std::unique_ptr<XMLObject> copy(list->CreateListElement());
      // Ownership passes to the list only after a successful copy; otherwise the unique_ptr frees
      // the item.
      if (copy && copy->CopyFrom(*item)) list->AppendElement(copy.release());
    }
  }
  return true;
}

XMLObjectList::XMLObjectList(bool first_flag, bool second_flag)
    : XMLObject(first_flag, second_flag) {}

XMLObjectList::~XMLObjectList() = default;

bool XMLObjectList::ToXML(wxOutputStream &out, int indent, bool flag) const {
  return XMLObject::ToXML(out, indent, flag);
}

// Takes over the item, which callers release from a unique_ptr. Both vectors must grow together so
// that they name the same items in the same order.
void XMLObjectList::AppendElement(XMLObject *item) {
  if (item == nullptr) return;
  items_.emplace_back(item);
  item_view_.push_back(item);
}

void XMLObjectList::Clear() {
  // The view is emptied first, so it never points to destroyed items.
  item_view_.clear();
  items_.clear();
}

}  // namespace KxaCore
