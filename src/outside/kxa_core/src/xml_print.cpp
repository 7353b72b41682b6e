// Printing an object tree as XML.
#include <cwchar>

#include <glib.h>
#include <wx/mstream.h>

#include "kxa_core/utf8.h"

#include "xml_codec.h"

namespace KxaCore {

void AppendCodePoint(std::string &out, uint32_t c) {
  // GLib writes the bytes of any value it is given, surrogates too.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return;
  char utf8[6];
  out.append(utf8, static_cast<size_t>(g_unichar_to_utf8(static_cast<gunichar>(c), utf8)));
}

void AppendUtf8(std::string &out, const wxString &text, bool escape) {
  for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
    uint32_t c = static_cast<uint32_t>((*it).GetValue());
    if (!escape) {
      AppendCodePoint(out, c);
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default:
        // Other C0 controls, U+FFFE, U+FFFF and the rest that XML 1.0 does not
        // allow cannot appear in a document at all, not even as references:
        // they are left out, so the host agent always gets a document it can
        // read.
        if (!IsXmlChar(c)) break;
        AppendCodePoint(out, c);
    }
  }
}

bool XmlCodec::Print(const XMLObject &object, std::string &out, int indent, int depth,
                     bool flag) {
  std::string name(object.GetElementName().utf8_str());
  if (name.empty()) return false;
  if (indent > 0 && depth > 0) {
    out += '\n';
    out.append(static_cast<size_t>(indent) * static_cast<size_t>(depth), ' ');
  }
  out += '<';
  out += name;
  const std::vector<Attribute> &attributes = object.attributes_;
  for (size_t i = 0; i < attributes.size(); ++i) {
    bool printed_before = false;
    for (size_t k = 0; k < i && !printed_before; ++k)
      printed_before = std::wcscmp(attributes[k].name, attributes[i].name) == 0;
    if (printed_before) continue;
    // A name registered more than once prints once, from its first present member.
    const Attribute *chosen = nullptr;
    for (size_t j = i; j < attributes.size() && chosen == nullptr; ++j) {
      if (attributes[j].present && std::wcscmp(attributes[j].name, attributes[i].name) == 0)
        chosen = &attributes[j];
    }
    if (chosen == nullptr) {
      if (!flag) continue;
      chosen = &attributes[i];
    }
    out += ' ';
    for (const wchar_t *c = chosen->name; *c != L'\0'; ++c)
      AppendCodePoint(out, static_cast<uint32_t>(*c));
    out += "=\"";
    out += ValueText(*chosen, true);
    out += '"';
  }
  std::vector<const XMLObject *> inner(object.children_.begin(), object.children_.end());
  const XMLObjectList *list = dynamic_cast<const XMLObjectList *>(&object);
  if (list != nullptr) inner.insert(inner.end(), list->Children().begin(), list->Children().end());
  if (inner.empty()) {
    out += "/>";
    return true;
  }
  out += '>';
  for (const XMLObject *child : inner) {
    if (!Print(*child, out, indent, depth + 1, flag)) return false;
  }
  if (indent > 0) {
    out += '\n';
    out.append(static_cast<size_t>(indent) * static_cast<size_t>(depth), ' ');
  }
  out += "</";
  out += name;
  out += '>';
  return true;
}

bool XMLObject::ToUTF8(std::string *text, int indent, bool flag) const {
  std::string out;
  if (!XmlCodec::Print(*this, out, indent < 0 ? 0 : indent, 0, flag)) return false;
  if (text != nullptr) text->swap(out);
  return true;
}

bool XMLObject::ToXML(wxOutputStream &out, int indent, bool flag) const {
  std::string text;
  if (!ToUTF8(&text, indent, flag)) return false;
  out.Write(text.data(), text.size());
  return out.IsOk() && out.LastWrite() == text.size();
}

wxString XMLObject::toString(bool flag) const {
  std::string text;
  if (!ToUTF8(&text, 0, flag)) return wxString();
  return FromStrictUtf8(text.data(), text.size());
}

}  // namespace KxaCore
