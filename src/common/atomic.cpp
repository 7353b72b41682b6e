/*
 * Gives C callers atomic add, increment, decrement and read on 32-bit and 64-bit counters, signed
 * and unsigned. All of them go through add_fetch, so each returns the value after its change, with
 * sequentially consistent ordering.
 */
#include "orvd_atomic.h"

namespace {
// An unsigned counter wraps around at its limits, as the builtin works modulo the width of the
// type.
template <typename T>
T add_fetch(volatile T *counter, T amount) {
  return __atomic_add_fetch(counter, amount, __ATOMIC_SEQ_CST);
}
}  // namespace

extern "C" {

int64_t orvd_atomic_add_64(volatile int64_t *c, int64_t amount) { return add_fetch(c, amount); }
int32_t orvd_atomic_add_32(volatile int32_t *c, int32_t amount) { return add_fetch(c, amount); }
int64_t orvd_atomic_increment_64(volatile int64_t *c) { return add_fetch<int64_t>(c, 1); }
int32_t orvd_atomic_increment_32(volatile int32_t *c) { return add_fetch<int32_t>(c, 1); }
int64_t orvd_atomic_decrement_64(volatile int64_t *c) { return add_fetch<int64_t>(c, -1); }
int32_t orvd_atomic_decrement_32(volatile int32_t *c) { return add_fetch<int32_t>(c, -1); }
// Reading is an addition of 0, which still counts as a write, so the counter must lie in writable
// memory.
int64_t orvd_atomic_read_64(volatile int64_t *c) { return add_fetch<int64_t>(c, 0); }
int32_t orvd_atomic_read_32(volatile int32_t *c) { return add_fetch<int32_t>(c, 0); }

uint64_t orvd_atomic_add_u64(volatile uint64_t *c, uint64_t amount) { return add_fetch(c, amount); }
uint32_t orvd_atomic_add_u32(volatile uint32_t *c, uint32_t amount) { return add_fetch(c, amount); }
uint64_t orvd_atomic_increment_u64(volatile uint64_t *c) { return add_fetch<uint64_t>(c, 1); }
uint32_t orvd_atomic_increment_u32(volatile uint32_t *c) { return add_fetch<uint32_t>(c, 1); }
// Adding the all-ones value subtracts 1 modulo 2^64: 5 becomes 4, and 0 wraps to the largest
// value.
uint64_t orvd_atomic_decrement_u64(volatile uint64_t *c) { return add_fetch<uint64_t>(c, ~0ULL); }
uint32_t orvd_atomic_decrement_u32(volatile uint32_t *c) { return add_fetch<uint32_t>(c, ~0U); }
uint64_t orvd_atomic_read_u64(volatile uint64_t *c) { return add_fetch<uint64_t>(c, 0); }
uint32_t orvd_atomic_read_u32(volatile uint32_t *c) { return add_fetch<uint32_t>(c, 0); }

}  // extern "C"
