// File hashes: the profile's settings, digests read through the test
// plug-in against openssl dgst, the size window, repeated calls and the
// clean-up after a failed query.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "log_capture.h"
#include "scratch_dir.h"
#include "orvd_globals.h"
#include "sctrl_hashes.h"
#include "test_ioplugin.h"

namespace {

// Returns everything the command writes to standard output, or an empty string when the pipe
// cannot be opened.
std::string Run(const std::string &command) {
  std::string out;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  // Output lines longer than 255 characters arrive in pieces, which the append joins again.
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  return out;
}

// The digest openssl prints for a file ("-r": "<hex> *<file>").
std::string Dgst(const std::string &algorithm, const std::string &file) {
  // The quotes keep a path with a space, such as "sample file.bin", one shell argument. The digest
  // ends at the first space of the output; empty output gives an empty string, which equals no
  // real digest.
  std::string line = Run("openssl dgst -" + algorithm + " -r '" + file + "'");
  return line.substr(0, line.find(' '));
}

// Two lower-case digits for each byte, zero-padded to match the text openssl prints: 0x0A becomes
// "0a".
std::string Hex(const uint8_t *raw, size_t size) {
  std::string hex;
  char digit[3];
  for (size_t i = 0; i < size; i++) {
    snprintf(digit, sizeof digit, "%02x", raw[i]);
    hex += digit;
  }
  return hex;
}

TEST(SctrlHashSetConfig, KindsAndSizeWindowFromTheProfile) {
  struct Case {
    uint8_t flags;
    uint32_t limit_mb;
    int fips;
    uint32_t enabled, wanted, limit_bytes;
  };
  const uint32_t MiB = 1u << 20;
  // Bit 0 of flags enables hashing and the three bits above it become wantedHashTypes: 0x05 gives
  // enabled 1 and wanted 2, 0x0E gives enabled 0 and wanted 7. FIPS mode drops the kind with value
  // 1, so 0x0F gives 6 and 0x03 gives 0. Limits from 64 to 512 MB are kept, both ends included;
  // 63, 513 and 0 become 128 MB.
  const Case cases[] = {
      {0x0F, 128, 0, 1, 7, 128 * MiB}, {0x0F, 64, 0, 1, 7, 64 * MiB},  {0x0F, 512, 0, 1, 7, 512 * MiB},
      {0x0F, 63, 0, 1, 7, 128 * MiB},  {0x0F, 513, 0, 1, 7, 128 * MiB}, {0x0F, 0, 0, 1, 7, 128 * MiB},
      {0x0F, 200, 1, 1, 6, 200 * MiB}, {0x03, 100, 1, 1, 0, 100 * MiB}, {0x0E, 100, 0, 0, 7, 100 * MiB},
      {0x05, 100, 0, 1, 2, 100 * MiB}, {0x09, 100, 0, 1, 4, 100 * MiB}, {0x01, 100, 0, 1, 0, 100 * MiB},
  };
  // The FIPS switch is a global shared by the whole process, so it is put back after the loop for
  // the tests that follow.
  const int saved_fips = orvd_fips_mode_on;
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "flags=" << (int)c.flags << " MB=" << c.limit_mb << " fips=" << c.fips);
    orvd_am_config *profile = orvd_event_new_am_config();
    profile->hash_config.flags = c.flags;
    profile->hash_config.max_file_size_mb = c.limit_mb;
    orvd_fips_mode_on = c.fips;
    // 99 matches no expected value, so a field that SctrlHashSetConfig leaves unwritten shows up.
    orvd_scan_hash_config out = {99, 99, 99};
    SctrlHashSetConfig(profile, &out);
    EXPECT_EQ(out.hashValueCalEnabled, c.enabled);
    EXPECT_EQ(out.wantedHashTypes, c.wanted);
    EXPECT_EQ(out.maxHashFileSizeBytes, c.limit_bytes);
    orvd_event_free_am_config(profile);
  }
  orvd_fips_mode_on = saved_fips;

  LogCapture capture;
  orvd_log_mask = 0xff;
  orvd_am_config *profile = orvd_event_new_am_config();
  // One above the largest accepted limit: the fall-back to 128 must also be logged, with both
  // numbers.
  profile->hash_config.max_file_size_mb = 513;
  orvd_scan_hash_config out = {};
  SctrlHashSetConfig(profile, &out);
  EXPECT_TRUE(capture.contains(
      "[HashValues] Invalid am config maxHashFileSizeMB(513), use HASH_VALUE_FILE_DEFAULT_SIZE_MB(128) instead"));
  orvd_event_free_am_config(profile);
}

// Gives each test a 5028-byte file (28 bytes of text, then 5000 computed ones), a plug-in opened
// on it and a new result that asks for all three hashes, with a limit far above the file size.
class FileHashesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "sample file.bin";
    content_ = "hash me through the plug-in\n";
    // 251 is prime, so each run of 251 bytes holds every value from 0 to 250; the zero bytes
    // expose code that treats the content as a C string.
    for (int i = 0; i < 5000; i++) content_ += (char)(i * 31 % 251);
    WriteWholeFile(path_, content_);
    plugin_ = test_ioplugin_open(path_.c_str());
    ASSERT_NE(plugin_, nullptr);
    result_ = orvd_event_new_scan_result();
    result_->scan_id = 0xAB12;
    result_->path = strdup(path_.c_str());
    result_->size = content_.size();
    result_->hash_config.hashValueCalEnabled = 1;
    result_->hash_config.maxHashFileSizeBytes = 128u << 20;
    result_->hash_config.wantedHashTypes = SCTRL_HASH_MD5 | SCTRL_HASH_SHA1 | SCTRL_HASH_SHA256;
  }
  void TearDown() override {
    orvd_event_free_scan_result(result_);
    test_ioplugin_free(plugin_);
  }
  // Checks the text and the raw 20 bytes of two SHA-1 values, one of the content and one of the
  // path. A failed ASSERT leaves only this helper; the calling test goes on.
  void ExpectSha1Values() {
    ASSERT_NE(result_->file_sha1, nullptr);
    EXPECT_EQ(std::string(result_->file_sha1), Dgst("sha1", path_));
    EXPECT_EQ(Hex(result_->file_sha1_raw, 20), Dgst("sha1", path_));
    // The path hash covers the path text itself, so that text goes into a second file for openssl
    // to digest.
    const std::string name_file = dir_ / "name";
    WriteWholeFile(name_file, path_);
    EXPECT_EQ(std::string(result_->path_sha1), Dgst("sha1", name_file));
    EXPECT_EQ(Hex(result_->path_sha1_raw, 20), Dgst("sha1", name_file));
  }
  ScratchDir dir_{"sctrl_hashes"};
  std::string path_, content_;
  EZIOPlugIn *plugin_ = nullptr;
  orvd_scan_result *result_ = nullptr;
};

TEST_F(FileHashesTest, AllKindsEqualOpensslAndASecondCallComputesNothing) {
  ASSERT_EQ(SctrlCalculateFileHashes(plugin_, result_), SCTRL_HASH_OK);
  EXPECT_EQ(result_->hash_bits, 7u);
  ASSERT_NE(result_->file_md5, nullptr);
  EXPECT_EQ(std::string(result_->file_md5), Dgst("md5", path_));
  ASSERT_NE(result_->file_sha256, nullptr);
  EXPECT_EQ(std::string(result_->file_sha256), Dgst("sha256", path_));
  ExpectSha1Values();

  // Keeping the pointer shows that the second call leaves the buffer in place. Recording starts
  // after the first call, so its reads do not count.
  char *md5 = result_->file_md5;
  test_ioplugin_record_calls(plugin_, 0);
  EXPECT_EQ(SctrlCalculateFileHashes(plugin_, result_), SCTRL_HASH_OK);
  EXPECT_STREQ(test_ioplugin_calls(plugin_), "") << "nothing is read again";
  EXPECT_EQ(result_->file_md5, md5);
  EXPECT_EQ(result_->hash_bits, 7u);
}

TEST_F(FileHashesTest, Sha1CallComputesBothSha1ValuesWhateverTheSettings) {
  // With no kind wanted the general call succeeds and computes nothing, while the SHA-1 call
  // further down does not consult wantedHashTypes.
  result_->hash_config.wantedHashTypes = 0;
  EXPECT_EQ(SctrlCalculateFileHashes(plugin_, result_), SCTRL_HASH_OK);
  EXPECT_EQ(result_->hash_bits, 0u);
  EXPECT_EQ(result_->file_sha1, nullptr);

  ASSERT_EQ(SctrlCalculateFileSHA1Hash(plugin_, result_), SCTRL_HASH_OK);
  EXPECT_EQ(result_->hash_bits, SCTRL_HASH_SHA1);
  EXPECT_EQ(result_->file_md5, nullptr);
  EXPECT_EQ(result_->file_sha256, nullptr);
  ExpectSha1Values();
}

TEST_F(FileHashesTest, SizeWindowTakesAFileExactlyAtTheLimit) {
  result_->hash_config.maxHashFileSizeBytes = (uint32_t)content_.size();
  EXPECT_EQ(SctrlCalculateFileHashes(plugin_, result_), SCTRL_HASH_OK);
  EXPECT_EQ(result_->hash_bits, 7u);

  // A new result has no hash bits yet. Its size field says 5029 while the file still has 5028
  // bytes, so the refusal rests on the field, not on the file.
  orvd_scan_result *larger = orvd_event_new_scan_result();
  larger->path = strdup(path_.c_str());
  larger->hash_config = result_->hash_config;
  larger->size = content_.size() + 1;
  LogCapture capture;
  orvd_log_mask = 0xff;
  EXPECT_EQ(SctrlCalculateFileHashes(plugin_, larger), SCTRL_HASH_FILE_TOO_LARGE);
  EXPECT_EQ(larger->hash_bits, 0u);
  EXPECT_EQ(larger->file_md5, nullptr);
  EXPECT_TRUE(capture.contains("Skip calculating hashes: file size (5029) > maxHashFileSizeBytes(5028)"));
  orvd_event_free_scan_result(larger);
}

TEST_F(FileHashesTest, FailedQueryCleansUpOnlyWhenSha256WasAskedFor) {
  ASSERT_EQ(SctrlCalculateFileSHA1Hash(plugin_, result_), SCTRL_HASH_OK);
  test_ioplugin_set_failing_read_at(plugin_, 1000);

  // MD5 alone fails: the SHA-1 values stay, MD5 stays clear.
  EXPECT_EQ(_SctrlCalculateFileHashes(plugin_, result_, SCTRL_HASH_MD5), SCTRL_HASH_QUERY_FAILED);
  EXPECT_EQ(result_->hash_bits, SCTRL_HASH_SHA1);
  // A non-null buffer does not mean a finished digest: the bit in hash_bits tells whether the
  // value counts.
  EXPECT_NE(result_->file_md5, nullptr) << "its buffer stays allocated";
  ExpectSha1Values();

  // With SHA-256 among the kinds every hash goes, earlier ones included.
  EXPECT_EQ(_SctrlCalculateFileHashes(plugin_, result_, SCTRL_HASH_MD5 | SCTRL_HASH_SHA256),
            SCTRL_HASH_QUERY_FAILED);
  // Bits and pointers are cleared together, so no bit is left set for a value that is gone.
  EXPECT_EQ(result_->hash_bits, 0u);
  EXPECT_EQ(result_->file_md5, nullptr);
  EXPECT_EQ(result_->file_sha1, nullptr);
  EXPECT_EQ(result_->path_sha1, nullptr);
  EXPECT_EQ(result_->file_sha1_raw, nullptr);
  EXPECT_EQ(result_->path_sha1_raw, nullptr);
  EXPECT_EQ(result_->file_sha256, nullptr);

  // A kind whose bit stays clear is computed by the next call.
  test_ioplugin_set_failing_read_at(plugin_, -1);
  EXPECT_EQ(SctrlCalculateFileHashes(plugin_, result_), SCTRL_HASH_OK);
  EXPECT_EQ(result_->hash_bits, 7u);
  ExpectSha1Values();
}

TEST_F(FileHashesTest, InvalidParameters) {
  EXPECT_EQ(SctrlCalculateFileHashes(nullptr, result_), SCTRL_HASH_INVALID_PARAMETER);
  EXPECT_EQ(SctrlCalculateFileHashes(plugin_, nullptr), SCTRL_HASH_INVALID_PARAMETER);
  EXPECT_EQ(SctrlCalculateFileSHA1Hash(nullptr, nullptr), SCTRL_HASH_INVALID_PARAMETER);
  // A rejected call leaves the result without any hash bit.
  EXPECT_EQ(result_->hash_bits, 0u);
}

}  // namespace
