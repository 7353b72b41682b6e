#include "codec_test_support.h"

using namespace bt_test;

TEST(Utf7Decode, RunsGroupsAndShiftState) {
  const int F = BT_DECODE_FINAL, S = BT_UTF7_SHIFTED;
  struct Case {
    DecodeCase decode;
    int shifted_after;
  };
  const size_t all = kAll;
  const Case cases[] = {
      {{"+ADw-script+AD4-", F, "<script>", all}, 0},
      {{"+-", F, "+", all}, 0},
      {{"a+-b", 0, "a+b", all}, 0},
      {{"ADwAcwBj", S, "<sc", all}, S},        // a group of eight: three units
      {{"ADwAcwBj", S | F, "<sc", all}, S},
      {{"+ADw", 0, "", 1}, S},                 // only the "+": the run stays open
      {{"+ADw", F, "<", all}, S},
      {{"ADw-x", S, "<x", all}, 0},
      {{"ADw!x", S, "<!x", all}, 0},           // any other character ends the run and is kept
      {{"+", 0, "", 0}, 0},
      {{"+", F, "+", all}, 0},
      {{"a+", 0, "a", 1}, 0},
      {{"+!", F, "!", all}, 0},                // an empty run
      {{"-x", S, "x", all}, 0},
      {{"+AOk-", F, "\xC3\xA9", all}, 0},
      {{"+AOkA6Q-", F, "\xC3\xA9\xC3\xA9", all}, 0},  // six characters: two units
      {{"+2D3eAA-", F, "\xF0\x9F\x98\x80", all}, 0},  // a surrogate pair, unit by unit
      {{"+ZeVnLA-", F, "\xE6\x97\xA5\xE6\x9C\xAC", all}, 0},
      {{"+AG-", F, "`", all}, 0},              // two characters: twelve bits, one unit
  };
  for (int enc : kEncodings) {
    for (const Case &c : cases) {
      // A surrogate pair in 8-bit output is written unit by unit.
      const std::string units_one_by_one = "\xED\xA0\xBD\xED\xB8\x80";
      const bool pair = c.decode.in == "+2D3eAA-" && enc == BT_ENC_8BIT;
      const int flags = expect_decodes(decoders()[3], c.decode, enc, 64, pair ? &units_one_by_one : nullptr);
      EXPECT_EQ(flags & S, c.shifted_after) << enc << " " << c.decode.in;
    }
  }
}

TEST(Utf7Decode, FullDestinationKeepsTheWholeGroup) {
  for (int enc : kEncodings) {
    int flags = BT_DECODE_FINAL;
    // "<sc" needs three units; room for two leaves the group for the next call.
    const CallResult r = call_once(decoders()[3], to_enc("x+ADwAcwBj-", enc), enc, &flags, 3 * unit_of(enc));
    EXPECT_EQ(r.out, to_enc("x", enc));
    EXPECT_EQ(r.consumed, 2 * unit_of(enc));
    EXPECT_EQ(flags & BT_UTF7_SHIFTED, BT_UTF7_SHIFTED);
  }
}
