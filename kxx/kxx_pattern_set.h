// The compiled pattern set: one multi-pattern automaton of a pattern tag, as it
// sits (112 bytes) in the payload-matching tables of the compiled filter file.
// The record itself is declared with the file format, in kxx_format.h.
#ifndef KXX_PATTERN_SET_H
#define KXX_PATTERN_SET_H

#include "kxx_format.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  KXX_RULE_ENTRY_SIZE = 32,     // one rule record copied into `rules`
  KXX_RULE_AUX_SIZE = 16,       // one `rule_aux` entry
  KXX_DENSE_ROW_WORDS = 256,    // words of one dense row
  KXX_SPARSE_END = 256,         // terminator of a sparse state's child words
};

#ifdef __cplusplus
}
#endif

#endif
