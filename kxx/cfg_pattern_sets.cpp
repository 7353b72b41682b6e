/* The compiled pattern set of every tag: the literal cores of the tag's rule
 * pieces go through the trie compiler, one-byte pieces mark the first-byte
 * tables, and init rules and counters get rule entries after the trie's. */
#include <stdio.h>
#include <string.h>

#include "ac_build.h"
#include "cfg_parse.h"
#include "cfg_set_bound.h"
#include "kxc_globals.h"
#include "kxc_hooks.h"

namespace {

const int max_counter = 8191;

/* Appends one rule entry after the trie's entries, never past the room the
 * set was given; 0 when there is no room left. */
struct rule_entries {
    kxx_pattern_set *set;
    uint32_t next_free;

    uint32_t append(const kxx_rule *record)
    {
        if (!record || next_free > set->rule_count + set->extra_rule_count)
            return 0;
        memcpy(set->rules + size_t(next_free) * KXX_RULE_ENTRY_SIZE, record, KXX_RULE_ENTRY_SIZE);
        return next_free++;
    }
};

void set_counter(kxx_pattern_set *set, uint32_t number, uint32_t entry)
{
    if (number <= set->counter_count)
        set->counters[number] = int32_t(entry);
}

const kxx_rule *registered_rule(const pinfo *p, int tag, uint32_t number)
{
    const int32_t *table = p->tags[tag].counter_table;
    if (!table || number >= KXC_COUNTER_TABLE || table[number] < 0)
        return nullptr;
    return static_cast<const kxx_rule *>(p->tag_rules[tag].items) + table[number];
}

void mark_first_byte(pinfo *p, int tag, const kxx_rule *rule)
{
    kxx_first_byte_table *table = tag == 0 || tag == 6 ? &p->first_byte_a
                                  : tag == 1 || tag == 7 ? &p->first_byte_b
                                                         : nullptr;
    if (!table)
        return;
    uint8_t byte = p->byte_pool[rule->pool_offset];
    if (byte >= 'A' && byte <= 'Z')
        byte = uint8_t(byte - 'A' + 'a');
    table->bits[byte][rule->content_type / 8] |= uint8_t(1 << rule->content_type % 8);
}

/* A tab inside a core would split the tab-separated line, so only the
 * space stands for itself among the blanks. */
void write_core_statistics(pinfo *p, int tag, const kxx_rule *rule, const uint8_t *core, int length)
{
    if (!kxc_statsfp)
        return;
    fprintf(kxc_statsfp, "%d\t", tag);
    for (int i = 0; i < length; ++i) {
        const uint8_t c = core[i];
        const int plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c > ' ' && c < 0x7f) || c == ' ';
        if (plain)
            fputc(c, kxc_statsfp);
        else
            fprintf(kxc_statsfp, "\\x%02x", c);
    }
    const char *name = fltmap_find(p->filters, rule->content_type, rule->sequence);
    fprintf(kxc_statsfp, "\t%d\t%s\n", length, name ? name : "?");
}

/* Init rules take the counter numbers after the tag's own, in list order. */
void add_init_entries(pinfo *p, int tag, rule_entries *entries)
{
    const kxx_rule *rules = static_cast<const kxx_rule *>(p->tag_rules[tag].items);
    for (int32_t i = 0; i < p->tag_rules[tag].count; ++i) {
        if (!(rules[i].flags & KXX_RULE_INIT))
            continue;
        const uint32_t number = uint32_t(++p->tags[tag].counter_count);
        if (number > uint32_t(max_counter))
            errf(p, "%s", "too many counters");
        set_counter(entries->set, number, entries->next_free);
        entries->append(&rules[i]);
    }
}

/* A piece with trailing classes counts through its own entry; any other
 * counter points at a copy of the rule registered for it. */
void link_counters(pinfo *p, int tag, rule_entries *entries)
{
    kxx_pattern_set *set = entries->set;
    const uint32_t last = set->rule_count + set->extra_rule_count;
    for (uint32_t k = 1; k <= last; ++k) {
        kxx_rule entry;
        memcpy(&entry, set->rules + size_t(k) * KXX_RULE_ENTRY_SIZE, sizeof entry);
        const uint32_t c = entry.counter;
        if (c == 0 || c > set->counter_count || set->counters[c] != 0)
            continue;
        if (entry.trailing == 0) {
            set->counters[c] = int32_t(entries->append(registered_rule(p, tag, c)));
            continue;
        }
        set->counters[c] = int32_t(k);
        if (!(entry.flags & KXX_RULE_STARTCOUNT) || c + 1 > uint32_t(p->tags[tag].counter_count))
            continue;
        if (c + 1 > uint32_t(max_counter))
            errf(p, "%s", "too many counters");
        else
            set_counter(set, c + 1, entries->append(registered_rule(p, tag, c + 1)));
    }
}

void assemble_tag(pinfo *p, int tag, kxx_pattern_set *set)
{
    kxc_tag_state *state = &p->tags[tag];
    ac_builder builder;
    memset(&builder, 0, sizeof builder);
    set->counter_count = uint32_t(state->init_count + state->counter_count);
    /* Room for one entry per init rule besides the counter links. */
    set->extra_rule_count = uint32_t(state->counter_rule_count + state->init_count);

    kxx_rule *rules = static_cast<kxx_rule *>(p->tag_rules[tag].items);
    int characters = 0;
    for (int32_t i = 0; i < p->tag_rules[tag].count; ++i) {
        kxx_rule *rule = &rules[i];
        if (rule->length == 0)
            continue;
        characters += rule->length;
        if (rule->length == 1)
            mark_first_byte(p, tag, rule);
        const uint8_t *core = p->byte_pool + rule->pool_offset + rule->leading;
        const int core_length = rule->length - rule->leading - rule->trailing;
        addpattern1(&builder, core, core_length > 0 ? core_length : 0, rule);
        write_core_statistics(p, tag, rule, core, core_length > 0 ? core_length : 0);
    }
    /* The rule entries are counted before the fail states' rules are joined in. */
    ac_link_fails(&builder);
    kxc_bound_rule_entries(p, tag, &builder, set->extra_rule_count);
    ac_inherit_rules(&builder);
    optimizepattern(&builder);
    compilepattern(&builder, set);

    set->counters_before = uint32_t(state->counter_count);
    rule_entries entries = {set, set->rule_count + 1};
    add_init_entries(p, tag, &entries);
    link_counters(p, tag, &entries);

    if (kxc_stdout)
        fprintf(stderr,
                "tag %d: rules=%d pattern chars=%d; orig states=%d, total states=%d; compressed states=%d "
                "firstoneway=%d; firstmatching=%d total accepting=%d; rulesize=%d\n",
                tag, int(p->tag_rules[tag].count), characters, int(builder.count), int(set->state_count),
                int(set->compressed_count), int(set->first_oneway), int(set->first_matching),
                int(set->state_count - set->first_matching), int(set->rule_count));
    ac_builder_free(&builder);
}

} // namespace

void kxc_assemble_pattern_sets(pinfo *p, kxx_dpi_tables *dpi)
{
    for (int tag = 0; tag < KXC_TAGS; ++tag)
        if (p->tag_rules[tag].items)
            assemble_tag(p, tag, &dpi->pattern_sets[tag]);
}
