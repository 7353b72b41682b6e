// The HTML character-reference pre-scan, with the stripping of numeric
// references too long for one input.
#include "bt_codec.h"
#include "bt_internal.h"
#include "orvd_log.h"
#include "scan_ctx.h"

namespace {

// Room the longest encoded character needs before a stripped reference's
// character is appended.
constexpr size_t kCharacterRoom = 4;

// Decodes HTML character references from the input into the context's buffer, appending at
// data_end. bt_html_decode does the ordinary work; a numeric reference it leaves unread with much
// input behind it goes to strip_invalid_encoding, which gathers the digits in pending_value. A
// SCAN_DECODE_HEX or SCAN_DECODE_DEC bit in the mask marks such a reference as open, so the next
// call finishes it before decoding anything else.
inline bool line_white(uint32_t c) { return c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

extern "C" {

size_t strip_invalid_encoding(scan_ctx *ctx, const unsigned char *src, size_t len, int enc, int hex, int drop_white) {
  len = bt::whole_units(len, enc);
  const size_t digits = bt_decode_number(src, len, &ctx->pending_value, enc, hex);
  ORVD_LOG(ORVD_LOG_NOTICE, "[%d:%d]:bt_decode_number(%ld,%d,%d) = 0x%x,%d", ctx->kind, ctx->depth,
           static_cast<long>(len), enc, hex, ctx->pending_value, static_cast<int>(digits));
  if (digits == len) return len;  // the reference goes on in the next input
  size_t used = digits;
  // A semicolon belongs to the reference and is swallowed; any other character that ends the
  // digits is left for the caller. The read stays in range because digits is less than len here.
  if (bt::unit_is(src + used, enc, ';')) used += bt::unit_size(enc);
  const uint32_t value = ctx->pending_value;
  if (!(drop_white && line_white(value))) {
    size_t room = static_cast<size_t>(ctx->data_cap - ctx->data_end);
    // Growing may move the buffer, so room is worked out again and data_end is taken from the
    // context afterwards, not from a saved pointer.
    if (room < kCharacterRoom && scan_increase_buf(ctx, kCharacterRoom - room) == 0)
      room = static_cast<size_t>(ctx->data_cap - ctx->data_end);
    const int put = bt_put_value(ctx->data_end, room, value, enc);
    if (put == 0)
      ORVD_LOG(ORVD_LOG_NOTICE, "[%d:%d]:stripped reference 0x%x dropped: no room", ctx->kind, ctx->depth, value);
    ctx->data_end += put;
  }
  // The reference is finished even if its character was dropped; with a bit left set, the next
  // input would be read as more digits.
  ctx->mask &= ~(SCAN_DECODE_HEX | SCAN_DECODE_DEC);
  ctx->pending_value = 0;
  return used;
}

size_t pre_scan_html_decode(scan_ctx *ctx, const unsigned char *src, size_t len, size_t *out, int enc, int param) {
  len = bt::whole_units(len, enc);
  // An offset: stripping may grow (move) the buffer.
  const ptrdiff_t start = ctx->data_end - ctx->buf;
  const int drop_white = (param & BT_HTML_DROP_WHITE) != 0;
  size_t used = 0;
  if (ctx->mask & (SCAN_DECODE_HEX | SCAN_DECODE_DEC)) {
    used = strip_invalid_encoding(ctx, src, len, enc, (ctx->mask & SCAN_DECODE_HEX) != 0, drop_white);
    if (used == len) {
      ORVD_LOG(ORVD_LOG_NOTICE, "[%d:%d]:continue stripping invalid encoding ...", ctx->kind, ctx->depth);
      *out = static_cast<size_t>(ctx->data_end - ctx->buf - start);
      return used;
    }
  }
  // Goes in as the free room and comes back as the number of bytes produced.
  size_t written = static_cast<size_t>(ctx->data_cap - ctx->data_end);
  const size_t decoded = bt_html_decode(src + used, len - used, ctx->data_end, &written, enc, param);
  ORVD_LOG(ORVD_LOG_NOTICE, "[%d:%d]:bt_html_decode(%d,%x) done: in[%d/%d],out[%d]{%.*s}", ctx->kind, ctx->depth,
           enc, param, static_cast<int>(decoded), static_cast<int>(len - used), static_cast<int>(written),
           static_cast<int>(written), reinterpret_cast<const char *>(ctx->data_end));
  ctx->data_end += written;
  used += decoded;
  // A shorter rest is left unread and shows in the returned count, so the caller can offer it
  // again with more input.
  if (len - used > 13) {
    const int type = bt_html_decode_get_type(src + used, len - used, enc);
    if (type == BT_HTML_ENTITY_HEX || type == BT_HTML_ENTITY_DEC) {
      const bool hex = type == BT_HTML_ENTITY_HEX;
      ctx->mask |= hex ? SCAN_DECODE_HEX : SCAN_DECODE_DEC;
      ctx->pending_value = 0;
      // Steps over the opening, &#x or &#, so that the digits come first: in a two-byte encoding
      // that is 6 or 4 bytes.
      used += (hex ? 3 : 2) * bt::unit_size(enc);
      used += strip_invalid_encoding(ctx, src + used, len - used, enc, hex, drop_white);
      if (used == len)
        ORVD_LOG(ORVD_LOG_NOTICE, "[%d:%d]:continue stripping invalid encoding ...", ctx->kind, ctx->depth);
    }
  }
  *out = static_cast<size_t>(ctx->data_end - ctx->buf - start);
  return used;
}

}  // extern "C"
