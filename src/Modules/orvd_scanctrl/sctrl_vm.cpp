/*
 * Keeps a linked list of machine records, each with a table of reference-counted configuration
 * infos, and looks them up by machine id. A record is created empty, filled by the caller and
 * passed to scanctrl_am_vm_add, which either links it in or copies it over the record already
 * listed for that id. References must stay in step with the slot pointers: update_vm_config takes
 * them before a copy, and clear_vm_config gives them back before a record is overwritten or freed.
 * Type tags let the add and delete functions refuse a pointer of the wrong kind.
 */
#include "sctrl_vm.h"

#include <string.h>
#include <strings.h>

#include <new>

#include "sctrl_log.h"

namespace {

// The checks compare the address of these arrays, not their text, so a tag must be assigned from
// the exported pointers; an equal string stored elsewhere does not match.
const char kVmTag[] = "scanctrl_am_vm_t";
const char kVmManagerTag[] = "scanctrl_am_vm_manager_t";

/* The manual and scheduled slots first, then the hours of the week. */
template <typename Action>
void for_each_slot(scanctrl_am_vm_t *vm, Action action) {
  // The action gets the slot's pointer by value, NULL for an empty slot, so it can change the
  // info's count but not the slot.
  action(vm->config_info[SCANCTRL_VM_SLOT_MANUAL]);
  action(vm->config_info[SCANCTRL_VM_SLOT_SCHEDULED]);
  for (int hour = 0; hour < ORVD_HOURS_PER_WEEK; hour++) action(vm->config_info[hour]);
}

}  // namespace

extern "C" {

const char *const scanctrl_am_vm_t_str = kVmTag;
const char *const scanctrl_am_vm_manager_t_str = kVmManagerTag;

scanctrl_am_vm_manager_t *scanctrl_am_vm_manager_new(void) {
  SCTRL_LOG(ORVD_LOG_DEBUG, "-->orvd_am_vm_manager_new()");
  // The parentheses value-initialize the struct, so the list starts out NULL, which is GLib's
  // empty list.
  auto *manager = new (std::nothrow) scanctrl_am_vm_manager_t();
  if (manager == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "pvm_manager calloc() failed.");
    return nullptr;
  }
  manager->type_tag = scanctrl_am_vm_manager_t_str;
  SCTRL_LOG(ORVD_LOG_DEBUG, "<--orvd_am_vm_manager_new()");
  return manager;
}

const char *scanctrl_am_vm_manager_check(const scanctrl_am_vm_manager_t *manager) {
  if (manager == nullptr || manager->type_tag != scanctrl_am_vm_manager_t_str) return nullptr;
  return manager->type_tag;
}

void scanctrl_am_vm_manager_delete(scanctrl_am_vm_manager_t *manager) {
  SCTRL_LOG(ORVD_LOG_DEBUG, "-->orvd_am_vm_manager_delete()");
  if (scanctrl_am_vm_manager_check(manager) == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "scanctrl_am_vm_manager_check() failed.");
  } else {
    SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN] %s%d", "scanctrl_am_vm_manager count=",
              (int)g_list_length(manager->m_vmlist));
    int deleted = 0;
    // Deleting a record frees the record but not its list link, so item->next can still be read
    // afterwards; the links go together in g_list_free below.
    for (GList *item = manager->m_vmlist; item != nullptr; item = item->next, deleted++)
      scanctrl_am_vm_delete(static_cast<scanctrl_am_vm_t *>(item->data));
    SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN] %s%d", "scanctrl_am_vm_manager clean count=", deleted);
    g_list_free(manager->m_vmlist);
    delete manager;
  }
  SCTRL_LOG(ORVD_LOG_DEBUG, "<--orvd_am_vm_manager_delete()");
}

scanctrl_am_vm_t *scanctrl_am_vm_new(void) {
  auto *vm = new (std::nothrow) scanctrl_am_vm_t();
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN] %s(%p)", "-->scanctrl_am_vm_new", static_cast<void *>(vm));
  if (vm == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "orvd_am_vm_new()");
    return nullptr;
  }
  vm->type_tag = scanctrl_am_vm_t_str;
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN] %s(%p)", "<--scanctrl_am_vm_new", static_cast<void *>(vm));
  return vm;
}

const char *scanctrl_am_vm_check(const scanctrl_am_vm_t *vm) {
  if (vm == nullptr || vm->type_tag != scanctrl_am_vm_t_str) return nullptr;
  return vm->type_tag;
}

// Does not unlink the record from a manager's list, so a listed record must be taken out by the
// caller, or the list freed as the manager's deletion does.
void scanctrl_am_vm_delete(scanctrl_am_vm_t *vm) {
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN] %s(%p)", "-->scanctrl_am_vm_delete", static_cast<void *>(vm));
  if (scanctrl_am_vm_check(vm) == nullptr) {
    SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN] %s pvm_in=%p", "ERROR scanctrl_am_vm_delete()",
              static_cast<void *>(vm));
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] %s(%p)", "ERROR scanctrl_am_vm_delete()", nullptr);
    return;
  }
  SCTRL_LOG(ORVD_LOG_DEBUG, "-->%s(%p)", "clear_vm_config", static_cast<void *>(vm));
  clear_vm_config(vm);
  SCTRL_LOG(ORVD_LOG_DEBUG, "<--%s(%p)", "clear_vm_config", static_cast<void *>(vm));
  // The address is saved so that it can be logged after the record is gone; it must not be
  // dereferenced.
  void *freed = vm;
  delete vm;
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN] %s(%p)", "<--scanctrl_am_vm_delete()", freed);
}

bool scanctrl_am_vm_equal(const scanctrl_am_vm_t *a, const scanctrl_am_vm_t *b) {
  if (a == nullptr || b == nullptr) return false;
  // The comparison stops at a terminator or at the field's size, so an id filling the whole field
  // is handled, and two empty ids are equal.
  return strncasecmp(a->uuid, b->uuid, ORVD_VM_UUID_SIZE) == 0;
}

void clear_vm_config(scanctrl_am_vm_t *vm) {
  if (vm == nullptr) return;
  for_each_slot(vm, [](scanctrl_am_config_info_t *info) { am_config_info_ref_dec(info); });
}

void update_vm_config(scanctrl_am_vm_t *vm) {
  if (vm == nullptr) return;
  for_each_slot(vm, [](scanctrl_am_config_info_t *info) { am_config_info_ref_inc(info); });
}

// Returns the link rather than the record, so a caller can also remove it from the list. The first
// match is enough, as scanctrl_am_vm_add keeps one record per id.
GList *scanctrl_am_vm_find(const scanctrl_am_vm_manager_t *manager, const char *uuid) {
  if (manager == nullptr || uuid == nullptr) return nullptr;
  for (GList *item = manager->m_vmlist; item != nullptr; item = item->next) {
    const auto *vm = static_cast<const scanctrl_am_vm_t *>(item->data);
    if (strncasecmp(vm->uuid, uuid, ORVD_VM_UUID_SIZE) == 0) return item;
  }
  return nullptr;
}

scanctrl_am_vm_t *scanctrl_am_vm_add(scanctrl_am_vm_manager_t *manager, scanctrl_am_vm_t *vm) {
  if (scanctrl_am_vm_manager_check(manager) == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "ERROR orvd_am_vm_add(): pvm_manager type error.\n");
    return nullptr;
  }
  if (vm == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "scanctrl_am_vm_t_add(): pvm_in is NULL.");
    return nullptr;
  }
  /* The uuid field need not be terminated; the log shows at most its bytes. */
  const int uuid_length = (int)strnlen(vm->uuid, ORVD_VM_UUID_SIZE);
  if (GList *item = scanctrl_am_vm_find(manager, vm->uuid)) {
    auto *kept = static_cast<scanctrl_am_vm_t *>(item->data);
    SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN] %s [%.*s]", "pvm is found.", uuid_length, vm->uuid);
    clear_vm_config(kept);
    // The copy below duplicates the slot pointers, so each info needs a second reference. An info
    // held once by the new record goes to 2 here and back to 1 when the caller deletes that
    // record, leaving the kept record's reference.
    update_vm_config(vm);
    // The whole struct is copied, so the id's spelling and conf_from_agent also come from the new
    // record.
    if (kept != vm) memcpy(static_cast<void *>(kept), vm, sizeof *kept);
    return kept;
  }
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN] %s [%.*s]", "vm is not found, and new vm", uuid_length,
            vm->uuid);
  // The list takes over the record with the references it already holds, so none are added.
  // Prepending changes the head, which must be stored back.
  manager->m_vmlist = g_list_prepend(manager->m_vmlist, vm);
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN] %s[%p] count=%d", "pvm_manager->m_vmlist",
            static_cast<void *>(manager->m_vmlist), (int)g_list_length(manager->m_vmlist));
  return vm;
}

}  // extern "C"
