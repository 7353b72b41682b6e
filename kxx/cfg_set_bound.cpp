/*
 * Limits the size of each tag's pattern set in two stages. While the policy is read,
 * kxc_bound_pieces adds the core bytes of new rules to a light model of the trie and stops the
 * parser once it has too many states. When the real trie exists, kxc_bound_rule_entries totals the
 * rule entries, those inherited over fail links included, and ends the run above the limit. Its
 * message needs the line numbers saved in the first stage, so kxc_bound_done_reading drops only
 * the trie model and kxc_bound_reset frees the rest.
 */
#include "cfg_set_bound.h"

#include <unordered_map>
#include <vector>

#include "ac_build.h"
#include "cfg_parse.h"
#include "kxc_globals.h"

namespace {

/* The trie the trie compiler will build for the tag, held as its edges
 * only: states are numbered as they are made, root 0. */
struct set_count {
    std::unordered_map<uint64_t, uint32_t> edges; /* state << 8 | byte -> child */
    std::vector<uint8_t> depth;                    /* up to one past the dense depth */
    std::vector<uint8_t> branches;                 /* up to one past the sparse limit */
    std::vector<int32_t> lines;                    /* policy line of each rule record */
    // Starts at 1 for the root, whose depth of 0 makes it dense.
    uint32_t dense = 1;
    int refused = 0;

    uint32_t states() const { return uint32_t(depth.size()); }

    void drop_trie()
    {
        // Swapping with an empty container gives the memory back, which clear() need not do. The
        // policy lines stay.
        std::unordered_map<uint64_t, uint32_t>().swap(edges);
        std::vector<uint8_t>().swap(depth);
        std::vector<uint8_t>().swap(branches);
    }

    /* The trie compiler's rule: shallow or bushy states are dense. */
    static int is_dense(uint8_t depth, uint8_t branches)
    {
        return depth <= AC_DENSE_MAX_DEPTH || branches > AC_SPARSE_MAX_BRANCHES;
    }

    // Follows existing edges from the root and makes a state for each byte that has none. "abc" in
    // an empty trie leads to 4 states with the root; "abd" then adds only one.
    void add(const uint8_t *core, int length)
    {
        if (depth.empty()) {
            depth.push_back(0);
            branches.push_back(0);
        }
        uint32_t state = 0;
        for (int i = 0; i < length; ++i) {
            const uint64_t key = uint64_t(state) << 8 | trlower[core[i]];
            auto found = edges.find(key);
            if (found != edges.end()) {
                state = found->second;
                continue;
            }
            // The new number is the current state count, so it is taken before the vectors grow.
            const uint32_t child = states();
            edges.emplace(key, child);
            // An added branch can turn an existing state dense. Comparing before and after counts
            // it only at the change, and the branch count stops one past the limit, so its byte
            // cannot wrap.
            const int was_dense = is_dense(depth[state], branches[state]);
            if (branches[state] <= AC_SPARSE_MAX_BRANCHES)
                ++branches[state];
            if (!was_dense && is_dense(depth[state], branches[state]))
                ++dense;
            // Depth stops at one past the dense limit; is_dense needs no more, and long patterns
            // cannot overflow the byte.
            const uint8_t child_depth = depth[state] > AC_DENSE_MAX_DEPTH ? depth[state] : uint8_t(depth[state] + 1);
            depth.push_back(child_depth);
            branches.push_back(0);
            if (is_dense(child_depth, 0))
                ++dense;
            state = child;
        }
    }
};

set_count *counts[KXC_TAGS];

} // namespace

void kxc_bound_pieces(pinfo *p, int tag, int32_t first, int32_t last)
{
    if (tag < 0 || tag >= KXC_TAGS)
        return;
    if (!counts[tag])
        counts[tag] = new set_count;
    set_count *set = counts[tag];
    if (set->refused)
        return;
    const kxx_rule *rules = static_cast<const kxx_rule *>(p->tag_rules[tag].items);
    // last is the index of the open record and belongs to the range, hence the + 1.
    if (last >= 0 && set->lines.size() <= size_t(last))
        set->lines.resize(size_t(last) + 1, 0);
    const int line = p->parser ? int(XML_GetCurrentLineNumber(p->parser)) : 0;
    for (int32_t i = first; i <= last; ++i) {
        set->lines[size_t(i)] = line;
        const kxx_rule *rule = &rules[i];
        // Leading and trailing bytes stay out of the trie: length 10 with 2 leading and 3 trailing
        // leaves 5 core bytes, starting 2 past the rule's pool offset.
        const int core = int(rule->length) - rule->leading - rule->trailing;
        if (rule->length == 0 || core <= 0)
            continue;
        set->add(p->byte_pool + rule->pool_offset + rule->leading, core);
    }
    if (set->states() <= KXC_SET_MAX_STATES && set->dense <= KXC_SET_MAX_DENSE)
        return;
    if (set->states() > KXC_SET_MAX_STATES)
        errf(p, "pattern set of tag %d too large: more than %u states", tag, KXC_SET_MAX_STATES);
    else
        errf(p, "pattern set of tag %d too large: more than %u dense states", tag, KXC_SET_MAX_DENSE);
    // Later calls for this tag return early, so the error comes once and the dropped trie is not
    // filled again.
    set->refused = 1;
    /* The compilation cannot succeed any more: reading stops here, before
     * the rest of the policy is held in memory. */
    p->input_refused = 1;
    if (p->parser)
        XML_StopParser(p->parser, XML_FALSE);
    set->drop_trie();
}

void kxc_bound_rule_entries(pinfo *p, int tag, const ac_builder *builder, uint32_t extra)
{
    /* In depth order a fail state comes before the states that fail to it. */
    std::vector<uint64_t> entries(builder->count, 0), reach(builder->count, 1);
    uint64_t total = extra;
    for (uint32_t i = 0; i < builder->count; ++i) {
        const ac_state *state = builder->states[i];
        // A state yields its own rules plus those of its whole fail chain. One addition is enough,
        // as the fail state's sum is already complete: 1 own rule and a fail state with 2 entries
        // make 3.
        entries[state->id] = state->rule_count;
        if (state->fail && state->fail != state)
            entries[state->id] += entries[state->fail->id];
        total += entries[state->id];
    }
    if (total <= KXC_SET_MAX_ENTRIES)
        return;
    // Going backwards completes a state's reach before it is passed on to its fail state. Reach is
    // the number of states that include this state's rules, itself counted.
    for (uint32_t i = builder->count; i-- > 0;) {
        const ac_state *state = builder->states[i];
        if (state->fail && state->fail != state)
            reach[state->fail->id] += reach[state->id];
    }
    const ac_state *heaviest = nullptr;
    for (uint32_t i = 0; i < builder->count; ++i) {
        const ac_state *state = builder->states[i];
        // The product is what a state's rules add to the total: 2 rules reached from 50 states
        // make 100 entries.
        if (state->rules && (!heaviest || state->rule_count * reach[state->id] >
                                              heaviest->rule_count * reach[heaviest->id]))
            heaviest = state;
    }
    int line = 0;
    if (heaviest) {
        // The record pointer lies in the tag's rule list, so the difference is the index under
        // which kxc_bound_pieces saved the line. The line stays 0 when none was saved.
        const size_t index = size_t(static_cast<const kxx_rule *>(heaviest->rules->record) -
                                    static_cast<const kxx_rule *>(p->tag_rules[tag].items));
        if (counts[tag] && index < counts[tag]->lines.size())
            line = counts[tag]->lines[index];
    }
    errf(p, "pattern set of tag %d too large: more than %u rule entries, most of them for the pattern of line %d",
         tag, KXC_SET_MAX_ENTRIES, line);
    kxc_fatal_exit();
}

void kxc_bound_done_reading(void)
{
    for (set_count *set : counts)
        if (set)
            set->drop_trie();
}

void kxc_bound_reset(void)
{
    // The reference lets the loop null the table entry itself, so the next run makes new counts;
    // delete accepts the null of an unused tag.
    for (set_count *&set : counts) {
        delete set;
        set = nullptr;
    }
}
