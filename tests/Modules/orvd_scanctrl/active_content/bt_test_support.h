// Helpers for the text-primitive tests: widening 8-bit cases to the UTF-16
// encodings, and exact-size heap copies so ASan sees any access outside the
// lengths a primitive is given.
#ifndef TESTS_BT_TEST_SUPPORT_H
#define TESTS_BT_TEST_SUPPORT_H

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "bt_text.h"

namespace bt_test {

constexpr int kEncodings[] = {BT_ENC_8BIT, BT_ENC_UTF16LE, BT_ENC_UTF16BE};

inline size_t unit_of(int enc) { return enc == BT_ENC_8BIT ? 1 : 2; }

inline uint32_t flags_of(int enc) {
  return enc == BT_ENC_UTF16LE ? BT_FLAG_UTF16LE : enc == BT_ENC_UTF16BE ? BT_FLAG_UTF16BE : 0;
}

// Each byte becomes one unit with a zero high byte.
inline std::string widen(const std::string &bytes, int enc) {
  if (enc == BT_ENC_8BIT) return bytes;
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    if (enc == BT_ENC_UTF16LE) {
      out.push_back(c);
      out.push_back('\0');
    } else {
      out.push_back('\0');
      out.push_back(c);
    }
  }
  return out;
}

// 16-bit units laid out in a UTF-16 encoding.
inline std::string units(const std::vector<unsigned> &values, int enc) {
  std::string out;
  for (unsigned v : values) {
    const char high = static_cast<char>(v >> 8), low = static_cast<char>(v & 0xFF);
    if (enc == BT_ENC_UTF16BE) {
      out.push_back(high);
      out.push_back(low);
    } else {
      out.push_back(low);
      out.push_back(high);
    }
  }
  return out;
}

// Exactly size bytes on the heap (malloc(0) for none), freed on destruction.
class HeapBytes {
 public:
  explicit HeapBytes(const std::string &bytes) : HeapBytes(bytes.data(), bytes.size()) {}
  HeapBytes(const void *bytes, size_t size) : size_(size), data_(static_cast<char *>(malloc(size))) {
    if (size) memcpy(data_, bytes, size);
  }
  explicit HeapBytes(size_t size, char fill = '\x5A') : size_(size), data_(static_cast<char *>(malloc(size))) {
    memset(data_, fill, size);
  }
  ~HeapBytes() { free(data_); }
  HeapBytes(const HeapBytes &) = delete;
  HeapBytes &operator=(const HeapBytes &) = delete;

  char *data() { return data_; }
  const char *data() const { return data_; }
  size_t size() const { return size_; }
  std::string str() const { return std::string(data_, size_); }

 private:
  size_t size_;
  char *data_;
};

inline std::string hex_of(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

}  // namespace bt_test

extern "C" {
void bt_test_alloc_fail(long successes, long failures);
void bt_test_alloc_fail_after(long allowed);
long bt_test_alloc_count(void);
}

#endif
