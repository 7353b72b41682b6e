// A cache policy's inclusion and exclusion lists, compiled and matched.
#include <string.h>

#include <string>

#include "orvd_log.h"
#include "scancache_tables.h"

namespace scancache {

char *utf8_lower(const char *text) {
  if (text == nullptr || !g_utf8_validate(text, -1, nullptr)) return nullptr;
  return g_utf8_strdown(text, -1);
}

}  // namespace scancache

PolicyWrapper::PolicyWrapper(uint32_t tenant, uint32_t policy, uint32_t expiry_secs,
                             uint32_t use_usn, const char *include_list,
                             const char *exclude_list) {
  tenant_id = tenant;
  policy_id = policy;
  includes = include_list != nullptr ? include_list : "";
  excludes = exclude_list != nullptr ? exclude_list : "";
  expiry = expiry_secs;
  flags = use_usn != 0 ? SCANCACHE_POLICY_USE_USN : 0;
  BuildSpecMap(include_list, inclusions_);
  BuildSpecMap(exclude_list, exclusions_);
  inclusion_items_ = ItemsOf(inclusions_);
  exclusion_items_ = ItemsOf(exclusions_);
}

PolicyWrapper::~PolicyWrapper() {
  FreeSpecs(inclusions_);
  FreeSpecs(exclusions_);
}

void PolicyWrapper::BuildSpecMap(const char *list, SpecMap &map) {
  if (list == nullptr || *list == '\0') return;
  // Every comma separates; spaces are part of the patterns.
  g_auto(GStrv) tokens = g_strsplit_set(list, ",", -1);
  for (char **token = tokens; *token != nullptr; ++token) {
    if (**token == '\0') continue;
    g_autofree char *lowered = scancache::utf8_lower(*token);
    if (lowered == nullptr) {
      ORVD_LOG(ORVD_LOG_CRIT, "Can't convert utf8 string to lower cases.");
      continue;
    }
    if (map.count(lowered) != 0) continue;
    GPatternSpec *spec = g_pattern_spec_new(lowered);
    if (spec == nullptr) {
      ORVD_LOG(ORVD_LOG_CRIT, "Can't allocate pattern spec.");
      continue;
    }
    map.emplace(lowered, spec);
  }
}

void PolicyWrapper::FreeSpecs(SpecMap &map) {
  for (auto &item : map) g_pattern_spec_free(item.second);
  map.clear();
}

PolicyWrapper::ItemList PolicyWrapper::ItemsOf(const SpecMap &map) {
  ItemList items;
  items.reserve(map.size());
  for (const auto &entry : map) {
    Item item;
    item.pattern = &entry.first;
    item.spec = entry.second;
    const std::string &text = entry.first;
    const size_t wildcards = text.find_first_of("*?");
    if (wildcards == std::string::npos) {
      item.form = Item::kWhole;
      item.literal = text;
    } else if (wildcards == 0 && text[0] == '*' &&
               text.find_first_of("*?", 1) == std::string::npos) {
      item.form = Item::kEnd;
      item.literal = text.substr(1);
    } else if (wildcards == text.size() - 1 && text.back() == '*') {
      item.form = Item::kStart;
      item.literal = text.substr(0, text.size() - 1);
    }
    items.push_back(std::move(item));
  }
  return items;
}

// Both the name and the patterns are valid UTF-8 here (lower-cased through
// the same checks), so comparing bytes at the name's end compares whole
// characters.
const PolicyWrapper::Item *PolicyWrapper::FirstMatch(const ItemList &items, const char *lowered,
                                                     size_t length) {
  for (const Item &item : items) {
    const std::string &literal = item.literal;
    bool matched = false;
    switch (item.form) {
      case Item::kEnd:
        matched = length >= literal.size() &&
                  memcmp(lowered + length - literal.size(), literal.data(), literal.size()) == 0;
        break;
      case Item::kStart:
        matched = length >= literal.size() && memcmp(lowered, literal.data(), literal.size()) == 0;
        break;
      case Item::kWhole:
        matched = length == literal.size() && memcmp(lowered, literal.data(), length) == 0;
        break;
      case Item::kSpec:
        matched = g_pattern_spec_match(item.spec, length, lowered, nullptr);
        break;
    }
    if (matched) return &item;
  }
  return nullptr;
}

bool PolicyWrapper::MatchInclusion(const char *fn, const char *lowered, size_t length) const {
  if (inclusion_items_.empty()) return true;
  const Item *item = FirstMatch(inclusion_items_, lowered, length);
  if (item == nullptr) return false;
  ORVD_LOG(ORVD_LOG_DEBUG, "filename %s matches inclusion item %s", fn, item->pattern->c_str());
  return true;
}

bool PolicyWrapper::MatchExclusion(const char *fn, const char *lowered, size_t length) const {
  const Item *item = FirstMatch(exclusion_items_, lowered, length);
  if (item == nullptr) return false;
  ORVD_LOG(ORVD_LOG_DEBUG, "filename %s matches exclusion item %s", fn, item->pattern->c_str());
  return true;
}

namespace {
// What a byte of a name asks of its lower-casing: kNotAscii for bytes that
// only GLib's case mapping may lower-case (any byte above 0x7f, and 'I',
// which is a dotless i in Turkic locales), kUpper for the other upper-case
// letters.
constexpr uint8_t kNotAscii = 1, kUpper = 2;
struct ByteClasses {
  uint8_t of[256] = {};
  constexpr ByteClasses() {
    for (int byte = 0x80; byte < 0x100; ++byte) of[byte] = kNotAscii;
    for (int byte = 'A'; byte <= 'Z'; ++byte) of[byte] = kUpper;
    of[(unsigned char)'I'] = kNotAscii;
  }
};
constexpr ByteClasses kByteClasses;

// The lower-cased form of an ASCII name and its length: the name itself when
// it has no upper-case letter, else its copy in buffer; NULL for any other
// name. ASCII lower-cases the same in every locale except for 'I', so names
// with it, like all others, go through GLib.
const char *ascii_lower(const char *fn, std::string &buffer, size_t &length) {
  const unsigned char *at = (const unsigned char *)fn;
  uint8_t seen = 0;
  for (; *at != '\0'; ++at) seen |= kByteClasses.of[*at];
  length = (size_t)(at - (const unsigned char *)fn);
  if ((seen & kNotAscii) != 0) return nullptr;
  if ((seen & kUpper) == 0) return fn;
  buffer.resize(length);
  for (size_t i = 0; i < length; ++i) {
    unsigned char byte = (unsigned char)fn[i];
    buffer[i] = (byte >= 'A' && byte <= 'Z') ? char(byte - 'A' + 'a') : char(byte);
  }
  return buffer.c_str();
}
}  // namespace

bool PolicyWrapper::match(const char *fn) const {
  return match(fn, scancache::thread_scratch().lowered);
}

bool PolicyWrapper::match(const char *fn, std::string &ascii) const {
  if (fn == nullptr) return false;
  if (EmptyListsCheck()) return true;
  // Every cache lookup matches its name: the common one costs no allocation.
  g_autofree char *lowered = nullptr;
  size_t length = 0;
  const char *name = ascii_lower(fn, ascii, length);
  if (name == nullptr) {
    lowered = scancache::utf8_lower(fn);
    if (lowered == nullptr) return true;
    name = lowered;
    length = strlen(lowered);
  }
  if (!MatchInclusion(fn, name, length)) return false;
  return !MatchExclusion(fn, name, length);
}
