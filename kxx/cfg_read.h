/* Readers of the compiled filter file: they check a file image held in
 * writable, 8-aligned memory and turn it into usable tables in place. */
#ifndef KXX_CFG_READ_H
#define KXX_CFG_READ_H

#include <stddef.h>

#include "kxx_format.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KXX_READ_OK 0
#define KXX_READ_FAILED (-1)
#define KXX_READ_NO_TRAILER (-28)

/* mini != 0 reads only the leading part (up to the inner magic) and does not
 * check the digest. Returns 0, -28 when the trailing magic is missing, -1 for
 * every other failure. The image is modified even when the read fails. */
int kxx_read_filters_gen(size_t size, void *image, int mini);
int kxx_read_filters(size_t size, void *image);
/* size is the mini size that a full read leaves in mini_size. */
int kxx_read_filters_mini(size_t size, void *image);

#ifdef __cplusplus
}
#endif

#endif
