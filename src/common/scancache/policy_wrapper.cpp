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

bool PolicyWrapper::MatchInclusion(const char *fn, const char *lowered) const {
  if (inclusions_.empty()) return true;
  for (const auto &item : inclusions_) {
    if (g_pattern_spec_match_string(item.second, lowered)) {
      ORVD_LOG(ORVD_LOG_DEBUG, "filename %s matches inclusion item %s", fn, item.first.c_str());
      return true;
    }
  }
  return false;
}

bool PolicyWrapper::MatchExclusion(const char *fn, const char *lowered) const {
  for (const auto &item : exclusions_) {
    if (g_pattern_spec_match_string(item.second, lowered)) {
      ORVD_LOG(ORVD_LOG_DEBUG, "filename %s matches exclusion item %s", fn, item.first.c_str());
      return true;
    }
  }
  return false;
}

namespace {
// The lower-cased form of an ASCII name: the name itself when it has no
// upper-case letter, else its copy in buffer; NULL for any other name. ASCII
// lower-cases the same in every locale except for 'I' (a dotless i in Turkic
// ones), so names with it, like all others, go through GLib.
const char *ascii_lower(const char *fn, std::string &buffer) {
  size_t length = 0;
  bool upper = false;
  for (const unsigned char *at = (const unsigned char *)fn; *at != '\0'; ++at, ++length) {
    if (*at >= 0x80 || *at == 'I') return nullptr;
    upper |= *at >= 'A' && *at <= 'Z';
  }
  if (!upper) return fn;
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
  const char *name = ascii_lower(fn, ascii);
  if (name == nullptr) {
    lowered = scancache::utf8_lower(fn);
    if (lowered == nullptr) return true;
    name = lowered;
  }
  if (!MatchInclusion(fn, name)) return false;
  return !MatchExclusion(fn, name);
}
