/*
 * Checks a compiled filter image and makes its tables usable in place: slots are pointed into the
 * image, so it has to stay in memory as long as the tables are used. One cursor moves through the
 * items in file order while the helpers check bounds, padding and marks and feed a SHA-1 digest.
 * The header comes first, then the rest is descrambled and read as head items, two table records,
 * body and pattern sets. A full read ends by comparing digests; a mini read stops at the inner
 * magic and clears the tables behind it.
 */
#include "cfg_read.h"

#include <openssl/evp.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "kxc_globals.h"
#include "kxc_switches.h"
#include "kxx_layout.h"
#include "kxx_scramble.h"

namespace {

/* One read: the image, the cursor and the hash over what the walk passes. */
struct reader {
    uint8_t *image;
    int64_t limit; /* end of the content the walk may use */
    int64_t cursor;
    // Number the next mark must carry: it starts at 1 and rises by one with each marked item, so a
    // missing or swapped item is noticed.
    int32_t tag;
    // Zero while the two table records are passed, which keeps them out of the digest.
    int hashing;
    EVP_MD_CTX *sha;
};

uint32_t load_u32(const uint8_t *at)
{
    uint32_t value;
    memcpy(&value, at, sizeof value);
    return value;
}

int fits(const reader &r, int64_t bytes)
{
    // Comparing with the space left, instead of adding bytes to the cursor, keeps a huge count
    // from overflowing.
    return bytes >= 0 && r.cursor <= r.limit && bytes <= r.limit - r.cursor;
}

int hash(reader &r, int64_t at, int64_t bytes)
{
    // Nothing to hash counts as success, so callers need not ask whether hashing is on.
    if (!r.hashing || bytes == 0)
        return 0;
    return EVP_DigestUpdate(r.sha, r.image + at, size_t(bytes)) == 1 ? 0 : -1;
}

/* Padding after an item ends at the next multiple of 8; every writer emits
 * zeros there. */
int pad(reader &r)
{
    // A cursor of 13 gives (8 - 5) % 8 = 3 bytes; the outer modulo turns 8 into 0 when the cursor
    // is already on a multiple.
    int64_t fill = (8 - r.cursor % 8) % 8;
    if (kxx_debug)
        printf("pad @%lx pad=%d\n", long(r.cursor), int(fill));
    if (!fits(r, fill))
        return -1;
    for (int64_t i = 0; i < fill; ++i)
        if (r.image[r.cursor + i] != 0)
            return -1;
    if (hash(r, r.cursor, fill) != 0)
        return -1;
    r.cursor += fill;
    return 0;
}

int checkmark(reader &r, int64_t item_bytes, int32_t expected_tag)
{
    // Item, padding and mark are hashed in file order, because the digest depends on it. The
    // cursor may already have moved when a later step fails, so a failed walk cannot be resumed.
    if (!fits(r, item_bytes) || hash(r, r.cursor, item_bytes) != 0)
        return -1;
    r.cursor += item_bytes;
    if (pad(r) != 0 || !fits(r, KXX_MARK_SIZE))
        return -1;
    uint32_t magic = load_u32(r.image + r.cursor);
    int32_t tag = int32_t(load_u32(r.image + r.cursor + 4));
    if (kxx_debug)
        printf("check @%lx magic=%x tag=%d\n", long(r.cursor), magic, tag);
    if (magic != KXX_MAGIC || tag != expected_tag) {
        if (kxx_debug)
            printf("structure integrity check failed at tag %d\n", expected_tag);
        return -1;
    }
    if (hash(r, r.cursor, KXX_MARK_SIZE) != 0)
        return -1;
    r.cursor += KXX_MARK_SIZE;
    return 0;
}

/* A marked record: returns its address, or null when it does not check. */
void *ptrread(reader &r, int64_t size)
{
    if (kxx_debug)
        printf("ptrread @%lx sz %d tag %d\n", long(r.cursor), int(size), r.tag);
    // Taken before checkmark, which moves the cursor past the item and its mark.
    void *at = r.image + r.cursor;
    if (checkmark(r, size, r.tag) != 0)
        return nullptr;
    ++r.tag;
    return at;
}

int vecread(reader &r, const kxx_item &it)
{
    int64_t bytes = kxx_item_bytes(&it);
    if (kxx_debug)
        printf("vecread @%lx sz %d n=%ld tag %d\n", long(r.cursor), int(it.item_size),
               long(it.count), r.tag);
    if (bytes < 0)
        return -1;
    void *at = r.image + r.cursor;
    if (checkmark(r, bytes, r.tag) != 0)
        return -1;
    // The slot is set only once the mark behind the data has matched.
    kxx_slot_set(it.slot, at);
    ++r.tag;
    return 0;
}

/* Bare and padded items: no mark follows. */
int rawread(reader &r, const kxx_item &it)
{
    int64_t bytes = kxx_item_bytes(&it);
    if (!fits(r, bytes) || hash(r, r.cursor, bytes) != 0)
        return -1;
    kxx_slot_set(it.slot, r.image + r.cursor);
    r.cursor += bytes;
    return it.kind == KXX_ITEM_PADDED ? pad(r) : 0;
}

int read_items(reader &r, const kxx_item *items, int n)
{
    for (int i = 0; i < n; ++i) {
        int rc = items[i].kind == KXX_ITEM_MARKED ? vecread(r, items[i]) : rawread(r, items[i]);
        if (rc != 0)
            return -1;
    }
    return 0;
}

void clear_after_mini(kxx_dpi_tables *d)
{
    // Counts are cleared together with the pointers, because the record still describes data that
    // lies behind the leading part; a count left standing would send a user of the tables through
    // a null pointer.
    d->pair_count = 0;
    d->pair_table = nullptr;
    d->payload_block = nullptr;
    d->byte_pool = nullptr;
    d->byte_pool_len = 0;
    d->event_first = nullptr;
    d->event_count = 0;
    d->event_rules = nullptr;
    d->event_rule_count = 0;
    d->subops = nullptr;
    d->subop_count = 0;
    d->typetab = nullptr;
    d->typetab_count = 0;
    d->class_tables = nullptr;
    d->class_table_count = 0;
    d->bp_patterns = nullptr;
    d->bp_pattern_count = 0;
    d->hp_tables = nullptr;
    d->hp_table_count = 0;
    d->filter_defs = nullptr;
    d->filter_def_count = 0;
    d->pattern_set_count = 0;
    for (int set = 0; set < KXX_PATTERN_SETS; ++set)
        kxx_pattern_set_clear_pointers(&d->pattern_sets[set]);
}

int read_pattern_sets(reader &r, kxx_dpi_tables *d)
{
    // Runs over every set of the array, not just those in use, so that pointer values stored in
    // the file do not survive in an unused or empty set.
    for (int set = 0; set < KXX_PATTERN_SETS; ++set) {
        kxx_pattern_set *ps = &d->pattern_sets[set];
        if (set >= d->pattern_set_count || ps->state_count == 0) {
            kxx_pattern_set_clear_pointers(ps);
            continue;
        }
        kxx_item items[KXX_SET_ITEMS];
        int n = kxx_layout_pattern_set(ps, items);
        if (read_items(r, items, n) != 0)
            return -1;
    }
    return 0;
}

int read_walk(reader &r, size_t size, int mini)
{
    // The header is read before descrambling, so it is checked as it stands in the file; the
    // cursor behind it marks where descrambling starts.
    kxx_config *config = static_cast<kxx_config *>(ptrread(r, sizeof(kxx_config)));
    if (!config)
        return -1;

    kxx_scramble_state scramble;
    kxx_scramble_reset(&scramble);
    // Covers everything up to the end of the image, trailer included. The trailer magic therefore
    // has to be tested before the walk starts, as the caller does.
    kxx_descramble(&scramble, r.image + r.cursor, size - size_t(r.cursor));

    kxx_item items[KXX_BODY_ITEMS];
    int n = kxx_layout_head(config, items);
    if (read_items(r, items, n) != 0)
        return -1;
    // The two table records skip the digest, yet their marks and tag numbers are still checked.
    // Hashing has to be on again before the body is read.
    r.hashing = 0;
    kxx_dpi_tables *dpi = static_cast<kxx_dpi_tables *>(ptrread(r, sizeof(kxx_dpi_tables)));
    if (!dpi)
        return -1;
    kxx_packet_tables *packet = static_cast<kxx_packet_tables *>(ptrread(r, sizeof(kxx_packet_tables)));
    if (!packet)
        return -1;
    r.hashing = 1;
    // The header was hashed when it was read, so storing pointers in it no longer alters the
    // digest.
    config->dpi_tables = dpi;
    config->packet_tables = packet;
    dpi->reserved_2888 = nullptr;
    // The layout and the loops below rely on these values, so they are checked before anything is
    // derived from them.
    if (dpi->magic != KXX_MAGIC || dpi->pattern_set_count < 0 ||
        dpi->pattern_set_count > KXX_PATTERN_SETS || dpi->pair_count < 0)
        return -1;

    // The array is used again, as the head items are done. The inner magic entry splits the new
    // list: items before it belong to the leading part, items after it are read by a full read
    // only.
    n = kxx_layout_body(dpi, packet, items);
    int inner = 0;
    while (items[inner].kind != KXX_ITEM_INNER_MAGIC)
        ++inner;
    if (read_items(r, items, inner) != 0)
        return -1;
    /* The leading part ends with a copy of MAGIC. */
    if (!fits(r, 4) || load_u32(r.image + r.cursor) != KXX_MAGIC)
        return -1;
    if (mini) {
        clear_after_mini(dpi);
        /* The inner magic must end the leading part handed in. */
        return r.cursor + 4 == r.limit ? 0 : KXX_READ_NO_TRAILER;
    }
    if (hash(r, r.cursor, 4) != 0)
        return -1;
    r.cursor += 4;
    config->mini_size = int32_t(r.cursor);
    if (read_items(r, items + inner + 1, n - inner - 1) != 0 || read_pattern_sets(r, dpi) != 0)
        return -1;
    /* Nothing may stand between the last pattern set and the trailer. */
    return r.cursor == r.limit ? 0 : -1;
}

} // namespace

int kxx_read_filters_gen(size_t size, void *image_arg, int mini)
{
    uint8_t *image = static_cast<uint8_t *>(image_arg);
    const size_t least = sizeof(kxx_config) + KXX_MARK_SIZE + (mini ? 0 : KXX_TRAILER_SIZE);
    // The upper limit keeps the cursor within int32_t, the type in which mini_size is stored.
    if (!image || size < least || size > size_t(INT32_MAX))
        return KXX_READ_FAILED;
    if (!mini && load_u32(image + size - KXX_TRAILER_SIZE) != KXX_MAGIC)
        return KXX_READ_NO_TRAILER;
    /* Padding follows memory addresses, which match file offsets only on an
     * 8-aligned image. */
    if (reinterpret_cast<uintptr_t>(image) % 8 != 0)
        return KXX_READ_FAILED;

    kxx_config *config = reinterpret_cast<kxx_config *>(image);
    uint8_t saved_digest[KXX_DIGEST_SIZE];
    // The digest covers the header that contains it, with its own field taken as zeros. The stored
    // value is therefore set aside and the field cleared before the walk hashes the header; after
    // a mini read the field stays zero.
    memcpy(saved_digest, config->digest, sizeof saved_digest);
    memset(config->digest, 0, sizeof config->digest);

    reader r = {};
    r.image = image;
    r.limit = int64_t(size) - (mini ? 0 : KXX_TRAILER_SIZE);
    r.tag = 1;
    r.hashing = 1;
    r.sha = EVP_MD_CTX_new();
    if (!r.sha || EVP_DigestInit_ex(r.sha, EVP_sha1(), nullptr) != 1) {
        // EVP_MD_CTX_free accepts null, so one exit serves both a failed allocation and a failed
        // start.
        EVP_MD_CTX_free(r.sha);
        return KXX_READ_FAILED;
    }
    int rc = read_walk(r, size, mini);
    if (rc == 0 && !mini) {
        unsigned int len = 0;
        // The result goes straight into the header, so after a match the field holds the file's
        // digest again.
        if (EVP_DigestFinal_ex(r.sha, config->digest, &len) != 1 || len != KXX_DIGEST_SIZE) {
            rc = -1;
        } else if (memcmp(config->digest, saved_digest, KXX_DIGEST_SIZE) != 0) {
            if (kxx_debug)
                printf("HASH check failed");
            rc = -1;
        }
    }
    EVP_MD_CTX_free(r.sha);
    return rc == 0 ? KXX_READ_OK : rc == KXX_READ_NO_TRAILER ? rc : KXX_READ_FAILED;
}

int kxx_read_filters(size_t size, void *image)
{
    return kxx_read_filters_gen(size, image, 0);
}

int kxx_read_filters_mini(size_t size, void *image)
{
    int rc = kxx_read_filters_gen(size, image, 1);
    if (rc != KXX_READ_OK)
        return rc;
    if (load_u32(static_cast<uint8_t *>(image) + size - 4) != KXX_MAGIC)
        return KXX_READ_NO_TRAILER;
    return KXX_READ_OK;
}
