// The key of the symmetric operation, read from its key file.
#ifndef KXA_CORE_SYMM_KEY_H
#define KXA_CORE_SYMM_KEY_H

#include <cstddef>

namespace KxaCore {

constexpr size_t kSymmKeyLength = 32;

// Wipes the key when it goes out of scope.
struct SymmKey {
  unsigned char bytes[kSymmKeyLength];
  SymmKey();
  ~SymmKey();
  SymmKey(const SymmKey &) = delete;
  SymmKey &operator=(const SymmKey &) = delete;
};

// Reads the key; with |create_missing|, a missing key file is created first.
bool LoadSymmKey(bool create_missing, SymmKey *key);

}  // namespace KxaCore

#endif
