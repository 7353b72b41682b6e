/* Byte scramble of the compiled filter file. The nine key values are a
 * constant of the format: every writer and loader uses the same ones. */
#ifndef KXX_SCRAMBLE_H
#define KXX_SCRAMBLE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KXX_SCRAMBLE_KEY_COUNT 9
extern const uint32_t kxx_scramble_keys[KXX_SCRAMBLE_KEY_COUNT];

/* Running state carried across the whole scrambled region of one file. */
typedef struct kxx_scramble_state {
    uint32_t sum;
    unsigned key_index;
} kxx_scramble_state;

void kxx_scramble_reset(kxx_scramble_state *state);
/* plain -> out; out may equal plain. */
void kxx_scramble(kxx_scramble_state *state, const uint8_t *plain, uint8_t *out, size_t n);
/* In place. */
void kxx_descramble(kxx_scramble_state *state, uint8_t *data, size_t n);

#ifdef __cplusplus
}
#endif

#endif
