/* Compile-time checks that pin the layout of records shared with modules
 * built apart from this library; usable from C11 and C++. */
#ifndef ORVD_LAYOUT_H
#define ORVD_LAYOUT_H

#include <stddef.h>

#ifdef __cplusplus
#define ORVD_LAYOUT_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define ORVD_LAYOUT_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#define ORVD_ASSERT_SIZE(type, size) \
  ORVD_LAYOUT_STATIC_ASSERT(sizeof(type) == (size), "size of " #type)
#define ORVD_ASSERT_OFFSET(type, field, offset) \
  ORVD_LAYOUT_STATIC_ASSERT(offsetof(type, field) == (offset), "offset of " #type "." #field)

#endif
