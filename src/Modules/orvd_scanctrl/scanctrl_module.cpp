// liborvd_scanctrl.so: the scan-control module's operations table and the
// names other libraries find in it. The steps themselves are in the core
// library (sctrl_module.h).
#include <dlfcn.h>

#include "orvd_module.h"
#include "orvd_pluv.h"
#include "sctrl_events.h"
#include "sctrl_log.h"
#include "sctrl_module.h"
#include "sctrl_topn.h"

namespace {

void *dlopen_resolver(const char *file, int mode) { return dlopen(file, mode); }
void *dlsym_resolver(void *library, const char *name) { return dlsym(library, name); }

void *scanctrl_orvd_module_init(const char *args) {
  const sctrl_pluv_resolvers resolvers = {get_pluv_operations, dlopen_resolver, dlsym_resolver};
  return sctrl_module_init(args, &resolvers);
}

// The initialisers are positional, so their order must follow the fields of _orvd_operations; two
// swapped entries of the same signature would still compile. The eighth slot is left null.
_orvd_operations scanctrl_orvd_module_ope = {
    scanctrl_orvd_module_init,
    scanctrl_orvd_module_destroy,
    scanctrl_orvd_module_start,
    scanctrl_orvd_module_stop,
    scanctrl_orvd_module_interested_event,
    scanctrl_orvd_module_receive_event,
    scanctrl_orvd_module_id,
    nullptr,
    scanctrl_orvd_module_notify_stop,
};

}  // namespace

extern "C" {

// Hands out the address of the one static table, so callers share it and must not free it. C
// linkage and default visibility keep the name findable with dlsym.
__attribute__((visibility("default"))) _orvd_operations *get_orvd_operations(void) {
  return &scanctrl_orvd_module_ope;
}

// The loader runs this while loading the library, before a caller can look up get_orvd_operations,
// and ignores the 0.
__attribute__((constructor)) int scanctrl_so_loaded(void) {
  ORVD_LOG(ORVD_LOG_WARNING, "*** scanctrl_so_loaded() ***\n");
  return 0;
}

__attribute__((destructor)) void scanctrl_so_unloading(void) {
  ORVD_LOG(ORVD_LOG_WARNING, "*** scanctrl_so_unloading() ***\n");
}

}  // extern "C"
