/*
 * Releases a plug-in through its own cf_Free, or free() without one.
 */
#include <stdlib.h>

#include "orvd_scan_records.h"

extern "C" {

void orvd_ioplugin_release(EZIOPlugIn *plugin) {
  if (plugin == nullptr) return;
  if (plugin->cf_Free != nullptr)
    plugin->cf_Free(plugin);
  else
    free(plugin);
}
}
