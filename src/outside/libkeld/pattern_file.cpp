/*
 * Reads and makes pattern files: a header line, tab-separated records, and an end line with the
 * record count and a SHA-256 of everything before it. ParsePatternFile cuts the data into lines,
 * and ParseRecord chooses a parser by the first field; the result reaches the caller only after
 * the end line has been checked. MakePatternFile turns a commented source into such a file and
 * runs it through ParsePatternFile, so both directions obey the same rules. The field parsers
 * return false with a short reason, to which SetError adds the line number.
 */
#include "pattern_file.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>

#include "keld.h"

namespace keld {
namespace {

constexpr const char *kMagic = "KELDPTN";
constexpr const char *kFormatVersion = "1";

// Gives at least one field, so f[0] exists even for an empty line. Empty fields are kept: two tabs
// in a row give an empty field between them, and a trailing tab adds one at the end, which the
// field counts then notice.
std::vector<std::string> SplitTabs(const std::string &line) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    size_t tab = line.find('\t', start);
    if (tab == std::string::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
}

// Takes plain decimal digits, with no sign or blanks; 20 digits are enough for the largest 64-bit
// value.
bool ParseUnsigned(const std::string &text, uint64_t max, uint64_t *out) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so the value cannot wrap unnoticed. With max 255 and value 25,
    // digit 5 passes since (255 - 5) / 10 is 25, while digit 6 fails since (255 - 6) / 10 is 24.
    if (value > (max - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *out = value;
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two digits make one byte, high digit first, in either case: "4d5A" gives 0x4d 0x5a. The limit
// counts bytes, not digits, and on a bad digit out may hold the bytes read so far.
bool ParseHex(const std::string &text, size_t max_bytes, std::string *out) {
  if (text.empty() || text.size() % 2 != 0 || text.size() / 2 > max_bytes) return false;
  out->clear();
  out->reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int high = HexValue(text[i]);
    int low = HexValue(text[i + 1]);
    if (high < 0 || low < 0) return false;
    out->push_back(static_cast<char>(high * 16 + low));
  }
  return true;
}

bool ParseSha1(const std::string &text, Sha1 *out) {
  std::string bytes;
  // The length test guarantees the 20 bytes copied below; out is not touched on failure.
  if (text.size() != 40 || !ParseHex(text, 20, &bytes)) return false;
  std::memcpy(out->data(), bytes.data(), 20);
  return true;
}

// Names are printable ASCII without tabs; they end up in logs and records.
bool ValidText(const std::string &text, size_t max) {
  if (text.empty() || text.size() > max) return false;
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

bool ParseLevel(const std::string &text, int *out) {
  uint64_t value = 0;
  if (!ParseUnsigned(text, kMaxLevel, &value)) return false;
  *out = static_cast<int>(value);
  return true;
}

bool ParseAction(const std::string &text, uint16_t *out) {
  uint64_t value = 0;
  if (!ParseUnsigned(text, 255, &value)) return false;
  *out = static_cast<uint16_t>(value);
  return true;
}

// Sets one flag per letter, so "ca" means cleanable and anchored. No flags must be written as "-",
// as an empty field is refused. The flags must be false on entry, because one already set counts
// as a repeated letter, as in "cc".
bool ParseFlags(const std::string &text, Signature *sig) {
  if (text == "-") return true;
  if (text.empty()) return false;
  for (char c : text) {
    bool *flag = nullptr;
    if (c == 'c') flag = &sig->cleanable;
    if (c == 'a') flag = &sig->anchored;
    if (c == 'w') flag = &sig->rest_whitespace;
    if (flag == nullptr || *flag) return false;
    *flag = true;
  }
  return true;
}

// sig name major level act1 act2 flags offset hex [max-size]
bool ParseSignature(const std::vector<std::string> &f, Signature *sig, std::string *why) {
  // Checked first, because the code below reads f[1] to f[8] without further tests, and f[9] only
  // when there are 10 fields. On failure sig may be half filled; ParseRecord then discards it.
  if (f.size() != 9 && f.size() != 10) {
    *why = "a sig line has 9 or 10 fields";
    return false;
  }
  sig->name = f[1];
  sig->major_type = f[2];
  if (!ValidText(sig->name, kMaxNameBytes)) {
    *why = "bad signature name";
    return false;
  }
  if (!ValidText(sig->major_type, kMaxMajorTypeBytes)) {
    *why = "major type empty, not printable or over 17 characters";
    return false;
  }
  if (!ParseLevel(f[3], &sig->level) || !ParseAction(f[4], &sig->first_action) ||
      !ParseAction(f[5], &sig->second_action)) {
    *why = "bad level or action";
    return false;
  }
  if (!ParseFlags(f[6], sig)) {
    *why = "bad flags";
    return false;
  }
  // "*" means anywhere and is stored as -1, which the matcher tests as a negative offset. A
  // written number cannot collide with it, since ParseUnsigned refuses a minus sign.
  if (f[7] == "*") {
    sig->offset = -1;
  } else {
    uint64_t offset = 0;
    if (!ParseUnsigned(f[7], kMaxOffset, &offset)) {
      *why = "bad offset";
      return false;
    }
    sig->offset = static_cast<int64_t>(offset);
  }
  // The matcher looks at the anchor only for signatures with an offset, so without this test the
  // flag would be silently ignored.
  if (sig->anchored && sig->offset < 0) {
    *why = "an anchored signature needs an offset";
    return false;
  }
  if (!ParseHex(f[8], kMaxSignatureBytes, &sig->bytes)) {
    *why = "bad signature bytes";
    return false;
  }
  // Without the tenth field max_file_size keeps its initial value; a written limit must be at
  // least 1.
  if (f.size() == 10) {
    if (!ParseUnsigned(f[9], kMaxFileSizeLimit, &sig->max_file_size) || sig->max_file_size == 0) {
      *why = "bad maximum file size";
      return false;
    }
  }
  return true;
}

// sha1 name major level act1 act2 hex40
bool ParseHashLine(const std::vector<std::string> &f, HashDetection *hash, std::string *why) {
  if (f.size() != 7) {
    *why = "a sha1 line has 7 fields";
    return false;
  }
  hash->name = f[1];
  hash->major_type = f[2];
  if (!ValidText(hash->name, kMaxNameBytes) ||
      !ValidText(hash->major_type, kMaxMajorTypeBytes)) {
    *why = "bad name or major type";
    return false;
  }
  if (!ParseLevel(f[3], &hash->level) || !ParseAction(f[4], &hash->first_action) ||
      !ParseAction(f[5], &hash->second_action)) {
    *why = "bad level or action";
    return false;
  }
  if (!ParseSha1(f[6], &hash->sha1)) {
    *why = "bad SHA-1";
    return false;
  }
  return true;
}

bool ParseHeader(const std::vector<std::string> &f, PatternContent *out, std::string *why) {
  uint64_t major = 0;
  uint64_t build = 0;
  // The field count is tested first so that the indexes after it exist. Magic and format version
  // are compared as text, so "01" is not version 1.
  if (f.size() != 4 || f[0] != kMagic || f[1] != kFormatVersion ||
      !ParseUnsigned(f[2], kMaxPatternMajor, &major) ||
      !ParseUnsigned(f[3], kMaxPatternBuild, &build)) {
    *why = "the first line must be KELDPTN, 1, major and build";
    return false;
  }
  out->major = static_cast<uint32_t>(major);
  out->build = static_cast<uint32_t>(build);
  return true;
}

// One record line into `out`; false with the reason otherwise.
bool ParseRecord(const std::string &line, PatternContent *out, std::string *why) {
  // Records are appended in file order, so a signature's index is its place among the sig lines,
  // whatever other records stand between them.
  std::vector<std::string> f = SplitTabs(line);
  if (f[0] == "sig") {
    Signature sig;
    if (!ParseSignature(f, &sig, why)) return false;
    out->signatures.push_back(std::move(sig));
    return true;
  }
  if (f[0] == "sha1") {
    HashDetection hash;
    if (!ParseHashLine(f, &hash, why)) return false;
    out->hashes.push_back(std::move(hash));
    return true;
  }
  if (f[0] == "white") {
    Sha1 sha1{};
    if (f.size() != 2 || !ParseSha1(f[1], &sha1)) {
      *why = "a white line has one SHA-1";
      return false;
    }
    out->whites.push_back(sha1);
    return true;
  }
  *why = "unknown record kind";
  return false;
}

// Hex text of the digest, 64 lower-case characters. The context is freed on each way out, and hex
// is set only on success.
bool Sha256Hex(const char *data, size_t size, std::string *hex) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data, size) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
    return false;
  }
  *hex = ToHex(digest, length);
  return true;
}

void SetError(std::string *error, size_t line_number, const std::string &why) {
  if (error != nullptr) *error = "line " + std::to_string(line_number) + ": " + why;
}

}  // namespace

// Lower case matters: the digest in the end line is compared with this text character by
// character.
std::string ToHex(const uint8_t *data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    hex.push_back(kDigits[data[i] >> 4]);
    hex.push_back(kDigits[data[i] & 15]);
  }
  return hex;
}

// Packs the parts into decimal places: 9, 123 and 4 give 900000 + 12300 + 4 = 912304. The parts
// stay apart only while number is below 1000 and build below 100.
uint32_t PatternVersion(uint32_t major, uint32_t number, uint32_t build) {
  return major * 100000u + number * 100u + build;
}

int ParsePatternFile(const char *data, size_t size, PatternContent *out, std::string *error) {
  if (data == nullptr || size == 0 || size > kMaxPatternFileBytes) {
    SetError(error, 0, "empty or too large");
    return EZ_ERR_PATTERN_FORMAT;
  }
  // Filled locally and moved out at the end, so a file that fails on its last line leaves the
  // caller's content as it was.
  PatternContent content;
  size_t pos = 0;
  size_t line_number = 0;
  size_t records = 0;
  while (pos < size) {
    // The search is bounded by the bytes left, so the data needs no terminating zero.
    const char *newline = static_cast<const char *>(std::memchr(data + pos, '\n', size - pos));
    ++line_number;
    if (newline == nullptr) {
      SetError(error, line_number, "the file must end with a newline");
      return EZ_ERR_PATTERN_FORMAT;
    }
    size_t length = static_cast<size_t>(newline - (data + pos));
    if (length > kMaxLineBytes) {
      SetError(error, line_number, "line too long");
      return EZ_ERR_PATTERN_FORMAT;
    }
    std::string line(data + pos, length);
    // Files with CR LF line ends are refused here, before a carriage return can end up in the last
    // field of a record.
    if (line.find('\0') != std::string::npos || line.find('\r') != std::string::npos) {
      SetError(error, line_number, "control character in line");
      return EZ_ERR_PATTERN_FORMAT;
    }
    std::string why;
    // The first line is taken as the header whatever it starts with, and it does not count as a
    // record.
    if (line_number == 1) {
      if (!ParseHeader(SplitTabs(line), &content, &why)) {
        SetError(error, line_number, why);
        return EZ_ERR_PATTERN_FORMAT;
      }
    } else if (line.compare(0, 4, "end\t") == 0) {
      std::vector<std::string> f = SplitTabs(line);
      uint64_t count = 0;
      if (f.size() != 3 || !ParseUnsigned(f[1], kMaxPatternFileBytes, &count) ||
          f[2].size() != 64) {
        SetError(error, line_number, "the end line holds a count and a SHA-256");
        return EZ_ERR_PATTERN_FORMAT;
      }
      // The end line must be the last one, because its digest covers only the bytes before it and
      // text behind it would go unchecked.
      if (newline + 1 != data + size) {
        SetError(error, line_number, "text after the end line");
        return EZ_ERR_PATTERN_FORMAT;
      }
      std::string digest;
      // pos is still the start of the end line, so the digest covers the header and all records
      // with their newlines, but not the end line itself.
      if (!Sha256Hex(data, pos, &digest)) {
        SetError(error, line_number, "SHA-256 unavailable");
        return EZ_ERR_PATTERN_CHECKSUM;
      }
      // A header, three records and the end line need a count of 3. The digest must be written in
      // lower case to match.
      if (count != records || digest != f[2]) {
        SetError(error, line_number, "count or SHA-256 does not match the file");
        return EZ_ERR_PATTERN_CHECKSUM;
      }
      *out = std::move(content);
      return 0;
    } else {
      if (!ParseRecord(line, &content, &why)) {
        SetError(error, line_number, why);
        return EZ_ERR_PATTERN_FORMAT;
      }
      ++records;
    }
    pos += length + 1;
  }
  // A file cut short (a half-copied update) has no end line.
  SetError(error, line_number, "no end line");
  return EZ_ERR_PATTERN_FORMAT;
}

// A source with a comment, a header and two records becomes three lines plus an end line with
// count 2. On failure *file is left alone.
int MakePatternFile(const std::string &source, std::string *file, std::string *error) {
  std::string body;
  size_t records = 0;
  size_t line_number = 0;
  size_t pos = 0;
  bool header_seen = false;
  while (pos < source.size()) {
    size_t newline = source.find('\n', pos);
    // The last source line may lack its newline; pos then passes the end of the source and the
    // loop stops.
    size_t end = newline == std::string::npos ? source.size() : newline;
    std::string line = source.substr(pos, end - pos);
    pos = end + 1;
    ++line_number;
    // Only a "#" in the first column makes a comment. A line of blanks is not empty, so it is kept
    // and refused by the parser later.
    if (line.empty() || line[0] == '#') continue;
    // Refused here so that the error names the line in the source, not one in the made file.
    if (line.compare(0, 4, "end\t") == 0 || line == "end") {
      SetError(error, line_number, "the tool writes the end line itself");
      return EZ_ERR_PATTERN_FORMAT;
    }
    if (line.size() > kMaxLineBytes) {
      SetError(error, line_number, "line too long");
      return EZ_ERR_PATTERN_FORMAT;
    }
    // The first line kept is taken as the header and left out of the count; whether it is a valid
    // one is decided by ParsePatternFile below.
    if (!header_seen) {
      header_seen = true;
    } else {
      ++records;
    }
    body += line;
    body += '\n';
  }
  std::string digest;
  if (!Sha256Hex(body.data(), body.size(), &digest)) {
    SetError(error, 0, "SHA-256 unavailable");
    return EZ_ERR_PATTERN_CHECKSUM;
  }
  std::string made = body + "end\t" + std::to_string(records) + "\t" + digest + "\n";
  PatternContent content;
  std::string why;
  // Reading the result back checks each record and the size limits. An empty source fails here
  // too: its made file starts with the end line, which is no header.
  int rc = ParsePatternFile(made.data(), made.size(), &content, &why);
  if (rc != 0) {
    // Line numbers count the made file's lines: blank and comment lines are gone.
    if (error != nullptr) *error = "in the made file, " + why;
    return rc;
  }
  *file = std::move(made);
  return 0;
}

}  // namespace keld
