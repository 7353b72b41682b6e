// Fuzz target of the compiled-file readers. Byte 0 picks the mode:
// - even, raw: the rest is a file image; it goes, copied 8-aligned, through the
//   full reader and through the mini reader at a few sizes;
// - odd, signed: byte 1 is the micro-table count, byte 2 the logging-policy
//   count, the rest a descrambled body. The target puts a header and mark 1
//   before it and the trailer after it, scrambles it and sets the digest, so
//   mutations get past the digest to the count and walk checks.
// Every result must be 0, -1 or -28; after a 0 every table pointer the reader
// set lies inside the image, and the mini read of the leading part the full
// read found succeeds.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "cfg_read.h"
#include "kxc_memory_compile.h"
#include "kxc_version.h"
#include "kxx_format.h"
#include "kxx_layout.h"
#include "kxx_scramble.h"

namespace {

[[noreturn]] void fail(const char *what, long value) {
  fprintf(stderr, "kxc_reader: %s (%ld)\n", what, value);
  abort();
}

void check_inside(const kxc_aligned_image &image, const kxx_item &item, bool may_be_null) {
  const uint8_t *at = static_cast<const uint8_t *>(kxx_slot_get(item.slot));
  if (!at) {
    if (!may_be_null) fail(item.name, 0);
    return;
  }
  const uint8_t *begin = reinterpret_cast<const uint8_t *>(image.words.data());
  const int64_t bytes = kxx_item_bytes(&item);
  if (bytes < 0 || at < begin || at > begin + image.size || bytes > (begin + image.size) - at)
    fail("a table lies outside the image", long(at - begin));
}

void check_record(const kxc_aligned_image &image, const void *record, size_t size) {
  kxx_item item = {KXX_ITEM_MARKED, &record, int64_t(size), 1, "record"};
  check_inside(image, item, false);
}

// Every pointer a successful read set.
void check_pointers(kxc_aligned_image &image, bool mini) {
  kxx_config *config = reinterpret_cast<kxx_config *>(image.data());
  kxx_item items[KXX_BODY_ITEMS];
  int n = kxx_layout_head(config, items);
  for (int i = 0; i < n; ++i) check_inside(image, items[i], false);
  check_record(image, config->dpi_tables, sizeof(kxx_dpi_tables));
  check_record(image, config->packet_tables, sizeof(kxx_packet_tables));
  kxx_dpi_tables *dpi = config->dpi_tables;
  n = kxx_layout_body(dpi, config->packet_tables, items);
  for (int i = 0; i < n; ++i) {
    // After a mini read the fields past the leading part are not to be used.
    if (mini && items[i].kind == KXX_ITEM_INNER_MAGIC) return;
    if (items[i].slot) check_inside(image, items[i], false);
  }
  for (int set = 0; set < dpi->pattern_set_count; ++set) {
    if (dpi->pattern_sets[set].state_count == 0) continue;
    n = kxx_layout_pattern_set(&dpi->pattern_sets[set], items);
    for (int i = 0; i < n; ++i) check_inside(image, items[i], false);
  }
}

int read_checked(const uint8_t *bytes, size_t size, bool mini, int32_t *mini_size) {
  kxc_aligned_image image(bytes, size);
  const int rc = mini ? kxx_read_filters_mini(image.size, image.data())
                      : kxx_read_filters(image.size, image.data());
  if (rc != 0 && rc != -1 && rc != -28) fail("unexpected reader result", rc);
  if (rc == 0) {
    check_pointers(image, mini);
    if (mini_size) *mini_size = reinterpret_cast<const kxx_config *>(image.data())->mini_size;
  }
  return rc;
}

// A full read that accepted the file fixes the leading part the mini read takes.
void read_file(const uint8_t *bytes, size_t size) {
  int32_t mini_size = 0;
  if (read_checked(bytes, size, false, &mini_size) == 0) {
    if (mini_size <= 0 || size_t(mini_size) > size) fail("mini size outside the file", mini_size);
    const int rc = read_checked(bytes, size_t(mini_size), true, nullptr);
    if (rc != 0) fail("the mini reader refuses what the full read found", rc);
  }
}

void fuzz_raw(const uint8_t *bytes, size_t size) {
  read_file(bytes, size);
  int32_t header_mini = 0;
  if (size >= sizeof(kxx_config)) memcpy(&header_mini, bytes + offsetof(kxx_config, mini_size), 4);
  const size_t sizes[] = {size, size / 2, size > 4 ? size - 4 : 0,
                          header_mini > 0 && size_t(header_mini) <= size ? size_t(header_mini) : 0};
  for (size_t mini_size : sizes) read_checked(bytes, mini_size, true, nullptr);
}

void fuzz_signed(const uint8_t *data, size_t size) {
  if (size < 3) return;
  kxx_config header;
  memset(&header, 0, sizeof header);
  header.revision = KXX_REVISION;
  header.version[0] = KXC_VERSION_MAJOR;
  header.version[1] = KXC_VERSION_MINOR;
  header.version[2] = KXC_VERSION_PATCH;
  header.version[3] = KXC_VERSION_BUILD;
  header.settings_count = KXX_SETTINGS_SLOTS;
  header.micro_count = data[1];
  header.log_policy_count = data[2];
  const uint32_t mark[2] = {KXX_MAGIC, 1};
  const uint32_t trailer = KXX_MAGIC;
  std::vector<uint8_t> file(reinterpret_cast<const uint8_t *>(&header),
                            reinterpret_cast<const uint8_t *>(&header) + sizeof header);
  const size_t body_at = file.size() + sizeof mark;
  file.insert(file.end(), reinterpret_cast<const uint8_t *>(mark),
              reinterpret_cast<const uint8_t *>(mark) + sizeof mark);
  file.insert(file.end(), data + 3, data + size);
  file.insert(file.end(), reinterpret_cast<const uint8_t *>(&trailer),
              reinterpret_cast<const uint8_t *>(&trailer) + sizeof trailer);
  kxx_scramble_state scramble;
  kxx_scramble_reset(&scramble);
  kxx_scramble(&scramble, file.data() + body_at, file.data() + body_at, size - 3);
  // A first read leaves the digest of the walk in the header when the walk
  // got through; that digest signs the file for the read that counts.
  kxc_aligned_image signing(file.data(), file.size());
  kxx_read_filters(signing.size, signing.data());
  memcpy(file.data() + offsetof(kxx_config, digest),
         reinterpret_cast<const kxx_config *>(signing.data())->digest, KXX_DIGEST_SIZE);
  read_file(file.data(), file.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  if (data[0] & 1)
    fuzz_signed(data, size);
  else
    fuzz_raw(data + 1, size - 1);
  return 0;
}
