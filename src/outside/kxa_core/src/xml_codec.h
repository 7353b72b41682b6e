// The framework's parser and printer, with access to the registry.
#ifndef KXA_CORE_XML_CODEC_H
#define KXA_CORE_XML_CODEC_H

#include <string>

#include <vector>

#include "kxa_core/xml_object.h"
#include "xml_reader.h"

namespace KxaCore {

struct XmlCodec {
  using Attribute = XMLObject::Attribute;

  // The value's UTF-8 text, escaped for an attribute value when |escape|.
  static std::string NameUtf8(const Attribute &attribute);
  static std::string ValueText(const Attribute &attribute, bool escape);
  // Converts |text| (|length| bytes) into the member; false when it does not
  // convert.
  static bool StoreValue(const Attribute &attribute, const char *text, size_t length);
  // Whether |name| (|length| bytes of UTF-8) is the attribute's name.
  static bool NameIs(const Attribute &attribute, const char *name, size_t length);

  // Fills every registered attribute from |attributes| (name, value, ...,
  // NULL) and marks it.
  static void FillAttributes(XMLObject &object, const char *const *attributes);
  // Gives the registries of |object|'s tree back what they do not use: a
  // list may hold thousands of items made while parsing.
  static void Compact(XMLObject &object);
  // The last parse met nothing of |object|'s tree.
  static void MarkUnmet(XMLObject &object);
  // Checks |data| and, when it is well-formed, within the bounds and of the
  // object's root element, fills |object| from it. Returns FromXML's code.
  static int Parse(XMLObject &object, const char *data, size_t length, wxString *reason);

  static bool Print(const XMLObject &object, std::string &out, int indent, int depth,
                    bool flag);
};

// Appends code point |c| as UTF-8 (surrogates and values past U+10FFFF are
// dropped).
void AppendCodePoint(std::string &out, uint32_t c);

// Appends |text| as UTF-8 (code points UTF-8 cannot carry are dropped); with
// |escape| in the form of an attribute value, which also leaves out every
// character that XML does not allow.
void AppendUtf8(std::string &out, const wxString &text, bool escape);

}  // namespace KxaCore

#endif
