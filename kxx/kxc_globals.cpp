/*
 * Defines the process-wide switches, the two case tables and the hex digit lookup that the
 * settings parser uses.
 */
#include "kxc_globals.h"

int kxc_stdout = 1;
FILE *kxc_statsfp = nullptr;

// Built at compile time so no code has to run before the tables are usable.
#define KXC_LOWER(c) static_cast<unsigned char>((c) >= 'A' && (c) <= 'Z' ? (c) + ('a' - 'A') : (c))
#define KXC_UPPER(c) static_cast<unsigned char>((c) >= 'a' && (c) <= 'z' ? (c) - ('a' - 'A') : (c))
#define KXC_ROW4(F, n) F(n), F((n) + 1), F((n) + 2), F((n) + 3)
#define KXC_ROW16(F, n) KXC_ROW4(F, n), KXC_ROW4(F, (n) + 4), KXC_ROW4(F, (n) + 8), KXC_ROW4(F, (n) + 12)
#define KXC_ROW64(F, n) KXC_ROW16(F, n), KXC_ROW16(F, (n) + 16), KXC_ROW16(F, (n) + 32), KXC_ROW16(F, (n) + 48)
// The rows nest 4, 16, 64 and 256 entries in index order, so entry n is F(n): trlower[65] is 65 +
// 32 = 97.
#define KXC_TABLE(F) KXC_ROW64(F, 0), KXC_ROW64(F, 64), KXC_ROW64(F, 128), KXC_ROW64(F, 192)

extern "C" const unsigned char trlower[256] = {KXC_TABLE(KXC_LOWER)};
extern "C" const unsigned char trupper[256] = {KXC_TABLE(KXC_UPPER)};

int kxc_hex_value(char c)
{
    // Letters continue after 9, so 'c' gives 2 + 10 = 12.
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
