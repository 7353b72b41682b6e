// The style-sheet pre-scan called directly: the character of room it keeps
// for a held "/" when the buffer is full and cannot grow.
#include <string.h>

#include "bt_test_support.h"
#include "scan_lexers.h"
#include "scan_test_support.h"

namespace {

struct RoomCase {
  int enc;
  size_t free_space;  // bytes free after data_end when the pre-scan starts
  bool grows;         // whether the one growth the pre-scan tries succeeds
  size_t consumed;    // input bytes the decoder could take
  const char *out;    // what the buffer gained (8-bit; widened for UTF-16)
};

}  // namespace

TEST(PreScanCss, HeldSlashRoomIsOneCharacterAndNeverBelowZero) {
  const RoomCase cases[] = {
      // Full buffer, failed growth: no room to keep, the decoder gets none.
      {BT_ENC_8BIT, 0, false, 0, ""},
      {BT_ENC_UTF16LE, 0, false, 0, ""},
      {BT_ENC_UTF16BE, 0, false, 0, ""},
      // One character free, failed growth: it is kept for the "/", the decoder gets none.
      {BT_ENC_8BIT, 1, false, 0, ""},
      {BT_ENC_UTF16LE, 2, false, 0, ""},
      // Two characters free: one for the decoder, one for the "/" put back in front.
      {BT_ENC_8BIT, 2, false, 1, "/x"},
      {BT_ENC_UTF16BE, 4, false, 2, "/x"},
      // Full buffer that grows by one character: that one is kept for the "/".
      {BT_ENC_8BIT, 0, true, 0, ""},
      // One character free that grows by one: the decoder gets one.
      {BT_ENC_8BIT, 1, true, 1, "/x"},
      {BT_ENC_UTF16LE, 2, true, 2, "/x"},
  };
  for (const RoomCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "enc " << c.enc << " free " << c.free_space << " grows " << c.grows);
    scan_ctx *ctx = scan_new_ctx(nullptr, SCAN_SUB_BUF, 0);
    ASSERT_NE(ctx, nullptr);
    const size_t filled = static_cast<size_t>(ctx->data_cap - ctx->data) - c.free_space;
    memset(ctx->data, 'a', filled);
    ctx->data_end = ctx->data + filled;
    ctx->mask |= CSS_SLASH_PENDING;  // the previous input ended with "/"
    const bt_test::HeapBytes in(bt_test::widen("x;y", c.enc));
    size_t out = 99;
    bt_test_alloc_fail(c.grows ? 1 : 0, 1);
    const size_t used = pre_scan_css(ctx, reinterpret_cast<const unsigned char *>(in.data()), in.size(), &out, c.enc, 2);
    bt_test_alloc_fail(-1, 0);
    EXPECT_EQ(used, c.consumed);
    const std::string want = bt_test::widen(c.out, c.enc);
    EXPECT_EQ(out, want.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(ctx->data_end - out), out), want);
    EXPECT_EQ(ctx->data_cap, ctx->buf + ctx->buf_size);  // the kept room is given back
    EXPECT_LE(ctx->data_end, ctx->data_cap);
    // The "/" stays held until a character after it could be read.
    EXPECT_EQ((ctx->mask & CSS_SLASH_PENDING) != 0, c.consumed == 0);
    scan_free_ctx(ctx);
  }
}
