/* The data-type table and the node caps are C records and globals: their
 * headers must compile as C. */
#include "dt_table.h"
#include "sctrl_caps.h"

int sctrl_c_header_check(void) {
  return (int)sizeof(DataTypeTableEntry) + DT_BUILTIN_ROWS + (sctrl_virus_info_count > 0);
}
