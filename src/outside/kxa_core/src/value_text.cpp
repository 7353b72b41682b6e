// Conversions between attribute members and their texts.
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <strings.h>

#include "kxa_core/utf8.h"
#include "xml_codec.h"

namespace KxaCore {

static bool IsXmlBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// An optional sign and decimal digits, XML blanks around them allowed, within
// [low, high].
static bool ParseInteger(const char *text, int64_t low, int64_t high, int64_t *value) {
  const char *begin = text;
  const char *end = text + std::strlen(text);
  while (begin < end && IsXmlBlank(*begin)) ++begin;
  while (end > begin && IsXmlBlank(end[-1])) --end;
  std::string number(begin, end);
  // Skips one sign. An empty text gives 0 >= 0 and a lone "-" gives 1 >= 1, so both are refused
  // below.
  size_t digits_at = (!number.empty() && (number[0] == '+' || number[0] == '-')) ? 1 : 0;
  if (digits_at >= number.size()) return false;
  for (size_t i = digits_at; i < number.size(); ++i) {
    // Inner blanks as in "1 2", a second sign, "0x10" and "1.5" all end here.
    if (number[i] < '0' || number[i] > '9') return false;
  }
  // strtoll reports overflow through errno but does not clear it on success, so an old ERANGE
  // would refuse a good number.
  errno = 0;
  char *stop = nullptr;
  long long parsed = std::strtoll(number.c_str(), &stop, 10);
  if (errno == ERANGE || stop == nullptr || *stop != '\0') return false;
  // For an Int32 attribute "2147483648" fits the long long but exceeds the bound 2147483647, so it
  // is refused and the member keeps its value.
  if (parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

// The words match in any letter case. Unlike in ParseInteger, blanks are not trimmed, so " true"
// is refused.
static bool ParseBool(const char *text, bool *value) {
  if (strcasecmp(text, "true") == 0 || std::strcmp(text, "1") == 0) {
    *value = true;
    return true;
  }
  if (strcasecmp(text, "false") == 0 || std::strcmp(text, "0") == 0) {
    *value = false;
    return true;
  }
  return false;
}

// Walks the name in place, without building a string while it is ASCII, because parsing calls this
// for pair after pair of registered and met attributes.
bool XmlCodec::NameIs(const Attribute &attribute, const char *name, size_t length) {
  const wchar_t *c = attribute.name;
  size_t at = 0;
  // Registered names are ASCII; any other one is compared in UTF-8.
  for (; *c != L'\0' && static_cast<uint32_t>(*c) < 0x80; ++c, ++at) {
    if (at >= length || name[at] != static_cast<char>(*c)) return false;
  }
  // Both must end together: "port" against "portal" stops at 4, not 6, and does not match.
  if (*c == L'\0') return at == length;
  // Reached at the first character beyond ASCII; the whole name is then converted and compared
  // from its start.
  std::string utf8 = NameUtf8(attribute);
  return utf8.size() == length && std::memcmp(utf8.data(), name, length) == 0;
}

// The registered type decides the cast of the untyped member pointer, so it must be the member's
// real type. Numbers and booleans are read up to the terminating NUL; only text uses the length.
bool XmlCodec::StoreValue(const Attribute &attribute, const char *text, size_t length) {
  switch (attribute.type) {
    case AttributeType::Bool:
      return ParseBool(text, static_cast<bool *>(attribute.member));
    case AttributeType::Int32: {
      int64_t value = 0;
      if (!ParseInteger(text, std::numeric_limits<int32_t>::min(),
                        std::numeric_limits<int32_t>::max(), &value))
        return false;
      *static_cast<int32_t *>(attribute.member) = static_cast<int32_t>(value);
      return true;
    }
    case AttributeType::Int64: {
      int64_t value = 0;
      if (!ParseInteger(text, std::numeric_limits<int64_t>::min(),
                        std::numeric_limits<int64_t>::max(), &value))
        return false;
      *static_cast<int64_t *>(attribute.member) = value;
      return true;
    }
    // Text always counts as stored: invalid UTF-8 leaves the member empty and still returns true.
    case AttributeType::Text:
      *static_cast<wxString *>(attribute.member) = FromStrictUtf8(text, length);
      return true;
  }
  return false;
}

std::string XmlCodec::NameUtf8(const Attribute &attribute) {
  std::string name;
  for (const wchar_t *c = attribute.name; *c != L'\0'; ++c)
    AppendCodePoint(name, static_cast<uint32_t>(*c));
  return name;
}

// Only text needs the escape switch, since numbers and booleans hold no character that XML would
// have to escape. The printer asks for escaped text, AttributeValueText for plain text.
std::string XmlCodec::ValueText(const Attribute &attribute, bool escape) {
  switch (attribute.type) {
    case AttributeType::Bool:
      return *static_cast<const bool *>(attribute.member) ? "true" : "false";
    case AttributeType::Int32:
      return std::to_string(*static_cast<const int32_t *>(attribute.member));
    case AttributeType::Int64:
      return std::to_string(*static_cast<const int64_t *>(attribute.member));
    case AttributeType::Text: {
      std::string utf8;
      AppendUtf8(utf8, *static_cast<const wxString *>(attribute.member), escape);
      return utf8;
    }
  }
  return std::string();
}

}  // namespace KxaCore
