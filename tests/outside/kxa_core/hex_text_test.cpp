/*
 * Checks the conversion between bytes and hexadecimal text in both directions, including the
 * inputs that must yield an empty buffer.
 */
#include <gtest/gtest.h>

#include "kxa_core/crypt.h"
#include "wx_environment.h"

TEST(HexTextTest, RoundTripsInEitherCase) {
  const unsigned char bytes[] = {0x00, 0x01, 0xab, 0xCD, 0xef, 0xff, 0x7f};
  EXPECT_EQ(KxaCore::toHexString(bytes, sizeof bytes, false), "0001abcdefff7f");
  EXPECT_EQ(KxaCore::toHexString(bytes, sizeof bytes, true), "0001ABCDEFFF7F");
  EXPECT_EQ(KxaCore::toHexString(bytes, 0, false), "");
  for (const char *hex : {"0001abcdefff7f", "0001ABCDEFFF7F", "0001aBcDeFfF7f"}) {
    wxMemoryBuffer back = KxaCore::fromHexString(hex);
    ASSERT_EQ(back.GetDataLen(), sizeof bytes) << hex;
    EXPECT_EQ(memcmp(back.GetData(), bytes, sizeof bytes), 0) << hex;
    EXPECT_EQ(KxaCore::toHexString(back, false), "0001abcdefff7f");
  }
}

TEST(HexTextTest, BadTextGivesAnEmptyBuffer) {
  // The signed and 0x forms are ones a strtol-style parser would accept.
  for (const char *hex : {"", "0", "abc", "0g", "zz", "00 11", "0x00", "-1", "+1"}) {
    EXPECT_EQ(KxaCore::fromHexString(hex).GetDataLen(), 0u) << hex;
  }
  EXPECT_EQ(KxaCore::fromHexString(wxString::FromUTF8("00\xc3\xa9")).GetDataLen(), 0u);
  // Four characters with a NUL third: the length is even, and code that stopped at the NUL would
  // wrongly accept the leading 00.
  wxString with_nul("00");
  with_nul += wxUniChar(0);
  with_nul += "1";
  EXPECT_EQ(KxaCore::fromHexString(with_nul).GetDataLen(), 0u);
}
