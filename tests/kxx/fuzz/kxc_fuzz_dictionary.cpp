// kxc_fuzz_dictionary OUT SOURCE...: writes the libFuzzer dictionary of the
// policy fuzz target. Mnemonics and setting names come from the compiler's
// own tables; element and attribute names from the names its handlers compare
// against in the given sources.
#include <stdio.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "cfg_optab.h"
#include "cfg_settings.h"

namespace {

std::string quoted(const std::string &token) {
  std::string out = "\"";
  for (unsigned char c : token) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c > 0x7e) {
      char hex[5];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s OUT SOURCE...\n", argv[0]);
    return 2;
  }
  std::set<std::string> tokens;
  for (int i = 0; i < opinit_count; ++i) tokens.insert(opinit_tab[i].name);
  for (int i = 0; i < parsetab_count; ++i) tokens.insert(parsetab[i].name);
  for (int i = 0; i < systemsettings_count; ++i) tokens.insert(systemsettings[i].name);
  // Names the element and attribute handlers compare with.
  const std::regex compared(R"re(\b(?:strcmp|strcasecmp|attribute|number)\(\s*[\w.>-]+\s*,\s*"([^"\\]+)")re");
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i]);
    if (!in) {
      fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::sregex_iterator it(text.begin(), text.end(), compared), end; it != end; ++it) {
      const std::string name = (*it)[1];
      tokens.insert(name);
      tokens.insert("<" + name);
      tokens.insert(" " + name + "=\"");
    }
  }
  std::ofstream out(argv[1]);
  for (const char *markup : {"<fset>", "</fset>", "/>", "\">", "<!--", "-->", "<![CDATA[", "]]>"})
    tokens.insert(markup);
  for (const std::string &token : tokens) out << quoted(token) << "\n";
  return out ? 0 : 1;
}
