/* Writer of the compiled filter file. */
#ifndef KXX_CFG_WRITE_H
#define KXX_CFG_WRITE_H

#include <stdio.h>

#include "kxx_format.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the compilation rooted at config to the open, empty, seekable file.
 * Takes ownership: every array, both sub-records, the micro tables and the
 * logging policies (all from malloc) are freed and the pointer fields of
 * config are left 0. Returns 0, or -1 when any write failed. */
int kxx_write_filters(kxx_config *config, FILE *file);

/* Frees a compilation without writing it (same ownership as above). */
void kxx_free_compilation(kxx_config *config);

/* Clears the writer's process-wide state. */
void kxx_write_reset(void);

#ifdef __cplusplus
}
#endif

#endif
