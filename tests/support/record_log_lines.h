// Splits captured daemon log messages into their priority and their own
// text, without the common "[kx_am/%d] | " prefix and " | file:line:func"
// suffix.
#ifndef TESTS_SUPPORT_RECORD_LOG_LINES_H
#define TESTS_SUPPORT_RECORD_LOG_LINES_H

#include <string>
#include <vector>

// Turns raw log messages into a priority and a bare text for tests to compare. The two list
// helpers apply parse_logged_line to each message in order, and a message without the daemon's
// frame keeps its full text and priority -1.
struct LoggedLine {
  int priority = -1;
  std::string text;
};

inline LoggedLine parse_logged_line(const std::string &message) {
  LoggedLine line;
  const std::string head = "[kx_am/";
  if (message.compare(0, head.size(), head) != 0) {
    line.text = message;
    return line;
  }
  const size_t close = message.find("] | ");
  const size_t tail = message.rfind(" | ");
  // For "[kx_am/4] | scan | a.c:10:f", close is 8 and tail 16, leaving "scan". Without a suffix,
  // rfind lands inside the prefix, at close + 1, and the message stays whole.
  if (close == std::string::npos || tail == std::string::npos || tail < close + 4) {
    line.text = message;
    return line;
  }
  line.priority = std::stoi(message.substr(head.size(), close - head.size()));
  line.text = message.substr(close + 4, tail - close - 4);
  return line;
}

inline std::vector<LoggedLine> parse_logged_lines(const std::vector<std::string> &messages) {
  std::vector<LoggedLine> lines;
  for (const std::string &m : messages) lines.push_back(parse_logged_line(m));
  return lines;
}

inline std::vector<std::string> logged_texts(const std::vector<std::string> &messages) {
  std::vector<std::string> texts;
  for (const std::string &m : messages) texts.push_back(parse_logged_line(m).text);
  return texts;
}

#endif
