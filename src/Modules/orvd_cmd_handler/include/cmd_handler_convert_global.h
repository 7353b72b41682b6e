// Turns the host's "AmGlobalConfig" document into the daemon's global record,
// sets the bridge state other units read (CPU label, command-channel
// time-out, scan-cache sizes) and writes the custom defence list files the
// scan engine loads through scan control.
//
// Locking: the caller holds the bridge's configuration lock around
// convert_global_config. The list files are written through fixed temporary
// names in the working directory, so two conversions at once would write the
// same temporary file.
#ifndef ORVD_CMD_HANDLER_CMD_HANDLER_CONVERT_GLOBAL_H
#define ORVD_CMD_HANDLER_CMD_HANDLER_CONVERT_GLOBAL_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "global_config.h"
#include "orvd_global_config.h"
#include "orvd_layout.h"

// One entry of a custom defence list file, native byte order. The file is a
// 32-bit unsigned count followed by that many entries.
typedef struct tailorward_config {
  uint32_t filter_crc;
  int32_t source_type;
  uint32_t action;     // daemon action code, 255 when the agent's is unknown
  uint32_t reserved_12;
  int64_t expire_time;
  uint8_t sha1[20];
  char rule_name[17];  // at most 16 characters, NUL-terminated
  uint8_t reserved_61[3];
} tailorward_config;

ORVD_ASSERT_SIZE(tailorward_config, 64);
ORVD_ASSERT_OFFSET(tailorward_config, filter_crc, 0);
ORVD_ASSERT_OFFSET(tailorward_config, source_type, 4);
ORVD_ASSERT_OFFSET(tailorward_config, action, 8);
ORVD_ASSERT_OFFSET(tailorward_config, reserved_12, 12);
ORVD_ASSERT_OFFSET(tailorward_config, expire_time, 16);
ORVD_ASSERT_OFFSET(tailorward_config, sha1, 24);
ORVD_ASSERT_OFFSET(tailorward_config, rule_name, 44);
ORVD_ASSERT_OFFSET(tailorward_config, reserved_61, 61);

// Entries of source type 0 go to the first file, all others to the second.
#define TAILORWARD_LIST_QHW "TailorwardListQHW.dat"
#define TAILORWARD_LIST_QHW_TMP "TailorwardListQHW.tmp"
#define TAILORWARD_LIST_UDF "TailorwardListUDF.dat"
#define TAILORWARD_LIST_UDF_TMP "TailorwardListUDF.tmp"

// The whole conversion. The record belongs to the caller
// (orvd_event_free_global_config); NULL when the record or the cloud-scan
// server list cannot be built, with nothing left allocated and no module
// state changed. |changed| is set to 1 when a list file was replaced or
// removed, never cleared.
orvd_global_config *convert_global_config(const KxaPluginAm::CAmGlobalConfig &doc,
                                          int conf_from_agent, int &changed);

// Adds the comma-separated names of |text| to the record's server list (a
// comma at the very end starts no entry). 0, or -1 when memory runs out;
// what was added stays in the record.
int parse_pluv_servers(orvd_global_config *config, const char *text);

// Builds the entries of the document's suspicious objects and writes both
// list files. 0, or -1 when an entry cannot be allocated (then neither file
// is written).
int convert_tailorward_list_config(const KxaPluginAm::CAmSuspiciousObjects &objects, int &changed);

// Writes |count| entries to |tmp_name|, then replaces |name| with it when
// the content differs (with no entries: removes |name|). 0, or the negated
// errno of the failing step, with the temporary file removed and |name| and
// |changed| untouched.
int write_tailorward_list_data(const char *tmp_name, const char *name,
                               const tailorward_config *const *entries, size_t count,
                               int &changed);

// Appends, in document order, the name of every feature whose state is 1.
// Returns 1.
int get_active_features(const KxaCore::CFeatures &features, std::vector<std::string> &names);

#endif
