// Every decoder, fed in pieces or into a small destination, writes exactly
// what one final call writes; random input never makes one misbehave.
#include <random>

#include "codec_test_support.h"

using namespace bt_test;

namespace {

// Valid inputs per decoder (UTF-8, re-encoded per encoding).
const std::vector<std::string> &valid_inputs(size_t decoder) {
  static const std::vector<std::string> inputs[kDecoderCount] = {
      {"&lt;script&gt; a &amp b &#x6A; &#106; &#0000000000000000000060; java&Tab;script &Amp; & x &#x1F600;",
       "caf\xC3\xA9 &NewLine;&midast;&ast &quot;&#;&#x;&l &#4294967356; end&amp"},
      {"SGVsbG8sIHdvcmxkIQ==", "YQ==YQ==TWFu", "TW Fu\r\nTW E=", "YQ%3D%3D%54%57Fu", "TWFu TWFu TW"},
      {"%6a%61va%20script%3A caf\xC3\xA9 %zz 100%25 \xE2\x82\xAC\xF0\x9F\x98\x80 %4G"},
      {"+ADw-script+AD4- a+-b +AOk-x +ZeVnLA- +AGEAYgBjAGQ- +2D3eAA-", "plain + +- +AGEAYgBjAGQAZQ!+ADw"},
  };
  return inputs[decoder];
}

int final_flags(const Decoder &d) { return d.has_final ? BT_DECODE_FINAL : 0; }

// Offsets at which the input may be cut: every byte, except for the URL
// decoder, whose cut multi-unit character would read as escaped halves.
std::vector<size_t> cut_points(const Decoder &d, const std::string &in, int enc) {
  std::vector<size_t> cuts;
  if (!d.has_final && enc != BT_ENC_8BIT) {
    size_t at = 0;
    while (at <= in.size()) {
      cuts.push_back(at);
      uint32_t value;
      const int step = bt_get_value(in.data() + at, in.size() - at, &value, enc);
      if (step == 0) break;
      at += step;
    }
    return cuts;
  }
  for (size_t at = 0; at <= in.size(); ++at) cuts.push_back(at);
  return cuts;
}

}  // namespace

TEST(DecoderStreaming, SplitAtEveryOffsetWritesWhatOneCallWrites) {
  for (size_t k = 0; k < kDecoderCount; ++k) {
    const Decoder &d = decoders()[k];
    for (int enc : kEncodings) {
      for (const std::string &text : valid_inputs(k)) {
        const std::string in = to_enc(text, enc);
        const size_t big = 4 * in.size() + 16;
        int flags = final_flags(d);
        const CallResult whole = call_once(d, in, enc, &flags, big);
        ASSERT_EQ(whole.consumed, d.has_final ? in.size() : whole.consumed) << d.name;
        for (size_t cut : cut_points(d, in, enc)) {
          int state = 0;
          const CallResult first = call_once(d, in.substr(0, cut), enc, &state, big);
          state |= final_flags(d);
          const std::string rest = decode_all(d, in.substr(first.consumed), enc, &state, big);
          ASSERT_EQ(hex_of(first.out + rest), hex_of(whole.out)) << d.name << " enc " << enc << " cut " << cut;
        }
      }
    }
  }
}

TEST(DecoderStreaming, EveryDestinationSizeWritesWhatOneCallWrites) {
  for (size_t k = 0; k < kDecoderCount; ++k) {
    const Decoder &d = decoders()[k];
    for (int enc : kEncodings) {
      for (const std::string &text : valid_inputs(k)) {
        const std::string in = to_enc(text, enc);
        int flags = final_flags(d);
        const CallResult whole = call_once(d, in, enc, &flags, 4 * in.size() + 16);
        // The URL decoder never takes a cut escape at the very end.
        const std::string source = in.substr(0, d.has_final ? in.size() : whole.consumed);
        for (size_t room = d.max_item[enc]; room <= whole.out.size() + 1; ++room) {
          int state = final_flags(d);
          ASSERT_EQ(hex_of(decode_all(d, source, enc, &state, room)), hex_of(whole.out))
              << d.name << " enc " << enc << " room " << room;
        }
      }
    }
  }
}

TEST(DecoderStreaming, RandomInputStaysInBounds) {
  std::mt19937 rng(424242);
  const char rich[] = "&#;%+-=xX0aZ9/ \t\n";
  for (int round = 0; round < 3000; ++round) {
    const Decoder &d = decoders()[round % kDecoderCount];
    const int enc = kEncodings[(round / kDecoderCount) % 3];
    const size_t unit = unit_of(enc);
    std::string text(rng() % 24, '\0');
    for (char &c : text) c = rng() % 3 ? rich[rng() % (sizeof rich - 1)] : static_cast<char>(rng());
    // Whole units on the heap; in UTF-16 an odd length sometimes announces
    // a byte past the buffer, which must not be read.
    const std::string in = widen(text, enc);
    const size_t len = in.size() + ((unit == 2 && rng() % 2) ? 1 : 0);
    const size_t room = rng() % 40;
    int flags = static_cast<int>(rng() % 16);
    const HeapBytes src(in);
    HeapBytes dst(room);
    size_t written = room;
    const size_t consumed = d.call(src.data(), len, dst.data(), &written, enc, &flags);
    ASSERT_LE(consumed, in.size()) << d.name;
    ASSERT_LE(written, room) << d.name;
    const bool final = !d.has_final || (flags & BT_DECODE_FINAL);
    if (final && room >= d.max_item[enc] && !in.empty() && consumed == 0) {
      // Only a cut escape at the end may wait, and only in the URL decoder.
      ASSERT_FALSE(d.has_final) << d.name << " " << hex_of(in);
      ASSERT_TRUE(bt_load_char(src.data(), enc) == '%' && in.size() < 3 * unit) << hex_of(in);
    }
  }
}
