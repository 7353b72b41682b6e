/*
 * Checks that a global config is created zeroed with a null-terminated server array, and that one
 * call frees it with its texts. The tests fill the record with strdup() copies, because
 * orvd_event_free_global_config() releases what the pointers hold. Missed or double frees are
 * reported by ASan and not by an EXPECT.
 */
#include "orvd_global_config.h"

#include <gtest/gtest.h>
#include <string.h>

#include "orvd_record_alloc.h"

namespace {

// Gives the addresses of the pointers, not the pointers, so a test can fill the fields in a loop.
// The texts of the two embedded proxies are included. A new text field has to be added here, or
// the free test will not cover it.
std::vector<char **> all_texts(orvd_global_config *c) {
  return {&c->pluv_global_server,  &c->pluv_proxy_address,   &c->pluv_proxy_user,
          &c->pluv_proxy_password, &c->kxmGUID,              &c->agentGUID,
          &c->hostGuid,            &c->hostName,             &c->tenantGuid,
          &c->tenantName,          &c->companyId,            &c->vorraServer,
          &c->databaseKey,         &c->agentVersion,         &c->agentHardenPassword,
          &c->zqbHostGUID,         &c->zqbTenantGUID,        &c->zqbInvUrl,
          &c->zqbHardcodeDeviceKey, &c->zqbDeviceKey,        &c->zqbBackendUrl,
          &c->zqbDeviceID,         &c->zqbServerKey,         &c->zipgate_status,
          &c->skipFileSystemTypeListForRTScan, &c->cpuUsage, &c->sysRootCA,
          &c->vorra_proxy.address, &c->vorra_proxy.user,     &c->vorra_proxy.password,
          &c->kxm_proxy.address,   &c->kxm_proxy.user,       &c->kxm_proxy.password};
}

TEST(GlobalConfigNew, WithoutServersHasNoArray) {
  orvd_global_config *c = orvd_event_new_global_config(0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->n_pluv_servers, 0);
  EXPECT_EQ(c->pluv_servers, nullptr);
  EXPECT_EQ(c->enabled_features, 0);
  orvd_event_free_global_config(c);
}

TEST(GlobalConfigNew, ServerArrayEndsInNull) {
  orvd_global_config *c = orvd_event_new_global_config(3);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->pluv_servers, nullptr);
  EXPECT_EQ(c->n_pluv_servers, 3);
  const char *names[] = {"a.example:443", "b.example:443", "c.example:443"};
  // Fills the three slots that count as servers; the slot after them must already be null, because
  // the walk below stops there and not at n_pluv_servers.
  for (int i = 0; i < 3; ++i) c->pluv_servers[i] = strdup(names[i]);
  int walked = 0;
  for (char **server = c->pluv_servers; *server != nullptr; ++server) ++walked;
  EXPECT_EQ(walked, 3);  // ASan: the walk stays inside the array
  orvd_event_free_global_config(c);
}

TEST(GlobalConfigFree, FreesEveryTextServerAndProxyText) {
  orvd_global_config *c = orvd_event_new_global_config(2);
  ASSERT_NE(c, nullptr);
  c->pluv_servers[0] = strdup("s1");
  c->pluv_servers[1] = strdup("s2");
  // Each field gets a copy of its own, so a field that is skipped leaks and one that is freed
  // twice is caught.
  for (char **text : all_texts(c)) *text = strdup("value");
  orvd_event_free_global_config(c);  // ASan: nothing left behind
  orvd_event_free_global_config(nullptr);
}

TEST(GlobalConfigNew, RefusesNegativeCountsAndSurvivesAllocationFailures) {
  EXPECT_EQ(orvd_event_new_global_config(-2), nullptr);
  // With five servers there are two allocations to fail, numbered 0 and 1. Either failure must
  // return null and leave nothing behind.
  for (int failing = 0; failing < 2; ++failing) {
    orvd_record_alloc_fail_after(failing);
    orvd_global_config *c = orvd_event_new_global_config(5);
    orvd_record_alloc_fail_after(-1);
    EXPECT_EQ(c, nullptr) << failing;
  }
}

TEST(ProxyConfigFree, FreesTheThreeTextsNotTheRecord) {
  // The record lives on the stack, so the function may free its texts but not the record. It sets
  // the pointers to null and leaves port as it was.
  orvd_proxy_config proxy = {};
  proxy.enabled = 1;
  proxy.port = 8080;
  proxy.address = strdup("proxy.example");
  proxy.user = strdup("user");
  proxy.password = strdup("secret");
  orvd_event_free_proxy_config(&proxy);
  EXPECT_EQ(proxy.address, nullptr);
  EXPECT_EQ(proxy.user, nullptr);
  EXPECT_EQ(proxy.password, nullptr);
  EXPECT_EQ(proxy.port, 8080);
  orvd_event_free_proxy_config(nullptr);
}

}  // namespace
