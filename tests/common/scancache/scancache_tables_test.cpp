// The machine table and the policy table: keys, identity digests and the
// reference-counted lifetimes of their records.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <string.h>

#include <string>

#include "log_capture.h"
#include "scancache_tables.h"

namespace {

// Works out the expected identity digest apart from the table's own code: SHA-256 over the four
// raw bytes of the policy id, the four of the tenant id, both in host byte order, then the id text
// without its terminator. The result holds the raw digest bytes, not hex, so it may contain zeros
// and must be compared as a std::string with its length.
std::string Identity(uint32_t policy_id, uint32_t tenant_id, const std::string &id) {
  std::string input(reinterpret_cast<const char *>(&policy_id), 4);
  input.append(reinterpret_cast<const char *>(&tenant_id), 4);
  input += id;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char *>(input.data()), input.size(), digest);
  return std::string(reinterpret_cast<const char *>(digest), sizeof digest);
}

// Keys join the machine id, a slash and the type, with a space before the single digit here. Types
// 0, 2 and 3 are stored as separate records, while 4 and -1 are refused when set and give null
// when looked up.
TEST(ScanCacheMachineTable, KeysIdentitiesAndRefusedTypes) {
  LogCapture log;
  orvd_log_mask = 0xff;
  scancache_vm_cfg_set("m1", 0, 7, 3, "profile-a");
  scancache_vm_cfg_set("m1", 2, 8, 3, "");
  scancache_vm_cfg_set("m1", 4, 9, 3, "x");   // the bridge's unknown scan type
  scancache_vm_cfg_set("m1", -1, 9, 3, "x");
  scancache_vm_cfg_set("m1", 3, 10, 3, nullptr);

  // The getter with the trailing underscore adds no reference, so this pointer is only borrowed
  // from the table and must not be put back.
  scancache_vmconfig_s *am = scancache_vm_cfg_get_("m1", 0);
  ASSERT_NE(am, nullptr);
  EXPECT_EQ(am->key, "m1/ 0");
  EXPECT_EQ(am->policy_id, 7U);
  EXPECT_EQ(am->tenant_id, 3U);
  EXPECT_EQ(am->digest, Identity(7, 3, "profile-a"));
  ASSERT_NE(scancache_vm_cfg_get_("m1", 2), nullptr);
  EXPECT_EQ(scancache_vm_cfg_get_("m1", 2)->key, "m1/ 2");
  EXPECT_EQ(scancache_vm_cfg_get_("m1", 2)->digest, Identity(8, 3, ""));
  ASSERT_NE(scancache_vm_cfg_get_("m1", 3), nullptr);
  // A null id counts as an empty one: the digest covers just the eight bytes of the two numbers.
  EXPECT_EQ(scancache_vm_cfg_get_("m1", 3)->digest, Identity(10, 3, ""));
  // Type 1 was never set for this machine, and the records of its other types do not stand in for
  // it.
  EXPECT_EQ(scancache_vm_cfg_get_("m1", 1), nullptr);
  EXPECT_EQ(scancache_vm_cfg_get("m1", 4), nullptr);
  EXPECT_EQ(scancache_vm_cfg_get("m1", -1), nullptr);
  EXPECT_EQ(scancache_vm_cfg_get("m2", 0), nullptr);

  EXPECT_TRUE(log.contains("set config for <m1> type 0 policy=7 tenant=3 id= 0->profile-a\n"));
  scancache_vmconfig_s *held = scancache_vm_cfg_get("m1", 0);
  // The counted getter hands out the table's own record, not a copy, so both pointers are equal.
  EXPECT_EQ(held, am);
  EXPECT_TRUE(log.contains("get config for <m1> type 0 -> policy=7"));
  scancache_vm_cfg_put(held);
  scancache_vm_cfg_put(nullptr);
}

// A set on an existing key puts a new record in the table and leaves the old one unchanged for
// whoever still holds it.
TEST(ScanCacheMachineTable, ReplacedRecordLivesWhileALookupHoldsIt) {
  scancache_vm_cfg_set("m5", 0, 1, 1, "old");
  scancache_vmconfig_s *old_config = scancache_vm_cfg_get("m5", 0);
  ASSERT_NE(old_config, nullptr);
  // One reference belongs to the table and one to this lookup.
  EXPECT_EQ(old_config->refcount, 2);
  scancache_vm_cfg_set("m5", 0, 2, 1, "new");
  // Still readable: the table let go of it, the lookup did not.
  EXPECT_EQ(old_config->refcount, 1);
  EXPECT_EQ(old_config->policy_id, 1U);
  EXPECT_EQ(old_config->digest, Identity(1, 1, "old"));
  scancache_vmconfig_s *new_config = scancache_vm_cfg_get("m5", 0);
  ASSERT_NE(new_config, nullptr);
  EXPECT_EQ(new_config->policy_id, 2U);
  scancache_vm_cfg_put(old_config);  // frees it (ASan watches)
  scancache_vm_cfg_put(new_config);
  // Both lookups have returned their references, and the underscore getter adds none, so only the
  // table's own is left.
  EXPECT_EQ(scancache_vm_cfg_get_("m5", 0)->refcount, 1);
}

TEST(ScanCachePolicyTable, ArgumentOrderLookupsAndLog) {
  LogCapture log;
  orvd_log_mask = 0xff;
  // The table outlives a single test, so policies set earlier are dropped first.
  internal_scancache_policy_reset_for_test();
  scancache_policy_set(4, 9, 30, 1, "*.exe", "*setup*");
  scancache_policy_s *policy = scancache_policy_get(4, 9);
  ASSERT_NE(policy, nullptr);
  EXPECT_EQ(policy->expiry, 30U);
  EXPECT_TRUE(policy->use_usn());
  EXPECT_EQ(policy->includes, "*.exe");
  EXPECT_EQ(policy->excludes, "*setup*");
  // Matching ignores case: the pattern *.exe admits A.EXE.
  EXPECT_TRUE(scancache_policy_match(policy, "A.EXE"));
  // This name fits both lists, *.exe and *setup*, and the exclusion wins.
  EXPECT_FALSE(scancache_policy_match(policy, "setup.exe"));
  EXPECT_FALSE(scancache_policy_match(nullptr, "A.EXE"));
  EXPECT_FALSE(scancache_policy_match(policy, nullptr));
  scancache_policy_put(policy);
  scancache_policy_put(nullptr);

  EXPECT_EQ(scancache_policy_get(9, 4), nullptr);  // tenant and policy are not interchangeable
  EXPECT_TRUE(log.contains(
      "policy set tenant=4 policy=9 expiry=30 use_usn=1 includes=*.exe excludes=*setup*"));
  EXPECT_TRUE(log.contains("get policy tenant_id=4 policy_id=9 -> ok"));
  EXPECT_TRUE(log.contains("get policy tenant_id=9 policy_id=4 -> none"));
  EXPECT_TRUE(log.contains("check A.EXE against policy includes *.exe excludes *setup*"));

  scancache_policy_set(4, 10, 5, 0, nullptr, nullptr);
  policy = scancache_policy_get(4, 10);
  ASSERT_NE(policy, nullptr);
  EXPECT_FALSE(policy->use_usn());
  EXPECT_EQ(policy->includes, "");
  // Null lists are kept as empty ones, and an empty include list admits every name that is not
  // excluded.
  EXPECT_TRUE(scancache_policy_match(policy, "anything"));
  scancache_policy_put(policy);
}

TEST(ScanCachePolicyTable, ReplacedPolicyLivesWhileALookupHoldsIt) {
  internal_scancache_policy_reset_for_test();
  scancache_policy_set(1, 1, 60, 0, "*.exe", "");
  scancache_policy_s *first = scancache_policy_get(1, 1);
  ASSERT_NE(first, nullptr);
  scancache_policy_set(1, 1, 60, 0, "*.dll", "");
  EXPECT_EQ(first->refcount, 1);
  EXPECT_TRUE(scancache_policy_match(first, "a.exe"));  // its own maps, intact
  scancache_policy_s *second = scancache_policy_get(1, 1);
  ASSERT_NE(second, nullptr);
  // The first policy is still held, so its memory cannot have been reused and a different address
  // proves a new record.
  EXPECT_NE(second, first);
  EXPECT_FALSE(scancache_policy_match(second, "a.exe"));
  scancache_policy_put(first);  // destroyed here (ASan watches)
  scancache_policy_put(second);

  internal_scancache_policy_reset_for_test();
  EXPECT_EQ(scancache_policy_get(1, 1), nullptr);
}

}  // namespace
