/* Scan control's machine records: for every protected machine, which
 * configuration info serves each hour of the week in real time, manual scans
 * and scheduled scans. Each occupied slot holds one reference of its info.
 * Callers hold the module's sctrl_mutex around every function here except
 * the manager's creation and deletion at module init and destroy. */
#ifndef SCTRL_VM_H
#define SCTRL_VM_H

#include <glib.h>
#include <stdint.h>

#include "orvd_vm_config.h"
#include "sctrl_config_mgr.h"

/* Slots 0..167: hour of the week, weekday * 24 + hour, local time, weekday 0
 * Sunday; then the manual and the scheduled scan. */
#define SCANCTRL_VM_SLOT_MANUAL ORVD_HOURS_PER_WEEK
#define SCANCTRL_VM_SLOT_SCHEDULED (ORVD_HOURS_PER_WEEK + 1)
#define SCANCTRL_VM_SLOTS (ORVD_HOURS_PER_WEEK + 2)

typedef struct _scanctrl_am_vm {
  const char *type_tag;
  char uuid[ORVD_VM_UUID_SIZE]; /* as given; not re-terminated */
  int32_t conf_from_agent;      /* 1 pushed by the host agent, 0 re-applied */
  scanctrl_am_config_info_t *config_info[SCANCTRL_VM_SLOTS]; /* NULL: no profile */
} scanctrl_am_vm_t;

typedef struct _scanctrl_am_vm_manager {
  const char *type_tag;
  GList *m_vmlist; /* of scanctrl_am_vm_t*, newest first */
  struct _sctrl_manager *sctrl_manager; /* set by the module init */
} scanctrl_am_vm_manager_t;

extern "C" {

extern const char *const scanctrl_am_vm_t_str;
extern const char *const scanctrl_am_vm_manager_t_str;

scanctrl_am_vm_manager_t *scanctrl_am_vm_manager_new(void);
/* Deletes every record and the manager; a manager failing the check is left. */
void scanctrl_am_vm_manager_delete(scanctrl_am_vm_manager_t *manager);
const char *scanctrl_am_vm_manager_check(const scanctrl_am_vm_manager_t *manager);

/* An empty record: no profile in any slot. */
scanctrl_am_vm_t *scanctrl_am_vm_new(void);
/* Releases the slots' references and frees the record. */
void scanctrl_am_vm_delete(scanctrl_am_vm_t *vm);
const char *scanctrl_am_vm_check(const scanctrl_am_vm_t *vm);
/* Equal machine ids, ignoring case, over at most the 48 bytes of the field. */
bool scanctrl_am_vm_equal(const scanctrl_am_vm_t *a, const scanctrl_am_vm_t *b);
/* Inserts the record, or, for a machine already listed, moves the new
 * record's slots into the kept one (whose address stays) and returns that;
 * the caller then deletes the new record. NULL on a bad argument. */
scanctrl_am_vm_t *scanctrl_am_vm_add(scanctrl_am_vm_manager_t *manager, scanctrl_am_vm_t *vm);
/* The list link of the machine with this id (compared as by
 * scanctrl_am_vm_equal), or NULL; uuid need not be terminated within the
 * field's 48 bytes. */
GList *scanctrl_am_vm_find(const scanctrl_am_vm_manager_t *manager, const char *uuid);

/* Releases one reference per occupied slot (168, 169, then 0..167); the
 * slots keep their pointers. */
void clear_vm_config(scanctrl_am_vm_t *vm);
/* Takes one reference per occupied slot, in the same order. */
void update_vm_config(scanctrl_am_vm_t *vm);

}  // extern "C"

#endif
