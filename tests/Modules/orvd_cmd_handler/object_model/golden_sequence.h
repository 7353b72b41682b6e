// Golden element sequences: one element per line in document order, indented
// two spaces per level, with its attributes as name:type in printed order.
#ifndef TESTS_OBJECT_MODEL_GOLDEN_SEQUENCE_H
#define TESTS_OBJECT_MODEL_GOLDEN_SEQUENCE_H

#include <string>
#include <vector>

#include "kxa_core/xml_object.h"

// The lines of a golden file without its comments; a line "@name" stands for
// the golden file |name| beside it, indented to that line's place.
std::vector<std::string> ReadGoldenSequence(const std::string &path);
// The sequence of a live object tree, types from introspection.
std::vector<std::string> SequenceOfObject(const KxaCore::XMLObject &root);
// The sequence of a printed document; types cannot be seen there, so every
// attribute reads name:? . Empty when the text does not parse.
std::vector<std::string> SequenceOfDocument(const std::string &xml);
// |sequence| with every attribute type replaced by '?'.
std::vector<std::string> WithoutTypes(const std::vector<std::string> &sequence);
// Number of attributes named in a sequence.
size_t AttributeTotal(const std::vector<std::string> &sequence);
// The standard output of |command|.
std::string CommandOutput(const std::string &command);

#endif
