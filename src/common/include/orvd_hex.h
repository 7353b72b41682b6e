/* Conversion between binary digests and hexadecimal text. */
#ifndef ORVD_HEX_H
#define ORVD_HEX_H

#ifdef __cplusplus
extern "C" {
#endif

/* Writes 2 * length hex digits and a NUL into text (2 * length + 1 bytes);
 * writes nothing for length <= 0. */
void hash_binary_to_string(const unsigned char *bytes, char *text, int length, int lower_case);

/* Reads length bytes from pairs of hex digits. A pair that is not hex, or is
 * cut short by the end of the text, repeats the previous byte (0 for the
 * first). */
void hash_string_to_binary(const char *text, unsigned char *bytes, int length);

#ifdef __cplusplus
}
#endif

#endif
