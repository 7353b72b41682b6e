// Journal lines of the modules that trace what they receive: each line is
// "op 0x<module id> details", appended to the file the module's "trace="
// argument names.
#ifndef ORVD_TRACE_H
#define ORVD_TRACE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

// Appends line and a newline to the journal at path with a single write, so
// lines written by several threads or processes never interleave. The file
// is created with mode 0600 and a symbolic link in its place is refused. An
// empty path traces nothing. False when the line could not be written whole.
bool TraceLine(const std::string &path, const std::string &line);

// "op 0x<id>" followed by " details" when details is not empty.
std::string TraceText(const char *op, uint32_t module_id, const std::string &details);

// What a journal says of a payload: "size=<size>", then " hex=<bytes>" with
// at most max_hex bytes in lower-case hex (nothing when max_hex is 0 or
// there is no payload), then, when the payload is a NUL-terminated text
// (only NULs after the first one), " text=\"...\"" escaped as below.
std::string TracePayload(const void *payload, uint64_t size, size_t max_hex);

// Quotes, backslashes and bytes outside printable ASCII become \", \\ and
// \xNN.
std::string TraceEscape(const char *text, size_t length);

// A module's argument text split at commas into key and value (at the
// first "="); items without "=" are left out. NULL gives nothing.
std::vector<std::pair<std::string, std::string>> TraceModuleArgs(const char *args);

#endif
