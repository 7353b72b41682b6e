// The text-scan fixture table (data/html_fixtures.tsv): documents with the
// answer each must give.
#ifndef TESTS_HTML_FIXTURE_TABLE_H
#define TESTS_HTML_FIXTURE_TABLE_H

#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

namespace scan_test {

struct HtmlFixture {
  int want;  // 0: none
  std::string doc;
};

// Undoes the table's escapes: \n \t \\ \xHH.
inline std::string unescape(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A lone backslash at the end of the text is kept as it is.
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    if (c == 'n') out += '\n';
    else if (c == 't') out += '\t';
    else if (c == 'x' && i + 2 < text.size() + 1) {
      // Up to two digits are read, so "\x41" gives "A". The index then moves to the last digit and
      // the loop steps past it.
      out += static_cast<char>(strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else out += c;
  }
  return out;
}

// A file that cannot be opened gives an empty vector, not an error.
inline std::vector<HtmlFixture> load_html_fixtures(const std::string &path) {
  std::vector<HtmlFixture> rows;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string want = line.substr(0, tab);
    // Unescaping comes after the split at the first tab, so a "\t" inside a document cannot be
    // taken for the column separator.
    rows.push_back({want == "none" ? 0 : atoi(want.c_str()), unescape(line.substr(tab + 1))});
  }
  return rows;
}

}  // namespace scan_test

#endif
