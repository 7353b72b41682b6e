// A receiver that stands in for the module map in tests: counts and records
// deliveries, can hold them back, and can answer with out-values.
#ifndef TESTS_SUPPORT_TEST_RECEIVER_H
#define TESTS_SUPPORT_TEST_RECEIVER_H

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "event_seams.h"
#include "orvd_ctx.h"
#include "orvd_event.h"

// Polls until the context's pending count reaches the value.
inline bool WaitForPending(_orvd_ctx *ctx, int32_t wanted, int timeout_ms = 10000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    pthread_mutex_lock(&ctx->pending_mutex);
    int32_t pending = ctx->pending;
    pthread_mutex_unlock(&ctx->pending_mutex);
    if (pending == wanted) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

inline int32_t PendingNow(_orvd_ctx *ctx) {
  pthread_mutex_lock(&ctx->pending_mutex);
  int32_t pending = ctx->pending;
  pthread_mutex_unlock(&ctx->pending_mutex);
  return pending;
}

struct Delivery {
  ORVD_MODULE_ID target;
  ORVD_EVENT_ID type;
  uint16_t seq;
  int32_t is_sync;
  int32_t flags;
  pthread_t thread;
};

class TestReceiver {
 public:
  // Installs the receiver as the router for the object's lifetime.
  TestReceiver() {
    instance_ = this;
    previous_ = orvd_test_set_event_router(&TestReceiver::Route);
  }
  // Deliveries still in flight would call into a receiver that is gone: let
  // everything sent finish first.
  ~TestReceiver() {
    Unblock();
    _orvd_ctx *ctx = get_orvd_ctx();
    if (ctx != nullptr) WaitForPending(ctx, 0);
    orvd_test_set_event_router(previous_);
    instance_ = nullptr;
  }
  TestReceiver(const TestReceiver &) = delete;
  TestReceiver &operator=(const TestReceiver &) = delete;

  // Deliveries wait inside the receiver until Unblock.
  void Block() {
    std::lock_guard<std::mutex> lock(mutex_);
    blocked_ = true;
  }
  void Unblock() {
    std::lock_guard<std::mutex> lock(mutex_);
    blocked_ = false;
    changed_.notify_all();
  }

  // Runs inside every delivery, after it is recorded.
  void SetAnswer(std::function<int(_orvd_event *, void **, uint64_t *)> answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = std::move(answer);
  }

  size_t count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return deliveries_.size();
  }
  // Deliveries that are inside the receiver now (entered, not yet returned).
  int inside() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return inside_;
  }
  std::vector<Delivery> deliveries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return deliveries_;
  }
  bool WaitForCount(size_t wanted, int timeout_ms = 10000) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [&] { return deliveries_.size() >= wanted; });
  }
  bool WaitForInside(int wanted, int timeout_ms = 10000) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [&] { return inside_ >= wanted; });
  }

 private:
  static int Route(_orvd_event *event, void **result, uint64_t *result_size) {
    return instance_->Receive(event, result, result_size);
  }

  int Receive(_orvd_event *event, void **result, uint64_t *result_size) {
    std::function<int(_orvd_event *, void **, uint64_t *)> answer;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      deliveries_.push_back(
          {event->target, event->type, event->seq, event->is_sync, event->flags, pthread_self()});
      ++inside_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !blocked_; });
      answer = answer_;
    }
    int code = answer ? answer(event, result, result_size) : 0;
    std::lock_guard<std::mutex> lock(mutex_);
    --inside_;
    changed_.notify_all();
    return code;
  }

  static inline TestReceiver *instance_ = nullptr;
  orvd_event_router_fn previous_ = nullptr;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool blocked_ = false;
  int inside_ = 0;
  std::function<int(_orvd_event *, void **, uint64_t *)> answer_;
  std::vector<Delivery> deliveries_;
};

#endif
