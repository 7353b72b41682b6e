// Guessing whether a text without byte-order mark is UTF-16, from where its
// zero bytes stand.
#include "scan_ctx.h"

extern "C" int scan_sniff_encoding(const unsigned char *bytes, size_t len, int final) {
  const size_t n = len < 128 ? len : 128;
  size_t even_zeros = 0, odd_zeros = 0, looked = 0;
  for (; looked + 2 <= n; looked += 2) {
    even_zeros += bytes[looked] == 0;
    odd_zeros += bytes[looked + 1] == 0;
    if (looked + 2 >= 8 && even_zeros == 0 && odd_zeros == 0) return 0;
    if (even_zeros > 3 && odd_zeros > 3) return 0;
  }
  if (looked < n) even_zeros += bytes[looked] == 0;  // a last odd byte
  if (len < 128 && !final) return (even_zeros > 3 && odd_zeros > 3) ? 0 : -1;
  if (2 * odd_zeros > n / 2 && even_zeros <= 3) return 1;
  if (2 * even_zeros > n / 2) return odd_zeros < 4 ? 2 : 0;
  return 0;
}
