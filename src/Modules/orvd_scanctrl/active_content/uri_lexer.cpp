// Stand-in until this lexer is built: consumes everything and finds nothing.
#include "scan_lexers.h"

extern "C" int scan_uri_buf_for_active_content(scan_ctx *, const unsigned char *, const unsigned char *pos, size_t len,
                   const unsigned char **next, int) {
  *next = pos + len;
  return 0;
}
