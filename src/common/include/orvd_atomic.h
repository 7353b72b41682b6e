/* Atomic counters: each call is one atomic add returning the new value. */
#ifndef ORVD_ATOMIC_H
#define ORVD_ATOMIC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Counters shared between threads are changed and sampled through these calls, in signed and
   unsigned forms of 32 and 64 bits. Use the returned value to decide who reached a limit, because
   a separate read afterwards may already see another thread's change. */
int64_t orvd_atomic_add_64(volatile int64_t *counter, int64_t amount);
int32_t orvd_atomic_add_32(volatile int32_t *counter, int32_t amount);
int64_t orvd_atomic_increment_64(volatile int64_t *counter);
int32_t orvd_atomic_increment_32(volatile int32_t *counter);
int64_t orvd_atomic_decrement_64(volatile int64_t *counter);
int32_t orvd_atomic_decrement_32(volatile int32_t *counter);
int64_t orvd_atomic_read_64(volatile int64_t *counter);
int32_t orvd_atomic_read_32(volatile int32_t *counter);

/* The unsigned forms have no negative amount; to subtract more than one, pass its two's
   complement, so adding 0xFFFFFFFE to 5 in 32 bits gives 3. */
uint64_t orvd_atomic_add_u64(volatile uint64_t *counter, uint64_t amount);
uint32_t orvd_atomic_add_u32(volatile uint32_t *counter, uint32_t amount);
uint64_t orvd_atomic_increment_u64(volatile uint64_t *counter);
uint32_t orvd_atomic_increment_u32(volatile uint32_t *counter);
uint64_t orvd_atomic_decrement_u64(volatile uint64_t *counter);
uint32_t orvd_atomic_decrement_u32(volatile uint32_t *counter);
uint64_t orvd_atomic_read_u64(volatile uint64_t *counter);
uint32_t orvd_atomic_read_u32(volatile uint32_t *counter);

#ifdef __cplusplus
}
#endif

#endif
