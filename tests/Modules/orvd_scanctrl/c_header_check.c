/* The data-type table, the node caps and the bridge into the active-content
 * scanner are C records, globals and functions: their headers must compile
 * as C. */
#include "dt_table.h"
#include "sctrl_ac_bridge.h"
#include "sctrl_caps.h"

int sctrl_c_header_check(void) {
  return (int)sizeof(DataTypeTableEntry) + DT_BUILTIN_ROWS + (sctrl_virus_info_count > 0) +
         am_engine_sap_scans_in_flight() + SCTRL_AC_RESULT_CODE;
}
