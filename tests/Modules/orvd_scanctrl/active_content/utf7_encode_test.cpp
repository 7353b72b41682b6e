#include "codec_test_support.h"

using namespace bt_test;

TEST(Utf7Encode, RunsAndClasses) {
  struct Case {
    std::string in;
    int flags;
    std::string out;
  };
  const Case cases[] = {
      {"a+b", 0, "a+ACs-b"},                 // "+" is always encoded
      {"<script>", 8, "<script>"},           // optional set kept unless asked for
      {"<script>", 0x28, "+ADw-script+AD4-"},
      {"Hi Mom", 0, "Hi+ACA-Mom"},           // space is class 8
      {"Hi", 0x18, "+AEgAaQ-"},              // direct set too: two units, six characters
      {"abc", 0x18, "+AGEAYgBj-"},           // three units: eight characters
      {"abcd", 0x18, "+AGEAYgBjAGQ-"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", 0, "+ZeVnLA-"},
      {"\xC3\xA9", 0, "+AOk-"},
      {"\xF0\x9F\x98\x80", 0, "+9gA-"},      // cut to 16 bits
      {"", 0, ""},
  };
  for (const Case &c : cases) expect_encodes(bt_utf7_encode, c.in, c.flags, c.out);
}

TEST(Utf7Encode, AFullDestinationStillClosesTheRun) {
  for (int enc : kEncodings) {
    const HeapBytes in(to_enc("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", enc));
    const size_t unit = unit_of(enc);
    // "+", eight characters and "-" fit; the next group does not.
    HeapBytes out(12 * unit);
    size_t written = out.size();
    const size_t used = bt_utf7_encode(in.data(), in.size(), out.data(), &written, enc, 0);
    EXPECT_EQ(used, in.size() * 3 / 4);
    EXPECT_EQ(std::string(out.data(), written), to_enc("+AOkA6QDp-", enc));
  }
}
