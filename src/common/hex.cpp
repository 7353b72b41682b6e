#include "orvd_hex.h"

namespace {
int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

extern "C" {

void hash_binary_to_string(const unsigned char *bytes, char *text, int length, int lower_case) {
  if (bytes == nullptr || text == nullptr || length <= 0) return;
  const char *digits = lower_case ? "0123456789abcdef" : "0123456789ABCDEF";
  for (int i = 0; i < length; ++i) {
    text[2 * i] = digits[bytes[i] >> 4];
    text[2 * i + 1] = digits[bytes[i] & 0x0f];
  }
  text[2 * length] = '\0';
}

void hash_string_to_binary(const char *text, unsigned char *bytes, int length) {
  if (text == nullptr || bytes == nullptr) return;
  unsigned char previous = 0;
  bool text_ended = false;
  for (int i = 0; i < length; ++i) {
    // Never look past the terminator: once the text ends, every remaining
    // pair counts as a bad pair.
    int value = -1;
    if (!text_ended) {
      const char high = text[2 * i];
      const char low = high == '\0' ? '\0' : text[2 * i + 1];
      if (high == '\0' || low == '\0') {
        text_ended = true;
      } else {
        // Like "%02X": one digit followed by a non-digit still reads.
        const int high_value = hex_digit_value(high);
        const int low_value = hex_digit_value(low);
        if (high_value >= 0) value = low_value >= 0 ? high_value * 16 + low_value : high_value;
      }
    }
    if (value >= 0) previous = static_cast<unsigned char>(value);
    bytes[i] = previous;
  }
}

}  // extern "C"
