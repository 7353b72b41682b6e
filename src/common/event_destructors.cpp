// A lookup service for modules: free functions registered per event id. The
// framework's own release never consults it.
#include <stdlib.h>

#include "event_seams.h"
#include "orvd_ctx.h"
#include "orvd_event.h"

namespace {
// Holds destructors_mutex for the life of a scope, so every return path unlocks it. Copying is
// deleted because a copy would unlock the mutex a second time.
class DestructorsLock {
 public:
  explicit DestructorsLock(_orvd_ctx *ctx) : ctx_(ctx) { pthread_mutex_lock(&ctx_->destructors_mutex); }
  ~DestructorsLock() { pthread_mutex_unlock(&ctx_->destructors_mutex); }
  DestructorsLock(const DestructorsLock &) = delete;
  DestructorsLock &operator=(const DestructorsLock &) = delete;

 private:
  _orvd_ctx *ctx_;
};
}  // namespace

extern "C" {

// Adds or updates the entry for a key. A null function leaves the stored one alone, so the two can
// be set in separate calls. Returns -1 when memory runs out, with the table unchanged.
int set_orvd_event_destructor(int key, orvd_free_fn payload_free, orvd_free_fn result_free) {
  _orvd_ctx *ctx = orvd_require_ctx();
  DestructorsLock lock(ctx);
  auto *entry = static_cast<orvd_event_destructor *>(g_hash_table_lookup(ctx->destructors, &key));
  if (entry == nullptr) {
    entry = static_cast<orvd_event_destructor *>(calloc(1, sizeof(*entry)));
    auto *key_copy = static_cast<int *>(malloc(sizeof(int)));
    // Either allocation may have failed alone; free ignores the null one.
    if (entry == nullptr || key_copy == nullptr) {
      free(entry);
      free(key_copy);
      return -1;
    }
    entry->key = key;
    *key_copy = key;
    // The table keeps the key pointer, so it needs a heap copy rather than the address of the
    // parameter. From here it owns both blocks.
    g_hash_table_insert(ctx->destructors, key_copy, entry);
  }
  if (payload_free != nullptr) entry->payload_free = payload_free;
  if (result_free != nullptr) entry->result_free = result_free;
  return 0;
}

orvd_event_destructor *get_orvd_event_destructor(int key) {
  _orvd_ctx *ctx = orvd_require_ctx();
  DestructorsLock lock(ctx);
  return static_cast<orvd_event_destructor *>(g_hash_table_lookup(ctx->destructors, &key));
}

// Removing an absent key does nothing and still returns 0.
int clear_orvd_event_destructor(int key) {
  _orvd_ctx *ctx = orvd_require_ctx();
  DestructorsLock lock(ctx);
  // The table frees the entry and its key copy.
  g_hash_table_remove(ctx->destructors, &key);
  return 0;
}

}  // extern "C"
