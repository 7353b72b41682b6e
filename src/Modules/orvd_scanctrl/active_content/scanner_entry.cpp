// The scanner's entry points for encodings, text, binary, PDF and
// GIF-archive scans.
#include "bt_vocabulary.h"
#include "sapscan.h"
#include "scan_lexers.h"

extern "C" {

// Returns the encoding that a byte order mark proves: 1 for FF FE, 2 for FE FF, otherwise 0. After
// such a mark *sniffed holds the same number; without one it holds a guess from at most the first
// 128 bytes, so a caller can tell mark from guess. A failed seek or read, an empty file and a
// UTF-8 mark leave both at 0.
int sapscan_get_encoding(EZIOPlugIn *plugin, int *sniffed) {
  *sniffed = 0;
  // Starts at 1 so that a seek reporting success without storing a position is not taken for
  // offset 0.
  uint32_t offset = 1;
  if (plugin->cf_Seek(plugin->user_data, 0, &offset, 0) != 0 || offset != 0) return 0;
  unsigned char head[128];
  uint32_t got = 0;
  if (plugin->cf_Read(plugin->user_data, head, sizeof head, &got) != 0 || got == 0) return 0;
  if (got > sizeof head) got = sizeof head;
  if (got >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) return 0;
  if (got >= 2 && head[0] == 0xFF && head[1] == 0xFE) return *sniffed = 1;
  if (got >= 2 && head[0] == 0xFE && head[1] == 0xFF) return *sniffed = 2;
  *sniffed = scan_sniff_encoding(head, got, 1);
  return 0;
}

int sapscan_scan_text(EZIOPlugIn *plugin, const char *path, uint64_t limit, int encoding) {
  return scan_file(plugin, path, limit, encoding, scan_text_buf_for_active_content);
}

int sapscan_scan_bin(EZIOPlugIn *plugin, const char *path, uint64_t limit, int encoding) {
  return scan_file(plugin, path, limit, encoding, scan_bin_buf_for_active_content);
}

int sapscan_scan_pdf(EZIOPlugIn *plugin, const char *path, uint64_t limit, int encoding) {
  return scan_file(plugin, path, limit, encoding, scan_pdf_buf_for_active_content);
}

int sapscan_scan_gifar(EZIOPlugIn *plugin, const char *path, uint64_t limit, int encoding) {
  return scan_file(plugin, path, limit, encoding, scan_gifar);
}

int sapscan_scan_gifar_jar(EZIOPlugIn *plugin, const char *path, int encoding) {
  // The limit is 6 bytes: the literal's size less its terminating NUL.
  return scan_file(plugin, path, sizeof "GIF87a" - 1, encoding, scan_gifar_jar);
}

}  // extern "C"
