// OpenSSL set-up from a library directory of the test's own. OpenSSL keeps
// its state for the whole process: each scenario runs in a fresh child.
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <string.h>
#include <sys/stat.h>

#include "crypto_setup.h"
#include "daemon_test_support.h"
#include "log_capture.h"
#include "orvd_globals.h"

namespace {

// Activates the default provider, which supplies algorithms such as SHA256, together with the base
// provider.
const char kDefaultConfig[] =
    "openssl_conf = openssl_init\n"
    "[openssl_init]\n"
    "providers = provider_sect\n"
    "[provider_sect]\n"
    "default = default_sect\n"
    "base = base_sect\n"
    "[default_sect]\n"
    "activate = 1\n"
    "[base_sect]\n"
    "activate = 1\n";

// Names fips where the other configuration names default, so SHA256 would have to come from the
// FIPS provider.
const char kFipsConfig[] =
    "openssl_conf = openssl_init\n"
    "[openssl_init]\n"
    "providers = provider_sect\n"
    "[provider_sect]\n"
    "fips = fips_sect\n"
    "base = base_sect\n"
    "[fips_sect]\n"
    "activate = 1\n"
    "[base_sect]\n"
    "activate = 1\n";

// Keeps the configuration files in a scratch directory. Tests write them in the parent and run the
// set-up in a child, which sees the same files.
class CryptoSetup : public ::testing::Test {
 protected:
  std::string LibDir() { return scratch_.path() + "/lib/"; }
  void WriteConfigs() {
    ASSERT_EQ(mkdir(LibDir().c_str(), 0755), 0);
    WriteFile(LibDir() + "openssl-default.cnf", kDefaultConfig);
    WriteFile(LibDir() + "openssl-fips.cnf", kFipsConfig);
  }
  // Null context and properties mean the process-wide defaults, so the answer depends on the
  // providers and default properties the set-up left behind.
  bool Sha256Fetches() {
    EVP_MD *md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_MD_free(md);
    return md != nullptr;
  }

  TempDir scratch_;
};

// Every "[OSSL]" line carries the set-up's log name.
void ExpectLine(const LogCapture &capture, const std::string &text) {
  bool found = false;
  for (const std::string &message : capture.messages())
    if (message.find("| " + text + " |") != std::string::npos) {
      found = true;
      // Tests for an ending: the last occurrence must start exactly the suffix's length before the
      // end.
      EXPECT_EQ(message.rfind(":crypto_init"), message.size() - strlen(":crypto_init")) << message;
      // rfind with position 0 can match only at the start, which makes this a prefix test.
      EXPECT_EQ(message.rfind("[kx_am/2] | ", 0), 0U) << message;
    }
  EXPECT_TRUE(found) << text;
}

TEST_F(CryptoSetup, DefaultConfigurationFromTheLibraryDirectory) {
  WriteConfigs();
  ChildResult child = RunInChild(scratch_.path(), [&] {
    // Created inside the child, because that is where the set-up logs its lines.
    LogCapture capture;
    crypto_init_from_dir(LibDir());
    EXPECT_FALSE(capture.contains("OSSL_LIB_CTX_load_config"));
    ExpectLine(capture, "[OSSL] fips_mode=0");
    ExpectLine(capture, "[OSSL] OSSL_PROVIDER_available(base)=1");
    ExpectLine(capture, "[OSSL] OSSL_PROVIDER_available(default)=1");
    ExpectLine(capture, "[OSSL] OSSL_PROVIDER_available(fips)=0");
    EXPECT_EQ(orvd_fips_mode_on, 0);
    EXPECT_TRUE(Sha256Fetches());
    return 0;
  });
  EXPECT_CHILD_OK(child);
}

TEST_F(CryptoSetup, MissingConfigurationIsLoggedAndSetUpGoesOn) {
  ChildResult child = RunInChild(scratch_.path(), [&] {
    LogCapture capture;
    crypto_init_from_dir(scratch_.path());  // no cnf there; no trailing slash either
    // The logged path contains a slash the argument lacked, so the set-up adds one when needed.
    ExpectLine(capture, "[OSSL] OSSL_LIB_CTX_load_config(" + scratch_.path() +
                            "/openssl-default.cnf) failed");
    ExpectLine(capture, "[OSSL] fips_mode=0");
    ExpectLine(capture, "[OSSL] OSSL_PROVIDER_available(fips)=0");
    // Still works without a configuration: OpenSSL falls back to its default provider when none
    // was loaded explicitly.
    EXPECT_TRUE(Sha256Fetches());
    return 0;
  });
  EXPECT_CHILD_OK(child);
}

// Debian's OpenSSL ships no FIPS provider: with FIPS default properties
// every later implicit fetch fails.
TEST_F(CryptoSetup, FipsRequestWithoutAFipsProvider) {
  WriteConfigs();
  ChildResult child = RunInChild(scratch_.path(), [&] {
    LogCapture capture;
    // Has to be set before the set-up, which reads it to choose the FIPS path.
    orvd_fips_request = true;
    crypto_init_from_dir(LibDir());
    EXPECT_EQ(orvd_fips_mode_on, 1);
    ExpectLine(capture, "[OSSL] fips_mode=1");
    ExpectLine(capture, "[OSSL] OSSL_PROVIDER_available(fips)=0");
    EXPECT_FALSE(capture.contains("openssl-default.cnf"));
    EXPECT_FALSE(Sha256Fetches());
    return 0;
  });
  EXPECT_CHILD_OK(child);
}

TEST_F(CryptoSetup, LinesOnlyWhilePriorityTwoIsEnabledAndCleanUpRunsTheExitCallback) {
  ChildResult child = RunInChild(scratch_.path(), [&] {
    LogCapture capture;
    // Bits 0 and 1 only; priority 2 needs bit 2 (0x4), so the set-up runs silently. 0x1f below
    // includes that bit.
    orvd_log_mask = 0x3;
    crypto_init_from_dir(scratch_.path());
    EXPECT_TRUE(capture.messages().empty());
    orvd_log_mask = 0x1f;
    // Runs the registered exit handlers now, while the capture can still see their line. OpenSSL
    // cannot be used again in the process afterwards.
    OPENSSL_cleanup();
    EXPECT_EQ(capture.messages().size(), 1U);
    EXPECT_TRUE(capture.contains("| [OSSL] ATEXIT callback executed |"));
    return 0;
  });
  EXPECT_CHILD_OK(child);
}

}  // namespace
