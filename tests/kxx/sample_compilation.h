// Seeded sample compilations with opaque random contents, for the file tests.
#ifndef KXX_SAMPLE_COMPILATION_H
#define KXX_SAMPLE_COMPILATION_H

#include <stdint.h>

#include "kxx_format.h"

enum kxx_sample_kind {
    KXX_SAMPLE_EMPTY,  // every table empty
    KXX_SAMPLE_FULL,   // every array non-empty, sizes that need padding
    KXX_SAMPLE_MICRO,  // micro_count above 1
    KXX_SAMPLE_SETS,   // a set with state_count 0, one at or above pattern_set_count
    KXX_SAMPLE_KINDS
};

extern const char *const kxx_sample_names[KXX_SAMPLE_KINDS];

// A compilation as the writer takes it: the record from calloc (the caller
// frees it), every array from malloc (the writer frees them).
kxx_config *kxx_sample_new(kxx_sample_kind kind, uint32_t seed);

// Fills the reserved fields and the reserved pointer of the records with
// bytes that must never reach the file.
void kxx_sample_add_garbage(kxx_config *config, uint32_t seed);

#endif
