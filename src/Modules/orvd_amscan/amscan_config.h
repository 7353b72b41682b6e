// The real-time view of a VM configuration: the hour-of-week schedule and
// one path filter per scan profile, built from the configuration record,
// freed and logged here.
#ifndef AMSCAN_CONFIG_H
#define AMSCAN_CONFIG_H

#include <stdint.h>

#include "orvd_am_config.h"
#include "orvd_payload_records.h"
#include "orvd_vm_config.h"

// rtFeaturesOn bits.
#define AMSCAN_RT_FEATURE_REALTIME 0x1
#define AMSCAN_RT_FEATURE_SENSOR 0x4

// A new zeroed record filled from the configuration, or NULL (no payload, no
// memory, a profile that cannot be converted).
orvd_rtscan_config *AmscanConfigGenerateFromVMConfig(const orvd_vm_config *vm);
// A new filter from one profile, or NULL.
orvd_rtscan_filter *AmscanConfigGenerateFilter(const orvd_am_config *profile);
// The elements of a comma list: the first runs to the first comma after a
// non-comma character (leading commas stay in it; an empty text is one empty
// element), then every run of non-comma characters. NULL with count 0 when
// memory runs out.
char **AmscanConfigCopyStringList(const char *text, int32_t *count);

// NULL or a count of 0 does nothing.
void AmscanConfigFree(orvd_rtscan_config *config);
void AmscanConfigFreeFilter(orvd_rtscan_filter **filters, int32_t count);
void AmscanConfigFreeStringList(char **items, int32_t count);

void AmscanConfigDump(const orvd_rtscan_config *config);

#endif
