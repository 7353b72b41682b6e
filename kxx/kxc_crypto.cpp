/*
 * Turns the open input into the stream the policy is parsed from. In raw mode that is the file
 * itself; otherwise a salt header is consumed, a key and IV are derived from the password and that
 * salt, and the rest is read through a decrypting filter under a buffer. The password comes from a
 * settings file, or from the built-in value when none is set. Password and derived bytes are wiped
 * as soon as the next step has used them.
 */
#include <errno.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cfg_parse.h"
#include "kxc.h"
#include "kxc_globals.h"
#include "kxc_switches.h"

#ifndef KXC_CONFIG_FILE
#error "the build sets KXC_CONFIG_FILE, the default settings file of kxc"
#endif

namespace {

/* The password's factory value; a deployment sets its own in the settings file. */
const unsigned char factory_password[32] = {
    0x5a, 0x0e, 0x27, 0xb1, 0xd4, 0xf8, 0x3c, 0x96, 0xae, 0x10, 0x77, 0xb5, 0x2f, 0xd0, 0xc4, 0xe9,
    0xa3, 0xb6, 0x18, 0x6d, 0x25, 0xfe, 0x4a, 0x90, 0x7c, 0x13, 0xbb, 0x8e, 0x60, 0xd9, 0xf2, 0x74,
};

const char password_key[] = "policy_password_hex";

// Accepts exactly 64 digits, high digit first: "3f" gives 3 << 4 | 15 = 63. A failure may leave
// out partly written.
int decode_password(const char *hex, unsigned char out[32])
{
    for (int i = 0; i < 32; ++i) {
        // The low digit is read only after a valid high one, so a short string is never read past
        // its terminator.
        int high = kxc_hex_value(hex[2 * i]), low = high < 0 ? -1 : kxc_hex_value(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return -1;
        out[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return hex[64] == '\0' ? 0 : -1;
}

// Trims in place and returns a pointer into the same buffer, so the result lives only as long as
// line.
char *trimmed(char *line)
{
    while (*line == ' ' || *line == '\t')
        ++line;
    size_t n = strlen(line);
    while (n && (line[n - 1] == '\n' || line[n - 1] == '\r' || line[n - 1] == ' ' || line[n - 1] == '\t'))
        line[--n] = '\0';
    return line;
}

/* The file holds one password line; no line of it is ever shown. */
int read_settings(FILE *file, const char *path, unsigned char password[32])
{
    char line[512];
    int number = 0, found = 0, rc = 0;
    while (rc == 0 && fgets(line, sizeof line, file)) {
        ++number;
        char *text = trimmed(line);
        if (*text == '\0' || *text == '#')
            continue;
        char *equals = strchr(text, '=');
        // Cutting at the first '=' leaves key and value as two strings in one buffer, each trimmed
        // separately.
        if (equals)
            *equals = '\0';
        if (!equals || strcmp(trimmed(text), password_key) != 0) {
            fprintf(stderr, "kxc: %s line %d: unknown setting\n", path, number);
            rc = -1;
        } else if (decode_password(trimmed(equals + 1), password) != 0) {
            fprintf(stderr, "kxc: %s line %d: %s needs 64 hexadecimal digits\n", path, number, password_key);
            rc = -1;
        } else {
            // A repeated setting overwrites the earlier one, so the last line wins.
            found = 1;
        }
    }
    OPENSSL_cleanse(line, sizeof line);
    if (rc == 0 && ferror(file)) {
        fprintf(stderr, "kxc: can't read %s\n", path);
        rc = -1;
    }
    // A file of blank lines and comments has the same effect as a missing default file.
    if (rc == 0 && !found)
        memcpy(password, factory_password, sizeof factory_password);
    return rc;
}

} // namespace

int kxc_policy_password(unsigned char password[32])
{
    const char *chosen = getenv("KXC_CONFIG");
    const char *path = chosen && *chosen ? chosen : KXC_CONFIG_FILE;
    FILE *file = fopen(path, "r");
    if (!file) {
        // The pointers are equal only when KXC_CONFIG supplied the path. A file named that way
        // must exist; only the default one may be absent.
        if (path == chosen || errno != ENOENT) {
            fprintf(stderr, "kxc: can't open %s: %s\n", path, strerror(errno));
            return -1;
        }
        memcpy(password, factory_password, sizeof factory_password);
        return 0;
    }
    int rc = read_settings(file, path, password);
    fclose(file);
    // An error on a later line can follow a password already decoded, so the caller's buffer is
    // wiped.
    if (rc != 0)
        OPENSSL_cleanse(password, 32);
    return rc;
}

BIO *kxc_crypto_setup(FILE *input)
{
    BIO *file = BIO_new_fp(input, BIO_NOCLOSE);
    if (!file)
        return nullptr;
    if (!kxc_use_bio)
        return file;

    unsigned char magic[8], salt[16];
    // These 24 bytes must be taken from the file BIO before the cipher is pushed, leaving it at
    // the first encrypted byte.
    if (BIO_read(file, magic, sizeof magic) != int(sizeof magic) || BIO_read(file, salt, sizeof salt) != int(sizeof salt)) {
        fprintf(stderr, "Error reading salt from encrypted input file");
        BIO_free(file);
        return nullptr;
    }
    if (memcmp(magic, "Salted__", sizeof magic) != 0) {
        fprintf(stderr, "Error reading salt from encrypted input file - invalid magic number");
        BIO_free(file);
        return nullptr;
    }
    // Lookup by name relies on the algorithms being registered; main calls OPENSSL_init_crypto
    // first.
    const EVP_CIPHER *cipher = EVP_get_cipherbyname("aes-256-cbc");
    const EVP_MD *digest = EVP_get_digestbyname("sha512");
    if (!cipher || !digest) {
        fprintf(stderr, "kxc: %s is not available in the crypto library\n", cipher ? "sha512" : "aes-256-cbc");
        BIO_free(file);
        return nullptr;
    }
    unsigned char password[32];
    if (kxc_policy_password(password) != 0) {
        BIO_free(file);
        return nullptr;
    }
    // Bytes 0-31 are the key and 32-47 the IV.
    unsigned char derived[48];
    int derived_ok = PKCS5_PBKDF2_HMAC(reinterpret_cast<const char *>(password), sizeof password, salt,
                                       sizeof salt, 1000, digest, sizeof derived, derived);
    OPENSSL_cleanse(password, sizeof password);
    BIO *decrypt = derived_ok ? BIO_new(BIO_f_cipher()) : nullptr;
    if (!decrypt || !BIO_set_cipher(decrypt, cipher, derived, derived + 32, 0)) {
        OPENSSL_cleanse(derived, sizeof derived);
        BIO_free(decrypt);
        BIO_free(file);
        return nullptr;
    }
    OPENSSL_cleanse(derived, sizeof derived);
    // From here the two BIOs are one chain, so a failure frees them together instead of singly.
    BIO *chain = BIO_push(decrypt, file);
    BIO *buffer = BIO_new(BIO_f_buffer());
    if (!buffer) {
        BIO_free_all(chain);
        return nullptr;
    }
    return BIO_push(buffer, chain);
}

void kxc_crypto_cleanup(BIO *chain)
{
    BIO_free_all(chain);
}
