/*
 * Serialises a compiled configuration into one binary file and frees it afterwards. Marked records
 * are zero-filled to a multiple of 8 and closed by a marker with a rising tag number. All
 * sequential output ends in obfwrite, which hashes, scrambles and counts bytes according to the
 * shared writer state. kxx_write_filters switches that state section by section, then returns to
 * the start of the file to store the digest. The same layout lists drive both writing and freeing.
 */
#include "cfg_write.h"

#include <openssl/evp.h>
#include <stdlib.h>
#include <string.h>

#include "kxc_globals.h"
#include "kxc_version.h"
#include "kxx_layout.h"
#include "kxx_scramble.h"

namespace {

/* The writer's process-wide state: one file at a time. */
struct writer_state {
    EVP_MD_CTX *sha;
    int hashing;
    int scrambling;
    int failed;
    long offset; /* bytes emitted so far; the file starts empty */
    kxx_scramble_state scramble;
};

writer_state writer;

const uint8_t zeros[8] = {0};

// Hashes the plain bytes before they are scrambled. Scrambling goes through a 64 KiB stack buffer,
// so the caller's data stays as it is: 150000 bytes leave as 65536, 65536 and 18928.
void obfwrite(const void *data, long size, long count, FILE *file)
{
    const long total = size * count;
    if (total <= 0)
        return;
    const uint8_t *plain = static_cast<const uint8_t *>(data);
    if (writer.hashing && writer.sha)
        EVP_DigestUpdate(writer.sha, plain, size_t(total));
    long written = 0;
    if (writer.scrambling) {
        uint8_t chunk[65536];
        while (written < total) {
            long n = total - written < long(sizeof chunk) ? total - written : long(sizeof chunk);
            kxx_scramble(&writer.scramble, plain + written, chunk, size_t(n));
            long put = long(fwrite(chunk, 1, size_t(n), file));
            written += put;
            if (put != n)
                break;
        }
    } else {
        written = long(fwrite(plain, 1, size_t(total), file));
    }
    // Counts the requested length even after a short write. The failure stays in writer.failed
    // until the end, so callers need no checks of their own.
    writer.offset += total;
    if (written != total) {
        writer.failed = 1;
        if (kxc_stdout)
            fprintf(stderr, "obfwrite %ld*%ld bytes, but only %ld was written\n", size, count, written);
    }
}

void pad(FILE *file)
{
    // The outer % 8 turns a full 8 into 0: offset 13 gives a fill of 3, offset 16 gives 0 and
    // obfwrite writes nothing.
    long fill = (8 - writer.offset % 8) % 8;
    obfwrite(zeros, 1, fill, file);
}

void mark(FILE *file, int32_t tag)
{
    const uint32_t mark_words[2] = {KXX_MAGIC, uint32_t(tag)};
    obfwrite(mark_words, 4, 2, file);
}

void vecwrite(const void *data, long size, long count, FILE *file, int32_t *tag)
{
    // Padding first keeps the 8-byte marker aligned, and with it the next record. An empty array
    // still gets a marker and uses up a tag.
    obfwrite(data, size, count, file);
    pad(file);
    mark(file, *tag);
    ++*tag;
}

void ptrwrite(const void *data, long size, FILE *file, int32_t *tag)
{
    vecwrite(data, size, 1, file, tag);
}

void write_item(const kxx_item &it, FILE *file, int32_t *tag)
{
    static const uint32_t magic = KXX_MAGIC;
    const void *data = it.kind == KXX_ITEM_INNER_MAGIC ? &magic : kxx_slot_get(it.slot);
    int64_t bytes = kxx_item_bytes(&it);
    // A negative size leaves the item out and fails the whole write.
    if (bytes < 0) {
        writer.failed = 1;
        return;
    }
    if (it.kind == KXX_ITEM_MARKED) {
        vecwrite(data, long(it.item_size), long(it.count), file, tag);
        return;
    }
    obfwrite(data, long(it.item_size), long(it.count), file);
    if (it.kind == KXX_ITEM_PADDED)
        pad(file);
}

int flush_ok(FILE *file)
{
    return fflush(file) == 0 && !ferror(file);
}

void free_items(kxx_item *items, int n)
{
    for (int i = 0; i < n; ++i) {
        if (items[i].slot) {
            free(kxx_slot_get(items[i].slot));
            // Nulling the slot keeps a repeated call from freeing the same array twice.
            kxx_slot_set(items[i].slot, nullptr);
        }
    }
}

} // namespace

void kxx_write_reset(void)
{
    if (writer.sha)
        EVP_MD_CTX_free(writer.sha);
    memset(&writer, 0, sizeof writer);
}

void kxx_free_compilation(kxx_config *config)
{
    kxx_item items[KXX_BODY_ITEMS];
    // The layouts find the arrays through the records, so the records themselves are freed last. A
    // missing record is replaced by a zeroed one.
    int n = kxx_layout_head(config, items);
    free_items(items, n);
    kxx_dpi_tables *dpi = config->dpi_tables;
    kxx_packet_tables *packet = config->packet_tables;
    kxx_dpi_tables no_dpi = {};
    kxx_packet_tables no_packet = {};
    n = kxx_layout_body(dpi ? dpi : &no_dpi, packet ? packet : &no_packet, items);
    free_items(items, n);
    if (dpi) {
        // Visits all the sets, not just the first pattern_set_count, so sets the writer passes
        // over are freed too.
        for (int set = 0; set < KXX_PATTERN_SETS; ++set) {
            n = kxx_layout_pattern_set(&dpi->pattern_sets[set], items);
            free_items(items, n);
        }
    }
    free(dpi);
    free(packet);
    config->dpi_tables = nullptr;
    config->packet_tables = nullptr;
}

int kxx_write_filters(kxx_config *config, FILE *file)
{
    kxx_dpi_tables no_dpi = {};
    kxx_packet_tables no_packet = {};
    kxx_dpi_tables *dpi = config->dpi_tables ? config->dpi_tables : &no_dpi;
    kxx_packet_tables *packet = config->packet_tables ? config->packet_tables : &no_packet;
    dpi->magic = KXX_MAGIC;

    kxx_write_reset();
    writer.sha = EVP_MD_CTX_new();
    if (!writer.sha || EVP_DigestInit_ex(writer.sha, EVP_sha1(), nullptr) != 1) {
        if (kxc_stdout)
            fprintf(stderr, "failed to initialize sha\n");
        EVP_MD_CTX_free(writer.sha);
        writer.sha = nullptr;
    }
    writer.hashing = 1;
    kxx_scramble_reset(&writer.scramble);
    int32_t tag = 1;

    /* Records reach the file from zeroed copies: no address or leftover
     * byte of memory may change the file. */
    kxx_config header = *config;
    kxx_config_clear_unwritten(&header);
    header.revision = KXX_REVISION;
    header.version[0] = KXC_VERSION_MAJOR;
    header.version[1] = KXC_VERSION_MINOR;
    header.version[2] = KXC_VERSION_PATCH;
    header.version[3] = KXC_VERSION_BUILD;
    // The digest is taken over the header with this field zero, so recomputing it from a finished
    // file means zeroing the field first.
    memset(header.digest, 0, sizeof header.digest);
    header.mini_size = 0;
    memcpy(config->version, header.version, sizeof header.version);
    config->revision = KXX_REVISION;
    ptrwrite(&header, sizeof header, file, &tag);

    // Scrambling was off until here, so the header and its marker are stored plain.
    writer.scrambling = 1;
    kxx_item items[KXX_BODY_ITEMS];
    int n = kxx_layout_head(config, items);
    for (int i = 0; i < n; ++i)
        write_item(items[i], file, &tag);

    kxx_dpi_tables dpi_copy = *dpi;
    kxx_dpi_clear_unwritten(&dpi_copy);
    kxx_packet_tables packet_copy = *packet;
    kxx_packet_clear_unwritten(&packet_copy);
    // The two sub-records and their markers are scrambled but stay outside the digest.
    writer.hashing = 0;
    ptrwrite(&dpi_copy, sizeof dpi_copy, file, &tag);
    ptrwrite(&packet_copy, sizeof packet_copy, file, &tag);
    writer.hashing = 1;

    n = kxx_layout_body(dpi, packet, items);
    for (int i = 0; i < n; ++i)
        write_item(items[i], file, &tag);

    // The count indexes a fixed array, so a value out of range fails the write before any set is
    // read.
    if (dpi->pattern_set_count < 0 || dpi->pattern_set_count > KXX_PATTERN_SETS) {
        writer.failed = 1;
    } else {
        for (int set = 0; set < dpi->pattern_set_count; ++set) {
            kxx_pattern_set *ps = &dpi->pattern_sets[set];
            // An empty set writes no marker either, so the tags run on without a gap.
            if (ps->state_count == 0)
                continue;
            n = kxx_layout_pattern_set(ps, items);
            for (int i = 0; i < n; ++i)
                write_item(items[i], file, &tag);
        }
    }

    writer.hashing = 0;
    writer.scrambling = 0;
    static const uint32_t trailer = KXX_MAGIC;
    obfwrite(&trailer, 4, 1, file);
    if (!flush_ok(file))
        writer.failed = 1;

    unsigned int digest_len = 0;
    uint8_t digest[EVP_MAX_MD_SIZE];
    int digest_ok = writer.sha && EVP_DigestFinal_ex(writer.sha, digest, &digest_len) == 1 &&
                    digest_len == KXX_DIGEST_SIZE;
    if (!digest_ok) {
        if (kxc_stdout)
            fprintf(stderr, "failed to finalize sha\n");
    } else {
        // Goes through fwrite directly, because the bytes were already hashed and counted. The
        // copy still equals what stands at offset 0 except for the digest.
        memcpy(header.digest, digest, KXX_DIGEST_SIZE);
        memcpy(config->digest, digest, KXX_DIGEST_SIZE);
        if (fseek(file, 0, SEEK_SET) != 0 ||
            fwrite(&header, 1, KXX_HEADER_REWRITE_SIZE, file) != KXX_HEADER_REWRITE_SIZE ||
            !flush_ok(file))
            writer.failed = 1;
    }

    kxx_free_compilation(config);
    // Must be read before kxx_write_reset clears the flag.
    int result = writer.failed ? -1 : 0;
    if (result == 0 && digest_ok && kxc_stdout)
        printf("hash: %02x%02x%02x%02x\n", digest[0], digest[1], digest[2], digest[3]);
    kxx_write_reset();
    return result;
}
