// The fork kinds of text and binary scans: their parent bits, their names
// in the log, and reading on when a fork cannot be made.
#include "html_states.h"
#include "orvd_log.h"

namespace html {

// Translates fork kinds into the parent's mask bits and into log names, and lets a reading go on
// where no fork can be made. refuse_fork sets the bit that fork_bit gives, so HTML states that
// test this bit stop asking and read on.
uint64_t fork_bit(int kind) {
  switch (kind) {
    case FORK_SERVER_SCRIPT: return SCAN_FORK_SERVER_SCRIPT;
    case FORK_IE_MODE: return SCAN_FORK_IE_MODE;
    case FORK_COND_HIDDEN: return SCAN_FORK_COND_HIDDEN;
    case FORK_OPEN_ML_COMMENT: return SCAN_FORK_OPEN_ML_COMMENT;
    case FORK_UTF7: return SCAN_FORK_UTF7;
    case FORK_PCDATA_COMMENT: return SCAN_FORK_PCDATA_COMMENT;
    case FORK_IGNORED_BLOCK: return SCAN_FORK_IGNORED_BLOCK;
    case FORK_OPEN_QUOTE: return SCAN_FORK_OPEN_QUOTE;
    // FORK_SNIFFED_ENCODING and FORK_COND_REVEAL have a name below but no bit here; the 0 leaves
    // the mask unchanged.
    default: return 0;
  }
}

const char *fork_name(int kind) {
  switch (kind) {
    case FORK_SNIFFED_ENCODING: return "Forked sniffed encoding stream";
    case FORK_SERVER_SCRIPT: return "Forked server script stream";
    case FORK_IE_MODE: return "Forked IE mode stream";
    case FORK_COND_HIDDEN: return "Forked cond hidden stream";
    case FORK_COND_REVEAL: return "Forked cond reveal stream";
    case FORK_OPEN_ML_COMMENT: return "Forked open ml comment stream";
    case FORK_UTF7: return "Forked utf7 stream";
    case FORK_PCDATA_COMMENT: return "Forked pcdata comment stream";
    case FORK_IGNORED_BLOCK: return "Forked ignored block";
    case FORK_OPEN_QUOTE: return "Forked open quote";
    default: return "Forked stream";
  }
}

void refuse_fork(scan_ctx *ctx, int kind, intmax_t at) {
  ctx->mask |= fork_bit(kind);
  // Tested after the kind's bit is set, so every refused kind is recorded while only the first
  // refusal in a context is logged.
  if (ctx->mask & SCAN_FORK_REFUSED) return;
  ctx->mask |= SCAN_FORK_REFUSED;
  ORVD_LOG(ORVD_LOG_NOTICE, "[%d:%d]:%s not made: read on without it @%jd/%jd", ctx->kind, ctx->depth,
           fork_name(kind), at, static_cast<intmax_t>(ctx->position));
}

}  // namespace html
