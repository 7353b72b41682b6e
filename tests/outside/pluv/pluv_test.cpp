// The cloud-query library's table, its kept parameters, the refusal of
// cloud query without servers, and the purge callback of the check thread.
#include <string.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "orvd_global_config.h"
#include "orvd_pluv.h"

namespace {

// Globals, because the callback is a plain function that gets no context (its argument is null).
// The count is atomic since the check thread raises it while the test polls it.
std::atomic<int> purges{0};
std::mutex purge_threads_lock;
std::set<std::thread::id> purge_threads;

int CountPurge(void *argument) {
  EXPECT_EQ(argument, nullptr);
  // The count goes up before the thread's id is stored. A test that waits for the count has to
  // leave a moment before it looks at purge_threads.
  purges.fetch_add(1);
  std::lock_guard<std::mutex> held(purge_threads_lock);
  purge_threads.insert(std::this_thread::get_id());
  return 0;
}

// Returns true as soon as at least that many purges were counted, and false after ten seconds. A
// surplus purge passes too, so a test that needs an exact number must compare the count itself.
bool WaitForPurges(int count) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (purges.load() < count && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return purges.load() >= count;
}

// A global configuration with the switch and the servers given (the last
// one as the global server when `global` is set).
struct Config {
  // The server array is sized from the list, and each text is copied to the heap, so that the
  // record holds no pointer to a literal.
  Config(int enable, std::initializer_list<const char *> servers, const char *global = nullptr) {
    record = orvd_event_new_global_config(static_cast<int>(servers.size()));
    record->pluv_enable = enable;
    int i = 0;
    for (const char *server : servers) record->pluv_servers[i++] = strdup(server);
    if (global != nullptr) record->pluv_global_server = strdup(global);
  }
  // The record belongs to this object. A Config must not be copied, since both copies would free
  // the same record.
  ~Config() { orvd_event_free_global_config(record); }
  orvd_global_config *record;
};

class PluvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counters outlive a test, so what an earlier test left is cleared before a new library
    // handle can start a check thread.
    purges = 0;
    purge_threads.clear();
    pluv_init_params params = {CountPurge, 1, 2};
    handle_ = ops_->pluv_init(&params);
    ASSERT_NE(handle_, nullptr);
  }
  // Runs after a failed SetUp() too, with a null handle, which pluv_destroy takes.
  void TearDown() override { ops_->pluv_destroy(handle_); }

  pluv_operations *ops_ = get_pluv_operations();
  void *handle_ = nullptr;
};

TEST(PluvTable, SlotsInOrderAndParametersKept) {
  pluv_operations *ops = get_pluv_operations();
  ASSERT_NE(ops, nullptr);
  // Every call hands out the same table, so callers may keep the pointer.
  EXPECT_EQ(ops, get_pluv_operations());
  EXPECT_EQ(ops->pluv_init, &pluv_init);
  EXPECT_EQ(ops->pluv_destroy, &pluv_destroy);
  EXPECT_EQ(ops->pluv_start_server_check, &pluv_start_server_check);
  EXPECT_EQ(ops->pluv_stop_server_check, &pluv_stop_server_check);
  EXPECT_EQ(ops->pluv_get_scan_handle, &pluv_get_scan_handle);
  EXPECT_EQ(ops->pluv_set_global_config, &pluv_set_global_config);
  EXPECT_EQ(ops->pluv_report_query_error, &pluv_report_query_error);

  EXPECT_EQ(ops->pluv_init(nullptr), nullptr);
  pluv_init_params params = {CountPurge, 1, 2};
  void *handle = ops->pluv_init(&params);
  ASSERT_NE(handle, nullptr);
  // The caller's structure is overwritten before the values are read back, so the expected ones
  // can only come from the library's copy.
  params = {nullptr, 0, 0};  // the library keeps its own copy
  pluv_init_params kept = {};
  ASSERT_EQ(pluv_get_init_params(handle, &kept), 0);
  EXPECT_EQ(kept.purge_cache, &CountPurge);
  EXPECT_EQ(kept.try_update, 1);
  EXPECT_EQ(kept.ipresolve_mode, 2);
  ops->pluv_report_query_error(handle, 1);
  ops->pluv_report_query_error(handle, 1);
  EXPECT_EQ(pluv_query_error_count(handle), 2);
  EZ_PLUV_HANDLE *scan = ops->pluv_get_scan_handle(handle, 0);
  ASSERT_NE(scan, nullptr);
  EXPECT_EQ(scan->size, sizeof(EZ_PLUV_HANDLE));
  EXPECT_EQ(scan->library, handle);
  // Asking again with the same arguments gives the same scan handle, not a new one.
  EXPECT_EQ(ops->pluv_get_scan_handle(handle, 0), scan);
  ops->pluv_destroy(handle);

  // Every operation takes a NULL handle.
  ops->pluv_destroy(nullptr);
  ops->pluv_start_server_check(nullptr);
  ops->pluv_stop_server_check(nullptr);
  ops->pluv_report_query_error(nullptr, 1);
  EXPECT_EQ(ops->pluv_get_scan_handle(nullptr, 0), nullptr);
  // A record with the switch off needs no server and is accepted with a valid handle, so the
  // refusal below is due to the NULL handle alone.
  Config config(0, {});
  EXPECT_NE(ops->pluv_set_global_config(nullptr, config.record), 0);
}

// With the switch on, one non-empty entry is enough, either in the list or as the global server.
// With the switch off, the servers don't matter.
TEST_F(PluvTest, CloudQueryOnNeedsAServer) {
  struct Case {
    int enable;
    std::initializer_list<const char *> servers;
    const char *global;
    bool accepted;
  } cases[] = {
      {1, {}, nullptr, false},
      {1, {""}, "", false},  // empty entries are no servers
      {0, {}, nullptr, true},
      {1, {"a.example:443"}, nullptr, true},
      {1, {}, "global.example", true},
  };
  for (const Case &c : cases) {
    Config config(c.enable, c.servers, c.global);
    // Zero means accepted. The library's code is reduced to a bool here, so the value of a refusal
    // is not fixed by this test.
    EXPECT_EQ(ops_->pluv_set_global_config(handle_, config.record) == 0, c.accepted)
        << c.enable << " " << c.servers.size() << " " << (c.global ? c.global : "NULL");
  }
  EXPECT_NE(ops_->pluv_set_global_config(handle_, nullptr), 0);
}

// A scan handle is available only while three things hold: the switch is on, a server is set and
// the check runs. The steps take one of them away at a time, using the same scan handle
// throughout.
TEST_F(PluvTest, AvailableWhileTheCheckRunsWithServers) {
  EZ_PLUV_HANDLE *scan = ops_->pluv_get_scan_handle(handle_, 0);
  Config on(1, {"a.example"});
  Config off(0, {});
  ASSERT_EQ(ops_->pluv_set_global_config(handle_, on.record), 0);
  EXPECT_EQ(pluv_scan_handle_available(scan), 0);  // no check yet
  ops_->pluv_start_server_check(handle_);
  EXPECT_EQ(pluv_scan_handle_available(scan), 1);
  Config refused(1, {});
  EXPECT_NE(ops_->pluv_set_global_config(handle_, refused.record), 0);
  EXPECT_EQ(pluv_scan_handle_available(scan), 1);  // a refused record changes nothing
  ASSERT_EQ(ops_->pluv_set_global_config(handle_, off.record), 0);
  EXPECT_EQ(pluv_scan_handle_available(scan), 0);
  ASSERT_EQ(ops_->pluv_set_global_config(handle_, on.record), 0);
  EXPECT_EQ(pluv_scan_handle_available(scan), 1);
  ops_->pluv_stop_server_check(handle_);
  EXPECT_EQ(pluv_scan_handle_available(scan), 0);
  EXPECT_EQ(pluv_server_check_running(handle_), 0);
}

TEST_F(PluvTest, PurgeAfterEachServerChangeWhileTheCheckRuns) {
  Config first(1, {"a.example"});
  Config second(1, {"a.example", "b.example"});
  Config third(1, {"c.example"});
  // Set before the check starts, so this first list causes no purge and serves as the state that
  // later changes are compared with.
  ASSERT_EQ(ops_->pluv_set_global_config(handle_, first.record), 0);
  ops_->pluv_start_server_check(handle_);
  ops_->pluv_start_server_check(handle_);  // running already
  ASSERT_EQ(ops_->pluv_set_global_config(handle_, first.record), 0);  // no change
  ASSERT_EQ(ops_->pluv_set_global_config(handle_, second.record), 0);
  // Waiting here keeps the two changes apart; made back to back, they might be answered by a
  // single purge.
  ASSERT_TRUE(WaitForPurges(1));
  ASSERT_EQ(ops_->pluv_set_global_config(handle_, third.record), 0);
  ASSERT_TRUE(WaitForPurges(2));
  // WaitForPurges() is content with two or more. The pause gives a surplus purge, from the
  // repeated first list or a second thread, time to show up before the exact comparison.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(purges.load(), 2);
  {
    std::lock_guard<std::mutex> held(purge_threads_lock);
    // One id in the set shows that the second start added no thread that purges, and the next
    // check that the callback does not run on the caller's thread.
    EXPECT_EQ(purge_threads.size(), 1u);
    EXPECT_EQ(purge_threads.count(std::this_thread::get_id()), 0u);
  }
  // Changes while the check is off never purge, neither then nor later.
  ops_->pluv_stop_server_check(handle_);
  ASSERT_EQ(ops_->pluv_set_global_config(handle_, first.record), 0);
  ASSERT_EQ(ops_->pluv_set_global_config(handle_, second.record), 0);
  ops_->pluv_start_server_check(handle_);
  // An absence cannot be waited for, so the test allows a fixed time in which a purge held over
  // from the stopped period would arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(purges.load(), 2);
  // The list now differs from the second one, set during the stop, so the restarted check must
  // purge again and bring the count from 2 to 3.
  ASSERT_EQ(ops_->pluv_set_global_config(handle_, third.record), 0);
  ASSERT_TRUE(WaitForPurges(3));
}

// Stops and starts racing with changes: every thread is joined, none stays.
TEST_F(PluvTest, StartsAndStopsInARow) {
  // The two lists differ, so every round makes a real change while the check runs. Whether its
  // purge still happens before the stop depends on timing, which is why no count is checked.
  Config first(1, {"a.example"});
  Config second(1, {"b.example"});
  for (int i = 0; i < 200; ++i) {
    ops_->pluv_start_server_check(handle_);
    ASSERT_EQ(ops_->pluv_set_global_config(handle_, (i % 2) ? first.record : second.record), 0);
    ops_->pluv_stop_server_check(handle_);
  }
  EXPECT_EQ(pluv_server_check_running(handle_), 0);
  ops_->pluv_start_server_check(handle_);  // destroy joins a running check
}

}  // namespace
