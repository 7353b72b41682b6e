/*
 * Prepares OpenSSL for the process: crypto_init_from_dir initialises the library, points the
 * provider search at the given directory and loads the FIPS or the default configuration from it.
 * A configuration that fails to load is logged and the set-up goes on. The closing lines log which
 * providers are available. OpenSSL's own exit handler is turned off, so clean-up depends on a call
 * to crypto_cleanup.
 */
#include "crypto_setup.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>

#include "daemon_settings.h"
#include "orvd_globals.h"
#include "orvd_log.h"
#include "orvd_prefix.h"

namespace {

const char kLogName[] = "crypto_init";
const char kDefaultConfig[] = "openssl-default.cnf";
const char kFipsConfig[] = "openssl-fips.cnf";

// An empty directory gives the bare name, which is then relative to the current directory.
std::string in_dir(const std::string &dir, const char *name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace

void crypto_at_exit_cb(void) { ORVD_LOG(ORVD_LOG_CRIT, "[OSSL] ATEXIT callback executed"); }

// OpenSSL cannot be initialised again in this process afterwards, so no user of it may still be
// running.
void crypto_cleanup(void) { OPENSSL_cleanup(); }

void crypto_init(void) { crypto_init_from_dir(ORVDPrefix::GetInstance().GetLibDir()); }

void crypto_init_from_dir(const std::string &lib_dir) {
  // No exit handler of OpenSSL's own: the worker cleans up explicitly at the
  // end of its shut-down.
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS |
                          OPENSSL_INIT_ADD_ALL_DIGESTS | OPENSSL_INIT_NO_ATEXIT,
                      nullptr);
  // Keeps OpenSSL from loading the system's default configuration here; the one chosen below is
  // loaded explicitly.
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
  OPENSSL_atexit(crypto_at_exit_cb);
  // Has to come before the configuration is loaded, because that may activate providers, whose
  // modules are looked up on this path.
  OSSL_PROVIDER_set_default_search_path(nullptr, lib_dir.c_str());

  std::string config = in_dir(lib_dir, orvd_fips_request ? kFipsConfig : kDefaultConfig);
  if (OSSL_LIB_CTX_load_config(nullptr, config.c_str()) != 1) {
    ORVD_LOG_AS(kLogName, ORVD_LOG_CRIT, "[OSSL] OSSL_LIB_CTX_load_config(%s) failed",
                config.c_str());
    // Later failures report their own errors, not this one.
    ERR_clear_error();
  }
  if (orvd_fips_request) {
    // From here on default fetches ask for FIPS implementations, so an algorithm without one fails
    // instead of coming from another provider.
    EVP_default_properties_enable_fips(nullptr, 1);
    orvd_fips_mode_on = 1;
  }
  ORVD_LOG_AS(kLogName, ORVD_LOG_CRIT, "[OSSL] fips_mode=%d", orvd_fips_mode_on);
  ORVD_LOG_AS(kLogName, ORVD_LOG_CRIT, "[OSSL] OSSL_PROVIDER_available(base)=%d",
              OSSL_PROVIDER_available(nullptr, "base"));
  ORVD_LOG_AS(kLogName, ORVD_LOG_CRIT, "[OSSL] OSSL_PROVIDER_available(default)=%d",
              OSSL_PROVIDER_available(nullptr, "default"));
  ORVD_LOG_AS(kLogName, ORVD_LOG_CRIT, "[OSSL] OSSL_PROVIDER_available(fips)=%d",
              OSSL_PROVIDER_available(nullptr, "fips"));
}
