/*
 * Keeps the data-type table that lookups read through two globals, a row pointer and a row count,
 * which must change together. They start on the constant built-in rows; loading an override file
 * swaps in a heap copy first and then changes or appends rows line by line. Resetting frees that
 * copy and returns to the built-in rows, which also happens when copying a row's texts fails.
 * Lookups scan from the front, so row order matters, and row pointers handed out are good only
 * until the table is next reset, reloaded or grown.
 */
#include "dt_table.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <memory>

#include "sctrl_log.h"

// The casts only fit literals to the struct's char pointers; writing through them is undefined, so
// only heap rows may be edited or freed.
#define DT_ROW(type, subtype, mime, expected, claimed) \
  { (type), (subtype), const_cast<char *>(mime), const_cast<char *>(expected), const_cast<char *>(claimed) }

namespace {

const DataTypeTableEntry dt_builtin_rows[] = {
#include "dt_builtin_rows.inc"
};
// DT_BUILTIN_ROWS bounds the copy loop and the lookups, so a larger value than the real row count
// would read past the array.
static_assert(sizeof(dt_builtin_rows) / sizeof(dt_builtin_rows[0]) == DT_BUILTIN_ROWS,
              "the built-in table has 220 rows");

// This address also marks the table as static: ResetDataTypeTable compares against it to decide
// whether there is anything to free.
DataTypeTableEntry *builtin_table() { return const_cast<DataTypeTableEntry *>(dt_builtin_rows); }

/* Lines are read in pieces of at most this many characters. */
constexpr size_t kMaxLine = 4095;
constexpr int kFields = 5;

enum class Section { kNone, kTable, kIgnored };

// Null texts are fine for free, so a partly filled row may be passed as long as its unset members
// are null.
void free_rows(DataTypeTableEntry *rows, int32_t count) {
  for (int32_t i = 0; i < count; i++) {
    free(rows[i].mime_type);
    free(rows[i].expected_exts);
    free(rows[i].claimed_exts);
  }
  free(rows);
}

char *copy_lower(const char *text) {
  // The copy belongs to the caller and is null when memory runs out. The cast below keeps bytes
  // above 127 from reaching tolower as negative values, which is undefined.
  char *copy = strdup(text);
  if (copy != nullptr)
    for (char *p = copy; *p != '\0'; p++) *p = (char)tolower((unsigned char)*p);
  return copy;
}

/* A decimal field as written; values beyond 32 bits are clamped. */
int32_t parse_number(const char *text) {
  // strtoll itself saturates, so huge input still ends at the clamps below. Text without leading
  // digits gives 0, and "-1" gives the wildcard subtype.
  long long value = strtoll(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return (int32_t)value;
}

/* Sets the three texts of a row from the fields; false when a copy fails
 * (the row keeps whatever was copied, freed with the table). */
bool set_row_texts(DataTypeTableEntry &row, char *const fields[kFields]) {
  // Each freed member is overwritten at once by a new copy or null, so a later free_rows never
  // meets a stale pointer.
  free(row.mime_type);
  free(row.expected_exts);
  free(row.claimed_exts);
  row.mime_type = strdup(fields[2]);
  row.expected_exts = copy_lower(fields[3]);
  row.claimed_exts = copy_lower(fields[4]);
  return row.mime_type != nullptr && row.expected_exts != nullptr && row.claimed_exts != nullptr;
}

/* The heap copy of the built-in rows; NULL when memory runs out. */
DataTypeTableEntry *copy_builtin_rows() {
  // Zeroed memory matters for the cleanup below, which may free a row whose copies only partly
  // succeeded.
  auto *rows = static_cast<DataTypeTableEntry *>(calloc(DT_BUILTIN_ROWS, sizeof(DataTypeTableEntry)));
  if (rows == nullptr) return nullptr;
  for (int32_t i = 0; i < DT_BUILTIN_ROWS; i++) {
    rows[i].type = dt_builtin_rows[i].type;
    rows[i].subtype = dt_builtin_rows[i].subtype;
    rows[i].mime_type = strdup(dt_builtin_rows[i].mime_type);
    rows[i].expected_exts = strdup(dt_builtin_rows[i].expected_exts);
    rows[i].claimed_exts = strdup(dt_builtin_rows[i].claimed_exts);
    if (rows[i].mime_type == nullptr || rows[i].expected_exts == nullptr ||
        rows[i].claimed_exts == nullptr) {
      // i + 1 includes the row that just failed, since some of its texts may have been copied.
      free_rows(rows, i + 1);
      return nullptr;
    }
  }
  return rows;
}

/* Splits a line at TAB runs into at most five fields; the count found. */
int split_fields(char *line, char *fields[kFields]) {
  // The fields point into the line, which strtok_r cuts up in place. TAB runs count as one
  // separator, so "1\t\tx" yields two fields, not an empty middle one; anything after the fifth
  // field is ignored.
  int found = 0;
  char *save = nullptr;
  for (char *field = strtok_r(line, "\t", &save); field != nullptr && found < kFields;
       field = strtok_r(nullptr, "\t", &save))
    fields[found++] = field;
  return found;
}

/* The fields found, missing ones shown empty. */
void log_invalid_line(char *const fields[kFields]) {
  const char *shown[kFields];
  for (int i = 0; i < kFields; i++) shown[i] = fields[i] != nullptr ? fields[i] : "";
  SCTRL_LOG(ORVD_LOG_NOTICE, "Invalid line: '%s','%s','%s','%s','%s'\n", shown[0], shown[1],
            shown[2], shown[3], shown[4]);
}

// Unlike FindDataTypeTableIndex, this treats -1 as a plain value: a line for (5, 7) does not
// replace the texts of a row (5, -1).
int32_t find_exact_row(int32_t type, int32_t subtype) {
  for (int32_t i = 0; i < g_ulNumOfDtTable; i++)
    if (DataTypeTable[i].type == type && DataTypeTable[i].subtype == subtype) return i;
  return -1;
}

struct FileCloser {
  void operator()(FILE *file) const { fclose(file); }
};

enum class LineResult { kGoOn, kStop };

/* Applies one line of the table section to the loaded table. */
LineResult apply_table_line(char *line) {
  char *fields[kFields] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  int found = split_fields(line, fields);
  /* A bracketed line other than a section name is never a row. */
  if (found < kFields || line[0] == '[') {
    log_invalid_line(fields);
    // Ends the loading, but rows applied from earlier lines stay in force.
    return LineResult::kStop;
  }
  int32_t type = parse_number(fields[0]);
  int32_t subtype = parse_number(fields[1]);
  int32_t index = find_exact_row(type, subtype);
  if (index >= 0) {
    if (!set_row_texts(DataTypeTable[index], fields)) {
      SCTRL_LOG(ORVD_LOG_NOTICE, "SetupDataTypeTable(): DataTypeTable[%d] = '%s','%s','%s' failed\n",
                index, fields[2], fields[3], fields[4]);
      // The table is now the constant one again, so loading has to stop: a further line would
      // write to or realloc static rows.
      ResetDataTypeTable();
      return LineResult::kStop;
    }
    return LineResult::kGoOn;
  }
  auto *grown = static_cast<DataTypeTableEntry *>(
      realloc(DataTypeTable, (size_t)(g_ulNumOfDtTable + 1) * sizeof(DataTypeTableEntry)));
  // The old block is still valid when realloc fails, so only this line is dropped.
  if (grown == nullptr) return LineResult::kGoOn;
  DataTypeTable = grown;
  // The count goes up before the texts are copied, so that a reset after a failed copy frees the
  // new row too.
  index = g_ulNumOfDtTable++;
  DataTypeTableEntry &row = DataTypeTable[index];
  // realloc leaves the new row uninitialised, and set_row_texts begins by freeing its members, so
  // they must be null first.
  row = DataTypeTableEntry{type, subtype, nullptr, nullptr, nullptr};
  if (!set_row_texts(row, fields)) {
    SCTRL_LOG(ORVD_LOG_NOTICE, "SetupDataTypeTable(): DataTypeTable[%d] = '%s','%s' failed\n", index,
              fields[2], fields[3]);
    ResetDataTypeTable();
    return LineResult::kStop;
  }
  return LineResult::kGoOn;
}

}  // namespace

extern "C" {

DataTypeTableEntry *DataTypeTable = builtin_table();
int32_t g_ulNumOfDtTable = DT_BUILTIN_ROWS;

DataTypeTableEntry *ResetDataTypeTable(void) {
  // The count must still be that of the loaded rows here, because free_rows uses it.
  if (DataTypeTable != builtin_table()) free_rows(DataTypeTable, g_ulNumOfDtTable);
  DataTypeTable = builtin_table();
  g_ulNumOfDtTable = DT_BUILTIN_ROWS;
  return DataTypeTable;
}

void InitDataTypeTable(const char *path) {
  ResetDataTypeTable();
  if (path == nullptr) return;
  std::unique_ptr<FILE, FileCloser> file(fopen(path, "re"));
  if (!file) return;
  DataTypeTableEntry *rows = copy_builtin_rows();
  if (rows == nullptr) return;
  // Installed before any line is read, because apply_table_line edits the global table and needs
  // it to be on the heap.
  DataTypeTable = rows;

  Section section = Section::kNone;
  char line[kMaxLine + 1];
  // A line longer than the buffer arrives in pieces, and each piece is treated as a line of its
  // own.
  while (fgets(line, sizeof line, file.get()) != nullptr) {
    line[strcspn(line, "\r\n")] = '\0';
    if (line[0] == '\0') continue;
    if (strcasecmp(line, "[DataTypeTable]") == 0) {
      section = Section::kTable;
      continue;
    }
    if (strcasecmp(line, "[EzaObjectTypeTable]") == 0) {
      section = Section::kIgnored;
      continue;
    }
    // Skips lines before the first section name and those of the ignored section; a later
    // [DataTypeTable] line resumes loading.
    if (section != Section::kTable) continue;
    if (apply_table_line(line) == LineResult::kStop) break;
  }
}

void DumpDataTypeTable(const char *path) {
  if (path == nullptr) return;
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::unique_ptr<FILE, FileCloser> file(fdopen(fd, "w"));
  if (!file) {
    // A failed fdopen does not take over the descriptor, so it is closed here.
    close(fd);
    return;
  }
  fputs("[DataTypeTable]\r\n", file.get());
  for (int32_t i = 0; i < g_ulNumOfDtTable; i++) {
    const DataTypeTableEntry &row = DataTypeTable[i];
    fprintf(file.get(), "%d\t%d\t%s\t%s\t%s\r\n", row.type, row.subtype, row.mime_type,
            row.expected_exts, row.claimed_exts);
  }
}

// The first match wins, even over a later exact one: with (5, -1) ahead of (5, 7), a search for
// (5, 7) returns the former.
int32_t FindDataTypeTableIndex(int32_t type, int32_t subtype) {
  for (int32_t i = 0; i < g_ulNumOfDtTable; i++) {
    const DataTypeTableEntry &row = DataTypeTable[i];
    if (row.type == type && (row.subtype == subtype || row.subtype == DT_SUBTYPE_ANY)) return i;
  }
  return -1;
}

const DataTypeTableEntry *FindDataTypeTableEntry(int32_t type, int32_t subtype) {
  int32_t index = FindDataTypeTableIndex(type, subtype);
  // Row 0 exists in either table, as loading never removes rows, so the result is never null;
  // callers who must detect a miss need the index function.
  return &DataTypeTable[index >= 0 ? index : 0];
}

}  // extern "C"
