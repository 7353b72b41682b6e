// The strict XML reader over expat.
#include "xml_reader.h"

#include <expat.h>
#include <strings.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>

namespace KxaCore {

namespace {

struct ParserFree {
  void operator()(XML_ParserStruct *parser) const { XML_ParserFree(parser); }
};

class Reader {
 public:
  Reader(const XmlReaderLimits &limits, XmlReaderSink *sink) : limits_(limits), sink_(sink) {}

  XmlReaderResult Run(const char *data, size_t length) {
    // Declared encodings are only checked: the bytes are read as UTF-8.
    std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate("UTF-8"));
    if (!parser) {
      result_.no_memory = true;
      result_.error = "out of memory";
      return result_;
    }
    parser_ = parser.get();
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, OnStart, OnEnd);
    XML_SetXmlDeclHandler(parser_, OnXmlDeclaration);
    XML_SetStartDoctypeDeclHandler(parser_, OnDoctype);
    XML_SetEntityDeclHandler(parser_, OnEntity);
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
    // In one piece: expat 2.5 reads a token that spans pieces again from its
    // start with every piece, which makes one long value cost its length
    // squared. Its copy of the document is the price.
    if (length > static_cast<size_t>(INT_MAX)) {
      result_.past_bound = true;
      result_.error = "more than " + std::to_string(INT_MAX) + " bytes";
      return result_;
    }
    if (XML_Parse(parser_, data, static_cast<int>(length), XML_TRUE) != XML_STATUS_OK) {
      if (stopped_) return result_;
      XML_Error code = XML_GetErrorCode(parser_);
      result_.no_memory = code == XML_ERROR_NO_MEMORY;
      result_.error = XML_ErrorString(code);
      Place();
      return result_;
    }
    result_.ok = true;
    return result_;
  }

 private:
  static Reader &Of(void *data) { return *static_cast<Reader *>(data); }

  void Place() {
    result_.line = static_cast<int>(std::min<XML_Size>(XML_GetCurrentLineNumber(parser_), INT_MAX));
    result_.column =
        static_cast<int>(std::min<XML_Size>(XML_GetCurrentColumnNumber(parser_), INT_MAX - 1)) + 1;
  }

  // Refuses the document at the current place; expat reports nothing more
  // that the handlers act on.
  void Stop(const std::string &why, bool past_bound) {
    stopped_ = true;
    result_.error = why;
    result_.past_bound = past_bound;
    Place();
    XML_StopParser(parser_, XML_FALSE);
  }

  static void XMLCALL OnStart(void *data, const XML_Char *name, const XML_Char **attributes) {
    Reader &reader = Of(data);
    if (reader.stopped_) return;
    if (++reader.elements_ > reader.limits_.max_elements) {
      reader.Stop("more than " + std::to_string(reader.limits_.max_elements) + " elements", true);
      return;
    }
    if (reader.depth_ + 1 > reader.limits_.max_depth) {
      reader.Stop("elements nested deeper than " + std::to_string(reader.limits_.max_depth),
                  true);
      return;
    }
    ++reader.depth_;
    if (reader.depth_ == 1) reader.result_.root = name;
    if (reader.sink_ != nullptr) reader.sink_->StartElement(name, attributes);
  }

  static void XMLCALL OnEnd(void *data, const XML_Char *) {
    Reader &reader = Of(data);
    if (reader.stopped_) return;
    --reader.depth_;
    if (reader.sink_ != nullptr) reader.sink_->EndElement();
  }

  static void XMLCALL OnXmlDeclaration(void *data, const XML_Char *, const XML_Char *encoding,
                                       int) {
    Reader &reader = Of(data);
    if (reader.stopped_ || encoding == nullptr) return;
    if (strcasecmp(encoding, "UTF-8") != 0 && strcasecmp(encoding, "US-ASCII") != 0)
      reader.Stop(std::string("encoding \"") + encoding +
                      "\" not supported, documents are UTF-8",
                  false);
  }

  static void XMLCALL OnDoctype(void *data, const XML_Char *, const XML_Char *, const XML_Char *,
                                int) {
    Of(data).Stop("DOCTYPE not allowed", false);
  }

  static void XMLCALL OnEntity(void *data, const XML_Char *, int, const XML_Char *, int,
                               const XML_Char *, const XML_Char *, const XML_Char *,
                               const XML_Char *) {
    Of(data).Stop("entity declaration not allowed", false);
  }

  XmlReaderLimits limits_;
  XmlReaderSink *sink_;
  XML_Parser parser_ = nullptr;
  XmlReaderResult result_;
  bool stopped_ = false;
  size_t elements_ = 0;
  size_t depth_ = 0;
};

}  // namespace

XmlReaderResult ReadXml(const char *data, size_t length, const XmlReaderLimits &limits,
                        XmlReaderSink *sink) {
  if (data == nullptr) length = 0;
  return Reader(limits, sink).Run(data == nullptr ? "" : data, length);
}

}  // namespace KxaCore
