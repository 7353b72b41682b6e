// fwprobe events: a run of sends against a counting receiver, with the drop
// limit, the delivery gate and the first sequence number chosen.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "event_seams.h"
#include "orvd_atomic.h"
#include "orvd_ctx.h"
#include "orvd_event.h"
#include "probes.h"

namespace {

// Sends one event per letter given on the command line to a counting router and prints what became
// of each. probe_events sets the drop limit, sequence counter and gate first, then makes the sends
// one at a time, reading the context's pending and dropped counters around each. count_delivery
// uses the index in the payload to find the event's own counter, so router and counters must be in
// place before the first send. Blocked synchronous sends get their own threads, which are joined
// after the gate reopens. Events are released only once their results are printed.
constexpr ORVD_MODULE_ID kTarget = 0x47D000;
constexpr ORVD_EVENT_ID kType = 0x47D00C;

// One record per letter. The sender thread keeps a reference to its record, so the vector holding
// the records is sized once and must not be resized while such a thread runs.
struct Send {
  char kind;
  _orvd_event *event = nullptr;
  bool dropped = false;
  int32_t pending_after = 0;
  std::thread sync_sender;
  // Atomic because the sender thread sets it while the main thread may read it for
  // held.sync_blocked, before any join.
  std::atomic<bool> sync_returned{false};
};

// Points at a vector local to probe_events, so it is usable only during that call.
std::vector<std::atomic<int>> *delivered_flags = nullptr;
std::atomic<int> delivered_total{0};

// The payload of every probe event is its index.
int count_delivery(_orvd_event *event, void **, uint64_t *) {
  int index = *static_cast<int *>(event->payload);
  // A count rather than a mark: an event delivered twice would print delivered=2.
  ++(*delivered_flags)[index];
  ++delivered_total;
  return 0;
}

int32_t pending_now(_orvd_ctx *ctx) {
  pthread_mutex_lock(&ctx->pending_mutex);
  int32_t pending = ctx->pending;
  pthread_mutex_unlock(&ctx->pending_mutex);
  return pending;
}

// Polls up to 20000 times with a 1 ms sleep, so it gives up after 20 seconds or a little more. It
// tests for equality, so a value that is only passed through between two polls can be missed.
bool wait_pending(_orvd_ctx *ctx, int32_t wanted) {
  for (int i = 0; i < 20000; ++i) {
    if (pending_now(ctx) == wanted) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Base 0 lets strtol read "16", "0x10" and "020" as the same number. Empty text, trailing
// characters ("12x") and values out of range are refused, and *value is then left as it was. errno
// is cleared first because strtol sets it on overflow but does not reset it.
bool parse_int(const char *text, long min, long max, long *value) {
  char *end = nullptr;
  errno = 0;
  long parsed = strtol(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || parsed < min || parsed > max) return false;
  *value = parsed;
  return true;
}

}  // namespace

int probe_events(int argc, char **argv) {
  // Without --max-event the current limit is written back unchanged. A start_seq of -1 means not
  // given, which the accepted range of 0 to 65535 cannot produce.
  long max_event = orvd_max_event, start_seq = -1;
  bool gate_closed = false;
  std::string kinds;
  for (int i = 0; i < argc; ++i) {
    const char *arg = argv[i];
    if (strcmp(arg, "--max-event") == 0 && i + 1 < argc) {
      if (!parse_int(argv[++i], 0, 2147483647L, &max_event)) return fprintf(stderr, "bad --max-event\n"), 2;
    } else if (strcmp(arg, "--start-seq") == 0 && i + 1 < argc) {
      if (!parse_int(argv[++i], 0, 65535, &start_seq)) return fprintf(stderr, "bad --start-seq\n"), 2;
    } else if (strcmp(arg, "--gate") == 0 && i + 1 < argc) {
      const char *state = argv[++i];
      if (strcmp(state, "closed") != 0 && strcmp(state, "open") != 0)
        return fprintf(stderr, "bad --gate\n"), 2;
      gate_closed = strcmp(state, "closed") == 0;
    } else if (strspn(arg, "adsS") == strlen(arg) && arg[0] != '\0') {
      // Letter groups add up in order: "ad" followed by "s" makes three sends, a, d and s.
      kinds += arg;
    } else {
      fprintf(stderr, "unknown argument: %s\n", arg);
      return 2;
    }
  }

  orvd_max_event = static_cast<int>(max_event);
  _orvd_ctx *ctx = get_orvd_ctx();
  if (ctx == nullptr) return fprintf(stderr, "no context\n"), 1;
  // One zeroed counter per send, made before the router is installed, so every index the loop
  // below puts in a payload has its counter.
  std::vector<std::atomic<int>> flags(kinds.size());
  delivered_flags = &flags;
  orvd_test_set_event_router(count_delivery);
  if (start_seq >= 0) {
    // The counter holds the last number given; the next send gets one more.
    pthread_mutex_lock(&ctx->pending_mutex);
    ctx->seq = static_cast<uint16_t>(start_seq);
    pthread_mutex_unlock(&ctx->pending_mutex);
  }
  // Done before the first send, so the whole run meets the same gate state.
  if (gate_closed) orvd_event_thread_stop();

  std::vector<Send> sends(kinds.size());
  for (size_t i = 0; i < kinds.size(); ++i) {
    Send &send = sends[i];
    send.kind = kinds[i];
    send.event = orvd_event_alloc(sizeof(int));
    if (send.event == nullptr) return fprintf(stderr, "out of memory\n"), 1;
    *static_cast<int *>(send.event->payload) = static_cast<int>(i);
    send.event->target = kTarget;
    send.event->source = ORVD_MODULE_ID_CORE;
    send.event->type = kType;
    if (send.kind == 'd' || send.kind == 'S') send.event->flags = ORVD_EVENT_FLAG_DROPPABLE;
    // Baselines for this one send: the first shows when a threaded send has been counted, the
    // second whether the send was dropped.
    int32_t pending_before = pending_now(ctx);
    int32_t dropped_before = orvd_atomic_read_32(&ctx->dropped);
    if (send.kind == 'a' || send.kind == 'd') {
      send_orvd_event_async(send.event);
    } else if (!gate_closed) {
      send_orvd_event_sync(send.event);
      send.sync_returned = true;
    } else {
      // A synchronous send blocks at the closed gate: send from a thread of
      // its own and go on once the send is counted.
      send.sync_sender = std::thread([&send] {
        send_orvd_event_sync(send.event);
        send.sync_returned = true;
      });
      while (pending_now(ctx) == pending_before) std::this_thread::yield();
    }
    // Sends are made one after another, so a change in the counter is charged to the send just
    // made: 2 before and 3 after marks this one as dropped.
    send.dropped = orvd_atomic_read_32(&ctx->dropped) != dropped_before;
    send.pending_after = pending_now(ctx);
  }

  printf("sent=%zu\n", sends.size());
  printf("max_event=%d\n", orvd_max_event);
  printf("gate=%s\n", gate_closed ? "closed" : "open");
  if (gate_closed) {
    // Leaves time for a delivery that gets past the closed gate to show up in held.delivered.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int sync_waiting = 0;
    for (const Send &send : sends)
      sync_waiting += send.sync_sender.joinable() && !send.sync_returned.load();
    printf("held.pending=%d\n", pending_now(ctx));
    printf("held.delivered=%d\n", delivered_total.load());
    printf("held.sync_blocked=%d\n", sync_waiting);
    // Must come before the joins: the sender threads are blocked at the gate and would not end
    // while it stays closed.
    orvd_event_thread_resume();
  }
  for (Send &send : sends)
    if (send.sync_sender.joinable()) send.sync_sender.join();
  // Joining covers only the threaded sends; asynchronous ones are waited for through the pending
  // count.
  bool settled = wait_pending(ctx, 0);
  printf("delivered=%d\n", delivered_total.load());
  printf("pending=%d\n", pending_now(ctx));
  printf("dropped=%d\n", orvd_atomic_read_32(&ctx->dropped));
  for (size_t i = 0; i < sends.size(); ++i) {
    const Send &send = sends[i];
    // Output numbers start at 1 and indexes at 0, so event.1 reports sends[0] and flags[0].
    printf("event.%zu.kind=%c\n", i + 1, send.kind);
    printf("event.%zu.seq=%u\n", i + 1, static_cast<unsigned>(send.event->seq));
    printf("event.%zu.pending_after_send=%d\n", i + 1, send.pending_after);
    printf("event.%zu.dropped=%d\n", i + 1, send.dropped ? 1 : 0);
    printf("event.%zu.delivered=%d\n", i + 1, flags[i].load());
    orvd_event_release(send.event);
  }
  // The router goes first and then the pointer it uses, before flags is destroyed on return.
  orvd_test_set_event_router(nullptr);
  delivered_flags = nullptr;
  // The figures are printed even when pending never reached 0; only the exit code tells.
  return settled ? 0 : 1;
}
