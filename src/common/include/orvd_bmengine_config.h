/* Settings of a behaviour-monitoring engine. It holds a standard container,
 * so it is a C++ record: made with new, destroyed with delete, and copied
 * or reset only through these functions, never by memory copy. */
#ifndef ORVD_BMENGINE_CONFIG_H
#define ORVD_BMENGINE_CONFIG_H

#include <stdint.h>

#include <set>
#include <string>

struct orvd_bmengine_config {
  uint8_t switch_1 = 0;
  uint8_t switch_2 = 0;
  uint8_t switch_3 = 0;
  int32_t value_1 = 0;
  int32_t value_2 = 0;
  std::set<std::string> names; /* byte-wise order */
};

extern "C" {
/* Resets a constructed record: zero scalars, empty set. 1, or 0 for NULL. */
int orvd_bm_config_init(orvd_bmengine_config *config);
/* Copies the scalars and (for distinct records) the set. 1, or 0 when either
 * is NULL. */
int orvd_bm_config_copy(const orvd_bmengine_config *source, orvd_bmengine_config *destination);
}

#endif
