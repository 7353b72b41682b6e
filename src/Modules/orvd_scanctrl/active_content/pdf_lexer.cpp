// The PDF lexer: a /JS entry (in any of its #-escaped spellings) whose value
// is a script (a string, an object reference or a /SCRIPT name).
#include "bt_vocabulary.h"
#include "lexer_support.h"
#include "orvd_log.h"
#include "scan_lexers.h"

namespace {

// Looks through PDF bytes for a /JS name whose value starts like a script. pdf_data finds the
// name, pdf_js_space skips the white space after it and pdf_js_data judges the first characters of
// the value, while ctx->state carries the step from one call to the next. A step answers 1 for a
// script, 0 when it needs more input and -1 when it has moved on, with *next at the first byte
// still to be read.
enum PdfState { kPdfData = 0, kPdfJsSpace = 1, kPdfJsData = 2 };

inline bool pdf_white(unsigned int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool hex_digit(unsigned int c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int pdf_data(scan_ctx *ctx, const unsigned char *pos, const unsigned char *end, const unsigned char **next, int enc) {
  const size_t unit = bt::unit_size(enc);
  const unsigned char *slash = scan::find_char(pos, end, enc, '/');
  ORVD_LOG(ORVD_LOG_NOTICE, "bt_char_find('/',%d) = %s", enc, slash < end ? "found" : "not found");
  if (slash >= end) {
    *next = end;
    return 0;
  }
  const bt_str *matched = nullptr;
  const int answer = bt_gstrs_match(&bt_gstrs_pdf_js, slash, static_cast<size_t>(end - slash), 1, &matched);
  if (matched) {
    const unsigned char *after = slash + matched->size;
    if (after + unit > end) {
      *next = slash;  // what follows the name decides: wait for it
      return 0;
    }
    const unsigned int c = bt_load_char(after, enc);
    // The name must end here, at white space or the start of a value; otherwise, as in /JSX, the
    // search resumes one unit after the slash.
    if (pdf_white(c) || c == '(' || c == '<') {
      *next = after;
      ctx->state = kPdfJsSpace;
      return -1;
    }
    *next = slash + unit;
    return -1;
  }
  if (answer == 0) {
    *next = slash;
    return 0;
  }
  *next = slash + unit;
  return -1;
}

int pdf_js_space(scan_ctx *ctx, const unsigned char *pos, size_t len, const unsigned char *end,
                 const unsigned char **next, int enc) {
  const size_t skip = bt_chars_skip(&bt_chars_pdf_chars, BT_PDF_SPACE, pos, len, enc);
  *next = pos + skip;
  // The state is kept, so white space that runs over several inputs is skipped whole.
  if (*next >= end) {
    *next = end;
    return 0;
  }
  ctx->state = kPdfJsData;
  return -1;
}

int pdf_js_data(scan_ctx *ctx, const unsigned char *pos, const unsigned char *end, const unsigned char **next,
                int enc) {
  const size_t unit = bt::unit_size(enc);
  const unsigned int c = bt_load_char(pos, enc);
  ORVD_LOG(ORVD_LOG_NOTICE, "bt_get_char(%d) = %x", enc, c);
  *next = pos;
  // A digit may begin an object reference such as 12 0 R; the first digit decides and the rest is
  // not checked.
  if ((c >= '0' && c <= '9') || c == '(') return 1;
  if (c == '<') {
    // The next character decides: <4 opens a hex string, << a dictionary. Until it comes, *next
    // stays at the < so that both are seen together.
    if (pos + 2 * unit > end) return 0;
    if (hex_digit(bt_load_char(pos + unit, enc))) return 1;
  } else if (c == '/') {
    int matched = 0;
    const int answer = bt_str_match(&bt_str_pdf_script, pos, static_cast<size_t>(end - pos), &matched);
    if (matched) return 1;
    // Too few bytes for the whole name: the slash stays unread and is tried again with the next
    // input.
    if (answer == 0) return 0;
  }
  // No script value: look for the next entry from this very character.
  ctx->state = kPdfData;
  return -1;
}

}  // namespace

extern "C" int scan_pdf_buf_for_active_content(scan_ctx *ctx, const unsigned char *, const unsigned char *pos,
                                               size_t len, const unsigned char **next, int enc) {
  const unsigned char *end = scan::whole_end(pos, len, enc);
  if (pos >= end) {
    *next = end;
    return 0;
  }
  switch (ctx->state) {
    case kPdfData: return pdf_data(ctx, pos, end, next, enc);
    case kPdfJsSpace: return pdf_js_space(ctx, pos, static_cast<size_t>(end - pos), end, next, enc);
    case kPdfJsData: return pdf_js_data(ctx, pos, end, next, enc);
    default: *next = end; return 0;
  }
}
