// The module library as the module manager sees it: opened with dlopen, its
// table of nine operations, the registrations its start and notify_stop
// send, and the argument lines of init.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "event_seams.h"
#include "log_capture.h"
#include "orvd_build_paths.h"
#include "orvd_dispatch.h"
#include "orvd_module.h"
#include "test_receiver.h"

namespace {

// A copy of one list event that outlives the sender's stack. Of the ids pointer only whether it
// was null is kept, since the pointer itself would dangle.
struct Registration {
  ORVD_EVENT_ID type;
  ORVD_MODULE_ID module;
  int32_t count;
  std::vector<orvd_dispatch_event_entry> entries;
  bool ids_null;
};

class AmscanModule : public testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW makes an unresolved symbol fail here rather than at a later call, and RTLD_LOCAL
    // keeps the library's symbols out of the global scope, so the tests look them up through the
    // handle.
    library_ = dlopen(AMSCAN_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    auto entry = reinterpret_cast<get_orvd_operations_t>(dlsym(library_, "get_orvd_operations"));
    ASSERT_NE(entry, nullptr);
    ops_ = entry();
    orvd_log_mask = 0xff;
    // The dispatcher's list lives on the sender's stack: copied here.
    receiver_.SetAnswer([this](_orvd_event *event, void **, uint64_t *) {
      auto *list = static_cast<orvd_dispatch_event_list *>(event->payload);
      Registration r{event->type, list->module, list->count, {}, list->ids == nullptr};
      // Entries are read only from a registration; a withdrawal describes its events through ids,
      // and its entries are left untouched.
      if (event->type == ORVD_EVENT_DISPATCHER_REGISTER_LIST)
        r.entries.assign(list->entries, list->entries + list->count);
      std::lock_guard<std::mutex> lock(mutex_);
      registrations_.push_back(r);
      return 0;
    });
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion in SetUp, when there may be no library to close.
    if (library_ != nullptr) dlclose(library_);
  }
  std::vector<Registration> registrations() {
    std::lock_guard<std::mutex> lock(mutex_);
    return registrations_;
  }

  void *library_ = nullptr;
  _orvd_operations *ops_ = nullptr;
  TestReceiver receiver_;
  std::mutex mutex_;
  std::vector<Registration> registrations_;
};

TEST_F(AmscanModule, TableIdsAndTheConstantText) {
  auto entry = reinterpret_cast<get_orvd_operations_t>(dlsym(library_, "get_orvd_operations"));
  EXPECT_EQ(entry(), ops_);
  EXPECT_EQ(ops_->module_id(), 0x500400u);
  EXPECT_EQ(ops_->interested_event(nullptr), 0x500400u);
  // dlsym returns the address of the symbol, and it is used directly as text, so procexcept_ini
  // has to be a character array and not a pointer to one.
  auto *text = static_cast<const char *>(dlsym(library_, "procexcept_ini"));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, ORVD_INSTALL_BASE_DIR "am/procexcept.ini");
  LogCapture log;
  orvd_log_mask = 0xff;
  ops_->crash(nullptr);
  EXPECT_TRUE(log.contains("[kx_am/3] | [AMSCAN] AMSCAN is crashed | "));
}

// The order of calls is init, start, notify_stop, stop, destroy. The withdrawal is sent by
// notify_stop; the total of two events at the end shows that stop and destroy send none.
TEST_F(AmscanModule, LifecycleRegistersSixEventsAndWithdrawsEverything) {
  LogCapture log;
  orvd_log_mask = 0xff;
  void *handle = ops_->init("");
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(log.contains("[kx_am/5] | containerStorage= | "));
  EXPECT_TRUE(log.contains("[kx_am/3] | [AMSCAN] AMSCAN is inited | "));
  EXPECT_EQ(ops_->start(handle), 0);
  std::vector<Registration> sent = registrations();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, ORVD_EVENT_DISPATCHER_REGISTER_LIST);
  EXPECT_EQ(sent[0].module, 0x500400u);
  // This is the order in which the module sends the entries, not ascending by id, and the test
  // holds it to that order.
  const ORVD_EVENT_ID kOrder[] = {0x11900D, 0x11900E, 0x119010, 0x119005, 0x11900F, 0x119011};
  ASSERT_EQ(sent[0].entries.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(sent[0].entries[i].event, kOrder[i]) << i;
    EXPECT_EQ(sent[0].entries[i].priority, 2);
    EXPECT_EQ(sent[0].entries[i].mode, 0);
    EXPECT_EQ(sent[0].entries[i].flag, 0);
  }
  EXPECT_EQ(ops_->notify_stop(handle), 0);
  EXPECT_EQ(ops_->stop(handle), 0);
  ops_->destroy(handle);
  sent = registrations();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].type, ORVD_EVENT_DISPATCHER_UNREGISTER_LIST);
  EXPECT_EQ(sent[1].module, 0x500400u);
  // A count of 0 with null ids is how the module withdraws all of its registrations without naming
  // them.
  EXPECT_EQ(sent[1].count, 0);
  EXPECT_TRUE(sent[1].ids_null);
  for (const char *line : {"[kx_am/7] | [AMSCAN] Stopping AMSCAN | ", "[kx_am/7] | [AMSCAN] AMSCAN stopped | "})
    EXPECT_TRUE(log.contains(line)) << line;
}

// Without a handle, start fails and registers nothing, whereas notify_stop still sends the
// withdrawal and returns 0, because that event needs only the module id. A null argument string
// gives a usable handle but none of the argument lines that an empty string produces.
TEST_F(AmscanModule, NullHandlesAndANullArgumentString) {
  LogCapture log;
  orvd_log_mask = 0xff;
  EXPECT_EQ(ops_->start(nullptr), -1);
  EXPECT_TRUE(log.contains("[kx_am/3] | [AMSCAN] Cannot find module context | "));
  EXPECT_TRUE(registrations().empty());
  EXPECT_EQ(ops_->notify_stop(nullptr), 0);
  ASSERT_EQ(registrations().size(), 1u);
  EXPECT_EQ(registrations()[0].type, ORVD_EVENT_DISPATCHER_UNREGISTER_LIST);
  EXPECT_EQ(registrations()[0].count, 0);
  ops_->destroy(nullptr);
  void *handle = ops_->init(nullptr);
  ASSERT_NE(handle, nullptr);
  EXPECT_FALSE(log.contains("deferred_scan_enable="));
  ops_->destroy(handle);
}

}  // namespace
