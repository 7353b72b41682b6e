/*
 * Runs the log thread, which takes records off the queue, writes each to the main log, to stdout
 * and, for a listed guest, to that guest's log, and then frees them. The main log and the guest
 * table are set up before the loop and torn down after it. Between batches the loop reloads the
 * guest list at most once a second. Handling a record uses the table and the count without a lock,
 * so it has to stay on this one thread.
 */
#include <vector>

#include "log_internal.h"
#include "orvd_prefix.h"

namespace {

/* Guest logs by uuid; only the log thread touches it. */
GHashTable *guest_logs = nullptr;

/* Handled messages, 1 to 0x7fffffff and round again; picks the rotation
 * checks at 1, 1001, 2001... */
int handled_count = 0;

// Finds the guest log for a uuid and opens it on first use; null means that the record gets no
// guest line.
orvd_log_info *guest_log_for(const char *uuid) {
  if (uuid == nullptr) return nullptr;
  if (!g_ascii_isalnum(uuid[0])) {
    orvd_log_log(orvd_log_main_stream(),
                 ORVD_LOG_SELF_PREFIX ">> BUG below message should be fixed: (%s) ", uuid);
    return nullptr;
  }
  // Asked before the table lookup, so a uuid taken off the list gets no more guest lines, although
  // its open log stays in the table until the thread ends.
  if (!orvd_log_guest_listed(uuid)) return nullptr;
  auto *info = static_cast<orvd_log_info *>(g_hash_table_lookup(guest_logs, uuid));
  if (info != nullptr) return info;
  info = orvd_log_info_new(ORVDPrefix::GetInstance().GetProcessName().c_str(), uuid);
  if (info == nullptr || info->fp == nullptr) {
    // A log whose file did not open is discarded instead of stored, so the next record of this
    // guest tries again.
    orvd_log_info_delete(info);
    orvd_log_log(orvd_log_main_stream(),
                 ORVD_LOG_SELF_PREFIX ">>ERROR orvd_log_info_new..., use am_log instead!");
    return nullptr;
  }
  orvd_log_log(orvd_log_main_stream(), ORVD_LOG_SELF_PREFIX ">>create log for %s", uuid);
  // The key is the uuid string inside the value, and the table has no key destructor:
  // orvd_log_info_delete frees both together.
  g_hash_table_insert(guest_logs, info->uuid, info);
  return info;
}

/* Takes, under the queue's lock, everything queued right now. */
int take_batch(GAsyncQueue *queue, std::vector<orvd_log_message *> *batch) {
  g_async_queue_lock(queue);
  gpointer record;
  while ((record = g_async_queue_try_pop_unlocked(queue)) != nullptr)
    batch->push_back(static_cast<orvd_log_message *>(record));
  int still_queued = g_async_queue_length_unlocked(queue);
  g_async_queue_unlock(queue);
  return still_queued;
}

}  // namespace

extern "C" {

void orvd_log_handle_message(orvd_log_message *message) {
  orvd_log_info *guest = guest_log_for(message->uuid);
  handled_count = handled_count >= 0x7fffffff ? 1 : handled_count + 1;
  orvd_log_format_log(orvd_log_main_stream(), message);
  orvd_log_format_log(stdout, message);
  if (guest != nullptr) orvd_log_format_log(guest->fp, message);
  // Only the guest of this very record is checked, so another guest's log waits until one of its
  // own records falls on such a count.
  if (handled_count % 1000 == 1) {
    if (guest != nullptr) orvd_log_rotate(guest);
    orvd_log_rotate(orvd_am_log);
  }
}

gpointer orvd_log_mainloop(gpointer) {
  g_atomic_int_set(&orvd_log_tid, get_thread_ID());
  orvd_am_log = orvd_log_info_new(ORVDPrefix::GetInstance().GetProcessName().c_str(), nullptr);
  guest_logs = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, orvd_log_info_delete);
  orvd_log_guest_reset();
  handled_count = 0;
  fprintf(stderr, "--> %s()\n", "orvd_log_mainloop");

  GAsyncQueue *queue = orvd_log_queue;
  // Lies far in the past, so the first pass loads the guest list before it handles a record.
  gint64 last_list_check = 1;
  std::vector<orvd_log_message *> batch;
  for (;;) {
    // Leave only with an empty queue, so whatever was logged before
    // orvd_log_fini is written.
    if (g_atomic_int_get(&orvd_log_stop) == 1 &&
        (queue == nullptr || g_async_queue_length(queue) <= 0))
      break;
    gint64 now = g_get_real_time() / G_USEC_PER_SEC;
    if (now > last_list_check) {
      orvd_log_monitor();
      last_list_check = now;
    }
    if (queue == nullptr) {
      // Without a queue nothing below would block, so the sleep keeps the loop from spinning.
      g_usleep(G_USEC_PER_SEC);
      continue;
    }
    // The wait ends after a second at the latest, so the stop flag and the guest list are looked
    // at even when nothing is logged.
    auto *first = static_cast<orvd_log_message *>(g_async_queue_timeout_pop(queue, G_USEC_PER_SEC));
    if (first == nullptr) continue;
    batch.clear();
    batch.push_back(first);
    int still_queued = take_batch(queue, &batch);
    // Leaves out the record that ended the wait. With a queue size of 1000, the line below is
    // written once 500 further records were waiting.
    int taken = (int)batch.size() - 1;
    if (taken + still_queued >= orvd_log_queue_size / 2)
      orvd_log_log(orvd_log_main_stream(),
                   ORVD_LOG_SELF_PREFIX ">>log queue = %d/%d/%d drop:%d %d/%d", taken,
                   still_queued, orvd_log_queue_size, g_atomic_int_get(&q_drop_len),
                   g_atomic_int_get(&g_log_new_count), g_atomic_int_get(&g_log_delete_count));
    for (orvd_log_message *message : batch) {
      orvd_log_handle_message(message);
      orvd_log_message_delete(message);
    }
    // One flush per batch is cheaper than one per record; guest streams are not flushed here.
    if (orvd_log_main_stream() != nullptr) fflush(orvd_log_main_stream());
    fflush(stdout);
  }

  g_hash_table_destroy(guest_logs);
  guest_logs = nullptr;
  orvd_log_info *main_log = orvd_am_log;
  // Cleared before the record is freed, so the global does not point to freed memory.
  orvd_am_log = nullptr;
  orvd_log_info_delete(main_log);
  fprintf(stderr, "<-- %s()\n", "orvd_log_mainloop");
  return nullptr;
}

}  // extern "C"
