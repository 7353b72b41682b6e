/*
 * Converts bytes to hex text and back through OpenSSL's hex routines. Failure and empty input both
 * give an empty result, so a caller cannot tell them apart by the result alone.
 */
#include <cctype>

#include <openssl/crypto.h>

#include "kxa_core/crypt.h"

namespace KxaCore {

wxString toHexString(const void *data, size_t length, bool upper) {
  if (data == nullptr || length == 0) return wxString();
  // OpenSSL writes upper-case digit pairs, without a separator for '\0'.
  std::string hex(length * 2 + 1, '\0');
  size_t written = 0;
  if (OPENSSL_buf2hexstr_ex(&hex[0], hex.size(), &written,
                            static_cast<const unsigned char *>(data), length, '\0') != 1)
    return wxString();
  // Drops the extra byte reserved for the terminating NUL: 2 input bytes need a buffer of 5 and
  // leave 4 digits.
  hex.resize(length * 2);
  if (!upper) {
    for (char &c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return wxString::FromAscii(hex.c_str());
}

wxString toHexString(const wxMemoryBuffer &bytes, bool upper) {
  return toHexString(bytes.GetData(), bytes.GetDataLen(), upper);
}

wxMemoryBuffer fromHexString(const wxString &hex) {
  wxMemoryBuffer bytes;
  if (hex.empty() || hex.length() % 2 != 0) return bytes;
  std::string ascii;
  ascii.reserve(hex.length());
  for (wxString::const_iterator it = hex.begin(); it != hex.end(); ++it) {
    wxUniChar c = *it;
    // The ASCII test comes first because the cast keeps only the low byte: U+0141 would otherwise
    // pass as 'A' (0x41).
    if (!c.IsAscii() || !std::isxdigit(static_cast<unsigned char>(c.GetValue())))
      return bytes;
    ascii += static_cast<char>(c.GetValue());
  }
  size_t length = ascii.size() / 2;
  size_t written = 0;
  unsigned char *out = static_cast<unsigned char *>(bytes.GetWriteBuf(length));
  if (out == nullptr ||
      OPENSSL_hexstr2buf_ex(out, length, &written, ascii.c_str(), '\0') != 1 ||
      written != length) {
    bytes.UngetWriteBuf(0);
    return wxMemoryBuffer();
  }
  // GetWriteBuf does not set the data length; this call does.
  bytes.UngetWriteBuf(written);
  return bytes;
}

}  // namespace KxaCore
