/* The compile driver: input decoding, the compilation of one policy and the
 * earlier compilation it may start from. */
#ifndef KXX_KXC_H
#define KXX_KXC_H

#include <openssl/bio.h>
#include <stdio.h>

#include "kxx_format.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The top of a read stream chain over the open input, or null on failure
 * (the message is printed). */
BIO *kxc_crypto_setup(FILE *input);
/* Frees the whole chain; the input file stays open. */
void kxc_crypto_cleanup(BIO *chain);

/* Reads the 32-byte policy password from the settings file; 0 or -1. */
int kxc_policy_password(unsigned char password[32]);

/* Parses the policy from stream and fills config; on any error it ends the
 * program with status 1 itself. */
int parsefilters(const char *input_dir, BIO *stream, kxx_config *config);

/* Instruction fix-ups after parsing: dynamic-port numbers to kxm_ids, label
 * jumps to jumps, and the opcode check of every record. */
struct pinfo;
void kxc_fix_subops(struct pinfo *p);

/* Starts the parse state from "preload.nqf" in input_dir when it is usable. */
void preload(const char *input_dir);

/* Clears every piece of process-wide state so another run can follow. */
void kxc_reset(void);

/* Host services of the shared filter runtime. */
void nq_panic(void) __attribute__((noreturn));
void nq_warn(const char *format, ...) __attribute__((format(printf, 1, 2)));
void NQ_Fingerprint_Debug(const char *format, ...) __attribute__((format(printf, 1, 2)));
void produce_output(void *context, const void *data, size_t length, const int *enabled);

#ifdef __cplusplus
}
#endif

#endif
