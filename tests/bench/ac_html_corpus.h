// The HTML/SVG/XML corpus of the text-scan benchmark, written once into a
// directory: documents extracted from the public corpora and a seeded set of
// generated pages.
#ifndef AC_HTML_CORPUS_H
#define AC_HTML_CORPUS_H

#include <stddef.h>

#include <string>

// Writes DIR/documents (extracted) and DIR/generated (about `generated_bytes`)
// unless DIR/complete exists. Returns false when nothing could be written.
bool ac_html_corpus_build(const std::string &dir, const std::string &corpora_dir, size_t generated_bytes);

#endif
