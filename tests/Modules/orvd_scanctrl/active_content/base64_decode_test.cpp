#include "codec_test_support.h"

using namespace bt_test;

TEST(Base64Decode, QuantaPaddingEscapesAndWhiteSpace) {
  const int F = BT_DECODE_FINAL;
  const size_t all = kAll;
  const DecodeCase cases[] = {
      {"YQ==", F, "a", all},
      {"YQ==YQ==", F, "aa", all},
      {"YWI=YQ==", 0, "aba", all},
      {"YQ%3D%3D", F, "a", all},
      {"YQ%3d%3d", F, "a", all},
      {"YQ%3D%3D", F | BT_BASE64_NO_PERCENT, "", all},  // "%" is invalid: the rest is dropped
      {"Y Q = =", F, "a", all},
      {"Y Q = =", F | BT_BASE64_WHITE_INVALID, "", all},
      {"TWFu\r\n\tTWFu\v\f", 0, "ManMan", all},
      {"YQ=", 0, "", 0},       // the quantum is kept for the next call
      {"YQ=", F, "", all},     // dropped: no more data will come
      {"TWFuYQ", 0, "Man", 4},
      {"TWFu%4", 0, "Man", 4}, // a cut escape waits like a cut quantum
      {"TWFu%4", F, "Man", all},
      {"TWFu%zzTWFu", F, "Man", all},  // "%" without digits is invalid
      {"TW=u", F, "", all},    // "=" only third or fourth
      {"TWE=u", F, "Ma", all}, // a padded quantum, then a cut one dropped at the end
      {"YQ=a", F, "", all},
      {"TWFu!TWFu", F, "Man", all},   // an invalid character ends decoding
      {"T%57Fu", F, "Man", all},      // an escaped base64 character counts
      {"+/+/", F, "\xFB\xFF\xBF", all},
  };
  for (int enc : kEncodings)
    for (const DecodeCase &c : cases) expect_decodes(decoders()[1], c, enc);
}

TEST(Base64Decode, StopsBeforeAQuantumThatDoesNotFit) {
  for (int enc : kEncodings) {
    int flags = BT_DECODE_FINAL;
    const CallResult r = call_once(decoders()[1], to_enc("TWFuTWFu", enc), enc, &flags, 5);
    EXPECT_EQ(r.out, "Man");
    EXPECT_EQ(r.consumed, 4 * unit_of(enc));
  }
}

TEST(Base64Decode, Utf16UnitWithHighByteIsInvalid) {
  for (int enc : {BT_ENC_UTF16LE, BT_ENC_UTF16BE}) {
    int flags = BT_DECODE_FINAL;
    const std::string in = to_enc("TWFu", enc) + units({0x0154}, enc) + to_enc("WFu", enc);
    const CallResult r = call_once(decoders()[1], in, enc, &flags, 16);
    EXPECT_EQ(r.out, "Man");
    EXPECT_EQ(r.consumed, in.size());
  }
}
