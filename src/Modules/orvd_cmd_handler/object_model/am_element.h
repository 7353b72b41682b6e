// What every class of the agent object model shares: its element name in a
// static ElementName and the framework's virtual GetElementName, and the list
// form that makes and names its items.
#ifndef ORVD_CMD_HANDLER_OBJECT_MODEL_AM_ELEMENT_H
#define ORVD_CMD_HANDLER_OBJECT_MODEL_AM_ELEMENT_H

#include <wx/strconv.h>

#include "kxa_core/kxa_core.h"

// Declares the default constructor, the destructor and the element name of
// |Class|.
#define KXA_AM_ELEMENT(Class, element)                           \
 public:                                                         \
  Class();                                                       \
  ~Class() override;                                             \
  static wxString ElementName() { return element; }              \
  wxString GetElementName() const override { return ElementName(); }

// Declares the default constructor, the destructor and a per-instance element
// name, which the parent sets with initElementName right before AddChild.
#define KXA_AM_PER_INSTANCE_ELEMENT(Class)                                          \
 public:                                                                            \
  Class();                                                                          \
  ~Class() override;                                                                \
  void initElementName(const char *name) { element_name_ = MultibyteText(name); } \
  wxString ElementName() const { return element_name_; }                          \
  wxString GetElementName() const override { return element_name_; }             \
                                                                                    \
 private:                                                                           \
  wxString element_name_;                                                           \
                                                                                    \
 public:

namespace KxaPluginAm {

// |text| read in the C library's multibyte encoding; NULL (or text that does
// not convert) gives the empty text.
inline wxString MultibyteText(const char *text) {
  if (text == nullptr) return wxString();
  // Every locale encoding of the C library keeps ASCII as it is; names are
  // set on every element of documents built per request, so skip the
  // conversion for them.
  const char *c = text;
  while (*c != '\0' && static_cast<unsigned char>(*c) < 0x80) ++c;
  if (*c == '\0') return wxString::FromAscii(text);
  return wxString(text, wxConvLibc);
}

// A list of |Item| elements; configuration lists are built with (true, false),
// event and metrics lists with (false, false).
template <class Item>
using CAmListOf = KxaCore::XMLObjectListOf<Item>;

// Text setters: the member becomes |text| read as UTF-8 (a NULL pointer or
// invalid UTF-8 gives the empty text) and is marked present. Nothing keeps a
// pointer to the argument.
inline void AssignUtf8Text(KxaCore::XMLObject &object, wxString *member, const char *text) {
  *member = KxaCore::FromStrictUtf8(text);
  object.SetAttributeNull(member, false);
}

// The wide form; given the member's own value it leaves the value as it is.
inline void AssignWideText(KxaCore::XMLObject &object, wxString *member, const wxString &text) {
  if (&text != member) *member = text;
  object.SetAttributeNull(member, false);
}

}  // namespace KxaPluginAm

#endif
