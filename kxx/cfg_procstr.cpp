/*
 * Decodes escaped text into raw bytes and adds the result to the shared byte pool. addprocstr
 * walks the text once, handling plain characters and escapes itself and handing each section
 * between bars to the hex decoder, whose return value tells where to resume. The bytes collect in
 * a local buffer first, so a literal that fails leaves the pool as it was.
 */
#include "cfg_procstr.h"

#include <ctype.h>
#include <string.h>

#include "cfg_parse.h"
#include "kxc_globals.h"

namespace {

enum hex_failure { HEX_OK, HEX_SYNTAX, HEX_FULL };

/* hexpipe, telling a section that does not fit from a malformed one. */
int decode_hex_section(const char *text, int length, uint8_t *output, int *count, hex_failure *why)
{
    // count is overwritten only on success; after a failure it still holds the room.
    const int room = *count;
    int written = 0;
    int at = 0;
    *why = HEX_OK;
    while (at < length && text[at] != '|') {
        if (isspace(static_cast<unsigned char>(text[at])) || text[at] == '-') {
            ++at;
            continue;
        }
        int high = kxc_hex_value(text[at]);
        // Both digits of a pair must be adjacent: "41 42" gives two bytes, but "4 1" fails because
        // a space is no hex digit.
        int low = at + 1 < length ? kxc_hex_value(text[at + 1]) : -1;
        if (high < 0 || low < 0) {
            *why = HEX_SYNTAX;
            return -1;
        }
        if (written >= room) {
            *why = HEX_FULL;
            return -1;
        }
        output[written++] = uint8_t(high << 4 | low);
        at += 2;
    }
    *count = written;
    return length - at;
}

} // namespace

int hexpipe(const char *text, int length, uint8_t *output, int *count)
{
    hex_failure why;
    return decode_hex_section(text, length, output, count, &why);
}

int32_t addprocstr(pinfo *p, const char *text)
{
    /* One byte more than a literal may hold, so an over-long literal is
     * seen before anything lands past the buffer. */
    uint8_t bytes[KXC_LITERAL_MAX + 1];
    int n = 0;
    const int length = int(strlen(text));
    const char *too_long = "edit string too long";
    for (int at = 0; at < length;) {
        char c = text[at];
        if (c == '|') {
            // n is at most 255 here, so there is room for at least one byte. A total of exactly
            // 256 bytes is caught by the check below, a longer one by HEX_FULL.
            int room = int(sizeof bytes) - n;
            hex_failure why;
            int left = decode_hex_section(text + at + 1, length - at - 1, bytes + n, &room, &why);
            if (left < 0) {
                errf(p, "%s", why == HEX_FULL ? too_long : "parse error in hexpipe");
                return -1;
            }
            if (left == 0) {
                errf(p, "%s", "unterminated hexpipe");
                return -1;
            }
            n += room;
            // left includes the closing bar, so length - left is the bar's index. In "a|41|b" the
            // length is 6 and left is 2, and the walk goes on at index 5, the 'b'.
            at = length - left + 1;
            if (n > KXC_LITERAL_MAX) {
                errf(p, "%s", too_long);
                return -1;
            }
            continue;
        }
        uint8_t byte = uint8_t(c);
        ++at;
        if (c == '\\') {
            if (at >= length) {
                errf(p, "%s", "missing escape char");
                return -1;
            }
            char e = text[at++];
            if (e == 'r') {
                byte = '\r';
            } else if (e == 'n') {
                byte = '\n';
            } else if (e == '|' || e == '"' || e == '\\') {
                byte = uint8_t(e);
            } else if (e == 'x') {
                if (length - at < 2) {
                    errf(p, "%s", "missing hex byte");
                    return -1;
                }
                int high = kxc_hex_value(text[at]), low = kxc_hex_value(text[at + 1]);
                if (high < 0 || low < 0) {
                    errf(p, "%s", "invalid hex byte");
                    return -1;
                }
                byte = uint8_t(high << 4 | low);
                at += 2;
            } else {
                errf(p, "%s", "unrecognised escape char");
                return -1;
            }
        }
        if (n >= KXC_LITERAL_MAX) {
            errf(p, "%s", too_long);
            return -1;
        }
        bytes[n++] = byte;
    }
    // n is at most 255 and fits the single byte. The two appends must stay together in this order,
    // as the returned offset is that of the length byte; an empty text adds just a zero length
    // byte.
    const uint8_t length_byte = uint8_t(n);
    int32_t at = addstrn(&p->byte_pool, &p->byte_pool_len, &length_byte, 1);
    addstrn(&p->byte_pool, &p->byte_pool_len, bytes, n);
    return at;
}
