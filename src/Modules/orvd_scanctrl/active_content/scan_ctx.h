/* Scan contexts of the active-content scanner: the lexer's state with a
 * sliding buffer and a 64-byte look-behind, sub-contexts fed through pre-scan
 * decoders, forks (alternative readings of the same bytes), the lexer loop
 * over one buffer and the file reader that feeds a root context through the
 * file-access plug-in. Private to the scanner; lexers include it. */
#ifndef SCAN_CTX_H
#define SCAN_CTX_H

#include <stddef.h>
#include <stdint.h>

#include "bt_text.h"
#include "keld_ioplugin.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct scan_ctx scan_ctx;
typedef struct scan_fork scan_fork;

/* State handler: result > 0 a detection (keyword id), 0 more data needed
 * (bytes from *next on are kept), < 0 go on from *next (-2 .. -10 also ask
 * the outer handler for a fork of that kind). */
typedef int (*scan_handler_fn)(scan_ctx *ctx, const unsigned char *behind, const unsigned char *pos,
                               size_t len, const unsigned char **next, int encoding);
/* Pre-scan: appends what it produces at data_end (never past data_cap),
 * stores the count in *out and returns the input bytes consumed. */
typedef size_t (*scan_pre_scan_fn)(scan_ctx *ctx, const unsigned char *src, size_t len, size_t *out,
                                   int src_encoding, int param);

/* Mask bits of the context engine (the lexers' bits are in scan_lexers.h). */
#define SCAN_BIT(n) (UINT64_C(1) << (n))
#define SCAN_DECODE_HEX SCAN_BIT(32)
#define SCAN_DECODE_DEC SCAN_BIT(33)
#define SCAN_UTF7_SHIFTED SCAN_BIT(34)
#define SCAN_IE_MODE SCAN_BIT(35)
#define SCAN_IGNORED_BLOCK SCAN_BIT(37)
#define SCAN_FORK_SERVER_SCRIPT SCAN_BIT(40)
#define SCAN_FORK_IE_MODE SCAN_BIT(41)
#define SCAN_FORK_OPEN_ML_COMMENT SCAN_BIT(42)
#define SCAN_FORK_UTF7 SCAN_BIT(43)
#define SCAN_FORK_PCDATA_COMMENT SCAN_BIT(44)
#define SCAN_FORK_IGNORED_BLOCK SCAN_BIT(45)
#define SCAN_FORK_OPEN_QUOTE SCAN_BIT(46)
#define SCAN_BASE64_ENDED SCAN_BIT(55) /* an invalid character ended the base64 payload fed here */
#define SCAN_DEAD SCAN_BIT(56)
#define SCAN_FINAL SCAN_BIT(57)
#define SCAN_COLLECT SCAN_BIT(59)
#define SCAN_XSLT_HIT SCAN_BIT(60)

/* Fork kinds (the `kind` of a fork's context). */
#define FORK_SNIFFED_ENCODING 1
#define FORK_SERVER_SCRIPT 2
#define FORK_IE_MODE 3
#define FORK_COND_HIDDEN 4
#define FORK_COND_REVEAL 5
#define FORK_OPEN_ML_COMMENT 6
#define FORK_UTF7 7
#define FORK_PCDATA_COMMENT 8
#define FORK_IGNORED_BLOCK 9
#define FORK_OPEN_QUOTE 10

/* Limits. */
#define SCAN_BEHIND 64          /* look-behind bytes before `data` */
#define SCAN_MAX_CONTEXTS 64    /* live contexts per root, the root included */
#define SCAN_ROOT_BUF_MAX 4096  /* root buffer block */
#define SCAN_SUB_BUF 128        /* first block of every other context */
#define SCAN_COLLECT_MAX 4095   /* bytes of `collected` */

struct scan_ctx {
  uint64_t mask;
  uint32_t state;
  uint32_t pending_value;
  int32_t tag_id;
  uint32_t ignored_tag_id;
  int32_t matched[2];
  int32_t sniffed_encoding;
  uint8_t depth;
  uint8_t kind;
  uint16_t ctx_count;
  uint64_t position;
  uint32_t buf_size;
  uint32_t lag; /* see lag_end */
  /* The look-behind [behind, data) and the bytes held [data, data_end) lie
   * in buf, data at buf + SCAN_BEHIND or, in a context under the root,
   * further on where the bytes slid as it was lexed (see scan_buf). */
  unsigned char *buf;
  unsigned char *behind_base;
  unsigned char *data;
  unsigned char *data_cap;
  unsigned char *behind;
  unsigned char *data_end;
  scan_ctx *root;
  scan_ctx *parent;
  scan_ctx *child;
  scan_fork *forks;
  char *collected;
  uint32_t collected_len;
  const char *path;
  /* The root's spare fork records, context records and first blocks: a page
   * makes and ends contexts by the thousand. */
  void *spare_forks;
  void *spare_ctxs;
  void *spare_bufs;
  /* Bytes at the front of what this context lexes next that its child has
   * read already (a clone's refill repeats them for the lexer only). */
  uint32_t child_skip;
  /* An open-quote fork not made yet (1), or found ended by the call after
   * the one that asked for it (2), before it was given a byte: it stands as
   * made (the bit, the count of contexts) until then, and is made only when
   * that call does not close the value. */
  uint8_t quote_pending;
  uint32_t quote_ignored_tag_id;
  /* Stream position of the "<" of the current tag or of the first character
   * of the current attribute name, where a refill starts. */
  uint64_t construct_start;
  /* Bytes a fork passed over quietly whose look-behind is not written yet:
   * the last `lag` (at most SCAN_BEHIND; beside buf_size, where the record
   * has room) before lag_end, in the parent's buffer, where the bytes the
   * fork holds follow them. Only while the parent's lexer loop runs: it
   * writes them before it returns (scan_settle_lag). */
  const unsigned char *lag_end;
};

/* A fork's pre-scan and handler as scan_fork.reading names them. */
#define FORK_FEED_STRIP_NUL 1 /* pre_scan_strip_nul */
#define FORK_FEED_COPY 2      /* pre_scan_copy */
#define FORK_READS_HTML 4     /* scan_bin_buf_for_active_content */
#define FORK_READS_ASP 8      /* scan_asp_buf_for_active_content */

struct scan_fork {
  scan_ctx *ctx;
  scan_pre_scan_fn pre_scan;
  scan_handler_fn handler;
  scan_fork *prev;
  scan_fork *next;
  int32_t backlog;
  /* FORK_FEED_* and FORK_READS_* of pre_scan and handler, so the fork feed
   * tells them by one byte. */
  uint8_t reading;
  /* Whether what of the reading only its own steps change (its feed, its
   * forks, its encoding) allows it to pass over bytes quietly: looked at once
   * after each step, not on every span it is given. */
  uint8_t quiet_ready;
};

/* Read unit of the root reader (greater than 0 and smaller than the free
 * space: reads are no larger); written by scan control's argument parser. */
extern int sctrl_debug_read_unit;

scan_ctx *scan_new_ctx(scan_ctx *parent, size_t size, int clone);
void scan_free_ctx(scan_ctx *ctx);
scan_fork *scan_new_fork(scan_ctx *parent, int clone, scan_pre_scan_fn pre_scan, scan_handler_fn handler);
void scan_free_fork(scan_fork *fork);
/* Links the fork at the head of the context's fork list. */
void scan_push_fork(scan_ctx *ctx, scan_fork *fork);
int scan_increase_buf(scan_ctx *ctx, size_t extra);

int scan_buf(scan_ctx *ctx, scan_handler_fn handler, int encoding);
/* The HTML outer handler (scan_lexers.h). */
int scan_bin_buf_for_active_content(scan_ctx *ctx, const unsigned char *behind, const unsigned char *pos, size_t len,
                                    const unsigned char **next, int encoding);
size_t scan_next_buf(scan_ctx *ctx, scan_pre_scan_fn pre_scan, scan_handler_fn handler, const unsigned char *src,
                     size_t len, int src_encoding, int buf_encoding, int param, int *result);
/* scan_next_buf of 8-bit bytes into an 8-bit context through pre_scan_strip_nul
 * (strip_nul) or pre_scan_copy, without the pre-scan call: the feed of most
 * forks. It consumes all of src; the result is the lexer's, or `result` when
 * the lexer does not run. */
int scan_feed_8bit(scan_ctx *ctx, int strip_nul, scan_handler_fn handler, const unsigned char *src, size_t len,
                   int result);
/* Gives a context bytes its reading passes over without a step of its own
 * (its lexer would consume all but the last `kept` of them and what it
 * holds, and change nothing else): as scan_next_buf would, its buffer grown,
 * its position and look-behind moved, without pre-scan and lexer. */
void scan_pass_quiet(scan_ctx *ctx, const unsigned char *src, size_t len, size_t kept);
/* Writes the look-behind of the bytes a context passed over quietly; before
 * anything else reads its buffer. */
void scan_settle_lag(scan_ctx *ctx);
int scan_file(EZIOPlugIn *plugin, const char *path, uint64_t limit, int encoding, scan_handler_fn handler);
/* The deferred detections of the root and its forks: the first above 0. */
int scan_eval_ctx(scan_ctx *root);

int scan_sniff_encoding(const unsigned char *bytes, size_t len, int final);
int scan_is_letter(const unsigned char *p, int encoding);
int scan_is_char(const unsigned char *p, int c, int encoding);

size_t pre_scan_copy(scan_ctx *ctx, const unsigned char *src, size_t len, size_t *out, int enc, int param);
size_t pre_scan_strip_nul(scan_ctx *ctx, const unsigned char *src, size_t len, size_t *out, int enc, int param);
size_t pre_scan_url_decode(scan_ctx *ctx, const unsigned char *src, size_t len, size_t *out, int enc, int param);
size_t pre_scan_base64_decode(scan_ctx *ctx, const unsigned char *src, size_t len, size_t *out, int enc, int param);
size_t pre_scan_utf7_decode(scan_ctx *ctx, const unsigned char *src, size_t len, size_t *out, int enc, int param);
size_t pre_scan_html_decode(scan_ctx *ctx, const unsigned char *src, size_t len, size_t *out, int enc, int param);
/* Continues a numeric character reference of any length across inputs. */
size_t strip_invalid_encoding(scan_ctx *ctx, const unsigned char *src, size_t len, int enc, int hex, int drop_white);

/* Results of the XSLT hook (their bodies come with the XSLT states). */
struct xslt_scan_record;
int scan_html_xslt_result(const char *text, int len, struct xslt_scan_record *record);
void scan_html_xslt_result_final(struct xslt_scan_record *record);

#ifdef __cplusplus
}

/* Where p lies in the context's stream: its buffered bytes end at `position`. */
inline intmax_t scan_stream_at(const scan_ctx *ctx, const unsigned char *p) {
  return static_cast<intmax_t>(ctx->position) - static_cast<intmax_t>(ctx->data_end - p);
}

/* The fork an HTML reading's lexer asks for (-FORK_SERVER_SCRIPT to
 * -FORK_OPEN_QUOTE), made as the outer handler of text and binary scans
 * makes it after the lexer call; the handler's result. */
int scan_html_fork_request(scan_ctx *ctx, int request, const unsigned char *behind, const unsigned char *next,
                           int encoding);
/* The result of an HTML lexer call, its fork request made. */
inline int scan_html_after_lex(scan_ctx *ctx, int r, const unsigned char *behind, const unsigned char *next,
                               int encoding) {
  if (r <= -FORK_SERVER_SCRIPT && r >= -FORK_OPEN_QUOTE) return scan_html_fork_request(ctx, r, behind, next, encoding);
  return r;
}

/* Stores a short 8-bit piece without its NUL bytes where there is room for
 * all of it: every byte is stored, a NUL one where the next byte goes. */
inline unsigned char *scan_store_without_nul(unsigned char *to, const unsigned char *src, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    const unsigned char c = src[i];
    *to = c;
    to += c != 0;
  }
  return to;
}

/* scan_feed_8bit of every span but the short NUL-dropping ones that fit. */
int scan_feed_8bit_full(scan_ctx *ctx, int strip_nul, scan_handler_fn handler, const unsigned char *src, size_t len,
                        int result);

/* The usual quiet pass, inline where forks are fed: a span that follows the
 * bytes passed last in the parent's buffer (and the bytes kept from them,
 * which are the parent's bytes before it), or a first span with nothing
 * held, only grows the lag; the look-behind is written once, when the fork
 * is lexed or the parent's lexer loop ends. False when the pass has to move
 * the look-behind or grow the buffer (scan_pass_quiet does). */
inline bool scan_pass_quiet_lagging(scan_ctx *ctx, const unsigned char *src, size_t len, size_t kept) {
  const size_t held = static_cast<size_t>(ctx->data_end - ctx->data);
  if (!(ctx->lag ? src == ctx->lag_end + held : held == 0) ||
      static_cast<size_t>(ctx->data_cap - ctx->data_end) < len)
    return false;
  ctx->position += len;
  const size_t used = len - kept;
  const size_t lag = ctx->lag + held + used;
  ctx->lag = static_cast<uint32_t>(lag < SCAN_BEHIND ? lag : SCAN_BEHIND);
  ctx->lag_end = src + used;
  /* A reading keeps a byte or two (a held "<"): no copy call. */
  for (size_t i = 0; i < kept; ++i) ctx->data[i] = src[used + i];
  ctx->data_end = ctx->data + kept;
  return true;
}
#endif

#endif
