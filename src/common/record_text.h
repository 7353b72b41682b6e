// What a record dump prints for a text: the text, or a fixed placeholder
// for NULL ("%s" must never be handed a NULL pointer).
#ifndef ORVD_COMMON_RECORD_TEXT_H
#define ORVD_COMMON_RECORD_TEXT_H

inline const char *record_text(const char *text) { return text != nullptr ? text : "(null)"; }

#endif
