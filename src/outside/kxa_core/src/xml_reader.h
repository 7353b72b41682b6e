// A strict, non-validating XML 1.0 reader over a document in memory. It keeps
// no tree: elements and their attributes go to a sink as they are met, so an
// element costs nothing once it is closed.
//
// Refused: anything that is not well-formed (a raw '<' in an attribute
// value, a '&' that starts no predefined entity or character reference, a
// reference to a character XML does not allow, a repeated attribute, text
// outside the root), any DOCTYPE or other <!...> declaration, characters XML
// does not allow, an encoding other than UTF-8, and documents past the
// element or depth bound. Comments and processing instructions are allowed
// wherever the grammar allows them and are ignored, as is character data.
// Attribute values keep their bytes as written (line ends normalised to LF,
// references replaced); bytes that are not UTF-8 stay, for the framework's
// text rule to judge.
#ifndef KXA_CORE_XML_READER_H
#define KXA_CORE_XML_READER_H

#include <cstddef>
#include <string>
#include <vector>

namespace KxaCore {

struct XmlReaderAttribute {
  const char *name;  // into the document; not NUL-terminated
  size_t name_length;
  std::string value;
};

class XmlReaderSink {
 public:
  virtual ~XmlReaderSink() = default;
  virtual void StartElement(const char *name, size_t name_length,
                            const std::vector<XmlReaderAttribute> &attributes) = 0;
  virtual void EndElement() = 0;
};

struct XmlReaderLimits {
  size_t max_elements;
  size_t max_depth;
};

struct XmlReaderResult {
  bool ok = false;
  std::string error;  // why the document was refused
  int line = 0;       // where, 1 for the first line
  bool past_bound = false;  // refused for the element or depth bound
  std::string root;         // the root element's name
};

// Reads |data| whole; |sink| may be NULL to check the document only.
XmlReaderResult ReadXml(const char *data, size_t length, const XmlReaderLimits &limits,
                        XmlReaderSink *sink);

}  // namespace KxaCore

#endif
