// Pattern files of the scan engine: reading (every field bounded, the end
// line's count and SHA-256 checked) and writing them from a source text.
// The format is described in PATTERNS.md.
#ifndef KELD_PATTERN_FILE_H
#define KELD_PATTERN_FILE_H

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <string>
#include <vector>

namespace keld {

using Sha1 = std::array<uint8_t, 20>;

// Bounds of the format.
constexpr size_t kMaxPatternFileBytes = 64u * 1024 * 1024;
constexpr size_t kMaxLineBytes = 8192;
constexpr size_t kMaxNameBytes = 63;
constexpr size_t kMaxMajorTypeBytes = 17;
constexpr size_t kMaxSignatureBytes = 1024;
constexpr uint32_t kMaxPatternMajor = 40000;
constexpr uint32_t kMaxPatternBuild = 99;
constexpr int kMaxLevel = 9;
constexpr int64_t kMaxOffset = int64_t{1} << 31;
constexpr uint64_t kMaxFileSizeLimit = uint64_t{1} << 40;

struct Signature {
  std::string name;
  std::string major_type;
  int level = 0;
  uint16_t first_action = 0;
  uint16_t second_action = 0;
  bool cleanable = false;
  bool anchored = false;       // the match starts exactly at offset
  bool rest_whitespace = false;  // only whitespace follows the match
  int64_t offset = -1;         // -1: anywhere; else the match starts at or after it
  std::string bytes;
  uint64_t max_file_size = 0;  // 0: any size
};

// A whole-file detection by SHA-1.
struct HashDetection {
  Sha1 sha1{};
  std::string name;
  std::string major_type;
  int level = 0;
  uint16_t first_action = 0;
  uint16_t second_action = 0;
};

struct PatternContent {
  uint32_t major = 0;
  uint32_t build = 0;
  std::vector<Signature> signatures;
  std::vector<HashDetection> hashes;
  std::vector<Sha1> whites;

  size_t record_count() const { return signatures.size() + hashes.size() + whites.size(); }
};

// Results besides 0: the engine's EZ_ERR_PATTERN_FORMAT and
// EZ_ERR_PATTERN_CHECKSUM. `error` (may be NULL) receives "line N: why".
int ParsePatternFile(const char *data, size_t size, PatternContent *out, std::string *error);

// Turns a source (the header line and records; blank lines and lines
// beginning with "#" are dropped) into a pattern file with its end line.
// The records are checked as the reader checks them.
int MakePatternFile(const std::string &source, std::string *file, std::string *error);

// The version of a file of the given number.
uint32_t PatternVersion(uint32_t major, uint32_t number, uint32_t build);

// Lower-case hex of the bytes.
std::string ToHex(const uint8_t *data, size_t size);

}  // namespace keld

#endif
