/* Shell command lines with every word single-quoted. */
#ifndef ORVD_CMDLINE_H
#define ORVD_CMDLINE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Copies text into out with each single quote replaced by '\'' and snprintf
 * semantics: at most space-1 characters plus a NUL (nothing when space is 0);
 * returns the full escaped length, so a result >= space means the text was
 * cut. */
int escape_snprintf(char *out, size_t space, const char *text);

/* Writes 'dir/name' 'arg'... extra into buffer, never past its end; with an
 * empty name the first word is 'dir'. args is a NULL-terminated array (may be
 * just NULL). Returns 0 when everything fitted, -1 when the text was cut: a
 * cut command must not be run.
 * extra is appended without quoting: it must be the caller's own constant
 * shell text (a redirection, say), never anything taken from outside input. */
int orvd_gen_cmdline(char *buffer, size_t size, const char *dir, const char *name,
                     const char *const *args, const char *extra);

#ifdef __cplusplus
}
#endif

#endif
