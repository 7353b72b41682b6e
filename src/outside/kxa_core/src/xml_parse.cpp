// Filling an object tree from an XML document.
#include <set>

#include <wx/log.h>

#include "xml_codec.h"

namespace KxaCore {

void XmlCodec::MarkUnmet(XMLObject &object) {
  for (Attribute &attribute : object.attributes_) attribute.parsed = false;
  for (XMLObject *child : object.children_) MarkUnmet(*child);
}

void XmlCodec::Fill(XMLObject &object, const tinyxml2::XMLElement &element) {
  for (Attribute &attribute : object.attributes_) {
    const char *text = element.Attribute(NameUtf8(attribute).c_str());
    attribute.parsed = text != nullptr && StoreValue(attribute, text);
    if (attribute.parsed) attribute.present = true;
  }
  std::set<const tinyxml2::XMLElement *> used;
  for (XMLObject *child : object.children_) {
    std::string name(child->GetElementName().utf8_str());
    const tinyxml2::XMLElement *match = nullptr;
    if (!name.empty()) {
      for (const tinyxml2::XMLElement *candidate = element.FirstChildElement(name.c_str());
           candidate != nullptr; candidate = candidate->NextSiblingElement(name.c_str())) {
        if (used.insert(candidate).second) {
          match = candidate;
          break;
        }
      }
    }
    if (match != nullptr) {
      Fill(*child, *match);
    } else {
      MarkUnmet(*child);
    }
  }
  XMLObjectList *list = dynamic_cast<XMLObjectList *>(&object);
  if (list == nullptr) return;
  list->Clear();
  std::string item_name(list->ChildElementName().utf8_str());
  if (item_name.empty()) return;
  for (const tinyxml2::XMLElement *item = element.FirstChildElement(item_name.c_str());
       item != nullptr; item = item->NextSiblingElement(item_name.c_str())) {
    std::unique_ptr<XMLObject> made(list->CreateListElement());
    if (!made) continue;
    Fill(*made, *item);
    list->AppendElement(made.release());
  }
}

// Anything tinyxml2 keeps as an unknown node (a DOCTYPE and every other <!...>
// declaration) is refused: the framework takes no DTD.
static const tinyxml2::XMLNode *FindDeclarationNode(const tinyxml2::XMLNode &node) {
  for (const tinyxml2::XMLNode *child = node.FirstChild(); child != nullptr;
       child = child->NextSibling()) {
    if (child->ToUnknown() != nullptr) return child;
    if (child->ToElement() != nullptr) {
      const tinyxml2::XMLNode *found = FindDeclarationNode(*child);
      if (found != nullptr) return found;
    }
  }
  return nullptr;
}

static int Refuse(int code, const wxString &why, wxString *reason) {
  wxLogError("%s", why);
  if (reason != nullptr) *reason = why;
  return code;
}

int XMLObject::FromXMLBuffer(const char *data, size_t length, wxString *reason) {
  tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
  if (data == nullptr) length = 0;
  if (document.Parse(data == nullptr ? "" : data, length) != tinyxml2::XML_SUCCESS)
    return Refuse(-1, wxString::Format("malformed XML: %s", document.ErrorStr()), reason);
  const tinyxml2::XMLNode *declaration = FindDeclarationNode(document);
  if (declaration != nullptr)
    return Refuse(-1,
                  wxString::Format("malformed XML: declaration not allowed at line %d",
                                   declaration->GetLineNum()),
                  reason);
  const tinyxml2::XMLElement *root = document.RootElement();
  if (root != nullptr && root->NextSiblingElement() != nullptr)
    return Refuse(-1,
                  wxString::Format("malformed XML: second root element at line %d",
                                   root->NextSiblingElement()->GetLineNum()),
                  reason);
  wxString expected = GetElementName();
  wxString found = root == nullptr ? wxString() : wxString::FromUTF8(root->Name());
  if (root == nullptr || expected.empty() || found != expected)
    return Refuse(-2,
                  wxString::Format("wrong root element \"%s\", expected \"%s\"", found,
                                   expected),
                  reason);
  XmlCodec::Fill(*this, *root);
  return 0;
}

int XMLObject::FromXML(wxInputStream &in, wxString *reason) {
  std::string text;
  char chunk[16384];
  while (true) {
    in.Read(chunk, sizeof chunk);
    size_t got = in.LastRead();
    if (got > 0) text.append(chunk, got);
    if (in.Eof() || got == 0) break;
    if (!in.IsOk()) break;
  }
  if (in.GetLastError() == wxSTREAM_READ_ERROR)
    return Refuse(-3, "could not read the XML document", reason);
  return FromXMLBuffer(text.data(), text.size(), reason);
}

}  // namespace KxaCore
