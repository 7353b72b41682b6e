/*
 * Seeds the parse state from an earlier compilation so a new one can build on its tables. The file
 * is read whole into memory, then checked in turn for size, revision, trailing magic, structure
 * and the inner magic. Only after that are its tables copied into kxc_pinfo and the image freed.
 * Most failures just drop the file and let the compilation start without it.
 */
#include <stdlib.h>
#include <string.h>

#include "cfg_parse.h"
#include "cfg_read.h"
#include "kxc.h"
#include "kxc_globals.h"
#include "kxc_version.h"

namespace {

const int32_t own_version[4] = {KXC_VERSION_MAJOR, KXC_VERSION_MINOR, KXC_VERSION_PATCH, KXC_VERSION_BUILD};

void corrupted(void)
{
    if (kxc_stdout)
        fprintf(stderr, "corrupted preload file - ignored\n");
}

// Copies bytes because the offset, counted back from an arbitrary end, need not be aligned for a
// 32-bit load.
uint32_t load_u32(const uint8_t *at)
{
    uint32_t value;
    memcpy(&value, at, sizeof value);
    return value;
}

/* Reads the whole file into malloc'ed memory (16-aligned); null on failure,
 * with *short_read set when the file could be opened but not read. */
uint8_t *read_image(FILE *file, size_t *size, int *short_read)
{
    *short_read = 0;
    if (fseek(file, 0, SEEK_END) != 0) {
        *short_read = 1;
        return nullptr;
    }
    long length = ftell(file);
    if (length < 0 || fseek(file, 0, SEEK_SET) != 0) {
        *short_read = 1;
        return nullptr;
    }
    // An empty file still asks for one byte, so a null result means only that memory ran out.
    uint8_t *image = static_cast<uint8_t *>(malloc(size_t(length) ? size_t(length) : 1));
    if (!image)
        return nullptr;
    if (fread(image, 1, size_t(length), file) != size_t(length)) {
        free(image);
        *short_read = 1;
        return nullptr;
    }
    *size = size_t(length);
    return image;
}

// Replaces the slot's storage with a private copy. At least one element is allocated even for an
// empty table, while capacity equals count and so reports no spare room.
template <typename T> void take_over(kxc_array &slot, const T *items, int32_t count)
{
    free(slot.items);
    slot.items = xrealloc(nullptr, sizeof(T) * size_t(count > 0 ? count : 1));
    if (count > 0)
        memcpy(slot.items, items, sizeof(T) * size_t(count));
    slot.count = count;
    slot.capacity = count;
}

// Everything is copied, not shared, because the caller frees the image right after this returns.
void use_image(pinfo *p, const kxx_config *config)
{
    const kxx_dpi_tables *dpi = config->dpi_tables;
    take_over(p->subops, dpi->subops, dpi->subop_count);
    take_over(p->typetab, dpi->typetab, dpi->typetab_count);
    take_over(p->class_tables, dpi->class_tables, dpi->class_table_count);
    take_over(p->bp_patterns, dpi->bp_patterns, dpi->bp_pattern_count);
    take_over(p->hp_tables, dpi->hp_tables, dpi->hp_table_count);
    free(p->byte_pool);
    // The extra byte keeps the request above zero when the pool is empty.
    p->byte_pool = static_cast<uint8_t *>(xrealloc(nullptr, size_t(dpi->byte_pool_len) + 1));
    memcpy(p->byte_pool, dpi->byte_pool, size_t(dpi->byte_pool_len));
    p->byte_pool_len = dpi->byte_pool_len;
    free(p->contypes);
    p->contypes = static_cast<kxx_contype *>(xrealloc(nullptr, sizeof(kxx_contype) * size_t(dpi->contype_count + 1)));
    memcpy(p->contypes, dpi->contypes, sizeof(kxx_contype) * size_t(dpi->contype_count));
    p->contype_count = dpi->contype_count;
    // One saved index fills both tables; ct_first_record starts out equal to apptype_index.
    memcpy(p->apptype_index, dpi->apptype_index, sizeof p->apptype_index);
    memcpy(p->ct_first_record, dpi->apptype_index, sizeof p->ct_first_record);
    p->content_type_count = dpi->content_type_count;
    memcpy(p->conn_var_count, dpi->conn_var_count, sizeof(int32_t) * size_t(dpi->content_type_count));
    // Marks the position just past the preloaded instructions, so it has to follow the take-over
    // of subops.
    p->code_block_start = p->subops.count;
}

} // namespace

void preload(const char *input_dir)
{
    char path[1024];
    int length = snprintf(path, sizeof path, "%s/%s", input_dir, "preload.nqf");
    // A path that was cut to fit is not opened; it is reported like a missing file.
    FILE *file = length >= 0 && size_t(length) < sizeof path ? fopen(path, "rb") : nullptr;
    if (!file) {
        if (kxc_stdout)
            printf("can't open preload file - ignored %s/%s\n", input_dir, "preload.nqf");
        return;
    }
    size_t size = 0;
    int short_read = 0;
    uint8_t *image = read_image(file, &size, &short_read);
    fclose(file);
    if (!image) {
        if (short_read && kxc_stdout)
            fprintf(stderr, "error reading preload file - ignored\n");
        return;
    }
    /* Nothing of the header is read before the image is known to hold one. */
    if (size < sizeof(kxx_config) + KXX_MARK_SIZE + KXX_TRAILER_SIZE) {
        corrupted();
        free(image);
        return;
    }
    const kxx_config *config = reinterpret_cast<const kxx_config *>(image);
    const int32_t *version = config->version;
    if (config->revision != KXX_REVISION || memcmp(version, own_version, sizeof(int32_t) * 3) != 0 ||
        version[3] != own_version[3]) {
        if (kxc_stdout)
            fprintf(stderr, "revision missmatch info=%d.%d.%d.%d:rev=%d expecting=%d.%d.%d.%d:rev=%d\n",
                    version[0], version[1], version[2], version[3], config->revision, own_version[0],
                    own_version[1], own_version[2], own_version[3], KXX_REVISION);
        if (config->revision != KXX_REVISION || memcmp(version, own_version, sizeof(int32_t) * 3) != 0) {
            free(image);
            return;
        }
    }
    uint32_t trailer = load_u32(image + size - KXX_TRAILER_SIZE);
    if (trailer != KXX_MAGIC) {
        if (kxc_stdout)
            fprintf(stderr, "bad trailing magic %x, corrupt blob\n", trailer);
        free(image);
        return;
    }
    // The pointers inside the image, dpi_tables first, are followed only once this has succeeded.
    if (kxx_read_filters(size, image) != KXX_READ_OK) {
        corrupted();
        free(image);
        return;
    }
    if (kxc_stdout)
        printf("config size %d mini size %d\n", int(size), config->mini_size);
    // A size below 4 would put the read before the image, so it yields 0 instead of loading
    // anything.
    uint32_t mini_magic = config->mini_size >= 4 ? load_u32(image + config->mini_size - 4) : 0;
    if (mini_magic != KXX_MAGIC) {
        if (kxc_stdout)
            fprintf(stderr, "bad trailing mini magic %x, corrupt blob\n", mini_magic);
        free(image);
        // Unlike the other checks, which ignore the file and return, this one goes to the fatal
        // exit.
        kxc_fatal_exit();
    }
    const int32_t count = config->dpi_tables->content_type_count;
    // use_image sizes its conn_var_count copy by this number, so the range has to be settled
    // first.
    if (count < 0 || count > KXX_APPTYPES) {
        corrupted();
        free(image);
        return;
    }
    // First change to the parse state; every earlier return leaves kxc_pinfo as it was.
    use_image(&kxc_pinfo, config);
    free(image);
}
