/*
 * Runs one decoder, entry 2 of decoders(), over percent escapes and plain text, and checks both
 * the bytes it puts out and how much input it consumes. The table goes through every encoding in
 * kEncodings, while single calls cover invalid 8-bit text and an output that is too small.
 */
#include "codec_test_support.h"

using namespace bt_test;

TEST(UrlDecode, EscapesGiveRawBytesAndOutputIsEightBit) {
  const size_t all = kAll;
  const DecodeCase cases[] = {
      {"%6a%61", 0, "ja", all},
      {"%zz", 0, "%zz", all},
      {"%4G", 0, "%4G", all},
      {"%C3%A9", 0, "\xC3\xA9", all},
      {"%ff", 0, "\xFF", all},         // a raw byte, not re-encoded
      {"a%6", 0, "a", 1},              // the escape may be completed by more data
      {"a%", 0, "a", 1},
      {"caf\xC3\xA9", 0, "caf\xC3\xA9", all},
      {"\xF0\x9F\x98\x80!", 0, "\xF0\x9F\x98\x80!", all},
  };
  for (int enc : kEncodings)
    for (const DecodeCase &c : cases) expect_decodes(decoders()[2], c, enc);
}

TEST(UrlDecode, EightBitTextIsCopiedAsItIs) {
  int flags = 0;
  const std::string in("\xC0\xAF\xE2\x82", 4);  // invalid and cut UTF-8
  const CallResult r = call_once(decoders()[2], in, BT_ENC_8BIT, &flags, 4);
  EXPECT_EQ(hex_of(r.out), hex_of(in));
}

TEST(UrlDecode, StopsBeforeACharacterThatDoesNotFit) {
  int flags = 0;
  const std::string in = to_enc("a\xE2\x82\xAC", BT_ENC_UTF16LE);
  // The "a" takes 1 of the 3 output bytes and the euro sign needs 3, so it is left whole for a
  // later call. Consumed is 2 because the "a" is 2 bytes in UTF-16.
  const CallResult r = call_once(decoders()[2], in, BT_ENC_UTF16LE, &flags, 3);
  EXPECT_EQ(r.out, "a");
  EXPECT_EQ(r.consumed, 2u);
}
