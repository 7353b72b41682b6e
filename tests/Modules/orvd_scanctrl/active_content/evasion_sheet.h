// The obfuscated vectors of the public XSS evasion cheat sheet: every fenced
// code block of the Markdown text, in order.
#ifndef TESTS_ACTIVE_CONTENT_EVASION_SHEET_H
#define TESTS_ACTIVE_CONTENT_EVASION_SHEET_H

#include <string>
#include <vector>

inline std::vector<std::string> EvasionVectors(const std::string &sheet) {
  std::vector<std::string> vectors;
  for (size_t at = sheet.find("```"); at != std::string::npos;) {
    const size_t body = sheet.find('\n', at);
    const size_t close = body == std::string::npos ? body : sheet.find("```", body);
    if (close == std::string::npos) break;
    vectors.push_back(sheet.substr(body + 1, close - body - 1));
    at = sheet.find("```", close + 3);
  }
  return vectors;
}

#endif
