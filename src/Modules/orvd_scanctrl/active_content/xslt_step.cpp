// Stand-in until the XSLT step is built: finds nothing.
#include "scan_lexers.h"

extern "C" int scan_html_xslt(scan_ctx *, int) { return 0; }
