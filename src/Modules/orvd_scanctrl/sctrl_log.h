/* Scan control's one log helper. A text without a conversion of its own is
 * written through "[SCAN] %s"; a format, or a text that already begins with a
 * bracketed tag ("[SCAN", "[SCTRL]", "[HashValues]", "[LRUCache]"...), is
 * written as it stands. Nothing is formatted while the level is off. */
#ifndef SCTRL_LOG_H
#define SCTRL_LOG_H

#include "orvd_log.h"

/* True for a text that takes the "[SCAN] " prefix: no '%' and no leading '['. */
constexpr bool sctrl_log_is_plain_text(const char *text) {
  if (text[0] == '[') return false;
  for (const char *p = text; *p != '\0'; p++)
    if (*p == '%') return false;
  return true;
}

#define SCTRL_LOG(level, fmt, ...)                                   \
  do {                                                               \
    if constexpr (sctrl_log_is_plain_text(fmt)) {                    \
      ORVD_LOG(level, "[SCAN] %s", fmt);                             \
    } else {                                                         \
      ORVD_LOG(level, fmt, ##__VA_ARGS__);                           \
    }                                                                \
  } while (0)

#endif
