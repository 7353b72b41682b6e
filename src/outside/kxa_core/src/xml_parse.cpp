// Filling an object tree from an XML document.
//
// A document is read twice: first only checked (well-formed, within the
// bounds, of the right root), then read again to fill the objects, so a
// refused document changes nothing. No tree of the document is kept: an
// element nothing of the object tree asks for costs nothing once closed.
#include <cstring>

#include <wx/log.h>

#include "kxa_core/utf8.h"
#include "xml_codec.h"
#include "xml_reader.h"

namespace KxaCore {

void XmlCodec::MarkUnmet(XMLObject &object) {
  for (Attribute &attribute : object.attributes_) attribute.parsed = false;
  for (XMLObject *child : object.children_) MarkUnmet(*child);
}

namespace {

// One object that an open element fills. A child takes the first element of
// its name that no earlier child of that name took; every element named
// as the list's items makes one item, in document order.
struct Target {
  XMLObject *object;
  XMLObjectList *list;
  std::vector<std::string> child_names;  // UTF-8, by child index
  std::vector<bool> child_used;
  std::string item_name;
};

class FillSink : public XmlReaderSink {
 public:
  explicit FillSink(XMLObject &root) : root_(root) {}

  void StartElement(const char *name, const char **attributes) override {
    std::vector<Target> frame;
    if (stack_.empty()) {
      Enter(frame, root_, attributes);
    } else {
      for (Target &target : stack_.back()) {
        const std::vector<XMLObject *> &children = target.object->ChildObjects();
        for (size_t i = 0; i < children.size(); ++i) {
          if (target.child_used[i] || !Equal(target.child_names[i], name)) continue;
          target.child_used[i] = true;
          Enter(frame, *children[i], attributes);
          break;
        }
        if (target.list != nullptr && Equal(target.item_name, name)) {
          std::unique_ptr<XMLObject> made(target.list->CreateListElement());
          if (made) {
            XMLObject *item = made.get();
            XmlCodec::Compact(*item);
            target.list->AppendElement(made.release());
            Enter(frame, *item, attributes);
          }
        }
      }
    }
    stack_.push_back(std::move(frame));
  }

  void EndElement() override {
    for (Target &target : stack_.back()) {
      const std::vector<XMLObject *> &children = target.object->ChildObjects();
      for (size_t i = 0; i < children.size(); ++i) {
        if (!target.child_used[i]) XmlCodec::MarkUnmet(*children[i]);
      }
    }
    stack_.pop_back();
  }

 private:
  static bool Equal(const std::string &a, const char *b) { return !a.empty() && a == b; }

  void Enter(std::vector<Target> &frame, XMLObject &object, const char *const *attributes) {
    XmlCodec::FillAttributes(object, attributes);
    Target target;
    target.object = &object;
    target.list = dynamic_cast<XMLObjectList *>(&object);
    const std::vector<XMLObject *> &children = object.ChildObjects();
    target.child_names.reserve(children.size());
    for (const XMLObject *child : children)
      target.child_names.emplace_back(child->GetElementName().utf8_str());
    target.child_used.assign(children.size(), false);
    if (target.list != nullptr) {
      target.list->Clear();
      target.item_name = std::string(target.list->ChildElementName().utf8_str());
    }
    frame.push_back(std::move(target));
  }

  XMLObject &root_;
  std::vector<std::vector<Target>> stack_;
};

}  // namespace

void XmlCodec::FillAttributes(XMLObject &object, const char *const *attributes) {
  for (Attribute &attribute : object.attributes_) {
    const char *met = nullptr;
    for (const char *const *candidate = attributes; *candidate != nullptr; candidate += 2) {
      if (NameIs(attribute, candidate[0], std::strlen(candidate[0]))) {
        met = candidate[1];
        break;
      }
    }
    attribute.parsed = met != nullptr && StoreValue(attribute, met, std::strlen(met));
    if (attribute.parsed) attribute.present = true;
  }
}

void XmlCodec::Compact(XMLObject &object) {
  object.attributes_.shrink_to_fit();
  object.children_.shrink_to_fit();
  for (XMLObject *child : object.children_) Compact(*child);
}

static int Refuse(int code, const wxString &why, wxString *reason) {
  wxLogError("%s", why);
  if (reason != nullptr) *reason = why;
  return code;
}

int XmlCodec::Parse(XMLObject &object, const char *data, size_t length, wxString *reason) {
  if (data == nullptr) length = 0;
  // A terminating NUL that a caller counted is no part of the document.
  while (length > 0 && data[length - 1] == '\0') --length;
  if (length > kMaxDocumentBytes)
    return Refuse(-4,
                  wxString::Format("document too large: %zu bytes, at most %zu", length,
                                   kMaxDocumentBytes),
                  reason);
  const XmlReaderLimits limits = {kMaxDocumentElements, kMaxElementDepth};
  XmlReaderResult checked = ReadXml(data, length, limits, nullptr);
  if (!checked.ok && checked.past_bound)
    return Refuse(-4,
                  wxString::Format("document too large: %s at line %d, column %d",
                                   FromStrictUtf8(checked.error.data(), checked.error.size()),
                                   checked.line, checked.column),
                  reason);
  if (!checked.ok && checked.no_memory)
    return Refuse(-3, "could not read the XML document: out of memory", reason);
  if (!checked.ok)
    return Refuse(-1,
                  wxString::Format("malformed XML: %s at line %d, column %d",
                                   FromStrictUtf8(checked.error.data(), checked.error.size()),
                                   checked.line, checked.column),
                  reason);
  wxString expected = object.GetElementName();
  wxString found = FromStrictUtf8(checked.root.data(), checked.root.size());
  if (expected.empty() || found != expected)
    return Refuse(-2,
                  wxString::Format("wrong root element \"%s\", expected \"%s\"", found,
                                   expected),
                  reason);
  FillSink sink(object);
  // The same reading again: only memory could fail it now, and what the
  // objects hold then is what the first part of the document gave them.
  XmlReaderResult filled = ReadXml(data, length, limits, &sink);
  if (!filled.ok) return Refuse(-3, "could not read the XML document: out of memory", reason);
  return 0;
}

int XMLObject::FromXMLBuffer(const char *data, size_t length, wxString *reason) {
  return XmlCodec::Parse(*this, data, length, reason);
}

int XMLObject::FromXML(wxInputStream &in, wxString *reason) {
  std::string text;
  char chunk[16384];
  while (true) {
    in.Read(chunk, sizeof chunk);
    size_t got = in.LastRead();
    if (got > 0) text.append(chunk, got);
    // Past the bound the rest is not read: the document is refused anyway.
    if (text.size() > kMaxDocumentBytes)
      return Refuse(-4,
                    wxString::Format("document too large: more than %zu bytes",
                                     kMaxDocumentBytes),
                    reason);
    if (in.Eof() || got == 0) break;
    if (!in.IsOk()) break;
  }
  if (in.GetLastError() == wxSTREAM_READ_ERROR)
    return Refuse(-3, "could not read the XML document", reason);
  return XmlCodec::Parse(*this, text.data(), text.size(), reason);
}

}  // namespace KxaCore
