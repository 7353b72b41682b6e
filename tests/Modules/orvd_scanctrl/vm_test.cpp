// Machine records: insertion, replacement of an existing machine's slots
// with the references moved slot by slot, deletion and the uuid comparison.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "log_capture.h"
#include "sctrl_vm.h"

namespace {

// Checks how machine records count their use of configuration infos. The fixture owns a manager
// and four infos; Machine builds a record whose slots point at them, and Refs reads the counts
// back as records are added, replaced or deleted. A record accepted as new belongs to the manager,
// while one merged into a known machine stays with the test, which deletes it. Teardown deletes
// the manager first, so the counts must then be back at zero.
class MachineRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager_ = scanctrl_am_vm_manager_new();
    ASSERT_NE(manager_, nullptr);
    for (auto *&info : infos_) {
      info = am_config_info_new(orvd_event_new_am_config());
      ASSERT_NE(info, nullptr);
    }
  }
  void TearDown() override {
    scanctrl_am_vm_manager_delete(manager_);
    for (auto *info : infos_) {
      // Read before the info is freed: a slot released twice shows as a negative count, a missed
      // release as a positive one.
      EXPECT_EQ(info->ref_count.load(), 0) << "every reference is released";
      am_config_info_delete(info);
    }
  }
  // A record as the machine-configuration handler fills it: one reference
  // per occupied slot.
  scanctrl_am_vm_t *Machine(const char *uuid, scanctrl_am_config_info_t *realtime,
                            scanctrl_am_config_info_t *manual, scanctrl_am_config_info_t *scheduled) {
    scanctrl_am_vm_t *vm = scanctrl_am_vm_new();
    strncpy(vm->uuid, uuid, sizeof vm->uuid);
    for (int hour = 0; hour < ORVD_HOURS_PER_WEEK; hour++) vm->config_info[hour] = realtime;
    vm->config_info[SCANCTRL_VM_SLOT_MANUAL] = manual;
    vm->config_info[SCANCTRL_VM_SLOT_SCHEDULED] = scheduled;
    // Takes the references from the pointers just stored, so it has to come after the slots are
    // filled.
    update_vm_config(vm);
    return vm;
  }
  int32_t Refs(int i) const { return infos_[i]->ref_count.load(); }

  scanctrl_am_vm_manager_t *manager_ = nullptr;
  scanctrl_am_config_info_t *infos_[4] = {};
};

TEST_F(MachineRecordsTest, AddingAKnownMachineKeepsTheOldAddressAndMovesReferences) {
  scanctrl_am_vm_t *first = Machine("vm-AbC-1", infos_[0], infos_[1], nullptr);
  ASSERT_EQ(scanctrl_am_vm_add(manager_, first), first);
  EXPECT_EQ(g_list_length(manager_->m_vmlist), 1u);
  EXPECT_EQ(Refs(0), 168);
  EXPECT_EQ(Refs(1), 1);

  // The same machine, its id in another case, now with other profiles.
  scanctrl_am_vm_t *update = Machine("VM-aBc-1", infos_[2], infos_[0], infos_[3]);
  update->conf_from_agent = 1;
  update->config_info[5] = nullptr;
  // The slot was emptied by hand, so its reference is dropped by hand too: 168 less 1 gives the
  // 167 checked below.
  am_config_info_ref_dec(infos_[2]);
  // infos_[0] stands at 169 here, from 168 hours in the first record and the manual slot of the
  // update. Once the update is merged and deleted, only that manual slot counts.
  EXPECT_EQ(scanctrl_am_vm_add(manager_, update), first);
  EXPECT_EQ(g_list_length(manager_->m_vmlist), 1u);
  scanctrl_am_vm_delete(update);

  // Every slot now holds exactly one reference, held by the kept record.
  EXPECT_EQ(Refs(0), 1);
  EXPECT_EQ(Refs(1), 0);
  EXPECT_EQ(Refs(2), 167);
  EXPECT_EQ(Refs(3), 1);
  EXPECT_EQ(first->conf_from_agent, 1);
  EXPECT_EQ(first->config_info[5], nullptr);
  EXPECT_EQ(first->config_info[6], infos_[2]);
  EXPECT_EQ(first->config_info[SCANCTRL_VM_SLOT_MANUAL], infos_[0]);
  EXPECT_EQ(first->config_info[SCANCTRL_VM_SLOT_SCHEDULED], infos_[3]);
  EXPECT_EQ(strncmp(first->uuid, "VM-aBc-1", sizeof first->uuid), 0);
  EXPECT_EQ(scanctrl_am_vm_check(first), scanctrl_am_vm_t_str);

  // Another machine goes to the front.
  scanctrl_am_vm_t *second = Machine("vm-2", nullptr, nullptr, infos_[1]);
  EXPECT_EQ(scanctrl_am_vm_add(manager_, second), second);
  EXPECT_EQ(g_list_length(manager_->m_vmlist), 2u);
  EXPECT_EQ(manager_->m_vmlist->data, second);
}

TEST_F(MachineRecordsTest, DeleteReleasesOneReferencePerOccupiedSlot) {
  scanctrl_am_vm_t *vm = Machine("vm", infos_[0], infos_[0], infos_[0]);
  // 168 hours plus the manual and scheduled slots: the count goes by slot, not by distinct info.
  EXPECT_EQ(Refs(0), 170);
  scanctrl_am_vm_delete(vm);
  EXPECT_EQ(Refs(0), 0);

  // An empty record is valid and releases nothing.
  scanctrl_am_vm_t *empty = scanctrl_am_vm_new();
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(scanctrl_am_vm_check(empty), scanctrl_am_vm_t_str);
  EXPECT_EQ(empty->conf_from_agent, 0);
  for (auto *slot : empty->config_info) EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(scanctrl_am_vm_add(manager_, empty), empty);

  // clear_vm_config keeps the pointers.
  scanctrl_am_vm_t *cleared = Machine("vm-c", infos_[1], nullptr, nullptr);
  clear_vm_config(cleared);
  EXPECT_EQ(Refs(1), 0);
  EXPECT_EQ(cleared->config_info[0], infos_[1]);
  // Takes the references again, since deletion releases one for each stored pointer and would
  // otherwise bring the count from 0 to -168.
  update_vm_config(cleared);
  scanctrl_am_vm_delete(cleared);
}

TEST_F(MachineRecordsTest, UuidsCompareIgnoringCaseOverTheWholeField) {
  scanctrl_am_vm_t *a = scanctrl_am_vm_new();
  scanctrl_am_vm_t *b = scanctrl_am_vm_new();
  // Full 48-byte ids without a terminator inside the field.
  memset(a->uuid, 'a', sizeof a->uuid);
  memset(b->uuid, 'A', sizeof b->uuid);
  a->conf_from_agent = 1;  // the bytes after the field differ
  EXPECT_TRUE(scanctrl_am_vm_equal(a, b));
  b->uuid[47] = 'b';
  EXPECT_FALSE(scanctrl_am_vm_equal(a, b));
  // Only the first six bytes change, so byte 47 still holds a in one field and b in the other; the
  // equality below shows that the comparison ends at the terminator.
  strcpy(a->uuid, "short");
  strcpy(b->uuid, "SHORT");
  EXPECT_TRUE(scanctrl_am_vm_equal(a, b));
  strcpy(b->uuid, "SHORTER");
  EXPECT_FALSE(scanctrl_am_vm_equal(a, b));
  EXPECT_FALSE(scanctrl_am_vm_equal(a, nullptr));
  scanctrl_am_vm_delete(a);
  scanctrl_am_vm_delete(b);
}

TEST_F(MachineRecordsTest, BadArgumentsAreRefusedAndFreeNothing) {
  LogCapture capture;
  orvd_log_mask = 0xff;
  scanctrl_am_vm_t *vm = scanctrl_am_vm_new();
  EXPECT_EQ(scanctrl_am_vm_add(manager_, nullptr), nullptr);
  EXPECT_TRUE(capture.contains("scanctrl_am_vm_t_add(): pvm_in is NULL."));
  EXPECT_EQ(scanctrl_am_vm_add(nullptr, vm), nullptr);

  // The same characters at another address: the refusals show that a tag is matched by address,
  // not by text.
  std::string copied_tag = scanctrl_am_vm_manager_t_str;
  scanctrl_am_vm_manager_t foreign{};
  foreign.type_tag = copied_tag.c_str();
  EXPECT_EQ(scanctrl_am_vm_add(&foreign, vm), nullptr);
  EXPECT_TRUE(capture.contains("ERROR orvd_am_vm_add(): pvm_manager type error."));
  scanctrl_am_vm_manager_delete(&foreign);  // a stack record: freeing it would crash
  EXPECT_TRUE(capture.contains("scanctrl_am_vm_manager_check() failed."));

  std::string copied_vm_tag = scanctrl_am_vm_t_str;
  scanctrl_am_vm_t fake{};
  fake.type_tag = copied_vm_tag.c_str();
  // Stored without taking a reference, so a deletion that went ahead would bring the count to -1.
  fake.config_info[0] = infos_[0];
  scanctrl_am_vm_delete(&fake);
  EXPECT_TRUE(capture.contains("ERROR scanctrl_am_vm_delete()"));
  EXPECT_EQ(Refs(0), 0) << "a refused record releases nothing";
  scanctrl_am_vm_delete(nullptr);
  scanctrl_am_vm_delete(vm);
}

}  // namespace
