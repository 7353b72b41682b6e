/*
 * Builds ordered lists of the arrays in a compiled filter file and clears record fields that must
 * not carry stray values. Each list entry pairs the address of a pointer field with an element
 * size and a count, from which kxx_item_bytes works out the array's length. The counts are copied
 * when a list is built, so they must be set in the record first. The clearing functions for the
 * body and pattern set records find their pointer fields through the same lists, so an array added
 * to one of those lists is cleared too.
 */
#include "kxx_layout.h"

#include <string.h>

namespace {

// Keeps the address of the pointer field, not of the array, so a list can be built before the
// array exists and used to set the field later.
kxx_item item(kxx_item_kind kind, void *slot, int64_t item_size, int64_t count, const char *name)
{
    kxx_item out;
    out.kind = kind;
    out.slot = slot;
    out.item_size = item_size;
    out.count = count;
    out.name = name;
    return out;
}

void clear_slots_inside(const void *record, size_t size, kxx_dpi_tables *d, kxx_packet_tables *p);

} // namespace

void *kxx_slot_get(const void *slot)
{
    // The slot arrives untyped while the fields behind it may have various pointer types; copying
    // the bytes avoids accessing a field through the wrong type.
    void *value;
    memcpy(&value, slot, sizeof value);
    return value;
}

void kxx_slot_set(void *slot, const void *value)
{
    memcpy(slot, &value, sizeof value);
}

int kxx_layout_head(kxx_config *c, kxx_item *items)
{
    int n = 0;
    items[n++] = item(KXX_ITEM_MARKED, &c->micro_a, KXX_MICRO_TABLE_SIZE, c->micro_count, "micro_a");
    items[n++] = item(KXX_ITEM_MARKED, &c->micro_b, KXX_MICRO_TABLE_SIZE, c->micro_count, "micro_b");
    items[n++] = item(KXX_ITEM_MARKED, &c->log_policies, KXX_LOG_POLICY_SIZE, c->log_policy_count,
                      "log_policies");
    return n;
}

// Entry order is file order, so moving a line changes the format. The caller supplies room for
// every entry; clear_slots_inside reserves KXX_BODY_ITEMS, which must grow if the list outgrows
// it.
int kxx_layout_body(kxx_dpi_tables *d, kxx_packet_tables *p, kxx_item *items)
{
    int n = 0;
    const kxx_item_kind M = KXX_ITEM_MARKED;
    items[n++] = item(M, &d->fdef_first, 4, d->content_type_count, "fdef_first");
    items[n++] = item(M, &d->fdef_count, 4, d->content_type_count, "fdef_count");
    items[n++] = item(M, &d->conn_var_count, 4, d->content_type_count, "conn_var_count");
    items[n++] = item(M, &d->state_slots, 4, d->state_slot_count, "state_slots");
    items[n++] = item(M, &d->contypes, KXX_CONTYPE_SIZE, d->contype_count, "contypes");
    items[n++] = item(M, &d->dynamic_port_pairs, 4, d->dynamic_port_word_count, "dynamic_port_pairs");
    items[n++] = item(M, &p->interfaces, KXX_INTERFACE_SIZE, p->interface_count, "interfaces");
    items[n++] = item(M, &p->packet_rules, KXX_PACKET_RULE_SIZE, p->packet_rule_count, "packet_rules");
    items[n++] = item(M, &p->schedules, KXX_SCHEDULE_SIZE, p->schedule_count, "schedules");
    items[n++] = item(M, &p->macs, KXX_MAC_SIZE, p->mac_count, "macs");
    items[n++] = item(M, &p->port_ranges, KXX_PORT_RANGE_SIZE, p->port_range_count, "port_ranges");
    items[n++] = item(M, &p->ip_ranges, KXX_IP_RANGE_SIZE, p->ip_range_count, "ip_ranges");
    items[n++] = item(M, &p->ip_masks, KXX_IP_MASK_SIZE, p->ip_mask_count, "ip_masks");
    items[n++] = item(M, &d->contexts, KXX_CONTEXT_SIZE, d->context_count, "contexts");
    items[n++] = item(M, &d->first_byte_a, KXX_FIRST_BYTE_SIZE, 1, "first_byte_a");
    items[n++] = item(M, &d->first_byte_b, KXX_FIRST_BYTE_SIZE, 1, "first_byte_b");
    // No pointer field backs these 4 bytes, so the slot is null and code that writes through slots
    // must pass over this entry.
    items[n++] = item(KXX_ITEM_INNER_MAGIC, nullptr, 4, 1, "inner_magic");
    items[n++] = item(KXX_ITEM_PADDED, &p->packet_bytes, 1, p->packet_bytes_len, "packet_bytes");
    items[n++] = item(M, &p->users, KXX_USER_SIZE, p->user_count, "users");
    items[n++] = item(KXX_ITEM_PADDED, &d->byte_pool, 1, d->byte_pool_len, "byte_pool");
    items[n++] = item(KXX_ITEM_BARE, &d->pair_table, KXX_PAIR_SIZE, d->pair_count, "pair_table");
    items[n++] = item(KXX_ITEM_PADDED, &d->payload_block, 1, d->payload_block_len, "payload_block");
    items[n++] = item(M, &d->event_first, 4, d->event_count, "event_first");
    items[n++] = item(M, &d->event_rules, KXX_EVENT_RULE_SIZE, d->event_rule_count, "event_rules");
    items[n++] = item(M, &d->subops, KXX_SUBOP_SIZE, d->subop_count, "subops");
    items[n++] = item(M, &d->typetab, KXX_TYPE_WORD_SIZE, d->typetab_count, "typetab");
    items[n++] = item(M, &d->class_tables, KXX_CLASS_TABLE_SIZE, d->class_table_count, "class_tables");
    items[n++] = item(M, &d->bp_patterns, KXX_BP_PATTERN_SIZE, d->bp_pattern_count, "bp_patterns");
    items[n++] = item(M, &d->hp_tables, KXX_HP_TABLE_SIZE, d->hp_table_count, "hp_tables");
    items[n++] = item(M, &d->filter_defs, KXX_FILTER_DEF_SIZE, d->filter_def_count, "filter_defs");
    return n;
}

int kxx_layout_pattern_set(kxx_pattern_set *s, kxx_item *items)
{
    // Widening the first operand makes the whole sum 64-bit. Both rule arrays hold one entry more
    // than the two counts together: 10 rules and 2 extra ones give 13.
    const int64_t rules = int64_t(s->rule_count) + s->extra_rule_count + 1;
    const kxx_item_kind B = KXX_ITEM_BARE;
    int n = 0;
    items[n++] = item(B, &s->dense, KXX_DENSE_STATE_SIZE, s->dense_count, "dense");
    items[n++] = item(B, &s->sparse_index, 4, s->compressed_count, "sparse_index");
    items[n++] = item(B, &s->sparse, 4, s->sparse_count, "sparse");
    items[n++] = item(B, &s->fail, 4, s->state_count, "fail");
    items[n++] = item(B, &s->match, 4, s->state_count, "match");
    items[n++] = item(B, &s->rules, KXX_SET_RULE_SIZE, rules, "rules");
    items[n++] = item(B, &s->rule_aux, KXX_SET_RULE_AUX_SIZE, rules, "rule_aux");
    items[n++] = item(B, &s->counters, 4, int64_t(s->counter_count) + 1, "counters");
    return n;
}

int64_t kxx_item_bytes(const kxx_item *it)
{
    int64_t bytes;
    // A count of 0 gives 0 bytes, which is a valid size, so callers must test for a negative
    // result. For example, 3 items of 4 bytes give 12, while a count of -1 is rejected before the
    // multiplication.
    if (it->count < 0 || __builtin_mul_overflow(it->item_size, it->count, &bytes))
        return -1;
    return bytes;
}

void kxx_config_clear_unwritten(kxx_config *c)
{
    c->reserved_4 = 0;
    c->reserved_24 = 0;
    c->reserved_4156 = 0;
    c->reserved_4284 = 0;
    c->reserved_4316 = 0;
    memset(c->reserved_4336, 0, sizeof c->reserved_4336);
    // Only the fields are overwritten and no array is freed, so a caller that still needs the
    // arrays must keep their addresses or clear a copy of the record.
    c->micro_a = nullptr;
    c->micro_b = nullptr;
    c->log_policies = nullptr;
    c->packet_tables = nullptr;
    c->dpi_tables = nullptr;
}

void kxx_pattern_set_clear_pointers(kxx_pattern_set *s)
{
    kxx_item items[KXX_SET_ITEMS];
    int n = kxx_layout_pattern_set(s, items);
    for (int i = 0; i < n; ++i)
        kxx_slot_set(items[i].slot, nullptr);
}

void kxx_dpi_clear_unwritten(kxx_dpi_tables *d)
{
    // The body list spans both records, so an empty packet record supplies the other half; its
    // slots lie outside d and are left alone.
    kxx_packet_tables unused = {};
    clear_slots_inside(d, sizeof *d, d, &unused);
    // The pattern sets are embedded in this record but have a layout of their own, which the body
    // list doesn't cover.
    for (int set = 0; set < KXX_PATTERN_SETS; ++set) {
        d->pattern_sets[set].reserved_28 = 0;
        d->pattern_sets[set].reserved_44 = 0;
        kxx_pattern_set_clear_pointers(&d->pattern_sets[set]);
    }
    d->reserved_1804 = 0;
    d->reserved_1836 = 0;
    d->reserved_1852 = 0;
    d->reserved_2888 = nullptr;
    d->reserved_2900 = 0;
    d->reserved_2916 = 0;
    memset(d->reserved_2978, 0, sizeof d->reserved_2978);
    d->reserved_2996 = 0;
    d->reserved_3020 = 0;
    d->reserved_3036 = 0;
    d->reserved_3052 = 0;
    d->reserved_3068 = 0;
    d->reserved_3084 = 0;
    d->reserved_3100 = 0;
    memset(d->reserved_3145, 0, sizeof d->reserved_3145);
}

void kxx_packet_clear_unwritten(kxx_packet_tables *p)
{
    kxx_dpi_tables unused = {};
    clear_slots_inside(p, sizeof *p, &unused, p);
    p->reserved_12 = p->reserved_28 = p->reserved_44 = p->reserved_60 = 0;
    p->reserved_76 = p->reserved_92 = p->reserved_108 = p->reserved_124 = p->reserved_140 = 0;
}

namespace {

/* Clears the body's pointer fields that live inside one of the two records. */
void clear_slots_inside(const void *record, size_t size, kxx_dpi_tables *d, kxx_packet_tables *p)
{
    kxx_item items[KXX_BODY_ITEMS];
    int n = kxx_layout_body(d, p, items);
    const char *begin = static_cast<const char *>(record);
    for (int i = 0; i < n; ++i) {
        const char *slot = static_cast<const char *>(items[i].slot);
        // The half-open range keeps out slots of the other record, and also the inner magic entry,
        // whose null slot must not be written.
        if (slot >= begin && slot < begin + size)
            kxx_slot_set(items[i].slot, nullptr);
    }
}

} // namespace
