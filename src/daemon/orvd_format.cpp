// orvd_format: printf into a std::string, for modules that want one.
#include <stdarg.h>
#include <stdio.h>

#include <string>

#include "orvd_daemon_exports.h"

// Formats twice: first without a buffer to learn the length, then into one with an extra byte for
// the terminator. The first pass uses up its argument list, hence the copy. An empty result or a
// formatting error gives an empty string.
std::string orvd_format(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list measuring;
  va_copy(measuring, arguments);
  int length = vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  std::string text;
  if (length > 0) {
    std::string buffer((size_t)length + 1, '\0');
    vsnprintf(&buffer[0], buffer.size(), format, arguments);
    text.assign(buffer.data(), (size_t)length);
  }
  va_end(arguments);
  return text;
}
