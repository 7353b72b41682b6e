/*
 * XORs each byte with the low byte of a running sum fed by nine cycling keys and the plain bytes.
 * Both directions must start from a reset state and handle the bytes in the same order; the saved
 * state lets a region be split across calls.
 */
#include "kxx_scramble.h"

extern "C" const uint32_t kxx_scramble_keys[KXX_SCRAMBLE_KEY_COUNT] = {
    0x6b3d91e7u, 0x1f5ac208u, 0xd2479e63u, 0x85e01b3cu, 0x3ac6f5d1u,
    0xe9127a4fu, 0x507bd896u, 0xc48e236au, 0x27f9b0c5u,
};

void kxx_scramble_reset(kxx_scramble_state *state)
{
    state->sum = 0;
    state->key_index = 0;
}

void kxx_scramble(kxx_scramble_state *state, const uint8_t *plain, uint8_t *out, size_t n)
{
    uint32_t sum = state->sum;
    unsigned key = state->key_index;
    for (size_t i = 0; i < n; ++i) {
        uint8_t byte = plain[i];
        sum += kxx_scramble_keys[key];
        // From a reset state, plain 0x41 meets sum 0x6b3d91e7 and gives 0x41 ^ 0xe7 = 0xa6.
        out[i] = static_cast<uint8_t>(byte ^ sum);
        // The running sum always takes the plain byte.
        sum += byte;
        key = key + 1 == KXX_SCRAMBLE_KEY_COUNT ? 0 : key + 1;
    }
    state->sum = sum;
    state->key_index = key;
}

void kxx_descramble(kxx_scramble_state *state, uint8_t *data, size_t n)
{
    uint32_t sum = state->sum;
    unsigned key = state->key_index;
    for (size_t i = 0; i < n; ++i) {
        sum += kxx_scramble_keys[key];
        uint8_t byte = static_cast<uint8_t>(data[i] ^ sum);
        data[i] = byte;
        sum += byte;
        key = key + 1 == KXX_SCRAMBLE_KEY_COUNT ? 0 : key + 1;
    }
    state->sum = sum;
    state->key_index = key;
}
