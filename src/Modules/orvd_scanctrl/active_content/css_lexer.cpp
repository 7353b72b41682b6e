// Stand-in until the style-sheet lexer is built: its handler consumes
// everything and finds nothing; its pre-scan takes the input and keeps none.
#include "scan_lexers.h"

extern "C" {

int scan_css_buf_for_active_content(scan_ctx *, const unsigned char *, const unsigned char *pos, size_t len,
                                    const unsigned char **next, int) {
  *next = pos + len;
  return 0;
}

size_t pre_scan_css(scan_ctx *, const unsigned char *, size_t len, size_t *out, int, int) {
  *out = 0;
  return len;
}

}  // extern "C"
