// The SWIFT MT message lexer: SOH, the blocks "{1:" to "{5:" in order, ETX.
// The nesting depth inside a block is kept in the context's tag_id.
#include "bt_vocabulary.h"
#include "lexer_support.h"
#include "orvd_log.h"
#include "scan_lexers.h"

namespace {

// A message moves from kHeading to kBlockOpen, then alternates between kBlockOpen and one of the
// two close states until kTrailing. The step functions return -1 after a change of state, so that
// the lexer loop takes another turn on the remaining bytes, and 0 to end the loop until more input
// comes. kNotSwift is final: whatever follows is consumed unread.
enum SwiftState { kHeading = 0, kBlockOpen = 1, kBlockClose = 2, kBlockCloseLine = 3, kTrailing = 4, kNotSwift = 5 };

// The context's mask also carries flags such as SCAN_FINAL, so the block bits are cut out with
// this before they are compared.
constexpr uint64_t kBlocks = SWIFT_BLOCK_1 | SWIFT_BLOCK_2 | SWIFT_BLOCK_3 | SWIFT_BLOCK_4 | SWIFT_BLOCK_5;

int heading(scan_ctx *ctx, const unsigned char *pos, const unsigned char *end, const unsigned char **next, int enc) {
  const size_t skip = bt_chars_skip(&bt_chars_swift_chars, BT_SWIFT_BLANK, pos, static_cast<size_t>(end - pos), enc);
  const unsigned char *at = pos + skip;
  // Blanks alone are consumed with the state unchanged, so SOH may still come in a later piece.
  if (at >= end) {
    ORVD_LOG(ORVD_LOG_NOTICE, "bt_chars_skip(0x%x,%d) = end", BT_SWIFT_BLANK, enc);
    *next = end;
    return 0;
  }
  // SOH must be the first character after blanks; anything else is no SWIFT.
  if (bt_load_char(at, enc) == 1) {
    *next = at + bt::unit_size(enc);
    ctx->state = kBlockOpen;
    return -1;
  }
  ctx->state = kNotSwift;
  *next = end;
  return 0;
}

// Whether a block may follow the blocks seen so far.
bool block_allowed(uint64_t seen, int block) {
  // Block 3 is optional, the others are not, and none may repeat: 4 may follow 1, 2 or 1, 2, 3,
  // but 5 is refused until 4 has been seen.
  switch (block) {
    case 1: return seen == 0;
    case 2: return seen == SWIFT_BLOCK_1;
    case 3: return seen == (SWIFT_BLOCK_1 | SWIFT_BLOCK_2);
    case 4: return (seen & ~SWIFT_BLOCK_3) == (SWIFT_BLOCK_1 | SWIFT_BLOCK_2);
    case 5: return (seen & ~SWIFT_BLOCK_3) == (SWIFT_BLOCK_1 | SWIFT_BLOCK_2 | SWIFT_BLOCK_4);
    default: return false;
  }
}

int block_open(scan_ctx *ctx, const unsigned char *pos, const unsigned char *end, const unsigned char **next,
               int enc) {
  const size_t unit = bt::unit_size(enc);
  const bt_str *matched = nullptr;
  bt_gstrs_match(&bt_gstrs_swift_tags[enc], pos, static_cast<size_t>(end - pos), scan::final_input(ctx), &matched);
  *next = pos;
  // Nothing is consumed without a match, so a tag cut by the end of the piece is still there to be
  // matched whole.
  if (!matched) return 0;
  const int block = matched->id - BT_ID_SWIFT_BLOCK_1 + 1;
  const unsigned char *after = pos + matched->size;
  if (block == 4) {
    // "{4:" counts only with LF or CR LF right after it; wait while it is cut.
    const bool final = scan::final_input(ctx);
    // Counted in units, so CR LF needs four bytes in UTF-16. On "{4:" and CR at the end of a
    // piece, the return below leaves *next at the tag, and all of it is matched again.
    const bool has_1 = after + unit <= end, has_2 = after + 2 * unit <= end;
    bool line_end = false;
    if (has_1 && bt::unit_is(after, enc, '\n')) {
      after += unit;
      line_end = true;
    } else if (has_1 && bt::unit_is(after, enc, '\r') && has_2 && bt::unit_is(after + unit, enc, '\n')) {
      after += 2 * unit;
      line_end = true;
    } else if (!final && (!has_1 || (bt::unit_is(after, enc, '\r') && !has_2))) {
      return 0;
    }
    if (!line_end) {
      *next = after;
      return 0;
    }
  }
  *next = after;
  const uint64_t seen = ctx->mask & kBlocks;
  if (!block_allowed(seen, block)) return 0;
  // Block 4 sets bit 3, which has to be SWIFT_BLOCK_4 for block_allowed to see it.
  ctx->mask |= SCAN_BIT(block - 1);
  ctx->state = block == 4 ? kBlockClose : kBlockCloseLine;
  ctx->tag_id = 0;
  return -1;
}

int block_close(scan_ctx *ctx, const unsigned char *pos, const unsigned char *end, const unsigned char **next,
                int enc) {
  const size_t unit = bt::unit_size(enc);
  // Block 4 may run over many lines, so LF stops the search only in the other blocks.
  const uint16_t stops = BT_SWIFT_BRACE | (ctx->state == kBlockCloseLine ? BT_SWIFT_LF : 0);
  for (const unsigned char *at = pos; at < end;) {
    at += bt_chars_find(&bt_chars_swift_chars, stops, at, static_cast<size_t>(end - at), enc);
    if (at >= end) break;
    const unsigned int c = bt_load_char(at, enc);
    if (c == '\n') {
      *next = at + unit;
      return 0;
    }
    if (c == '{') {
      // In block 3, "{108:X}}" goes to depth 1 and back to 0, and the second "}" closes the block.
      // The depth outlives the call because braces already counted are consumed.
      ++ctx->tag_id;
    } else if (ctx->tag_id > 0) {
      --ctx->tag_id;
    } else {
      const unsigned char *after = at + unit;
      // After blocks 1 to 3 another block has to come, so only 4 and 5 need the next character.
      if ((ctx->mask & (SWIFT_BLOCK_4 | SWIFT_BLOCK_5)) && after + unit > end && !scan::final_input(ctx)) {
        *next = at;  // whether a further block follows decides the state
        return 0;
      }
      const bool more_blocks = after + unit <= end && bt::unit_is(after, enc, '{');
      // A "{" after block 4 leads back to kBlockOpen for block 5; anything else, or the end of the
      // input, leads to kTrailing.
      ctx->state = (ctx->mask & (SWIFT_BLOCK_4 | SWIFT_BLOCK_5)) && !more_blocks ? kTrailing : kBlockOpen;
      *next = after;
      return -1;
    }
    at += unit;
  }
  ORVD_LOG(ORVD_LOG_NOTICE, "bt_chars_find(0x%x,%d) = end", stops, enc);
  *next = end;
  return 0;
}

}  // namespace

extern "C" int scan_swift_buf_for_dtype(scan_ctx *ctx, const unsigned char *, const unsigned char *pos, size_t len,
                                        const unsigned char **next, int enc) {
  const unsigned char *end = scan::whole_end(pos, len, enc);
  if (pos >= end) {
    *next = end;
    return 0;
  }
  switch (ctx->state) {
    case kHeading: return heading(ctx, pos, end, next, enc);
    case kBlockOpen: return block_open(ctx, pos, end, next, enc);
    case kBlockClose:
    case kBlockCloseLine: return block_close(ctx, pos, end, next, enc);
    case kTrailing:
      *next = pos + bt::unit_size(enc);
      // ETX directly after the last block is the only way to SWIFT_MESSAGE.
      return bt_load_char(pos, enc) == 3 ? SWIFT_MESSAGE : 0;
    default: *next = end; return 0;
  }
}
