// The bytes of a signature of a pattern source, so that a test can make a
// file the shipped main pattern detects without a copy of it in the tree.
#ifndef TESTS_SUPPORT_PATTERN_SIGNATURE_H
#define TESTS_SUPPORT_PATTERN_SIGNATURE_H

#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

// The "sig" record's bytes (its ninth tab-separated field, in hex) of the
// signature named name in the pattern source at path; "" when none.
inline std::string PatternSignatureBytes(const std::string &path, const std::string &name) {
  std::istringstream lines(ReadFile(path));
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream cut(line);
    for (std::string field; std::getline(cut, field, '\t');) fields.push_back(field);
    if (fields.size() < 9 || fields[0] != "sig" || fields[1] != name) continue;
    std::string bytes;
    for (size_t i = 0; i + 1 < fields[8].size(); i += 2)
      bytes += (char)strtoul(fields[8].substr(i, 2).c_str(), nullptr, 16);
    return bytes;
  }
  return "";
}

#endif
