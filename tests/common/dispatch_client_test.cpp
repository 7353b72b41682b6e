// The dispatcher client, with a probe in the dispatcher's place that records
// what each send carried and keeps the event until the test looks at it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "event_seams.h"
#include "log_capture.h"
#include "orvd_dispatch.h"
#include "test_receiver.h"

namespace {

// What the event held at the moment of delivery, copied out because the client may change the
// event once the send returns: the list calls clear the payload pointer, and the test still has to
// see the bytes. The event itself is kept too, so that this later state can be checked.
struct Sent {
  _orvd_event *event;  // retained by the probe
  ORVD_MODULE_ID target, source;
  ORVD_EVENT_ID type;
  int32_t is_sync;
  std::string payload;  // bytes as delivered
  orvd_free_fn payload_free;
};

// Held by the probe, which may run on a pool thread. The tests read the vector without it once the
// sends are over.
std::mutex sent_mutex;
std::vector<Sent> sent;

// Takes a reference of its own before storing the pointer, so the event outlives the client's
// release. TearDown gives that reference back. Returning 0 with the out-parameters untouched means
// no answer is attached.
int record(_orvd_event *event, void **, uint64_t *) {
  orvd_event_retain(event);
  std::lock_guard<std::mutex> lock(sent_mutex);
  sent.push_back({event, event->target, event->source, event->type, event->is_sync,
                  std::string(static_cast<const char *>(event->payload),
                              event->payload != nullptr ? event->payload_size : 0),
                  event->payload_free});
  return 0;
}

class DispatchClient : public testing::Test {
 protected:
  // The earlier router is kept for TearDown. The mask is opened wide because some of the expected
  // lines are logged at level 7.
  void SetUp() override {
    previous_ = orvd_test_set_event_router(record);
    orvd_log_mask = 0xff;
  }
  // The order matters: pending events are waited for first, so a late asynchronous one still
  // reaches the probe and is in the vector when its references are released. Restoring the router
  // earlier would send it elsewhere.
  void TearDown() override {
    WaitForPending(get_orvd_ctx(), 0);
    orvd_test_set_event_router(previous_);
    for (Sent &s : sent) orvd_event_release(s.event);
    sent.clear();
  }
  LogCapture log_;
  orvd_event_router_fn previous_ = nullptr;
};

// Msg(3, "x") gives "[kx_am/3] | x", the form in which the capture sees a line.
std::string Msg(int level, const std::string &text) {
  return "[kx_am/" + std::to_string(level) + "] | " + text;
}

// The calls run while the table is being filled, so all log lines exist before the loop starts.
// The second and third rows expect the same text, which leaves the return code to tell whether
// both were refused.
TEST_F(DispatchClient, InvalidArgumentsSendNothing) {
  orvd_dispatch_event_entry entries[1] = {{0x119005, 2, 0, 0}};
  struct Case {
    int rc;
    const char *message;
  } cases[] = {
      {ORVDDispatchEventRegister(0, 1, entries), "Invalid parameter, moduleID=0x00000000"},
      {ORVDDispatchEventRegister(0x47D000, 0, entries), "Invalid parameter, moduleID=0x0047d000"},
      {ORVDDispatchEventRegister(0x47D000, 1, nullptr), "Invalid parameter, moduleID=0x0047d000"},
      {ORVDDispatchEventUnregister(0, 0, nullptr), "Invalid parameter, moduleID=0x00000000"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.rc, -1);
    EXPECT_TRUE(log_.contains(Msg(3, c.message))) << c.message;
  }
  EXPECT_TRUE(sent.empty());
}

// The list calls pass the caller's array by address and do not copy it, which works because the
// send is synchronous: the receiver is done before the call returns. The comparison with copy
// shows that the caller's entries are left unchanged.
TEST_F(DispatchClient, ListsGoSynchronouslyFromTheCallersStack) {
  orvd_dispatch_event_entry entries[2] = {{0x119005, 2, 0, 0}, {0x119080, 1, 1, 7}};
  orvd_dispatch_event_entry copy[2];
  memcpy(copy, entries, sizeof entries);
  ORVD_EVENT_ID ids[1] = {0x119080};
  EXPECT_EQ(ORVDDispatchEventRegister(0x500400, 2, entries), 0);
  EXPECT_EQ(ORVDDispatchEventUnregister(0x500400, 1, ids), 0);
  // Unregistering with a count of 0 and no list is a valid request and is sent, whereas
  // registering with a count of 0 is refused.
  EXPECT_EQ(ORVDDispatchEventUnregister(0x500400, 0, nullptr), 0);
  EXPECT_EQ(memcmp(copy, entries, sizeof entries), 0);
  ASSERT_EQ(sent.size(), 3u);
  struct Expected {
    ORVD_EVENT_ID type;
    int32_t count;
    const void *list;
  } expected[] = {{0x119017, 2, entries}, {0x119018, 1, ids}, {0x119018, 0, nullptr}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sent[i].type, expected[i].type);
    EXPECT_EQ(sent[i].target, 0x119000u);
    EXPECT_EQ(sent[i].source, 0x500400u);
    EXPECT_EQ(sent[i].is_sync, 1);
    ASSERT_EQ(sent[i].payload.size(), 16u);
    orvd_dispatch_event_list list;
    // Copied out with memcpy because the bytes of a std::string carry no promise of alignment for
    // the struct.
    memcpy(&list, sent[i].payload.data(), sizeof list);
    EXPECT_EQ(list.module, 0x500400u);
    EXPECT_EQ(list.count, expected[i].count);
    // Compares addresses, not contents: the receiver must be given the very array the caller
    // passed, or null for the call without one.
    EXPECT_EQ(static_cast<const void *>(list.entries), expected[i].list);
    // Detached before the release: the list was on the caller's stack.
    EXPECT_EQ(sent[i].event->payload, nullptr);
    EXPECT_EQ(sent[i].payload_free, nullptr);
  }
  EXPECT_TRUE(log_.contains(
      Msg(7, "Send register event to Event Dispatcher successfully: moduleID=0x00500400")));
  EXPECT_TRUE(log_.contains(
      Msg(7, "Send unregister event to Event Dispatcher successfully: moduleID=0x00500400")));
}

// In contrast to the list calls, these put their arguments in a malloc'd payload that the event
// owns, with free as its free function. The registration carries five fields in 20 bytes and the
// unregistration just the 4-byte module id.
TEST_F(DispatchClient, OlderFormsSendHeapPayloads) {
  EXPECT_EQ(EventDispatchRegister(0x132000, 0x11900C, 2, 1, 0), 0);
  EXPECT_EQ(EventDispatchUnregister(0x132000), 0);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].type, 0x119001u);
  EXPECT_EQ(sent[0].is_sync, 1);
  EXPECT_EQ(sent[0].source, 0x132000u);
  ASSERT_EQ(sent[0].payload.size(), 20u);
  orvd_event_dispatch_register one;
  memcpy(&one, sent[0].payload.data(), sizeof one);
  EXPECT_EQ(one.event, 0x11900Cu);
  EXPECT_EQ(one.module, 0x132000u);
  EXPECT_EQ(one.priority, 2);
  EXPECT_EQ(one.mode, 1);
  EXPECT_EQ(one.flag, 0);
  EXPECT_EQ(sent[0].payload_free, &free);
  EXPECT_EQ(sent[1].type, 0x119002u);
  ASSERT_EQ(sent[1].payload.size(), 4u);
  uint32_t module = 0;
  memcpy(&module, sent[1].payload.data(), 4);
  EXPECT_EQ(module, 0x132000u);
  EXPECT_EQ(sent[1].payload_free, &free);
  EXPECT_TRUE(log_.contains(Msg(7,
      "Send register event to Event Dispatcher successfully: moduleID=0x00132000, "
      "eventID=0x0011900c, priority=2, mode=1, flag=0")));
  EXPECT_TRUE(log_.contains(
      Msg(3, "Send unregister event to Event Dispatcher successfully: moduleID=0x00132000")));
}

TEST_F(DispatchClient, DumpGoesAsynchronouslyFromTheCore) {
  EventDispatchDump();
  // The dump is sent without waiting for delivery, so the vector may still be empty when the call
  // returns. Once nothing is pending, the probe has run and the vector can be read without the
  // lock.
  ASSERT_TRUE(WaitForPending(get_orvd_ctx(), 0));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, 0x119003u);
  EXPECT_EQ(sent[0].source, 0x100400u);
  EXPECT_EQ(sent[0].target, 0x119000u);
  EXPECT_EQ(sent[0].is_sync, 0);
  EXPECT_TRUE(sent[0].payload.empty());
}

}  // namespace
