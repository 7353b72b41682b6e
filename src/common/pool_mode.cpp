// The thread-pool mode: fixed once per process at start, from the ini file
// or from the global configuration the agent bridge keeps.
#include <string.h>

#include <tinyxml2.h>

#include "orvd_ctx.h"
#include "orvd_log.h"

extern "C" {
// The mode in force, shared until orvd_thread_pool_mode_set_default picks one.
int orvd_thread_pool_mode = ORVD_THREAD_POOL_MODE_SHARED;
// A usable value here outranks the XML configuration.
int orvd_thread_pool_mode_ini = ORVD_THREAD_POOL_MODE_UNSET;
}

namespace {

const char kGlobalConfigPath[] = "./amgblcfg.xml";
const char kGlobalConfigElement[] = "AmGlobalConfig";

// Unset is not usable, though orvd_thread_pool_mode_valid accepts it.
bool usable_mode(int mode) {
  return mode == ORVD_THREAD_POOL_MODE_SHARED || mode == ORVD_THREAD_POOL_MODE_DEDICATED;
}

bool xml_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The configured mode, 0 when there is none. Both messages come before the
// logger runs and so reach GLib's default output.
int orvd_thread_pool_mode_get_from_config() {
  // A missing file is a normal case and passes without a message.
  if (!g_file_test(kGlobalConfigPath, G_FILE_TEST_EXISTS)) return ORVD_THREAD_POOL_MODE_UNSET;
  tinyxml2::XMLDocument document;
  if (document.LoadFile(kGlobalConfigPath) != tinyxml2::XML_SUCCESS) {
    ORVD_LOG(ORVD_LOG_ERR, "Failed to load %s", kGlobalConfigPath);
    return ORVD_THREAD_POOL_MODE_UNSET;
  }
  int mode = ORVD_THREAD_POOL_MODE_UNSET;
  for (const tinyxml2::XMLElement *element = document.FirstChildElement(); element != nullptr;
       element = element->NextSiblingElement()) {
    if (strncmp(element->Name(), kGlobalConfigElement, strlen(kGlobalConfigElement)) != 0) continue;
    int value = 0;
    // Attribute gives null when the attribute is absent, which the parser refuses, so mode stays
    // unset.
    if (orvd_thread_pool_mode_parse(element->Attribute("threadPoolMode"), &value) &&
        orvd_thread_pool_mode_valid(value))
      mode = value;
    // The first matching element decides, even when its value was refused.
    break;
  }
  ORVD_LOG(ORVD_LOG_CRIT, "Thread pool mode from config is %d", mode);
  return mode;
}

}  // namespace

extern "C" {

// Accepts one decimal integer with an optional sign and blanks around it: " +1 " gives 1, while
// "1x", "-" and "" fail. On failure *mode is 0, so callers must check the return value.
bool orvd_thread_pool_mode_parse(const char *text, int *mode) {
  *mode = 0;
  if (text == nullptr) return false;
  const char *begin = text;
  const char *end = text + strlen(text);
  while (begin < end && xml_blank(*begin)) ++begin;
  while (end > begin && xml_blank(end[-1])) --end;
  bool negative = false;
  if (begin < end && (*begin == '+' || *begin == '-')) negative = *begin++ == '-';
  if (begin == end) return false;
  long long value = 0;
  for (const char *p = begin; p < end; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
    // Checking after each digit also keeps value from overflowing. 2147483648 itself passes here
    // because -2147483648 fits an int; without the minus sign the check after the loop refuses it.
    if (value > 2147483648LL) return false;  // beyond any int, whatever the sign
  }
  if (negative) value = -value;
  if (value > 2147483647LL) return false;
  *mode = static_cast<int>(value);
  return true;
}

bool orvd_thread_pool_mode_valid(int mode) {
  return mode == ORVD_THREAD_POOL_MODE_UNSET || usable_mode(mode);
}

// Only tells whether the mode could be put in force; nothing is stored.
bool orvd_thread_pool_mode_set(int mode) { return usable_mode(mode); }

// With a usable ini mode the answer is false for any argument, since that setting wins over the
// configuration.
bool orvd_thread_pool_mode_changed(int mode) {
  return !usable_mode(orvd_thread_pool_mode_ini) && usable_mode(mode) &&
         mode != orvd_thread_pool_mode;
}

// Order of choice: ini value, configuration file, shared. The file is read first in any case, so
// its messages appear even when the ini value wins.
void orvd_thread_pool_mode_set_default(void) {
  const int configured = orvd_thread_pool_mode_get_from_config();
  if (usable_mode(orvd_thread_pool_mode_ini))
    orvd_thread_pool_mode = orvd_thread_pool_mode_ini;
  else if (usable_mode(configured))
    orvd_thread_pool_mode = configured;
  else
    orvd_thread_pool_mode = ORVD_THREAD_POOL_MODE_SHARED;
}

bool orvd_event_source_mode_valid(int mode) { return mode >= -1 && mode <= 2; }

}  // extern "C"
