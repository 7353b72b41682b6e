/* Payload of the SAP module's VM configuration event, as the agent bridge
 * builds it from a VM document; freed with free. The rule text belongs to the
 * sender and is valid only during the synchronous send. */
#ifndef ORVD_SAP_VM_CONFIG_H
#define ORVD_SAP_VM_CONFIG_H

#include <stdint.h>

#include "orvd_layout.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct orvd_sap_vm_config {
  uint32_t flags; /* bits 0-3: hash calculation, MD5, SHA-1, SHA-256 */
  int32_t max_size;
  uint32_t rule_exclusion_enabled;
  const char *rule_exclusion;
} orvd_sap_vm_config;

ORVD_ASSERT_SIZE(orvd_sap_vm_config, 24);
ORVD_ASSERT_OFFSET(orvd_sap_vm_config, max_size, 4);
ORVD_ASSERT_OFFSET(orvd_sap_vm_config, rule_exclusion_enabled, 8);
ORVD_ASSERT_OFFSET(orvd_sap_vm_config, rule_exclusion, 16);

#ifdef __cplusplus
}
#endif

#endif
