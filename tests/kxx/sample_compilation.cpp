/*
 * Builds configuration records for the file writer, with array sizes fixed by the sample kind and
 * contents drawn from a seeded generator. The same kind and seed give the same contents as long as
 * the order of the draws stays the same, so a new or moved array changes what comes after it. A
 * second function overwrites fields of a finished sample with noise from a generator of its own.
 */
#include "sample_compilation.h"

#include <stdlib.h>
#include <string.h>

#include <random>

const char *const kxx_sample_names[KXX_SAMPLE_KINDS] = {"empty", "full", "micro", "sets"};

namespace {

// Owns the generator and allocates the arrays of a sample. Contents are plain random bytes, so
// they have no meaning as tables; only counts and sizes are consistent.
struct sample_builder {
    std::mt19937 random;

    void fill(void *data, size_t bytes)
    {
        uint8_t *out = static_cast<uint8_t *>(data);
        // One draw per byte, of which the low 8 bits are kept.
        for (size_t i = 0; i < bytes; ++i)
            out[i] = static_cast<uint8_t>(random());
    }

    // A count of 0 still allocates one byte, so an empty table has a pointer that is not null and
    // can be freed. T must be plain data, since it is filled bytewise.
    template <typename T> T *array(int64_t count)
    {
        size_t bytes = sizeof(T) * size_t(count);
        T *out = static_cast<T *>(malloc(bytes ? bytes : 1));
        if (!out)
            abort();
        fill(out, bytes);
        return out;
    }

    // Sets the pointer and its count together. The old pointer is not freed, so the slot must not
    // own anything yet.
    template <typename T> void set_array(T *&slot, int32_t &count_field, int32_t count)
    {
        count_field = count;
        slot = array<T>(count);
    }

    // Zero states bring the dependent counts to 0, yet every array is still allocated.
    void pattern_set(kxx_pattern_set &ps, uint32_t states)
    {
        ps.state_count = states;
        ps.compressed_count = states;
        ps.dense_count = states ? 2 : 0;
        ps.sparse_count = states ? 7 : 0;
        ps.rule_count = states ? 3 : 0;
        ps.extra_rule_count = states ? 1 : 0;
        ps.counter_count = states ? 2 : 0;
        ps.counters_before = 1;
        // Drawn from 0 to 7 whatever the number of states, so in a set of 5 states these may lie
        // beyond the last one.
        ps.first_oneway = random() % 8;
        ps.first_matching = random() % 8;
        // One record more than the two counts add up to: 3 + 1 + 1 = 5 with states, and 1 without.
        uint32_t rules = ps.rule_count + ps.extra_rule_count + 1;
        ps.dense = array<int32_t>(int64_t(ps.dense_count) * 256);
        ps.sparse_index = array<int32_t>(ps.compressed_count);
        ps.sparse = array<int32_t>(ps.sparse_count);
        ps.fail = array<int32_t>(states);
        ps.match = array<int32_t>(states);
        ps.rules = array<unsigned char>(int64_t(rules) * KXX_SET_RULE_SIZE);
        ps.rule_aux = array<unsigned char>(int64_t(rules) * KXX_SET_RULE_AUX_SIZE);
        ps.counters = array<int32_t>(ps.counter_count + 1);
    }
};

} // namespace

kxx_config *kxx_sample_new(kxx_sample_kind kind, uint32_t seed)
{
    sample_builder b{std::mt19937(seed)};
    // calloc leaves the reserved fields and whatever is not set below at zero.
    kxx_config *c = static_cast<kxx_config *>(calloc(1, sizeof(kxx_config)));
    kxx_dpi_tables *d = static_cast<kxx_dpi_tables *>(calloc(1, sizeof(kxx_dpi_tables)));
    kxx_packet_tables *p = static_cast<kxx_packet_tables *>(calloc(1, sizeof(kxx_packet_tables)));
    if (!c || !d || !p)
        abort();
    c->dpi_tables = d;
    c->packet_tables = p;
    c->settings_count = KXX_SETTINGS_SLOTS;
    // These two tables have no count and are present in every kind, the empty one included.
    d->first_byte_a = b.array<kxx_first_byte_table>(1);
    d->first_byte_b = b.array<kxx_first_byte_table>(1);
    // Every other array exists even when empty, as the compiler leaves them.
    const bool empty = kind == KXX_SAMPLE_EMPTY;
    // Gives the count as it stands, or 0 for the empty kind.
    auto n = [empty](int32_t count) { return empty ? 0 : count; };

    if (!empty) {
        b.fill(c->settings, sizeof c->settings);
        b.fill(c->interface_map, sizeof c->interface_map);
        b.fill(d->apptype_index, sizeof d->apptype_index);
        b.fill(d->log_bands, sizeof d->log_bands);
        d->debug_flags = uint8_t(b.random() & 7);
    }
    // This sets micro_count, which the next line uses to give micro_b the same length, so the two
    // must stay in this order.
    b.set_array(c->micro_a, c->micro_count, kind == KXX_SAMPLE_MICRO ? 3 : n(1));
    c->micro_b = b.array<kxx_micro_table>(c->micro_count);
    b.set_array(c->log_policies, c->log_policy_count, n(3));

    // Three arrays share this one count, so it is set once by hand and not through set_array.
    d->content_type_count = n(5);
    d->fdef_first = b.array<int32_t>(d->content_type_count);
    d->fdef_count = b.array<int32_t>(d->content_type_count);
    d->conn_var_count = b.array<int32_t>(d->content_type_count);
    b.set_array(d->state_slots, d->state_slot_count, n(3));
    b.set_array(d->contypes, d->contype_count, n(3));
    b.set_array(d->dynamic_port_pairs, d->dynamic_port_word_count, n(5));
    b.set_array(p->interfaces, p->interface_count, n(3));
    b.set_array(p->packet_rules, p->packet_rule_count, n(2));
    b.set_array(p->schedules, p->schedule_count, n(3));
    b.set_array(p->macs, p->mac_count, n(3));
    b.set_array(p->port_ranges, p->port_range_count, n(3));
    b.set_array(p->ip_ranges, p->ip_range_count, n(1));
    b.set_array(p->ip_masks, p->ip_mask_count, n(3));
    b.set_array(d->contexts, d->context_count, n(3));
    b.set_array(p->packet_bytes, p->packet_bytes_len, n(13));
    b.set_array(p->users, p->user_count, n(2));
    b.set_array(d->byte_pool, d->byte_pool_len, n(29));
    // The count is narrowed to 16 bits here, while set_array fills an int32_t, so count and table
    // are set apart.
    d->pair_count = int16_t(n(1));
    d->pair_table = b.array<kxx_pair>(d->pair_count);
    b.set_array(d->payload_block, d->payload_block_len, n(122));
    b.set_array(d->event_first, d->event_count, n(3));
    b.set_array(d->event_rules, d->event_rule_count, n(4));
    b.set_array(d->subops, d->subop_count, n(7));
    b.set_array(d->typetab, d->typetab_count, n(3));
    b.set_array(d->class_tables, d->class_table_count, n(2));
    b.set_array(d->bp_patterns, d->bp_pattern_count, n(1));
    b.set_array(d->hp_tables, d->hp_table_count, n(3));
    b.set_array(d->filter_defs, d->filter_def_count, n(3));

    // The empty kind takes neither branch and keeps the pattern_set_count of 0 from calloc.
    if (kind == KXX_SAMPLE_FULL || kind == KXX_SAMPLE_MICRO) {
        d->pattern_set_count = 1;
        b.pattern_set(d->pattern_sets[0], 5);
    } else if (kind == KXX_SAMPLE_SETS) {
        d->pattern_set_count = 3;
        b.pattern_set(d->pattern_sets[0], 5);
        // A set without states inside the counted range, between two that have some.
        b.pattern_set(d->pattern_sets[1], 0);
        b.pattern_set(d->pattern_sets[2], 3);
        // Beyond pattern_set_count: never written, still owned and freed.
        b.pattern_set(d->pattern_sets[5], 4);
    }
    return c;
}

// Uses its own generator, so the arrays made by kxx_sample_new stay as they were.
void kxx_sample_add_garbage(kxx_config *c, uint32_t seed)
{
    sample_builder b{std::mt19937(seed)};
    kxx_dpi_tables *d = c->dpi_tables;
    kxx_packet_tables *p = c->packet_tables;
    c->reserved_4 = int32_t(b.random());
    c->reserved_24 = int32_t(b.random());
    c->reserved_4156 = int32_t(b.random());
    c->reserved_4284 = int32_t(b.random());
    c->reserved_4316 = int32_t(b.random());
    b.fill(c->reserved_4336, sizeof c->reserved_4336);
    // digest and mini_size are not reserved fields: the file carries values for them, which must
    // not be these.
    b.fill(c->digest, sizeof c->digest);
    c->mini_size = int32_t(b.random());
    // Goes over all slots of the array, including those at or above pattern_set_count.
    for (kxx_pattern_set &ps : d->pattern_sets) {
        ps.reserved_28 = b.random();
        ps.reserved_44 = b.random();
    }
    // Fields chained in one assignment share a single draw.
    d->reserved_1804 = d->reserved_1836 = d->reserved_1852 = int32_t(b.random());
    // The shift makes the value a multiple of 16, like an aligned heap address, but it points to
    // nothing and must not be followed or freed.
    d->reserved_2888 = reinterpret_cast<void *>(uintptr_t(b.random()) << 4);
    d->reserved_2900 = d->reserved_2916 = d->reserved_2996 = int32_t(b.random());
    d->reserved_3020 = d->reserved_3036 = d->reserved_3052 = int32_t(b.random());
    d->reserved_3068 = d->reserved_3084 = d->reserved_3100 = int32_t(b.random());
    b.fill(d->reserved_2978, sizeof d->reserved_2978);
    b.fill(d->reserved_3145, sizeof d->reserved_3145);
    p->reserved_12 = p->reserved_28 = p->reserved_44 = int32_t(b.random());
    p->reserved_60 = p->reserved_76 = p->reserved_92 = int32_t(b.random());
    p->reserved_108 = p->reserved_124 = p->reserved_140 = int32_t(b.random());
}
