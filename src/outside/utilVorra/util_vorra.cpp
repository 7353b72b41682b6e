#include "orvd_utilVorra.h"

#include <stdio.h>
#include <string.h>

namespace {

bool is_version_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.';
}

}  // namespace

VorraUtil *VorraUtil::GetInstance() {
  // An object, not an allocation: scan control loads this library with
  // itself, and each unload would otherwise lose the instance.
  static VorraUtil instance;
  return &instance;
}

bool VorraUtil::GetVersion(std::string &out) {
  FILE *file = fopen(VORRA_VERSION_FILE, "re");
  if (file == nullptr) return false;
  /* One more than the longest version, its line end and the terminator, so
   * an over-long line is seen as such. */
  char line[VORRA_VERSION_MAX + 3];
  bool read = fgets(line, sizeof line, file) != nullptr;
  fclose(file);
  if (!read) return false;
  size_t length = strcspn(line, "\r\n");
  if (length == 0 || length > VORRA_VERSION_MAX) return false;
  for (size_t i = 0; i < length; i++)
    if (!is_version_char(line[i])) return false;
  out.assign(line, length);
  return true;
}
