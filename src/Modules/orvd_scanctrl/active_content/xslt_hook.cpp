// The XSLT hook: no transformation in this system (see sapscan.h).
#include "sapscan.h"

extern "C" {

int xslt_init(void) { return 0; }

int xslt_transform(const char *path, const char *stylesheet, xslt_scan_record *record,
                   xslt_result_callback result, xslt_final_callback final_callback) {
  (void)path;
  (void)stylesheet;
  (void)record;
  (void)result;
  (void)final_callback;
  return 0;
}

void xslt_fini(void) {}

}  // extern "C"
