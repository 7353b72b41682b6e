// GIF images carrying an archive, and archives that begin with a GIF header.
#include "bt_vocabulary.h"
#include "lexer_support.h"
#include "orvd_log.h"
#include "scan_lexers.h"

extern "C" {

// Looks for files that are a GIF and an archive at once: scan_gifar tries the PKZIP signature at
// the next "P", scan_gifar_jar tries both GIF headers at the current position. Both answer 1 for a
// find, -1 to go on behind *next, and 0 when nothing is found or more data must decide.
int scan_gifar(scan_ctx *, const unsigned char *, const unsigned char *pos, size_t len, const unsigned char **next,
               int enc) {
  const unsigned char *end = scan::whole_end(pos, len, enc);
  const unsigned char *p = scan::find_char(pos, end, enc, 'P');
  if (p >= end) {
    ORVD_LOG(ORVD_LOG_NOTICE, "bt_char_find('P',%d) = not found", enc);
    *next = end;
    return 0;
  }
  int matched = 0;
  const int answer = bt_str_match(&bt_str_pkzip, p, static_cast<size_t>(end - p), &matched);
  if (matched) return 1;
  // The data end inside a possible signature, so the "P" is kept and tried again with the next
  // buffer.
  if (answer == 0) {
    *next = p;
    return 0;
  }
  *next = p + bt::unit_size(enc);
  return -1;
}

int scan_gifar_jar(scan_ctx *ctx, const unsigned char *, const unsigned char *pos, size_t len,
                   const unsigned char **next, int enc) {
  len = bt::whole_units(len, enc);
  int matched_87 = 0, matched_89 = 0;
  const int answer_87 = bt_str_match(&bt_str_gif_87, pos, len, &matched_87);
  ORVD_LOG(ORVD_LOG_NOTICE, "bt_str_match(bt_str_gif_87[%d]) = %d,%d@%jd/%jd", enc, answer_87, matched_87,
           static_cast<intmax_t>(ctx->position), static_cast<intmax_t>(ctx->position));
  const int answer_89 = bt_str_match(&bt_str_gif_89, pos, len, &matched_89);
  ORVD_LOG(ORVD_LOG_NOTICE, "bt_str_match(bt_str_gif_89[%d]) = %d,%d@%jd/%jd", enc, answer_89, matched_89,
           static_cast<intmax_t>(ctx->position), static_cast<intmax_t>(ctx->position));
  *next = pos;
  if (matched_87 || matched_89) return 1;
  // Moves on only when both headers are ruled out; while one is still open, nothing is consumed.
  if (answer_87 == 1 && answer_89 == 1) {
    *next = pos + bt::unit_size(enc);
    return -1;
  }
  return 0;
}

}  // extern "C"
