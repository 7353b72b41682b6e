/* OpenSSL set-up of the worker: providers and configuration from the
 * library directory, FIPS default properties with -F. */
#ifndef KX_AM_CRYPTO_SETUP_H
#define KX_AM_CRYPTO_SETUP_H

#include <string>

/* With the installation's library directory. */
void crypto_init(void);
/* The same with another library directory (tests bring their own cnf files). */
void crypto_init_from_dir(const std::string &lib_dir);
/* OpenSSL's clean-up at the end of the shut-down; runs crypto_at_exit_cb. */
void crypto_cleanup(void);
/* Runs inside OpenSSL's clean-up. */
void crypto_at_exit_cb(void);

#endif
