// The framework's parser and printer, with access to the registry.
#ifndef KXA_CORE_XML_CODEC_H
#define KXA_CORE_XML_CODEC_H

#include <string>

#include <tinyxml2.h>

#include "kxa_core/xml_object.h"

namespace KxaCore {

struct XmlCodec {
  using Attribute = XMLObject::Attribute;

  // The value's UTF-8 text, escaped for an attribute value when |escape|.
  static std::string NameUtf8(const Attribute &attribute);
  static std::string ValueText(const Attribute &attribute, bool escape);
  // Converts |text| into the member; false when it does not convert.
  static bool StoreValue(const Attribute &attribute, const char *text);

  static void Fill(XMLObject &object, const tinyxml2::XMLElement &element);
  // The last parse met nothing of |object|'s tree.
  static void MarkUnmet(XMLObject &object);

  static bool Print(const XMLObject &object, std::string &out, int indent, int depth,
                    bool flag);
};

// Appends code point |c| as UTF-8 (surrogates and values past U+10FFFF are
// dropped).
void AppendCodePoint(std::string &out, uint32_t c);

// Appends |text| as UTF-8 (code points UTF-8 cannot carry are dropped);
// with |escape| in the form of an attribute value.
void AppendUtf8(std::string &out, const wxString &text, bool escape);

}  // namespace KxaCore

#endif
