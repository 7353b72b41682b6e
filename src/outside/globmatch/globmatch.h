/* libglobmatch: wildcard matching of UTF-8 texts.
 *
 * The pattern language: "*" matches any run of characters, the empty run
 * and "/" and "\" included; "?" matches exactly one character (one code
 * point, not one byte); every other character matches only itself. There
 * are no escapes and no character classes ("\" and "[" are ordinary
 * characters), and the comparison is case-sensitive. The pattern must match
 * the whole text. */
#ifndef GLOBMATCH_H
#define GLOBMATCH_H

#ifdef __cplusplus
extern "C" {
#endif

/* Non-zero when the text matches the pattern; 0 when it does not, and when
 * either is NULL or not valid UTF-8. */
int match_wildcard_utf8(const char *pattern, const char *text);

#ifdef __cplusplus
}
#endif

#endif
