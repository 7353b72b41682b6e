// Any bytes through the pattern reader, as a pattern file and as a source
// for keld_ptn; a file the writer made must read back with the same records.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pattern_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *text = reinterpret_cast<const char *>(data);
  keld::PatternContent content;
  keld::ParsePatternFile(text, size, &content, nullptr);

  std::string made;
  if (keld::MakePatternFile(std::string(text, size), &made, nullptr) == 0) {
    keld::PatternContent again;
    if (keld::ParsePatternFile(made.data(), made.size(), &again, nullptr) != 0) std::abort();
    std::string twice;
    // The made file less its end line is a source that makes the same file.
    std::string source = made.substr(0, made.rfind("end\t"));
    if (keld::MakePatternFile(source, &twice, nullptr) != 0 || twice != made) std::abort();
  }
  return 0;
}
