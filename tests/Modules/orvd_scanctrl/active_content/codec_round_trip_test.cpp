// Decoding what the encoders wrote gives the original back.
#include <random>

#include "codec_test_support.h"

using namespace bt_test;

namespace {

// Random characters of the Basic Multilingual Plane outside the surrogates,
// as UTF-8, with the ASCII specials the codecs care about.
std::string random_bmp_text(std::mt19937 &rng, size_t count) {
  // Indexed below through sizeof minus 1, so the terminating zero is never picked from here.
  const char specials[] = "&<>\"'=()!?%\t\n:/;,+*#-~\\ aZ09";
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    uint32_t value;
    // Picks the kind of character first, so specials, ASCII, two-byte and three-byte UTF-8 forms
    // come up about equally often, whatever the size of their ranges.
    switch (rng() % 4) {
      case 0: value = static_cast<unsigned char>(specials[rng() % (sizeof specials - 1)]); break;
      case 1: value = rng() % 0x80; break;
      case 2: value = 0x80 + rng() % 0x780; break;
      // Gives 0x800 to 0xFFFD; a surrogate is moved down by 0x800, so 0xD800 becomes 0xD000.
      default: value = 0x800 + rng() % (0xFFFE - 0x800); if (value >= 0xD800 && value < 0xE000) value -= 0x800;
    }
    char bytes[4];
    out.append(bytes, bt_put_value(bytes, sizeof bytes, value, BT_ENC_8BIT));
  }
  return out;
}

// Encodes in a single call with generous room and expects the whole input to be used; the added 16
// bytes leave room even for empty input.
std::string encode_with(size_t (*encoder)(const void *, size_t, void *, size_t *, int, int), const std::string &in,
                        int enc, int flags) {
  const HeapBytes src(in);
  HeapBytes out(16 * in.size() + 16);
  size_t written = out.size();
  EXPECT_EQ(encoder(src.data(), src.size(), out.data(), &written, enc, flags), in.size());
  return std::string(out.data(), written);
}

}  // namespace

TEST(CodecRoundTrip, HtmlUtf7AndBase64) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(31337);
  for (int round = 0; round < 300; ++round) {
    for (int enc : kEncodings) {
      const std::string text = to_enc(random_bmp_text(rng, rng() % 40), enc);
      for (int flags : {0, BT_HTML_ENCODE_HEX, BT_HTML_ENCODE_DEC}) {
        const std::string encoded = encode_with(bt_html_encode, text, enc, flags);
        int f = BT_DECODE_FINAL;
        EXPECT_EQ(hex_of(decode_all(decoders()[0], encoded, enc, &f, 4 * encoded.size() + 8)), hex_of(text))
            << enc << " html " << flags;
      }
      for (int flags : {BT_UTF7_CLASS_OTHER, BT_UTF7_CLASS_OTHER | BT_UTF7_CLASS_DIRECT,
                        BT_UTF7_CLASS_OTHER | BT_UTF7_CLASS_OPTIONAL,
                        BT_UTF7_CLASS_OTHER | BT_UTF7_CLASS_DIRECT | BT_UTF7_CLASS_OPTIONAL}) {
        const std::string encoded = encode_with(bt_utf7_encode, text, enc, flags);
        int f = BT_DECODE_FINAL;
        EXPECT_EQ(hex_of(decode_all(decoders()[3], encoded, enc, &f, 4 * encoded.size() + 8)), hex_of(text))
            << enc << " utf7 " << flags;
        // After the final call the decoder must be out of its shifted state, so the encoder has to
        // close every run it opens.
        EXPECT_EQ(f & BT_UTF7_SHIFTED, 0);
      }
      const HeapBytes bytes(text);
      // Base64 takes four characters per three bytes, each one unit wide. Four input bytes in
      // UTF-16 get 4 * 2 * (4 / 3 + 1) = 16 bytes, enough for two groups.
      HeapBytes b64(4 * unit_of(enc) * (text.size() / 3 + 1));
      size_t written = b64.size();
      ASSERT_EQ(bt_base64_encode(bytes.data(), bytes.size(), b64.data(), &written, enc), text.size());
      int f = BT_DECODE_FINAL;
      // This decoder writes raw bytes, so its output is compared with the already encoded text
      // directly.
      EXPECT_EQ(hex_of(decode_all(decoders()[1], std::string(b64.data(), written), enc, &f, text.size() + 3)),
                hex_of(text))
          << enc << " base64";
    }
  }
}
