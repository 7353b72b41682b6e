/* The order and sizes of the arrays of a compiled filter file, shared by the
 * writer and the reader so both walk the same list. */
#ifndef KXX_LAYOUT_H
#define KXX_LAYOUT_H

#include "kxx_format.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum kxx_item_kind {
    KXX_ITEM_MARKED,      /* padding to 8, then a mark with the next tag */
    KXX_ITEM_PADDED,      /* padding to 8, no mark */
    KXX_ITEM_BARE,        /* neither */
    KXX_ITEM_INNER_MAGIC, /* the 4 MAGIC bytes that end the mini-read part */
} kxx_item_kind;

typedef struct kxx_item {
    kxx_item_kind kind;
    void *slot;        /* address of the pointer field that holds the array */
    int64_t item_size;
    int64_t count;     /* as the record holds it; may be negative in a bad file */
    const char *name;
} kxx_item;

#define KXX_HEAD_ITEMS 3
#define KXX_BODY_ITEMS 32
#define KXX_SET_ITEMS 8

/* Tags 2-4, counts from the header. */
int kxx_layout_head(kxx_config *config, kxx_item *items);
/* Tags 7 up to 31 with the bare and padded items between them. */
int kxx_layout_body(kxx_dpi_tables *dpi, kxx_packet_tables *packet, kxx_item *items);
/* The arrays of one pattern set, back to back. */
int kxx_layout_pattern_set(kxx_pattern_set *set, kxx_item *items);

/* Byte size of an item; -1 for a negative count or an overflow. */
int64_t kxx_item_bytes(const kxx_item *item);

void *kxx_slot_get(const void *slot);
void kxx_slot_set(void *slot, const void *value);

/* Pointer fields and reserved bytes of the records, cleared before a record
 * reaches the file so one compilation always gives the same bytes. */
void kxx_config_clear_unwritten(kxx_config *config);
void kxx_dpi_clear_unwritten(kxx_dpi_tables *dpi);
void kxx_packet_clear_unwritten(kxx_packet_tables *packet);
void kxx_pattern_set_clear_pointers(kxx_pattern_set *set);

#ifdef __cplusplus
}
#endif

#endif
