// The script keyword lexer of the data-type check: it does not parse either
// language, it only looks for "var", "function", "dim" and "end" at word
// starts and for the shape of a function head, and answers 64 (JavaScript)
// or 128 (VBScript) once both halves of one language have been seen.
#include "bt_vocabulary.h"
#include "lexer_support.h"
#include "orvd_log.h"
#include "scan_lexers.h"

namespace {

// Each call of the entry point makes one step for ctx->state, sets *next to where reading goes on,
// and returns the verdict, -1 when a step ended without one, or 0 when it needs more input. The
// state and the seen bits in ctx->mask carry what was found from call to call, so a construct may
// span buffers. The JavaScript halves are "var" and a function head that reaches "{". The VBScript
// halves are "dim" and either a function head that ends its line or "end" before a word of the
// VBScript set. The halves may come in either order.
enum KeywordState {
  kKeyword = 0,           // scan_js_keyword
  kSpaceFuncname = 1,     // skip_js_space_funcname
  kFuncname = 2,          // skip_js_funcname
  kSpaceParenthesis = 3,  // skip_js_space_parenthesis
  kFunctionArgs = 4,      // skip_js_function_args
  kSpaceBrace = 5,        // skip_js_space_brace
  kVbsEndBlock = 6,       // scan_vbs_end_block
};

constexpr int kJavaScript = 64;
constexpr int kVbScript = 128;
// For places where a line end counts as a space. The step after ")" skips BT_JS_SPACE alone,
// because there the line end is the evidence.
constexpr uint16_t kWhite = BT_JS_SPACE | BT_JS_LINE_END;

// The class bits of the character at p (none above the 8-bit range).
uint16_t classes(const unsigned char *p, int enc) {
  const unsigned int c = bt_load_char(p, enc);
  return c < 256 ? bt_chars_js_chars.masks[c] : 0;
}

bool is_white(const unsigned char *p, int enc) { return (classes(p, enc) & kWhite) != 0; }

// An underscore is not alphanumeric here, so "var" after "_" still counts as a word start.
bool is_ascii_alnum(const unsigned char *p, int enc) {
  const unsigned int c = bt_load_char(p, enc);
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Called once the block half is set, so only the other half is left to check; -1 reads on until it
// turns up.
int vbs_result(const scan_ctx *ctx) { return (ctx->mask & VBS_SEEN_DIM) ? kVbScript : -1; }
int js_result(const scan_ctx *ctx) { return (ctx->mask & JS_SEEN_VAR) ? kJavaScript : -1; }

// Skips the characters of the classes; false (everything consumed) when
// nothing else is left.
bool skip(uint16_t bits, const unsigned char **at, const unsigned char *end, const unsigned char **next, int enc) {
  *at += bt_chars_skip(&bt_chars_js_chars, bits, *at, static_cast<size_t>(end - *at), enc);
  if (*at < end) return true;
  *next = end;
  // The callers return 0 without touching ctx->state, so the next buffer goes on skipping in the
  // same state.
  return false;
}

int keyword(scan_ctx *ctx, const unsigned char *behind, const unsigned char *pos, const unsigned char *end,
            const unsigned char **next, int enc) {
  const size_t unit = bt::unit_size(enc);
  const unsigned char *at =
      pos + bt_chars_find(&bt_chars_js_chars, BT_JS_KEYWORD_START, pos, static_cast<size_t>(end - pos), enc);
  if (at >= end) {
    *next = end;
    return 0;
  }
  // Setting bit 0x20 folds ASCII letters to lower case: "V" (0x56) becomes "v" (0x76).
  const unsigned int c = bt_load_char(at, enc) | 0x20;
  const bt_str *word;
  uint64_t done;
  switch (c) {
    case 'd': word = &bt_str_vbs_dim[enc]; done = VBS_SEEN_DIM; break;
    case 'e': word = &bt_str_vbs_end[enc]; done = VBS_SEEN_BLOCK; break;
    case 'f': word = &bt_str_js_function[enc]; done = JS_SEEN_FUNCTION_BODY; break;
    default: word = &bt_str_js_var[enc]; done = JS_SEEN_VAR; break;
  }
  *next = at + unit;
  // A half already found is not matched again; the search goes on one character later.
  if (ctx->mask & done) return -1;
  // The character before may lie in earlier input, back to `behind`. With none there, the word
  // counts as starting here.
  if (at - behind >= static_cast<ptrdiff_t>(unit) && is_ascii_alnum(at - unit, enc)) {
    if (c == 'f')
      ORVD_LOG(ORVD_LOG_NOTICE, "[%d:%d]:Checking function(): prev_pbrk=0x%02X", ctx->kind, ctx->depth,
               bt_load_char(at - unit, enc));
    return -1;
  }
  int matched = 0;
  const int mismatch = bt_str_match(word, at, static_cast<size_t>(end - at), &matched);
  if (mismatch) return -1;
  const unsigned char *after = at + word->size;
  // The word, or the character that must follow it, is cut off by the end of input. Reading
  // resumes at the word's first letter, so the next call sees it whole.
  if (!matched || after + unit > end) {
    *next = at;
    return 0;
  }
  *next = after + unit;  // the keyword and the character after it
  const bool white = is_white(after, enc);
  switch (c) {
    case 'd':
      if (!white) return -1;
      ctx->mask |= VBS_SEEN_DIM;
      return (ctx->mask & VBS_SEEN_BLOCK) ? kVbScript : -1;
    case 'e':
      // "end" alone proves nothing; the next state looks at the word after it.
      if (white) ctx->state = kVbsEndBlock;
      return -1;
    case 'f':
      if (white)
        ctx->state = kSpaceFuncname;
      else if (bt::unit_is(after, enc, '('))
        ctx->state = kFunctionArgs;
      return -1;
    default:
      if (!white) return -1;
      ctx->mask |= JS_SEEN_VAR;
      return (ctx->mask & JS_SEEN_FUNCTION_BODY) ? kJavaScript : -1;
  }
}

// Skips what the state allows, then consumes one character that picks the next state. "function
// f(a, b) {" goes from kSpaceFuncname over "f" to kFuncname, over "(" to kFunctionArgs, stays
// there at ",", moves to kSpaceBrace at ")" and sets the JavaScript half at "{".
int function_head(scan_ctx *ctx, const unsigned char *pos, const unsigned char *end, const unsigned char **next,
                  int enc) {
  // Indexed by KeywordState, so the order must follow the enum. Entry 0 is a filler: kKeyword is
  // handled elsewhere.
  static const uint16_t skipped[] = {0, kWhite, BT_JS_WORD, kWhite, BT_JS_WORD | kWhite, BT_JS_SPACE};
  const unsigned char *at = pos;
  if (!skip(skipped[ctx->state], &at, end, next, enc)) return 0;
  *next = at + bt::unit_size(enc);
  const bool open = bt::unit_is(at, enc, '(');
  const uint32_t state = ctx->state;
  // A character that fits no case below drops the head and returns to the keyword search.
  ctx->state = kKeyword;
  switch (state) {
    case kSpaceFuncname:
      if (open) ctx->state = kFunctionArgs;
      else if (classes(at, enc) & BT_JS_WORD) ctx->state = kFuncname;
      return -1;
    case kFuncname:
      if (open) ctx->state = kFunctionArgs;
      else if (is_white(at, enc)) ctx->state = kSpaceParenthesis;
      return -1;
    case kSpaceParenthesis:
      if (open) ctx->state = kFunctionArgs;
      return -1;
    case kFunctionArgs:
      if (bt::unit_is(at, enc, ')')) ctx->state = kSpaceBrace;
      else if (bt::unit_is(at, enc, ',')) ctx->state = kFunctionArgs;
      return -1;
    default:  // kSpaceBrace
      if (bt::unit_is(at, enc, '\n') || bt::unit_is(at, enc, '\r')) {
        // Staying in this state lets a "{" on a later line count too, so "function f()" with its
        // brace below sets both block halves unless "dim" has already settled the answer.
        ctx->state = kSpaceBrace;
        ctx->mask |= VBS_SEEN_BLOCK;
        return vbs_result(ctx);
      }
      if (bt::unit_is(at, enc, '{')) {
        ctx->mask |= JS_SEEN_FUNCTION_BODY;
        return js_result(ctx);
      }
      return -1;
  }
}

int vbs_end_block(scan_ctx *ctx, const unsigned char *pos, const unsigned char *end, const unsigned char **next,
                  int enc) {
  const unsigned char *at = pos;
  if (!skip(BT_JS_SPACE, &at, end, next, enc)) return 0;
  const size_t unit = bt::unit_size(enc);
  const bt_str *matched = nullptr;
  const int none =
      bt_gstrs_match(&bt_gstrs_vbs_tags[enc], at, static_cast<size_t>(end - at), scan::final_input(ctx), &matched);
  if (none) {
    *next = at + unit;
    ctx->state = kKeyword;
    return -1;
  }
  // No keyword yet but still possible: `end` makes the test below true, so the word is read again
  // with more input.
  const unsigned char *after = matched ? at + matched->size : end;
  if (after + unit > end) {
    *next = at;
    return 0;
  }
  *next = after;
  ctx->state = kKeyword;
  if (!is_white(after, enc)) return -1;
  ctx->mask |= VBS_SEEN_BLOCK;
  return vbs_result(ctx);
}

}  // namespace

extern "C" int scan_js_vbs_buf_for_dtype(scan_ctx *ctx, const unsigned char *behind, const unsigned char *pos,
                                         size_t len, const unsigned char **next, int enc) {
  const unsigned char *end = scan::whole_end(pos, len, enc);
  if (ctx->state > kVbsEndBlock) {
    *next = pos + len;
    return 0;
  }
  if (pos >= end) {
    *next = end;
    return 0;
  }
  // States 1 to 5 go to function_head, whose skip table has an entry for each.
  switch (ctx->state) {
    case kKeyword: return keyword(ctx, behind, pos, end, next, enc);
    case kVbsEndBlock: return vbs_end_block(ctx, pos, end, next, enc);
    default: return function_head(ctx, pos, end, next, enc);
  }
}
