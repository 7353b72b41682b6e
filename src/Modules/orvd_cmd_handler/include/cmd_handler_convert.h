// Turns a VM's "AmSecurityConfig" document into the daemon record scan control
// and real-time scan read, and installs the machine's scan-cache settings.
#ifndef ORVD_CMD_HANDLER_CMD_HANDLER_CONVERT_H
#define ORVD_CMD_HANDLER_CMD_HANDLER_CONVERT_H

#include <stdint.h>

#include <string>

#include "cmd_handler.h"
#include "orvd_vm_config.h"
#include "vm_config.h"

namespace cmd_handler {
// |text| in the C library's multibyte encoding, as the daemon's records hold
// texts; false when it does not convert.
bool narrow_text(const wxString &text, std::string *out);
}  // namespace cmd_handler

// The agent's action value as the daemon's action code; |fallback| for a
// value the agent does not define.
uint8_t map_agent_action(int32_t agent_value, uint8_t fallback = ORVD_AM_CONFIG_NO_ACTION);

// The CPU label the last global configuration set ("UL" until then), copied
// under the label's lock.
std::string cmd_handler_cpu_label();
void cmd_handler_set_cpu_label(const char *label);

// The whole record, owned by the caller (orvd_event_free_vm_config); NULL on
// failure with nothing left allocated.
orvd_vm_config *convert_vm_config(const KxAm_VmId vm_id, const KxaPluginAm::CAmVmConfig &doc,
                                  int conf_from_agent);
orvd_am_config *convert_am_config(const KxaPluginAm::CAmVmConfig &doc,
                                  const KxaPluginAm::CAmConfig &config);
// 0, or -1 when a real-time assignment names no schedule. |priority| holds
// one signed byte per hour of the week.
int convert_am_assignment(const KxaPluginAm::CAmVmConfig &doc,
                          const KxaPluginAm::CAmAssignment &assignment,
                          orvd_am_assignment *slots, int8_t *priority);
// Drops the profiles no slot names and renumbers the slots.
void compact_vm_config(orvd_vm_config *config);
// The profile's scan-cache identity text.
std::string normalise_am_config(const KxaPluginAm::CAmConfig &config);

// Lookups over a list's elements in document order.
const KxaCore::CIdObject *find_idobject(int id, const KxaCore::XMLObjectList &list);
int get_idobject_index(int id, const KxaCore::XMLObjectList &list);
int count_idobject(const KxaCore::XMLObjectList &list);
// The element's items text (UTF-8), owned by the element; NULL when no
// element has the id.
const char *find_items(int id, const KxaCore::XMLObjectList &list);
const char *find_dir_items(int id, const KxaPluginAm::CAmScanDirectoryLists &list);
// The schedule's hour-of-week text, owned by the schedule; NULL when no
// schedule has the id.
const char *get_hour_of_week(int id, const KxaCore::CSchedules &list);

#endif
