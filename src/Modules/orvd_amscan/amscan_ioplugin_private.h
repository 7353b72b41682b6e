// The plug-in's handle record and the test seam between its steps; for the
// plug-in itself and its tests only.
#ifndef AMSCAN_IOPLUGIN_PRIVATE_H
#define AMSCAN_IOPLUGIN_PRIVATE_H

#include <stddef.h>
#include <stdint.h>

#include "amscan_ioplugin.h"
#include "orvd_layout.h"

struct amscan_ioplugin_handle {
  int fd;              // -1 once the file was deleted through the plug-in
  char *path;          // owned
  int32_t parameter1;  // stored unchanged
  int32_t parameter2;
  char *second_text;   // owned or NULL
  char *extra_text;    // owned or NULL
};

ORVD_ASSERT_SIZE(amscan_ioplugin_handle, 40);
ORVD_ASSERT_OFFSET(amscan_ioplugin_handle, path, 8);
ORVD_ASSERT_OFFSET(amscan_ioplugin_handle, parameter1, 16);
ORVD_ASSERT_OFFSET(amscan_ioplugin_handle, parameter2, 20);
ORVD_ASSERT_OFFSET(amscan_ioplugin_handle, second_text, 24);
ORVD_ASSERT_OFFSET(amscan_ioplugin_handle, extra_text, 32);

// Points where a test may change the file system under the plug-in.
enum amscan_ioplugin_step {
  AMSCAN_STEP_AFTER_STAT = 1,    // creation by path: stat done, open next
  AMSCAN_STEP_AFTER_DELETE = 2,  // replacement: old file gone, create next
  AMSCAN_STEP_AFTER_CREATE = 3,  // replacement: new file open, copy next
};
using amscan_ioplugin_step_hook = void (*)(amscan_ioplugin_step step, const char *path,
                                           void *argument);
// Installs the hook (NULL removes it); not thread-safe, tests only.
void amscan_ioplugin_set_step_hook(amscan_ioplugin_step_hook hook, void *argument);

#endif
