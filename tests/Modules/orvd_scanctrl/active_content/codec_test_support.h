// Helpers for the decoder and encoder tests: text in any encoding, one call
// on exact-size heap buffers, and a uniform view of the four decoders.
#ifndef TESTS_CODEC_TEST_SUPPORT_H
#define TESTS_CODEC_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <string>

#include "bt_codec.h"
#include "bt_test_support.h"

namespace bt_test {

// UTF-8 text re-encoded code point by code point into `enc`.
inline std::string to_enc(const std::string &utf8, int enc) {
  if (enc == BT_ENC_8BIT) return utf8;
  std::string out;
  size_t at = 0;
  while (at < utf8.size()) {
    uint32_t value;
    at += bt_get_value(utf8.data() + at, utf8.size() - at, &value, BT_ENC_8BIT);
    char unit[4];
    out.append(unit, bt_put_value(unit, sizeof unit, value, enc));
  }
  return out;
}

// Builds the decoder tables for the whole test program.
class CodecEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(bt_decode_init(), 0); }
  void TearDown() override { bt_decode_fini(); }
};

// One decoder seen uniformly: flags in (and out for UTF-7's shift bit).
struct Decoder {
  const char *name;
  size_t (*call)(const void *src, size_t len, void *dst, size_t *dst_len, int enc, int *flags);
  bool has_final;
  bool byte_output;    // writes bytes whatever the input encoding
  size_t max_item[3];  // largest single output item per encoding
};

inline const Decoder *decoders() {
  static const Decoder list[] = {
      {"html",
       [](const void *s, size_t l, void *d, size_t *dl, int e, int *f) { return bt_html_decode(s, l, d, dl, e, *f); },
       true, false, {4, 4, 4}},
      {"base64",
       [](const void *s, size_t l, void *d, size_t *dl, int e, int *f) { return bt_base64_decode(s, l, d, dl, e, *f); },
       true, true, {3, 3, 3}},
      {"url", [](const void *s, size_t l, void *d, size_t *dl, int e, int *) { return bt_url_decode(s, l, d, dl, e); },
       false, true, {1, 4, 4}},
      {"utf7", [](const void *s, size_t l, void *d, size_t *dl, int e, int *f) { return bt_utf7_decode(s, l, d, dl, e, f); },
       true, false, {9, 6, 6}},
  };
  return list;
}
constexpr size_t kDecoderCount = 4;

struct CallResult {
  size_t consumed;
  std::string out;
};

// One call on an exact copy of `src` into exactly `capacity` bytes.
inline CallResult call_once(const Decoder &d, const std::string &src, int enc, int *flags, size_t capacity) {
  const HeapBytes in(src);
  HeapBytes out(capacity);
  size_t written = capacity;
  const size_t consumed = d.call(in.data(), in.size(), out.data(), &written, enc, flags);
  EXPECT_LE(consumed, src.size()) << d.name;
  EXPECT_LE(written, capacity) << d.name;
  return {consumed, std::string(out.data(), std::min(written, capacity))};
}

// Calls again and again with the unconsumed rest until all of it is used;
// fails the test when a call makes no progress.
inline std::string decode_all(const Decoder &d, std::string src, int enc, int *flags, size_t capacity) {
  std::string out;
  const size_t whole = enc == BT_ENC_8BIT ? src.size() : src.size() & ~size_t{1};
  size_t used = 0;
  for (int guard = 0; used < whole && guard < 100000; ++guard) {
    const CallResult r = call_once(d, src.substr(used), enc, flags, capacity);
    if (r.consumed == 0 && r.out.empty()) {
      ADD_FAILURE() << d.name << ": no progress at " << used << " with room " << capacity;
      break;
    }
    used += r.consumed;
    out += r.out;
  }
  return out;
}

// A decoder case: UTF-8 input re-encoded per encoding, the expected output
// (in the input's encoding unless the decoder writes bytes) and the
// characters consumed.
constexpr size_t kAll = std::string::npos;
struct DecodeCase {
  std::string in;
  int flags;
  std::string out;
  size_t consumed;  // characters; kAll = the whole input
};

// Runs the case in `enc` and checks output and consumption; returns the
// flags after the call (UTF-7 reports its shift bit there).
inline int expect_decodes(const Decoder &d, const DecodeCase &c, int enc, size_t capacity = 64,
                          const std::string *want_out = nullptr) {
  int flags = c.flags;
  const std::string in = to_enc(c.in, enc);
  const CallResult r = call_once(d, in, enc, &flags, capacity);
  const std::string want = want_out ? *want_out : d.byte_output ? c.out : to_enc(c.out, enc);
  EXPECT_EQ(hex_of(r.out), hex_of(want)) << d.name << " enc " << enc << " " << c.in;
  EXPECT_EQ(r.consumed, c.consumed == kAll ? in.size() : c.consumed * unit_of(enc))
      << d.name << " enc " << enc << " " << c.in;
  return flags;
}

using Encoder = size_t (*)(const void *src, size_t len, void *dst, size_t *dst_len, int enc, int flags);

// Encodes the UTF-8 input re-encoded per encoding into exactly the room the
// expected output needs, and checks that all of it was used.
inline void expect_encodes(Encoder encoder, const std::string &in_utf8, int flags, const std::string &out_utf8) {
  for (int enc : kEncodings) {
    const HeapBytes in(to_enc(in_utf8, enc));
    const std::string want = to_enc(out_utf8, enc);
    HeapBytes out(want.size());
    size_t written = out.size();
    EXPECT_EQ(encoder(in.data(), in.size(), out.data(), &written, enc, flags), in.size()) << in_utf8;
    EXPECT_EQ(std::string(out.data(), written), want) << enc << " " << in_utf8;
  }
}

}  // namespace bt_test

#endif
