// Symmetric operation for the agent's stored secrets, hex texts and kxFopen.
//
// Cipher: AES-256-GCM; encrypting writes a fresh 12-byte random nonce, the
// cipher text and the 16-byte tag. Decrypting a short input or one whose tag
// does not verify fails and writes nothing. Only the options (false, 2) are
// known; others fail.
//
// Key: 32 bytes in the key file named by SetSymmKeyFile ("kxacore.key" in the
// working directory unless set). The first encryption creates it with random
// bytes, mode 0600, never through a symbolic link; decryption never creates
// it. A key file that is not exactly 32 bytes makes both operations fail. The
// key lives only in cleansed buffers for the length of one operation and is
// never logged.
#ifndef KXA_CORE_CRYPT_H
#define KXA_CORE_CRYPT_H

#include <cstddef>
#include <cstdio>

#include <wx/buffer.h>
#include <wx/stream.h>
#include <wx/string.h>

namespace KxaCore {

void SetSymmKeyFile(const wxString &path);

// Returns true when the whole result was written to |out|.
bool Crypt_SymmKeyOp(const void *data, size_t length, wxOutputStream &out, bool encrypt,
                     bool option, int mode);
// The same, and wipes |data| (all |length| bytes) on every path.
bool Crypt_SymmKeyOp_and_Cleanse(void *data, size_t length, wxOutputStream &out, bool encrypt,
                                 bool option, int mode);

// Lower-case hex unless |upper|.
wxString toHexString(const void *data, size_t length, bool upper);
wxString toHexString(const wxMemoryBuffer &bytes, bool upper);
// Either case; odd length or a non-hex character gives an empty buffer.
wxMemoryBuffer fromHexString(const wxString &hex);

// fopen with close-on-exec whose newly created files get mode 0600; NULL
// with errno set on failure.
FILE *kxFopen(const char *path, const char *mode);

}  // namespace KxaCore

#endif
