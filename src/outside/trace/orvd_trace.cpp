/*
 * Formats journal lines and appends them to a file. A caller builds the head of a line with
 * TraceText, can render payload bytes with TracePayload, which relies on TraceEscape for its text
 * part, and hands the result to TraceLine. The functions share no state: each append opens and
 * closes the journal again, so a journal removed between two calls is created anew.
 */
#include "orvd_trace.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

bool TraceLine(const std::string &path, const std::string &line) {
  if (path.empty()) return false;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  std::string text = line + "\n";
  ssize_t written = write(fd, text.data(), text.size());
  close(fd);
  // A failed write gives -1 and a short one a smaller count, so both compare unequal and report
  // false.
  return written == static_cast<ssize_t>(text.size());
}

std::string TraceText(const char *op, uint32_t module_id, const std::string &details) {
  char id[16];
  snprintf(id, sizeof id, "0x%06x", static_cast<unsigned>(module_id));
  std::string text = std::string(op) + " " + id;
  if (!details.empty()) text += " " + details;
  return text;
}

std::string TraceEscape(const char *text, size_t length) {
  std::string escaped;
  escaped.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    // Without the unsigned value, a byte such as 0xe9 could be sign-extended and print as eight
    // hex digits instead of \xe9.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      escaped += '\\';
      escaped += static_cast<char>(c);
    } else if (c < 0x20 || c > 0x7e) {
      char code[8];
      snprintf(code, sizeof code, "\\x%02x", c);
      escaped += code;
    } else {
      escaped += static_cast<char>(c);
    }
  }
  return escaped;
}

std::string TracePayload(const void *payload, uint64_t size, size_t max_hex) {
  std::string text = "size=" + std::to_string(size);
  if (payload == nullptr || size == 0) return text;
  const auto *bytes = static_cast<const unsigned char *>(payload);
  size_t shown = size < max_hex ? static_cast<size_t>(size) : max_hex;
  if (shown > 0) {
    static const char digits[] = "0123456789abcdef";
    text += " hex=";
    for (size_t i = 0; i < shown; ++i) {
      text += digits[bytes[i] >> 4];
      text += digits[bytes[i] & 0xf];
    }
  }
  // A text ends in NUL and only NULs follow it (a text in a larger buffer);
  // a record with a text field first has other bytes after that NUL.
  const void *end = memchr(payload, 0, static_cast<size_t>(size));
  if (end == nullptr) return text;
  size_t length = static_cast<size_t>(static_cast<const unsigned char *>(end) - bytes);
  // "ab" followed by two NULs has length 2 and is a text; "ab", NUL, "c" returns here without one.
  for (uint64_t i = length; i < size; ++i)
    if (bytes[i] != 0) return text;
  return text + " text=\"" + TraceEscape(static_cast<const char *>(payload), length) + "\"";
}

std::vector<std::pair<std::string, std::string>> TraceModuleArgs(const char *args) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (args == nullptr) return pairs;
  std::string text = args;
  size_t begin = 0;
  // For "a=1,b=2" begin goes 0, 4, 8 and stops past the size of 7.
  while (begin <= text.size()) {
    size_t end = text.find(',', begin);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(begin, end - begin);
    begin = end + 1;
    size_t equals = item.find('=');
    // "k=a=b" gives "k" and "a=b"; repeated keys are all kept, in order.
    if (equals != std::string::npos) pairs.emplace_back(item.substr(0, equals), item.substr(equals + 1));
  }
  return pairs;
}
