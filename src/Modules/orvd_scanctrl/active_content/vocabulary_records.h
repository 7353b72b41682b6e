// How each record of the vocabulary is built: one recipe per keyword set or
// literal string, in the order the scanner builds them.
#ifndef BT_VOCABULARY_RECORDS_H
#define BT_VOCABULARY_RECORDS_H

#include <stddef.h>

#include "bt_vocabulary.h"

namespace bt {

struct Recipe {
  const char *name;
  bt_gstrs *sets;      // a keyword set (one record, or three by encoding) ...
  const bt_str *rows;  // ... built from these rows
  size_t count;
  bt_str *strs;        // or a literal string (one record, or three) ...
  const char *text;    // ... built from this text
  size_t size;
};

// Exact, encoding-0 records (single), then the case-insensitive ones (three
// each, by encoding).
extern const Recipe exact_recipes[];
extern const size_t exact_recipe_count;
extern const Recipe caseless_recipes[];
extern const size_t caseless_recipe_count;

void build_class_tables();
constexpr int class_table_count = 8;

}  // namespace bt

#endif
