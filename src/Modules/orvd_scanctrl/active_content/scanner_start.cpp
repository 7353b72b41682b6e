// Building and freeing the scanner's vocabulary with the module.
#include "bt_codec.h"
#include "keyword_index.h"
#include "orvd_log.h"
#include "record_build.h"
#include "sapscan.h"
#include "vocabulary_records.h"

namespace {

// Set before the first build and cleared last by sapscan_scan_fini, so a second init frees the old
// vocabulary first and a second fini does nothing.
bool vocabulary_built = false;

// Builds the recipe's record of encoding `enc`; returns the builder's code.
int build(const bt::Recipe &recipe, int enc, bool exact) {
  // An exact recipe points at one object, while a caseless one points at an array indexed by
  // encoding; release has to choose the same element as this does.
  const uint32_t flags = exact ? 0 : bt::caseless_flags(enc);
  if (recipe.sets)
    return bt::build_set(recipe.name, enc, exact ? recipe.sets : &recipe.sets[enc], recipe.rows, recipe.count, flags);
  return bt::build_str(recipe.name, enc, exact ? recipe.strs : &recipe.strs[enc], recipe.text, recipe.size, flags);
}

void release(const bt::Recipe &recipe, int enc, bool exact) {
  if (recipe.sets)
    bt_gstrs_fini(exact ? recipe.sets : &recipe.sets[enc]);
  else
    bt_str_fini(exact ? recipe.strs : &recipe.strs[enc]);
}

}  // namespace

extern "C" {

int sapscan_scan_init(void) {
  if (vocabulary_built) sapscan_scan_fini();
  vocabulary_built = true;
  // A failure here is only logged: it does not enter the count returned.
  const int xslt = xslt_init();
  if (xslt != 0)
    ORVD_LOG(ORVD_LOG_WARNING, "xslt_init() failed: %d", xslt);
  else
    ORVD_LOG(ORVD_LOG_WARNING, "xslt_init() done");
  int built = 0, failed = 0;
  // The decoder tables with the three entity sets.
  if (bt_decode_init() != 0)
    ++failed;
  else
    built += 3;
  // The conditional picks which counter to increment, and a failed record does not stop the rest
  // from being built.
  for (size_t i = 0; i < bt::exact_recipe_count; ++i)
    (build(bt::exact_recipes[i], BT_ENC_8BIT, true) == 0 ? built : failed)++;
  for (int enc = BT_ENC_8BIT; enc <= BT_ENC_UTF16BE; ++enc)
    for (size_t i = 0; i < bt::caseless_recipe_count; ++i)
      (build(bt::caseless_recipes[i], enc, false) == 0 ? built : failed)++;
  bt::build_class_tables();
  built += bt::class_table_count;
  bt::build_keyword_indexes();
  // One failure is enough to turn the result negative: 2 failed and 40 built gives -2, not 38.
  return failed ? -failed : built;
}

void sapscan_scan_fini(void) {
  if (!vocabulary_built) return;
  // The indexes, built last, go first; then every record is released, whether or not its build
  // succeeded.
  bt::clear_keyword_indexes();
  for (size_t i = 0; i < bt::exact_recipe_count; ++i) release(bt::exact_recipes[i], BT_ENC_8BIT, true);
  for (int enc = BT_ENC_8BIT; enc <= BT_ENC_UTF16BE; ++enc)
    for (size_t i = 0; i < bt::caseless_recipe_count; ++i) release(bt::caseless_recipes[i], enc, false);
  bt_decode_fini();
  xslt_fini();
  vocabulary_built = false;
}

}  // extern "C"
