// The attribute-value lexer: the name attribute of xsl:element and
// xsl:attribute (a created script element or event-handler attribute is
// active content) and the charset attribute of meta (utf-7).
#include "bt_vocabulary.h"
#include "lexer_support.h"
#include "scan_lexers.h"

namespace {

// Judges the value of one attribute, chosen by the state the context is in when the value starts.
// The test is made at the current position and not by searching the value: a mismatch goes to
// kDone, where the rest is consumed without a finding. Too little input leaves the position where
// it is and returns 0, so the same text is matched again once more has arrived. A finding is
// returned as a tag id, while hints for other lexing steps are left as mask bits.
enum AttrValueState { kDone = 0, kXslElement = 1, kXslAttribute = 2, kMetaCharset = 3 };

using Value = scan::Cursor;

int decided(const Value &v, const unsigned char *p) { return v.to_state(p, kDone); }

int xsl_element(const Value &v) {
  const bt_str *tag = nullptr;
  const int answer =
      bt_gstrs_match(&bt_gstrs_html_xsl_script_tags[v.enc], v.pos, v.left(v.pos), scan::final_input(v.ctx), &tag);
  if (answer != 0) return decided(v, v.end);
  if (!tag) return v.to(v.pos, 0);
  return tag->id;
}

// Setting bit 0x20 folds upper case to lower, as 'A' (0x41) becomes 'a' (0x61). Digits are
// compared unfolded, since folding would turn the control characters 0x10 to 0x19 into digits.
bool ascii_alnum(unsigned int c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

// Needs at least one buffered character, which the entry function ensures before it dispatches
// here.
int xsl_attribute(const Value &v) {
  const unsigned int first = bt_load_char(v.pos, v.enc);
  // Names starting with o in either case are looked up among the event names and no others.
  const bt_gstrs *set = (first == 'o' || first == 'O') ? &bt_gstrs_html_event_tags[v.enc] : &bt_gstrs_html_attr_tags[v.enc];
  const bt_str *tag = nullptr;
  const int answer = bt_gstrs_match(set, v.pos, v.left(v.pos), scan::final_input(v.ctx), &tag);
  if (answer != 0) return decided(v, v.pos + v.unit);
  if (!tag) return v.to(v.pos, 0);
  const unsigned char *after = v.pos + tag->size;
  if (after + v.unit <= v.end) {
    if (ascii_alnum(bt_load_char(after, v.enc))) return decided(v, after);  // only the start of a longer name
  } else if (!scan::final_input(v.ctx)) {
    // The name may go on in the next buffer, so it is matched afresh from its start then; on final
    // input it counts as complete.
    return v.to(v.pos, 0);
  }
  switch (tag->id) {
    case BT_ID_NAME_ATTR: return decided(v, after);
    // Leaves a mark in the context instead of reporting a finding, and keeps the state, so the
    // next call tests what follows the name.
    case BT_ID_SRCDOC: v.ctx->mask |= SCAN_XSL_NAME_HTML; return v.to(after, -1);
    case BT_ID_URI_ATTR: v.ctx->mask |= SCAN_XSL_NAME_URI; return v.to(after, -1);
    default: return tag->id;
  }
}

int meta_charset(const Value &v) {
  int matched = 0;
  const bt_str *utf7 = &bt_str_meta_content_utf7[v.enc];
  const int answer = bt_str_match(utf7, v.pos, v.left(v.pos), &matched);
  if (matched) {
    // The mark goes to the parent context, not to this value's own; without a parent the match has
    // no effect beyond ending the test.
    if (v.ctx->parent) v.ctx->parent->mask |= SCAN_CHARSET_UTF7;
    return decided(v, v.pos + utf7->size);
  }
  return answer == 0 ? v.to(v.pos, 0) : decided(v, v.pos + v.unit);
}

}  // namespace

extern "C" int scan_attr_value_buf_for_active_content(scan_ctx *ctx, const unsigned char *, const unsigned char *pos,
                                                      size_t len, const unsigned char **next, int enc) {
  const Value v(ctx, pos, len, next, enc);
  if (pos >= v.end) return v.to(v.end, 0);
  switch (ctx->state) {
    case kXslElement: return xsl_element(v);
    case kXslAttribute: return xsl_attribute(v);
    case kMetaCharset: return meta_charset(v);
    default: return v.to(v.end, 0);
  }
}
