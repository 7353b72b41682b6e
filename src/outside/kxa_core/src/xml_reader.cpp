// The strict XML reader: the grammar of XML 1.0 documents without a DTD.
#include "xml_reader.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "kxa_core/utf8.h"
#include "xml_codec.h"

namespace KxaCore {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsNameStartByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
}

bool IsNameByte(unsigned char c) {
  return IsNameStartByte(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// Name characters past ASCII, as XML 1.0 lists them.
bool IsNameStartCodePoint(uint32_t c) {
  return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || c == 0x200C || c == 0x200D ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) ||
         (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameCodePoint(uint32_t c) {
  return IsNameStartCodePoint(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) || c == 0x203F ||
         c == 0x2040;
}

std::string CodePointText(uint32_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
  return text;
}

class Reader {
 public:
  Reader(const char *data, size_t length, const XmlReaderLimits &limits, XmlReaderSink *sink)
      : begin_(data), p_(data), end_(data + length), limits_(limits), sink_(sink) {}

  XmlReaderResult Run() {
    XmlReaderResult result;
    result.ok = Document();
    if (!result.ok) {
      result.error = error_;
      result.past_bound = past_bound_;
      result.line = 1 + static_cast<int>(std::count(begin_, error_at_, '\n'));
    }
    result.root = root_;
    return result;
  }

 private:
  bool Fail(const char *at, const std::string &why) {
    if (error_.empty()) {
      error_ = why;
      error_at_ = std::min(std::max(at, begin_), end_);
    }
    return false;
  }
  size_t Left() const { return static_cast<size_t>(end_ - p_); }
  bool Looking(const char *text) const {
    size_t n = std::strlen(text);
    return Left() >= n && std::memcmp(p_, text, n) == 0;
  }
  size_t SkipBlanks() {
    const char *from = p_;
    while (p_ < end_ && IsBlank(*p_)) ++p_;
    return static_cast<size_t>(p_ - from);
  }
  // Finds |text| at or after p_; end_ when it is not there.
  const char *Find(const char *text) const {
    return std::search(p_, end_, text, text + std::strlen(text));
  }

  // Characters of [from, to) that XML allows, in UTF-8.
  bool CheckChars(const char *from, const char *to) {
    while (from < to) {
      unsigned char c = static_cast<unsigned char>(*from);
      if (c >= 0x20 && c < 0x80) {
        ++from;
        continue;
      }
      if (c < 0x20) {
        if (!IsBlank(static_cast<char>(c)))
          return Fail(from, "character " + CodePointText(c) + " not allowed in XML");
        ++from;
        continue;
      }
      uint32_t code_point = 0;
      size_t used = Utf8SequenceAt(from, static_cast<size_t>(to - from), &code_point);
      if (used == 0) return Fail(from, "bytes that are not UTF-8");
      if (!IsXmlChar(code_point))
        return Fail(from, "character " + CodePointText(code_point) + " not allowed in XML");
      from += used;
    }
    return true;
  }

  bool Name(const char **name, size_t *length) {
    const char *from = p_;
    while (p_ < end_) {
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c < 0x80) {
        if (!(p_ == from ? IsNameStartByte(c) : IsNameByte(c))) break;
        ++p_;
        continue;
      }
      uint32_t code_point = 0;
      size_t used = Utf8SequenceAt(p_, Left(), &code_point);
      if (used == 0 ||
          !(p_ == from ? IsNameStartCodePoint(code_point) : IsNameCodePoint(code_point)))
        break;
      p_ += used;
    }
    if (p_ == from) return Fail(p_, "a name expected");
    *name = from;
    *length = static_cast<size_t>(p_ - from);
    return true;
  }

  bool Expect(char c, const char *what) {
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return Fail(p_, std::string("'") + c + "' expected " + what);
  }

  // At '&': a predefined entity or a character reference, appended to |out|
  // when given.
  bool Reference(std::string *out) {
    const char *at = p_;
    ++p_;
    if (p_ < end_ && *p_ == '#') {
      ++p_;
      bool hex = p_ < end_ && *p_ == 'x';
      if (hex) ++p_;
      uint32_t value = 0;
      size_t digits = 0;
      while (p_ < end_) {
        char c = *p_;
        int digit;
        if (c >= '0' && c <= '9') {
          digit = c - '0';
        } else if (hex && c >= 'a' && c <= 'f') {
          digit = c - 'a' + 10;
        } else if (hex && c >= 'A' && c <= 'F') {
          digit = c - 'A' + 10;
        } else {
          break;
        }
        // Past U+10FFFF the value only needs to stay too big.
        if (value <= 0x10FFFF) value = value * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
        ++digits;
        ++p_;
      }
      if (digits == 0 || p_ >= end_ || *p_ != ';')
        return Fail(at, "'&' that starts no entity or character reference");
      ++p_;
      if (!IsXmlChar(value))
        return Fail(at, "reference to a character XML does not allow (" +
                            std::string(at, p_) + ")");
      if (out != nullptr) AppendCodePoint(*out, value);
      return true;
    }
    const char *name_at = p_;
    while (p_ < end_ && IsNameByte(static_cast<unsigned char>(*p_))) ++p_;
    if (p_ == name_at || p_ >= end_ || *p_ != ';')
      return Fail(at, "'&' that starts no entity or character reference");
    std::string_view name(name_at, static_cast<size_t>(p_ - name_at));
    ++p_;
    static const struct {
      const char *name;
      char c;
    } kPredefined[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
    for (const auto &entity : kPredefined) {
      if (name == entity.name) {
        if (out != nullptr) *out += entity.c;
        return true;
      }
    }
    return Fail(at, "undeclared entity &" + std::string(name) + ";");
  }

  // At the opening quote.
  bool AttributeValue(std::string *out) {
    char quote = *p_++;
    while (true) {
      if (p_ >= end_) return Fail(p_, "unterminated attribute value");
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == static_cast<unsigned char>(quote)) {
        ++p_;
        return true;
      }
      if (c == '<') return Fail(p_, "'<' in an attribute value");
      if (c == '&') {
        if (!Reference(out)) return false;
        continue;
      }
      if (c == '\r') {
        // Line ends read as LF, as XML normalises them.
        *out += '\n';
        ++p_;
        if (p_ < end_ && *p_ == '\n') ++p_;
        continue;
      }
      if (c < 0x80) {
        if (c < 0x20 && c != '\t' && c != '\n')
          return Fail(p_, "character " + CodePointText(c) + " not allowed in XML");
        *out += static_cast<char>(c);
        ++p_;
        continue;
      }
      uint32_t code_point = 0;
      size_t used = Utf8SequenceAt(p_, Left(), &code_point);
      if (used == 0) {
        // Not UTF-8: kept for the text rule (the empty text) to apply.
        *out += static_cast<char>(c);
        ++p_;
        continue;
      }
      if (!IsXmlChar(code_point))
        return Fail(p_, "character " + CodePointText(code_point) + " not allowed in XML");
      out->append(p_, used);
      p_ += used;
    }
  }

  bool Eq() {
    SkipBlanks();
    if (!Expect('=', "after an attribute name")) return false;
    SkipBlanks();
    return true;
  }

  bool Quoted(std::string *out) {
    if (p_ >= end_ || (*p_ != '"' && *p_ != '\'')) return Fail(p_, "a quoted value expected");
    return AttributeValue(out);
  }

  bool DuplicateAttribute() const {
    size_t n = attributes_.size();
    if (n < 2) return false;
    if (n <= 16) {
      for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
          if (attributes_[i].name_length == attributes_[j].name_length &&
              std::memcmp(attributes_[i].name, attributes_[j].name, attributes_[i].name_length) == 0)
            return true;
      return false;
    }
    std::vector<std::string_view> names;
    names.reserve(n);
    for (const XmlReaderAttribute &a : attributes_) names.emplace_back(a.name, a.name_length);
    std::sort(names.begin(), names.end());
    return std::adjacent_find(names.begin(), names.end()) != names.end();
  }

  // At '<' of a start tag.
  bool StartTag() {
    const char *at = p_;
    ++p_;
    const char *name = nullptr;
    size_t name_length = 0;
    if (!Name(&name, &name_length)) return false;
    if (++elements_ > limits_.max_elements) {
      past_bound_ = true;
      return Fail(at, "more than " + std::to_string(limits_.max_elements) + " elements");
    }
    if (open_.size() + 1 > limits_.max_depth) {
      past_bound_ = true;
      return Fail(at, "elements nested deeper than " + std::to_string(limits_.max_depth));
    }
    if (root_.empty()) root_.assign(name, name_length);
    size_t used = 0;
    bool empty = false;
    while (true) {
      size_t blanks = SkipBlanks();
      if (p_ >= end_) return Fail(p_, "unterminated start tag <" + std::string(name, name_length) + ">");
      if (Looking("/>")) {
        p_ += 2;
        empty = true;
        break;
      }
      if (*p_ == '>') {
        ++p_;
        break;
      }
      if (blanks == 0) return Fail(p_, "a blank expected between attributes");
      if (used == attributes_.size()) attributes_.emplace_back();
      XmlReaderAttribute &attribute = attributes_[used];
      if (!Name(&attribute.name, &attribute.name_length)) return false;
      if (!Eq()) return false;
      attribute.value.clear();
      if (!Quoted(&attribute.value)) return false;
      ++used;
    }
    attributes_.resize(used);
    if (DuplicateAttribute()) return Fail(at, "an attribute repeated in one start tag");
    if (sink_ != nullptr) sink_->StartElement(name, name_length, attributes_);
    if (empty) {
      if (sink_ != nullptr) sink_->EndElement();
    } else {
      open_.emplace_back(name, name_length);
    }
    return true;
  }

  bool EndTag() {
    const char *at = p_;
    p_ += 2;
    const char *name = nullptr;
    size_t name_length = 0;
    if (!Name(&name, &name_length)) return false;
    SkipBlanks();
    if (!Expect('>', "to close an end tag")) return false;
    std::string_view open = open_.back();
    if (open != std::string_view(name, name_length))
      return Fail(at, "end tag </" + std::string(name, name_length) + "> does not close <" +
                          std::string(open) + ">");
    open_.pop_back();
    if (sink_ != nullptr) sink_->EndElement();
    return true;
  }

  bool Comment() {
    const char *at = p_;
    p_ += 4;
    const char *dashes = Find("--");
    if (dashes == end_) return Fail(at, "unterminated comment");
    if (dashes + 2 >= end_ || dashes[2] != '>') return Fail(dashes, "'--' inside a comment");
    if (!CheckChars(p_, dashes)) return false;
    p_ = dashes + 3;
    return true;
  }

  bool CData() {
    const char *at = p_;
    p_ += 9;
    const char *close = Find("]]>");
    if (close == end_) return Fail(at, "unterminated CDATA section");
    if (!CheckChars(p_, close)) return false;
    p_ = close + 3;
    return true;
  }

  bool XmlDeclaration(const char *at) {
    std::string value;
    struct Pseudo {
      const char *name;
      bool required;
    };
    static const Pseudo kPseudo[] = {{"version", true}, {"encoding", false}, {"standalone", false}};
    for (const Pseudo &pseudo : kPseudo) {
      const char *before = p_;
      size_t blanks = SkipBlanks();
      size_t n = std::strlen(pseudo.name);
      if (blanks == 0 || Left() < n || std::memcmp(p_, pseudo.name, n) != 0) {
        if (pseudo.required) return Fail(at, "an XML declaration without a version");
        p_ = before;
        continue;
      }
      p_ += n;
      if (!Eq()) return false;
      // Pseudo-attribute values are plain: no references.
      if (p_ >= end_ || (*p_ != '"' && *p_ != '\'')) return Fail(p_, "a quoted value expected");
      const char quote = *p_++;
      const char *close = static_cast<const char *>(std::memchr(p_, quote, Left()));
      if (close == nullptr) return Fail(at, "unterminated XML declaration");
      value.assign(p_, close);
      p_ = close + 1;
      if (value.find_first_of("&<") != std::string::npos)
        return Fail(at, "'&' or '<' in the XML declaration");
      std::string lower(value);
      for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (pseudo.name == kPseudo[0].name) {
        if (value.size() < 3 || value.compare(0, 2, "1.") != 0 ||
            value.find_first_not_of("0123456789", 2) != std::string::npos)
          return Fail(at, "XML version \"" + value + "\" not supported");
      } else if (pseudo.name == kPseudo[1].name) {
        if (lower != "utf-8" && lower != "us-ascii")
          return Fail(at, "encoding \"" + value + "\" not supported, documents are UTF-8");
      } else if (value != "yes" && value != "no") {
        return Fail(at, "standalone must be \"yes\" or \"no\"");
      }
    }
    SkipBlanks();
    if (!Looking("?>")) return Fail(p_, "'?>' expected to close the XML declaration");
    p_ += 2;
    return true;
  }

  // At "<?".
  bool ProcessingInstruction() {
    const char *at = p_;
    p_ += 2;
    const char *target = nullptr;
    size_t length = 0;
    if (!Name(&target, &length)) return false;
    if (length == 3 && std::tolower(static_cast<unsigned char>(target[0])) == 'x' &&
        std::tolower(static_cast<unsigned char>(target[1])) == 'm' &&
        std::tolower(static_cast<unsigned char>(target[2])) == 'l') {
      if (at != start_ || std::memcmp(target, "xml", 3) != 0)
        return Fail(at, "XML declaration not at the start of the document");
      return XmlDeclaration(at);
    }
    if (Looking("?>")) {
      p_ += 2;
      return true;
    }
    if (SkipBlanks() == 0) return Fail(p_, "a blank expected after a processing instruction's target");
    const char *close = Find("?>");
    if (close == end_) return Fail(at, "unterminated processing instruction");
    if (!CheckChars(p_, close)) return false;
    p_ = close + 2;
    return true;
  }

  bool CharData() {
    const char *from = p_;
    while (p_ < end_ && *p_ != '<' && *p_ != '&') {
      if (*p_ == ']' && Looking("]]>")) return Fail(p_, "']]>' in character data");
      ++p_;
    }
    return CheckChars(from, p_);
  }

  // Comments, processing instructions and blanks before or after the root.
  bool Misc(bool *more) {
    SkipBlanks();
    *more = true;
    if (p_ >= end_) {
      *more = false;
      return true;
    }
    if (Looking("<!--")) return Comment();
    if (Looking("<?")) return ProcessingInstruction();
    *more = false;
    return true;
  }

  bool Document() {
    if (Looking("\xEF\xBB\xBF")) p_ += 3;
    start_ = p_;
    bool more = true;
    while (more) {
      if (!Misc(&more)) return false;
    }
    if (p_ >= end_) return Fail(p_, "no root element");
    if (Looking("<!")) return Fail(p_, "declaration not allowed");
    if (*p_ != '<') return Fail(p_, "text before the root element");
    if (!StartTag()) return false;
    while (!open_.empty()) {
      if (p_ >= end_)
        return Fail(p_, "unclosed element <" + std::string(open_.back()) + ">");
      if (*p_ == '<') {
        bool done;
        if (Looking("</")) {
          done = EndTag();
        } else if (Looking("<!--")) {
          done = Comment();
        } else if (Looking("<![CDATA[")) {
          done = CData();
        } else if (Looking("<?")) {
          done = ProcessingInstruction();
        } else if (Looking("<!")) {
          return Fail(p_, "declaration not allowed");
        } else {
          done = StartTag();
        }
        if (!done) return false;
      } else if (*p_ == '&') {
        if (!Reference(nullptr)) return false;
      } else if (!CharData()) {
        return false;
      }
    }
    more = true;
    while (more) {
      if (!Misc(&more)) return false;
    }
    if (p_ < end_) {
      if (*p_ == '<' && Left() > 1 && IsNameStartByte(static_cast<unsigned char>(p_[1])))
        return Fail(p_, "second root element");
      return Fail(p_, "text after the root element");
    }
    return true;
  }

  const char *begin_;
  const char *start_ = nullptr;  // after a byte order mark
  const char *p_;
  const char *end_;
  XmlReaderLimits limits_;
  XmlReaderSink *sink_;
  std::string error_;
  const char *error_at_ = nullptr;
  std::string root_;
  size_t elements_ = 0;
  bool past_bound_ = false;
  std::vector<std::string_view> open_;
  std::vector<XmlReaderAttribute> attributes_;  // of the current start tag, reused
};

}  // namespace

XmlReaderResult ReadXml(const char *data, size_t length, const XmlReaderLimits &limits,
                        XmlReaderSink *sink) {
  if (data == nullptr) length = 0;
  return Reader(data == nullptr ? "" : data, length, limits, sink).Run();
}

}  // namespace KxaCore
