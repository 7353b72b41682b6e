// Stand-in until the outer handler of text and binary scans is built:
// consumes everything and finds nothing.
#include "scan_lexers.h"

extern "C" {

int scan_bin_buf_for_active_content(scan_ctx *, const unsigned char *, const unsigned char *pos, size_t len,
                                    const unsigned char **next, int) {
  *next = pos + len;
  return 0;
}

int scan_text_buf_for_active_content(scan_ctx *ctx, const unsigned char *behind, const unsigned char *pos, size_t len,
                                     const unsigned char **next, int encoding) {
  return scan_bin_buf_for_active_content(ctx, behind, pos, len, next, encoding);
}

}  // extern "C"
