/* The data-type table: a file's data type (type, subtype) as the scan
 * engine, the metadata library or the active-content scanner names it, with
 * its MIME type and the extensions that belong to it. Built in (220 rows)
 * and amendable at module init by an override file. Scans read it without a
 * lock; it changes only at module init and destroy. */
#ifndef DT_TABLE_H
#define DT_TABLE_H

#include <stdint.h>

#include "orvd_layout.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DT_TYPE_OWN_CLASS (-1) /* the module's own classes */
#define DT_TYPE_UNKNOWN (-2)
#define DT_SUBTYPE_ANY (-1)
#define DT_BUILTIN_ROWS 220
#define DT_OVERRIDE_FILE "./dt.ini"
#define DT_DEBUG_DUMP_FILE "./dt_qvdt.dbg"

/* Extension lists are lower case, framed by semicolons (";doc;dot;"), or "*"
 * for any; claimed_exts is consulted when expected_exts is "*". */
typedef struct DataTypeTableEntry {
  int32_t type;
  int32_t subtype; /* -1 matches every subtype */
  char *mime_type;
  char *expected_exts;
  char *claimed_exts;
} DataTypeTableEntry;

ORVD_ASSERT_SIZE(DataTypeTableEntry, 32);
ORVD_ASSERT_OFFSET(DataTypeTableEntry, subtype, 4);
ORVD_ASSERT_OFFSET(DataTypeTableEntry, mime_type, 8);
ORVD_ASSERT_OFFSET(DataTypeTableEntry, expected_exts, 16);
ORVD_ASSERT_OFFSET(DataTypeTableEntry, claimed_exts, 24);

/* The first row; the built-in rows (constant, never written) or a heap copy
 * loaded from an override file. */
extern DataTypeTableEntry *DataTypeTable;
extern int32_t g_ulNumOfDtTable;

/* Rebuilds the table from the built-in rows and the override file at path
 * (NULL or unreadable: the built-in table). */
void InitDataTypeTable(const char *path);
/* Frees a loaded table and goes back to the built-in rows. */
DataTypeTableEntry *ResetDataTypeTable(void);
/* Writes the table in the override file's form; nothing for NULL or a file
 * that cannot be created. */
void DumpDataTypeTable(const char *path);

/* Index of the first row whose type is `type` and whose subtype is `subtype`
 * or -1; -1 when no row matches. */
int32_t FindDataTypeTableIndex(int32_t type, int32_t subtype);
/* That row, or row 0 when none matches. */
const DataTypeTableEntry *FindDataTypeTableEntry(int32_t type, int32_t subtype);

#ifdef __cplusplus
}
#endif

#endif
