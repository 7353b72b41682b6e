// The URI lexer through the text scan at every read unit: a scheme is
// decided once, from the start of its URI, whatever the pieces are.
#include "scan_test_support.h"

using namespace scan_test;

TEST(UriLexer, SchemeIsDecidedOnceAtEveryReadUnit) {
  const struct {
    const char *doc;
    int want;
  } cases[] = {
      // A scheme after other characters is no scheme, in any piece of the URI.
      {"<img src=\"xjavascript:alert(1)\">", 0},
      {"<a href=\"/a?b=javascript:x&c=vbscript:y\">", 0},
      {"<img src=\"http://x/javascript:alert(1)\">", 0},
      {"<?xml-stylesheet href=\"a.xsl?u=http://x/\"?>", 0},
      {"<div style=\"background:url(x.png?javascript:x)\">", 0},
      {"<meta http-equiv=\"refresh\" content=\"0;url=x.html#data:text/html,%3cscript%3e\">", 0},
      // At its start, after blanks and control characters, the scheme counts.
      {"<img src=\" \x01\x0bJavaScript:alert(1)\">", 21},
      {"<?xml-stylesheet href=\"https://x/a.xsl\"?>", 20},
      {"<a href=\"data:text/html,%3cscript%3e\">", 1},
  };
  for (const auto &c : cases) expect_at_every_read_unit(c.doc, c.want);
}
