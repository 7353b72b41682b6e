// Reading an XML 1.0 document in memory with expat, strictly: the document is
// read as UTF-8 whatever it declares, and no tree is kept: elements and their
// attributes go to a sink as they are met, so an element costs nothing once
// it is closed.
//
// Refused: anything that is not well-formed (expat's own rules: a raw '<' in
// an attribute value, a '&' that starts no predefined entity or character
// reference, an undeclared entity, a repeated attribute, a character XML does
// not allow, bytes that are not UTF-8, text outside the root), any DOCTYPE,
// a declared encoding other than UTF-8 or US-ASCII, and documents past the
// element or depth bound. Comments, processing instructions and character
// data are ignored. Attribute values reach the sink as XML reads them:
// references replaced, blanks and line ends as single spaces.
#ifndef KXA_CORE_XML_READER_H
#define KXA_CORE_XML_READER_H

#include <cstddef>
#include <string>

namespace KxaCore {

class XmlReaderSink {
 public:
  virtual ~XmlReaderSink() = default;
  // |name| and |attributes| (name, value, name, value, ..., NULL) are UTF-8.
  virtual void StartElement(const char *name, const char **attributes) = 0;
  virtual void EndElement() = 0;
};

struct XmlReaderLimits {
  size_t max_elements;
  size_t max_depth;
};

struct XmlReaderResult {
  bool ok = false;
  std::string error;        // why the document was refused
  int line = 0;             // where, 1 for the first line
  int column = 0;           // and 1 for the line's first byte
  bool past_bound = false;  // refused for the element or depth bound
  bool no_memory = false;   // not read for want of memory
  std::string root;         // the root element's name
};

// Reads |data| whole; |sink| may be NULL to check the document only.
XmlReaderResult ReadXml(const char *data, size_t length, const XmlReaderLimits &limits,
                        XmlReaderSink *sink);

}  // namespace KxaCore

#endif
