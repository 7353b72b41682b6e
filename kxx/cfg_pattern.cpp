/* The pattern syntax of payload rules: pieces of fixed bytes, each optionally
 * led by class codes; a class escape after fixed bytes starts the next piece
 * of an extended pattern, and classes at the very end trail the piece before
 * them. */
#include "cfg_pattern.h"

#include <string.h>

#include "cfg_parse.h"
#include "cfg_procstr.h"
#include "cfg_rules.h"

namespace {

/* Piece lengths and chain offsets are single bytes of the rule record. */
const int max_piece_offset = 255;

kxx_rule *rule_at(pinfo *p, int index)
{
    return static_cast<kxx_rule *>(p->tag_rules[p->current_tag].items) + index;
}

int is_class_letter(char c)
{
    return c != 0 && strchr("adwscpADWSCP.", c) != nullptr;
}

/* Adds a distance the piece length on; an offset constraint counts from
 * one byte earlier. */
uint16_t adjusted_distance(uint16_t distance, int length, int offset_given)
{
    if (distance == 0)
        return 0;
    distance = uint16_t(distance + length);
    if (offset_given)
        distance = uint16_t(distance - 1);
    return distance;
}

/* Trailing classes: the previous piece takes them as its last bytes, and a
 * counter number of its tag tells the runtime to check them. */
int merge_trailing_classes(pinfo *p, int classes, int offset)
{
    kxc_array *list = &p->tag_rules[p->current_tag];
    --list->count;
    kxx_rule *prev = rule_at(p, list->count);
    if (prev->length + classes > max_piece_offset || offset + classes > max_piece_offset) {
        errf(p, "%s", "pattern too long");
        return -1;
    }
    prev->length = uint8_t(prev->length + classes);
    prev->piece_end = uint8_t(prev->piece_end + classes);
    prev->trailing = uint8_t(classes);
    prev->chain_end = uint8_t(offset + classes);
    kxc_tag_state *tag = &p->tags[p->current_tag];
    if (++tag->counter_count > 0x1fff)
        errf(p, "%s", "too many counters");
    prev->counter = uint16_t(tag->counter_count);
    return prev->chain_end;
}

} // namespace

int getclass(int letter)
{
    switch (letter) {
    case 'a': return KXC_CLASS_LETTER;
    case 'd': return KXC_CLASS_DIGIT;
    case 'w': return KXC_CLASS_LETTER | KXC_CLASS_DIGIT;
    case 's': return KXC_CLASS_SPACE;
    case 'p': return KXC_CLASS_PUNCT;
    case 'c': return KXC_CLASS_CONTROL;
    case 'A': return 0xff & ~KXC_CLASS_LETTER;
    case 'D': return 0xff & ~KXC_CLASS_DIGIT;
    case 'W': return 0xff & ~(KXC_CLASS_LETTER | KXC_CLASS_DIGIT);
    case 'S': return 0xff & ~KXC_CLASS_SPACE;
    case 'P': return 0xff & ~KXC_CLASS_PUNCT;
    case 'C': return 0xff & ~KXC_CLASS_CONTROL;
    case '.': return KXC_CLASS_ANY;
    default: return -1;
    }
}

int parsepat(pinfo *p, const char *text, int length, int offset, int continuation)
{
    const int index = p->tag_rules[p->current_tag].count;
    uint8_t *out = p->byte_pool + rule_at(p, index)->pool_offset;
    int at = 0, n = 0, leading = 0;

    while (at < length && text[at] == '\\') {
        if (at + 1 >= length) {
            errf(p, "%s", "trailing \\ on pattern");
            return -1;
        }
        const int code = getclass(text[at + 1]);
        if (code < 0)
            break;
        out[n++] = uint8_t(code);
        ++leading;
        at += 2;
    }
    rule_at(p, index)->leading = uint8_t(leading);
    if (at == length) {
        if (!continuation) {
            errf(p, "%s", "invalid pattern: has only char class content and no fixed string part");
            return -1;
        }
        return merge_trailing_classes(p, leading, offset);
    }

    while (at < length) {
        const char c = text[at];
        if (c == '|') {
            int count = length - at;
            const int left = hexpipe(text + at + 1, length - at - 1, out + n, &count);
            if (left < 0) {
                errf(p, "%s", "parse error in hexpipe");
                return -1;
            }
            if (left == 0) {
                errf(p, "%s", "unterminated hexpipe");
                return -1;
            }
            n += count;
            at = length - left + 1;
            continue;
        }
        if (c != '\\') {
            out[n++] = uint8_t(c);
            ++at;
            continue;
        }
        if (at + 1 >= length) {
            errf(p, "%s", "missing escape char");
            return -1;
        }
        const char e = text[at + 1];
        if (is_class_letter(e))
            break;
        if (e == 'n') {
            out[n++] = '\n';
        } else if (e == 'r') {
            out[n++] = '\r';
        } else if (e == '|' || e == '\\') {
            out[n++] = uint8_t(e);
        } else if (e == 'x') {
            if (length - at - 2 < 2) {
                errf(p, "%s", "missing escaped hex byte");
                return -1;
            }
            const int high = kxc_hex_value(text[at + 2]), low = kxc_hex_value(text[at + 3]);
            if (high < 0 || low < 0) {
                errf(p, "%s", "invalid escaped hex byte");
                return -1;
            }
            out[n++] = uint8_t(high << 4 | low);
            at += 2;
        } else {
            errf(p, "%s", "unrecognised escape sequence");
            return -1;
        }
        at += 2;
    }

    if (n == 0) {
        errf(p, "%s", "parse error in pattern");
        return -1;
    }
    if (n > max_piece_offset || offset + n > max_piece_offset) {
        errf(p, "%s", "pattern too long");
        return -1;
    }
    kxx_rule *rule = rule_at(p, index);
    const int offset_given = rule->flags & KXX_RULE_OFFSET;
    rule->length = uint8_t(n);
    rule->trailing = 0;
    rule->dist_min = adjusted_distance(rule->dist_min, n, offset_given);
    rule->dist_max = adjusted_distance(rule->dist_max, n, offset_given);
    rule->piece_end = rule->chain_end = uint8_t(n + offset);
    if (at == length)
        return n + offset;

    if (!continuation) {
        if (++p->extended_patterns > 15) {
            errf(p, "%s", "too many extended patterns in filter(16)");
            return -1;
        }
        rule->extended = uint8_t(p->extended_patterns);
    }
    kxc_tag_room(p, p->current_tag);
    kxc_array *list = &p->tag_rules[p->current_tag];
    ++list->count;
    *rule_at(p, index + 1) = *rule_at(p, index);
    rule_at(p, index + 1)->pool_offset = rule_at(p, index)->pool_offset + uint32_t(n);
    const int rest_offset = continuation ? n + offset : 0;
    const int pending = p->counter_pending;
    p->counter_pending = 0;
    const int end = parsepat(p, text + at, length - at, rest_offset, 1);
    p->counter_pending = pending;
    if (end < 0)
        return -1;
    rule = rule_at(p, index);
    if (list->count != index) {
        rule->piece_end = uint8_t(rest_offset);
        rule->chain_end = uint8_t(end);
        return end;
    }
    /* The rest were trailing classes of this piece. A first piece is a plain
     * pattern again, and a plain pattern's offsets are its length (trailing
     * classes included): the runtime finds a plain match's start from them,
     * so they must cover the whole piece as for any pattern without pieces. */
    if (!continuation) {
        --p->extended_patterns;
        rule->extended = 0;
        rule->piece_end = rule->chain_end = rule->length;
    }
    return rule->chain_end;
}
