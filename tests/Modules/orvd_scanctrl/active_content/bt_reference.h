// Plain reference matchers for the differential tests: byte by byte, from
// the original ASCII keyword, with no prefix, bucket or word-wise compare.
#ifndef TESTS_BT_REFERENCE_H
#define TESTS_BT_REFERENCE_H

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "bt_test_support.h"

namespace bt_test {

inline unsigned char ascii_lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
inline bool ascii_letter(unsigned char c) { return ascii_lower(c) >= 'a' && ascii_lower(c) <= 'z'; }

// A keyword as the tests state it: ASCII text, case mode, encoding.
struct RefKeyword {
  std::string text;  // 8-bit, ASCII
  bool caseless;
  int enc;
  int id;

  std::string wide() const {
    std::string lowered = text;
    if (caseless)
      for (char &c : lowered) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
    return widen(lowered, enc);
  }
  size_t size() const { return text.size() * unit_of(enc); }

  // Whether input byte `in` agrees with byte j of the keyword in its encoding.
  bool byte_agrees(size_t j, unsigned char in) const {
    const size_t unit = unit_of(enc);
    const unsigned char k = static_cast<unsigned char>(text[j / unit]);
    const bool low_byte = unit == 1 || (j % 2) == (enc == BT_ENC_UTF16BE ? 1u : 0u);
    if (!low_byte) return in == 0;
    if (caseless && ascii_letter(k)) return ascii_lower(in) == ascii_lower(k);
    return in == k;
  }
  bool agrees(const unsigned char *p, size_t n) const {
    for (size_t j = 0; j < n; ++j)
      if (!byte_agrees(j, p[j])) return false;
    return true;
  }
  // bt_str_match: 0/1 result with matched.
  int match(const unsigned char *p, size_t n, int *matched) const {
    *matched = 0;
    if (n < size()) return 0;
    *matched = agrees(p, size()) ? 1 : 0;
    return *matched ? 0 : 1;
  }
  // bt_str_search, with the first letter found in either case when caseless.
  size_t search(const unsigned char *buf, size_t len, int *matched) const {
    const size_t unit = unit_of(enc);
    len -= len % unit;
    for (size_t i = 0; i + unit <= len; i += unit) {
      bool first = true;
      for (size_t j = 0; j < unit; ++j) first = first && byte_agrees(j, buf[i + j]);
      if (!first) continue;
      const int result = match(buf + i, len - i, matched);
      if (*matched || result == 0) return i;
    }
    return len;
  }
};

// Sorted as a set must sort its entries (stable among equal texts).
inline std::vector<RefKeyword> ref_sorted(std::vector<RefKeyword> keywords) {
  std::stable_sort(keywords.begin(), keywords.end(), [](const RefKeyword &a, const RefKeyword &b) {
    return a.wide() < b.wide();  // std::string compares as unsigned bytes, shorter first
  });
  return keywords;
}

struct RefSetResult {
  int result;
  const RefKeyword *matched;  // nullptr: none or cleared
  bool touched;               // whether matched was written
};

// bt_gstrs_match by the length check and the per-entry rule over every entry.
inline RefSetResult ref_set_match(const std::vector<RefKeyword> &sorted, const unsigned char *p, size_t n,
                                  bool final) {
  RefSetResult out{1, nullptr, false};
  if (sorted.empty()) return out;
  n -= n % unit_of(sorted[0].enc);
  size_t min_size = SIZE_MAX;
  for (const RefKeyword &k : sorted) min_size = std::min(min_size, k.size());
  if (n < min_size) return RefSetResult{0, nullptr, false};
  for (const RefKeyword &k : sorted) {
    if (k.size() > n) {
      if (k.agrees(p, n)) {
        out.result = 0;
        if (!final) {
          out.matched = nullptr;
          out.touched = true;
        }
      }
    } else if (k.agrees(p, k.size())) {
      out.result = 0;
      out.matched = &k;
      out.touched = true;
    }
  }
  return out;
}

// Random text built from the keywords' own characters, with case flips and
// noise, so that matches, near misses and cut keywords are all frequent.
inline std::string random_text(std::mt19937 &rng, const std::vector<RefKeyword> &keywords, size_t length) {
  static const char noise[] = "ab<!-[ ]xAB%";
  std::string text;
  while (text.size() < length) {
    const unsigned pick = rng() % 4;
    if (pick < 2 && !keywords.empty()) {
      std::string piece = keywords[rng() % keywords.size()].text;
      if (rng() % 2) piece.resize(rng() % (piece.size() + 1));
      for (char &c : piece)
        if (rng() % 3 == 0 && ascii_letter(static_cast<unsigned char>(c))) c ^= 0x20;
      text += piece;
    } else {
      text.push_back(noise[rng() % (sizeof noise - 1)]);
    }
  }
  text.resize(length);
  return text;
}

inline std::string random_keyword(std::mt19937 &rng, size_t max_length) {
  static const char alphabet[] = "ab<!-[Az";
  std::string k(1 + rng() % max_length, 'a');
  for (char &c : k) c = alphabet[rng() % (sizeof alphabet - 1)];
  return k;
}

}  // namespace bt_test

#endif
