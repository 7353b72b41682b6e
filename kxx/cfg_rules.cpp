/* Rule elements of payload filters. Pattern rules and init rules go to the
 * rule list of their tag, event rules to the event rules; the rule's code
 * follows as instructions until the element ends. */
#include "cfg_rules.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cfg_parse.h"
#include "cfg_pattern.h"
#include "cfg_pragma.h"
#include "cfg_set_bound.h"
#include "kxc_hooks.h"

namespace {

/* Content-type flags of the parse state. */
const uint8_t ct_inbound = 0x01, ct_tcp = 0x04, ct_udp = 0x08;
/* What a rule records in its content type's port record flags. */
const uint8_t port_tag0_pattern = 0x20, port_tag1_pattern = 0x40, port_init_only = 0x60;

// The filter being read sits at index filter_count, just past those already counted.
kxx_filter_def *open_filter(pinfo *p)
{
    return static_cast<kxx_filter_def *>(p->filter_defs.items) + p->filter_count;
}

int default_tag(pinfo *p, const char *name)
{
    if (!strcmp(name, "uri"))
        return 2;
    if (!strcmp(name, "uriquery"))
        return 3;
    if (p->pragma_tag)
        return p->pragma_tag;
    return !strcmp(name, "bwd") || !strcmp(name, "rev") ? 1 : 0;
}

/* "%d,%d" sets both ends; a single number sets both to it. */
void read_distances(const char *value, kxx_rule *rule)
{
    int low, high;
    // "4,20" gives 4 to 20; "12" yields only one number here and falls through to set both ends to
    // 12.
    if (sscanf(value, "%d,%d", &low, &high) == 2) {
        rule->dist_min = uint16_t(low);
        rule->dist_max = uint16_t(high);
    } else {
        rule->dist_min = rule->dist_max = uint16_t(intattr(value));
    }
}

struct rule_texts {
    const char *pattern = nullptr;
    const char *event = nullptr;
};

// Attributes come as name and value pairs up to a null name and apply in that order, so a later
// one replaces what an earlier one set: dist after distmin overwrites both ends. The pattern and
// event texts are only noted, since using them has to wait until the tag is final.
void rule_attributes(pinfo *p, const char **attributes, kxx_rule *rule, int *tag, rule_texts *texts)
{
    for (const char **attr = attributes; attr[0]; attr += 2) {
        const char *key = attr[0], *value = attr[1];
        if (!strcmp(key, "pat")) {
            texts->pattern = value;
        } else if (!strcmp(key, "event")) {
            texts->event = value;
        } else if (!strcmp(key, "state")) {
            rule->state = uint8_t(get_state(value));
        } else if (!strcmp(key, "cmask")) {
            rule->nibbles = uint8_t((rule->nibbles & 0xf0) | (intattr(value) & 0x0f));
        } else if (!strcmp(key, "ctest")) {
            // cmask fills the low half of the byte and ctest the high half, and each keeps the
            // other's: 0x35 with a ctest of 2 becomes 0x25.
            rule->nibbles = uint8_t((rule->nibbles & 0x0f) | (intattr(value) & 0x0f) << 4);
        } else if (!strcmp(key, "distmin")) {
            rule->dist_min = uint16_t(intattr(value));
        } else if (!strcmp(key, "distmax") || !strcmp(key, "within")) {
            rule->dist_max = uint16_t(intattr(value));
        } else if (!strcmp(key, "gap")) {
            // The class letter is the second character. value[0] is tested first so that an empty
            // value is not read past its terminator, and codes below 1 are refused because a gap
            // of 0 stands for no gap.
            const int code = value[0] ? getclass(value[1]) : -1;
            if (code < 1)
                errf(p, "%s", "invalid gap class");
            else
                rule->gap = uint8_t(code);
        } else if (!strcmp(key, "dist")) {
            read_distances(value, rule);
        } else if (!strcmp(key, "offset")) {
            read_distances(value, rule);
            rule->flags |= KXX_RULE_OFFSET;
        } else if (!strcmp(key, "case")) {
            if (intattr(value) & 1)
                rule->flags |= KXX_RULE_NOCASE;
        } else if (!strcmp(key, "reverse")) {
            *tag = 1;
        } else if (!strcmp(key, "tag")) {
            *tag = get_tag(p, value);
        } else {
            errf(p, "%s", "unrecognised attribute\n");
        }
    }
}

/* Until content types have port records nothing is marked. */
void mark_port_record(pinfo *p, int ct, int tag, const kxx_rule *rule, int has_pattern)
{
    if (p->ct_port_count[ct] == 0)
        return;
    const int first = p->ct_first_record[ct];
    if (first < 0 || first >= p->contype_count)
        return;
    uint8_t *flags = &p->contypes[first].flags;
    // An init rule without a pattern sets 0x60, the same bits as a tag 0 pattern (0x20) and a tag
    // 1 pattern (0x40) together. Patterns of other tags mark nothing.
    if ((rule->flags & KXX_RULE_INIT) && !has_pattern)
        *flags |= port_init_only;
    else if (has_pattern && tag == 0)
        *flags |= port_tag0_pattern;
    else if (has_pattern && tag == 1)
        *flags |= port_tag1_pattern;
}

// Appends the finished record at once, whereas a pattern rule stays open until kxc_close_rule
// counts it; rule_is_event tells the closing code about the difference. pool_offset holds the
// event's index here, not a place in the byte pool. After an undefined name the record is still
// added, with offset 0.
void add_event_rule(pinfo *p, kxx_rule *rule, const rule_texts &texts)
{
    if (texts.pattern)
        errf(p, "%s", "pattern cannot be specified for event rule");
    const int event = smap_find(p->events, texts.event);
    if (event < 0)
        errf(p, "event name '%s' not defined", texts.event);
    else
        rule->pool_offset = uint32_t(event);
    *static_cast<kxx_rule *>(kxc_append(&p->event_rules, sizeof(kxx_rule))) = *rule;
    p->block_flags |= KXC_EVENT_RULE;
    p->rule_is_event = 1;
}

// Maps counter numbers of a tag to indexes in its rule list. The table is made on first use, and
// -1 marks a number without a rule.
int32_t *counter_table(pinfo *p, int tag)
{
    kxc_tag_state *state = &p->tags[tag];
    if (!state->counter_table) {
        state->counter_table = static_cast<int32_t *>(xrealloc(nullptr, sizeof(int32_t) * KXC_COUNTER_TABLE));
        for (int i = 0; i < KXC_COUNTER_TABLE; ++i)
            state->counter_table[i] = -1;
    }
    return state->counter_table;
}

// Puts the raw pattern text into the byte pool, parses it there, then cuts the pool back to the
// end of the last piece. For a text of 12 characters at offset 100 whose last piece starts at 100
// and has 7 bytes, the pool ends at 107 afterwards.
void compile_pattern(pinfo *p, const char *pattern)
{
    const int length = int(strlen(pattern));
    const int32_t at = addstrn(&p->byte_pool, &p->byte_pool_len, pattern, length);
    kxc_open_rule(p)->pool_offset = uint32_t(at);
    const int32_t first = p->tag_rules[p->current_tag].count;
    // The text is reached through its offset because addstrn is given the address of the pool
    // pointer and may replace it.
    parsepat(p, reinterpret_cast<const char *>(p->byte_pool) + at, length, 0, 0);
    // Fetched again, since parsing may have moved on to a later record. The pieces of this pattern
    // run from first to the open record, both included.
    const kxx_rule *last = kxc_open_rule(p);
    p->byte_pool_len = int32_t(last->pool_offset + last->length);
    kxc_bound_pieces(p, p->current_tag, first, p->tag_rules[p->current_tag].count);
}

} // namespace

// Null as long as the tag has no list. A pointer from here goes stale when kxc_tag_room grows the
// list, so fetch it again after that.
kxx_rule *kxc_open_rule(pinfo *p)
{
    kxc_array *list = &p->tag_rules[p->current_tag];
    return list->items ? static_cast<kxx_rule *>(list->items) + list->count : nullptr;
}

/* The list grows by half plus 128 records once the count comes within 127
 * of its capacity, so the open rule and a piece after it always fit. */
void kxc_tag_room(pinfo *p, int tag)
{
    kxc_array *list = &p->tag_rules[tag];
    if (list->items && list->count < list->capacity - 127)
        return;
    // The first block holds 128 records. Its room runs out at a count of 1, and the list then
    // grows to 128 + 64 + 128 = 320.
    const int32_t capacity = list->items ? list->capacity + list->capacity / 2 + 128 : 128;
    list->items = xrealloc(list->items, sizeof(kxx_rule) * size_t(capacity));
    // Clears only the added records; for a first block this relies on the capacity being 0.
    memset(static_cast<kxx_rule *>(list->items) + list->capacity, 0,
           sizeof(kxx_rule) * size_t(capacity - list->capacity));
    list->capacity = capacity;
}

void kxc_rule_open(pinfo *p, const char *name, const char **attributes)
{
    ++erfu.rule;
    p->rule_code_start = p->subops.count;
    p->rule_is_event = 0;
    p->rule_startcount = 0;
    int tag = default_tag(p, name);
    const int init = !strcmp(name, "init");
    const int counter = !strcmp(name, "counter");
    // counter_pending is the number set by startcount in the rule before, 0 when no counter
    // element is due.
    if (counter && !p->counter_pending) {
        errf(p, "%s", "counter without rule");
        return;
    }
    if (!counter && p->counter_pending)
        errf(p, "%s", "missing counter");
    // Counter numbers are kept per tag, so the answering rule starts out in the tag of the rule
    // that began the count.
    if (p->counter_pending)
        tag = p->counter_pending_tag;
    if (init)
        p->has_init_rules = 1;
    p->block_flags |= KXC_IN_RULE;
    if (!init && !p->counter_pending && !attributes[0]) {
        p->block_flags &= uint8_t(~KXC_IN_RULE);
        return;
    }

    const kxx_filter_def *def = open_filter(p);
    // A content type beyond the table uses entry 0 for the flag lookups; the rule still records
    // the filter's own type.
    const int ct = def->content_type < KXC_CONTENT_TYPES ? def->content_type : 0;
    kxx_rule rule;
    memset(&rule, 0, sizeof rule);
    rule.sequence = def->sequence;
    rule.content_type = uint8_t(def->content_type);
    rule.first_op = p->rule_code_start;
    // These start from the filter's values; the rule's own state, cmask and ctest attributes
    // replace them below.
    rule.state = uint8_t(p->filter_state);
    rule.nibbles = uint8_t((p->filter_cmask & 0x0f) | (p->filter_ctest & 0x0f) << 4);
    if (init)
        rule.flags |= KXX_RULE_INIT;
    rule_texts texts;
    rule_attributes(p, attributes, &rule, &tag, &texts);
    // Tested after the loop, because gap may stand before the distance in the element.
    if (rule.gap && !rule.dist_max)
        errf(p, "%s", "must specify (max)distance constraint with gap");
    if (p->ct_flags[ct] & ct_tcp)
        rule.flags |= KXX_RULE_TCP;
    if (p->ct_flags[ct] & ct_udp)
        rule.flags |= KXX_RULE_UDP;
    // Uses the tag as it is before the inbound change below, since only tags 0 and 1 are marked
    // for patterns.
    mark_port_record(p, ct, tag, &rule, texts.pattern != nullptr);
    if ((p->ct_flags[ct] & ct_inbound) && !p->pragma_tag) {
        if (tag == 0)
            tag = 6;
        else if (tag == 1)
            tag = 7;
    }
    p->current_tag = tag;
    if (tag > p->highest_tag)
        p->highest_tag = tag;
    if (init)
        ++p->tags[tag].init_count;

    if (texts.event) {
        add_event_rule(p, &rule, texts);
        return;
    }
    // Room has to come first: for a tag without a list kxc_open_rule returns null.
    kxc_tag_room(p, tag);
    *kxc_open_rule(p) = rule;
    if (counter && !init) {
        // The rule is still open, so the tag's count is its index: counter 3 with 17 closed rules
        // stores 17 in entry 3. Numbers beyond the table are not recorded.
        if (p->counter_pending < KXC_COUNTER_TABLE)
            counter_table(p, tag)[p->counter_pending] = p->tag_rules[tag].count;
        p->counter_pending = 0;
    }
    if (texts.pattern)
        compile_pattern(p, texts.pattern);
}

// Raising the count is what keeps the open record; the next kxc_open_rule then gives the one after
// it. Event rules were appended when they opened, so the tag's count is left alone for them.
void kxc_close_rule(pinfo *p, const char *)
{
    if (!p->rule_is_event)
        ++p->tag_rules[p->current_tag].count;
    if (p->rule_startcount) {
        ++p->tags[p->current_tag].counter_rule_count;
        p->rule_startcount = 0;
    }
    // Targets are instruction indexes: with 12 instructions so far, 11 is the highest that exists.
    if (p->highest_jump_target >= p->subops.count)
        errf(p, "%s", "jump outside instruction block");
    if (p->subops.count == p->rule_code_start)
        notef(p, "%s", "rule does not have code block");
    ++p->rule_count;
    p->rule_is_event = 0;
}

/* The pattern rule whose code is being assembled, none in an event rule. */
static kxx_rule *code_rule(pinfo *p)
{
    if (!(p->block_flags & KXC_IN_RULE) || p->rule_is_event)
        return nullptr;
    return kxc_open_rule(p);
}

/* startcount: the rule's counter answers the counter element that follows.
 * A rule with trailing classes already holds its number, the one before. */
void kxc_rule_startcount(pinfo *p)
{
    kxx_rule *rule = code_rule(p);
    if (!rule)
        return;
    const int tag = p->current_tag;
    kxc_tag_state *state = &p->tags[tag];
    rule->flags |= KXX_RULE_STARTCOUNT;
    p->rule_startcount = 1;
    // Numbers start at 1 in each tag and end at 8190. Past that the count is put back, so the code
    // below goes on with 8190 after the error.
    if (++state->counter_count > 8190) {
        errf(p, "%s", "too many counters");
        --state->counter_count;
    }
    if (rule->trailing == 0)
        rule->counter = uint16_t(state->counter_count);
    else if (rule->counter != state->counter_count - 1)
        errf(p, "%s", "internal error on suffix counter");
    // Makes kxc_rule_open expect a counter element next and place it in this tag.
    p->counter_pending = state->counter_count;
    p->counter_pending_tag = tag;
}

void kxc_rule_uses_pg(pinfo *p)
{
    kxx_rule *rule = code_rule(p);
    if (rule)
        rule->flags |= KXX_RULE_PG;
}
