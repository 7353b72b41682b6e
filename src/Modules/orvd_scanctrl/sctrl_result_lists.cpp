/*
 * Builds the three linked lists a scan result carries: detections, scanned objects and errors.
 * Each add function checks the list's cap, allocates a zeroed node, copies the texts into it and
 * links it at the tail only when every copy succeeded, so a failure leaves the list and its count
 * unchanged. Adding an object also compares the file's extension with the data-type table and may
 * update the caller's mismatch indicator. The functions take no lock, so calls for the same result
 * must not overlap.
 */
#include "sctrl_result_lists.h"

#include <glib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dt_table.h"
#include "sctrl_caps.h"

namespace {

/* A copy for the result's free function (the C library's free); NULL gives
 * NULL, and so does a failed copy, which *failed reports. */
char *CopyText(const char *text, bool *failed) {
  // The flag is only ever raised, never cleared, so a caller can make several copies and test it
  // once at the end.
  if (text == nullptr) return nullptr;
  char *copy = strdup(text);
  if (copy == nullptr) *failed = true;
  return copy;
}

template <typename Node>
void Append(Node **head, Node **tail, int32_t *count, Node *node) {
  // A NULL tail means an empty list. The node's next is not set here: it must arrive as NULL,
  // which the callers' calloc provides, or the list would have no end.
  if (*tail != nullptr)
    (*tail)->next = node;
  else
    *head = node;
  *tail = node;
  (*count)++;
}

// A row with DT_SUBTYPE_ANY covers every subtype of its type.
bool RowOfType(const DataTypeTableEntry &row, int32_t type, int32_t subtype) {
  return row.type == type && (row.subtype == subtype || row.subtype == DT_SUBTYPE_ANY);
}

/* 1 or 0 when the rule decides, -1 when it leaves the indicator alone. */
int ExtensionMismatch(int32_t row_index, const char *extension, int32_t type, int32_t subtype) {
  const DataTypeTableEntry &row = DataTypeTable[row_index];
  if (row.expected_exts != nullptr && strcmp(row.expected_exts, "*") == 0) {
    // Any extension may do for the type: the rows that claim the extension
    // decide, the first of the file's own type clearing the mismatch.
    int mismatch = -1;
    // A claiming row of another type only notes 1 and the search goes on, because a later row may
    // still match the file's own type and give 0. When no row claims the extension the answer
    // stays -1.
    for (int32_t i = 0; i < g_ulNumOfDtTable; i++) {
      if (!sctrl_ext_in_list(DataTypeTable[i].claimed_exts, extension)) continue;
      if (RowOfType(DataTypeTable[i], type, subtype)) return 0;
      mismatch = 1;
    }
    return mismatch;
  }
  // An expected extension gives -1, not 0, so it does not clear a mismatch the caller already
  // holds. A row without an expected list gives 1 for every extension, since sctrl_ext_in_list
  // answers 0 for a NULL list.
  return sctrl_ext_in_list(row.expected_exts, extension) ? -1 : 1;
}

}  // namespace

extern "C" {

int sctrl_scan_add_virus_info(orvd_scan_result *result, const char *member_path, const char *name, int32_t type,
                              int32_t kind) {
  if (result == nullptr || result->nr_virus_info >= sctrl_virus_info_count) return -1;
  auto *node = static_cast<orvd_scan_virus_info *>(calloc(1, sizeof(orvd_scan_virus_info)));
  if (node == nullptr) return -1;
  bool failed = false;
  node->type = type;
  node->kind = kind;
  node->ctime = result->ctime;
  node->mtime = result->mtime;
  node->member_path = CopyText(member_path, &failed);
  if (name != nullptr) g_strlcpy(node->name, name, sizeof node->name);
  // g_strdup ends the process when memory runs out, so it needs no failure flag. Its copy is
  // released with g_free, unlike the strdup one.
  if (result->detected_sha1 != nullptr) node->detected_sha1 = g_strdup(result->detected_sha1);
  if (failed) {
    free(node->member_path);
    g_free(node->detected_sha1);
    free(node);
    return -1;
  }
  Append(&result->virus_info_head, &result->virus_info_tail, &result->nr_virus_info, node);
  return 0;
}

orvd_scan_object_info *sctrl_scan_add_object_info(orvd_scan_result *result, const char *name, const char *extension,
                                                  int32_t data_type, int32_t data_subtype, int *mismatch) {
  if (result == nullptr || result->nr_object_info >= sctrl_object_info_count) return nullptr;
  auto *node = static_cast<orvd_scan_object_info *>(calloc(1, sizeof(orvd_scan_object_info)));
  if (node == nullptr) return nullptr;
  bool failed = false;
  if (name != nullptr) {
    // Three extra bytes hold the two parentheses and the NUL: "a.txt" needs 8 bytes for "(a.txt)".
    const size_t size = strlen(name) + 3;
    node->name = static_cast<char *>(malloc(size));
    if (node->name != nullptr)
      snprintf(node->name, size, "(%s)", name);
    else
      failed = true;
  }
  node->data_type = data_type;
  node->data_subtype = data_subtype;

  const int32_t row_index = FindDataTypeTableIndex(data_type, data_subtype);
  const bool has_extension = extension != nullptr && extension[0] != '\0';
  if (row_index >= 0 && has_extension) {
    const int decided = ExtensionMismatch(row_index, extension, data_type, data_subtype);
    // A decision of -1 is not written, so the caller's earlier value survives.
    if (decided >= 0 && mismatch != nullptr) *mismatch = decided;
  }
  node->mime_type = CopyText(FindDataTypeTableEntry(data_type, data_subtype)->mime_type, &failed);
  node->extension = CopyText(extension, &failed);
  node->object_word = 0;
  // calloc left every pointer NULL, so whichever copies failed, all three can be passed to free.
  if (failed) {
    free(node->name);
    free(node->mime_type);
    free(node->extension);
    free(node);
    return nullptr;
  }
  Append(&result->object_info_head, &result->object_info_tail, &result->nr_object_info, node);
  return node;
}

orvd_scan_error_info *sctrl_scan_add_error_info(orvd_scan_result *result, const char *text, int32_t status) {
  if (result == nullptr || result->nr_error_info >= sctrl_error_info_count) return nullptr;
  auto *node = static_cast<orvd_scan_error_info *>(calloc(1, sizeof(orvd_scan_error_info)));
  if (node == nullptr) return nullptr;
  bool failed = false;
  node->text = CopyText(text, &failed);
  node->status = status;
  // The only copy that can fail is the text itself, so the node is all there is to free.
  if (failed) {
    free(node);
    return nullptr;
  }
  Append(&result->error_info_head, &result->error_info_tail, &result->nr_error_info, node);
  return node;
}

// The semicolons make the match whole: "DO" becomes ";do;", which does not occur in ";doc;dot;".
// The list must therefore be in lower case with a semicolon before its first and after its last
// entry. Up to 61 characters of extension fit with both semicolons.
int sctrl_ext_in_list(const char *list, const char *extension) {
  if (list == nullptr || extension == nullptr) return 0;
  char framed[64];
  snprintf(framed, sizeof framed, ";%s;", extension);
  for (char *c = framed; *c != '\0'; c++) *c = g_ascii_tolower(*c);
  return strstr(list, framed) != nullptr ? 1 : 0;
}

}  // extern "C"
