// Stand-ins for the results of the XSLT hook until the XSLT states are
// built; the hook of this system never calls them.
#include "sapscan.h"
#include "scan_ctx.h"

extern "C" {

int scan_html_xslt_result(const char *, int len, struct xslt_scan_record *) { return len; }

void scan_html_xslt_result_final(struct xslt_scan_record *) {}

}  // extern "C"
