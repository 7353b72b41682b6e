// The file metadata library over the tests' file-access plug-in: digests
// against the openssl command, the data types of the sample files, and the
// refusals.
#include <stdio.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "pexlor_util.h"
#include "sample_files.h"
#include "test_ioplugin.h"

namespace {

// "openssl dgst -<kind>" of a file: the hex digits of its last word.
std::string OpensslDigest(const std::string &kind, const std::string &path) {
  // The single quotes keep a path that holds spaces in one shell word.
  std::string command = "openssl dgst -" + kind + " '" + path + "'";
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  char line[512] = {0};
  // One line is enough, since openssl prints one line per file. No output at all leaves the text
  // empty, which ends as an empty digest.
  std::string text = fgets(line, sizeof line, pipe) != nullptr ? line : "";
  pclose(pipe);
  // The search runs from the end because the path, printed before the digest, may hold spaces
  // itself. Text without a space gives an empty digest rather than a wrong one.
  size_t space = text.find_last_of(' ');
  std::string digest = space == std::string::npos ? "" : text.substr(space + 1);
  while (!digest.empty() && (digest.back() == '\n' || digest.back() == '\r')) digest.pop_back();
  return digest;
}

// Lower-case digits, two for each byte with the leading zero kept, so the result compares directly
// with openssl's text: the bytes 0x0a 0xff give "0aff".
std::string Hex(const unsigned char *bytes, size_t size) {
  std::string out;
  char two[3];
  for (size_t i = 0; i < size; ++i) {
    snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}

// The bytes the plug-in's recorded reads handed out.
size_t BytesRead(const std::string &calls) {
  size_t total = 0;
  // The offset 4 skips "got=", and strtoul stops at the first character that is no digit. Records
  // with got=7777 and got=23 add up to 7800.
  for (size_t at = calls.find("got="); at != std::string::npos; at = calls.find("got=", at + 1))
    total += strtoul(calls.c_str() + at + 4, nullptr, 10);
  return total;
}

// Opens plug-ins over temporary files and keeps them until the test ends, also when an ASSERT
// leaves the test early. Tests must not free a plug-in they got from Open().
class PexlorUtilTest : public ::testing::Test {
 protected:
  // A plug-in over a new file with the content; the file's name is removed
  // again unless asked, so only the plug-in's descriptor can reach it.
  EZIOPlugIn *Open(const samples::Bytes &content, bool keep_name = false) {
    // The counter gives each file of a test its own name. path_ holds the latest one only, so a
    // test that needs an earlier path must copy it.
    path_ = dir_.file("file" + std::to_string(files_++));
    EXPECT_TRUE(samples::WriteFile(path_, content));
    EZIOPlugIn *plugin = test_ioplugin_open(path_.c_str());
    EXPECT_NE(plugin, nullptr);
    // An unlinked file stays readable through a descriptor opened before, so the queries still
    // work while opening the file by name would fail.
    if (!keep_name) unlink(path_.c_str());
    plugins_.push_back(plugin);
    return plugin;
  }
  ~PexlorUtilTest() override {
    // This body runs before the members are destroyed, so the plug-ins are gone before dir_ is.
    for (EZIOPlugIn *plugin : plugins_) test_ioplugin_free(plugin);
  }

  // Sets up a query without running it. The settings stay with the PexlorUtil, so a test can call
  // QueryMeta() several times after one Ask(), as the failing-read test does.
  static void Ask(PexlorUtil &util, EZIOPlugIn *plugin, uint32_t hash_flags, uint32_t kinds,
                  const char *name) {
    MetaUtilQueryOption_t option = {};
    option.hash_flags = hash_flags;
    option.query_kinds = kinds;
    option.mode = 3;
    option.name = name;
    util.SetQueryOption(option);
    util.SetPrivateUserData({plugin, nullptr});
  }

  TempDir dir_;
  std::string path_;
  int files_ = 0;
  std::vector<EZIOPlugIn *> plugins_;
};

// The same set is what scan control bits 1, 2 and 4 together map to, as the last test checks.
constexpr uint32_t kAllHashes = PEXLOR_HASH_MD5 | PEXLOR_HASH_SHA1 | PEXLOR_HASH_SHA256 | PEXLOR_HASH_NAME_SHA1;

TEST_F(PexlorUtilTest, DigestsEqualOpensslAndTheFileIsReadOnceFromTheStart) {
  // An empty file, a single byte, one byte either side of 64 KiB and 64 KiB itself, then a size of
  // several such blocks: 300000 is 4 * 65536 + 37856. Mistakes at a buffer's edge or in the last
  // partial block show at these sizes.
  const size_t sizes[] = {0, 1, 64 * 1024 - 1, 64 * 1024, 64 * 1024 + 1, 300 * 1000};
  for (size_t size : sizes) {
    samples::Bytes content = samples::RandomBytes(size, static_cast<uint32_t>(size));
    // The name is kept for now because openssl has to open the file by its path.
    EZIOPlugIn *plugin = Open(content, true);
    std::string path = path_;
    std::string md5 = OpensslDigest("md5", path), sha1 = OpensslDigest("sha1", path),
                sha256 = OpensslDigest("sha256", path);
    // A missing or failing openssl command gives "", which would otherwise look like a wrong
    // digest from the library.
    ASSERT_EQ(sha256.size(), 64u) << "openssl dgst gave no digest";
    // From here on the content can be reached through the plug-in's descriptor only, while the
    // name is mere text to be hashed.
    unlink(path.c_str());
    std::string name_file = dir_.file("name");
    // The path's own characters become a file's content, so that openssl computes the expected
    // digest of the name.
    ASSERT_TRUE(samples::WriteFile(name_file, path));
    std::string name_sha1 = OpensslDigest("sha1", name_file);

    // Short reads make the library loop until the end of the file: at 7777 bytes a read, 300000
    // bytes take at least 39 reads.
    test_ioplugin_set_max_read(plugin, 7777);
    test_ioplugin_record_calls(plugin, 0);
    PexlorUtil util;
    Ask(util, plugin, kAllHashes, 0, path.c_str());
    ASSERT_EQ(util.QueryMeta(), PEXLOR_OK) << size;
    // Room for the longest text, 64 digits of SHA-256 and the NUL. The shorter digests are asked
    // for with their exact sizes, 33 and 41.
    char text[65];
    unsigned char raw[20];
    ASSERT_EQ(util.GetFileMD5String(text, 33), PEXLOR_OK);
    EXPECT_EQ(text, md5) << size;
    ASSERT_EQ(util.GetFileSHA1String(text, 41), PEXLOR_OK);
    EXPECT_EQ(text, sha1) << size;
    ASSERT_EQ(util.GetFileSHA256String(text, 65), PEXLOR_OK);
    EXPECT_EQ(text, sha256) << size;
    ASSERT_EQ(util.GetFilePathSHA1String(text, 41), PEXLOR_OK);
    EXPECT_EQ(text, name_sha1) << size;
    ASSERT_EQ(util.GetFileSHA1(raw, 20), PEXLOR_OK);
    EXPECT_EQ(Hex(raw, 20), sha1);
    ASSERT_EQ(util.GetFilePathSHA1(raw, 20), PEXLOR_OK);
    EXPECT_EQ(Hex(raw, 20), name_sha1);

    std::string calls = test_ioplugin_calls(plugin);
    // The rfind with position 0 tests for a prefix: the very first call must be the rewind.
    // Searching from position 1 then skips that seek and would find a second one.
    EXPECT_EQ(calls.rfind("seek off=0 whence=0\n", 0), 0u) << calls;
    EXPECT_EQ(calls.find("seek", 1), std::string::npos) << calls;
    // The total equals the file size only if the three content digests share a single pass; a pass
    // for each would give three times as much.
    EXPECT_EQ(BytesRead(calls), size);
  }
}

TEST_F(PexlorUtilTest, SampleFilesGetTheSniffersTypes) {
  for (const samples::Sample &sample : samples::AllSamples()) {
    EZIOPlugIn *plugin = Open(sample.data);
    test_ioplugin_record_calls(plugin, 0);
    PexlorUtil util;
    Ask(util, plugin, 0, PEXLOR_QUERY_FILE_TYPE, "sample");
    ASSERT_EQ(util.QueryMeta(), PEXLOR_OK) << sample.name;
    // Starting values that differ from a sample's expected types show a getter that returns
    // success without writing.
    int type = -100, subtype = -100;
    ASSERT_EQ(util.GetFileType(&type, &subtype), PEXLOR_OK) << sample.name;
    EXPECT_EQ(type, sample.type) << sample.name;
    EXPECT_EQ(subtype, sample.subtype) << sample.name;
    char text[65];
    // The hash flags were 0, so a digest must be reported as missing even though the query
    // succeeded and the buffer is large enough.
    EXPECT_EQ(util.GetFileSHA256String(text, sizeof text), PEXLOR_NOT_COMPUTED) << sample.name;
    // A type query reads no further than the sniffer's window.
    std::string calls = test_ioplugin_calls(plugin);
    EXPECT_LE(BytesRead(calls), 64u * 1024) << sample.name;
  }
}

TEST_F(PexlorUtilTest, GettersRefuseShortBuffersAndValuesNotComputed) {
  EZIOPlugIn *plugin = Open("some content");
  PexlorUtil util;
  char text[80];
  unsigned char raw[20];
  int type = 0, subtype = 0;
  EXPECT_EQ(util.GetFileMD5String(text, sizeof text), PEXLOR_NOT_COMPUTED);  // no query yet
  Ask(util, plugin, PEXLOR_HASH_MD5 | PEXLOR_HASH_SHA1, 0, nullptr);
  ASSERT_EQ(util.QueryMeta(), PEXLOR_OK);
  // The getters run while this table is being filled, from top to bottom, and share the same
  // buffers. Only their return codes count here, not what they write.
  struct Case {
    const char *getter;
    int rc;
  } cases[] = {
      {"md5/32", util.GetFileMD5String(text, 32)},
      {"md5/33", util.GetFileMD5String(text, 33)},
      {"sha1/19", util.GetFileSHA1(raw, 19)},
      {"sha1/20", util.GetFileSHA1(raw, 20)},
      {"sha1 text/40", util.GetFileSHA1String(text, 40)},
      {"sha1 text/41", util.GetFileSHA1String(text, 41)},
      {"path sha1", util.GetFilePathSHA1(raw, 20)},
      {"path sha1 text", util.GetFilePathSHA1String(text, 41)},
      {"sha256", util.GetFileSHA256String(text, 65)},
      {"type", util.GetFileType(&type, &subtype)},
      {"md5/NULL", util.GetFileMD5String(nullptr, 33)},
  };
  // Matched to the cases by position, so a new case needs its code at the same index. A text needs
  // its digits and a NUL (33 for MD5, 41 for SHA-1), a raw SHA-1 exactly 20 bytes.
  const int expected[] = {PEXLOR_SHORT_BUFFER, PEXLOR_OK,           PEXLOR_SHORT_BUFFER, PEXLOR_OK,
                          PEXLOR_SHORT_BUFFER, PEXLOR_OK,           PEXLOR_NOT_COMPUTED, PEXLOR_NOT_COMPUTED,
                          PEXLOR_NOT_COMPUTED, PEXLOR_NOT_COMPUTED, PEXLOR_BAD_ARGUMENT};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) EXPECT_EQ(cases[i].rc, expected[i]) << cases[i].getter;
}

TEST_F(PexlorUtilTest, FailingReadFailsTheQueryAndDropsEarlierValues) {
  EZIOPlugIn *plugin = Open(samples::RandomBytes(200 * 1000, 9));
  PexlorUtil util;
  Ask(util, plugin, PEXLOR_HASH_SHA256, PEXLOR_QUERY_FILE_TYPE, nullptr);
  ASSERT_EQ(util.QueryMeta(), PEXLOR_OK);
  // The failure lies past the first 64 KiB, so the head is still readable when the digest fails.
  // The type must be dropped with it all the same: a failed query leaves no partial results.
  test_ioplugin_set_failing_read_at(plugin, 100 * 1000);
  EXPECT_EQ(util.QueryMeta(), PEXLOR_READ_FAILED);
  char text[65];
  int type = 0, subtype = 0;
  EXPECT_EQ(util.GetFileSHA256String(text, sizeof text), PEXLOR_NOT_COMPUTED);
  EXPECT_EQ(util.GetFileType(&type, &subtype), PEXLOR_NOT_COMPUTED);
  // The type alone needs only the head, which still reads.
  Ask(util, plugin, 0, PEXLOR_QUERY_FILE_TYPE, nullptr);
  EXPECT_EQ(util.QueryMeta(), PEXLOR_OK);
  // The query rewinds before it reads, and a failed seek is reported with the same code as a
  // failed read.
  test_ioplugin_set_failing_seek(plugin, 1);
  EXPECT_EQ(util.QueryMeta(), PEXLOR_READ_FAILED);
}

TEST_F(PexlorUtilTest, RefusedQueries) {
  PexlorUtil util;
  Ask(util, nullptr, PEXLOR_HASH_SHA1, 0, "name");
  EXPECT_EQ(util.QueryMeta(), PEXLOR_BAD_ARGUMENT);  // no plug-in
  EZIOPlugIn *plugin = Open("x");
  // The plug-in is valid here, so the refusal can only come from asking for the name's digest
  // without a name.
  Ask(util, plugin, PEXLOR_HASH_NAME_SHA1, 0, nullptr);
  EXPECT_EQ(util.QueryMeta(), PEXLOR_BAD_ARGUMENT);  // no name
  // Nothing asked: success without reading, nothing to get.
  test_ioplugin_record_calls(plugin, 0);
  Ask(util, plugin, 0, 0, nullptr);
  EXPECT_EQ(util.QueryMeta(), PEXLOR_OK);
  EXPECT_STREQ(test_ioplugin_calls(plugin), "");
}

// With FIPS as the default property and no FIPS provider, as under kx_am -F,
// every implicit digest fetch fails: the query says so and gives nothing.
TEST_F(PexlorUtilTest, DigestUnavailableUnderFipsFailsTheQuery) {
  EZIOPlugIn *plugin = Open("content");
  // The default properties apply to the whole process. Setting them in a child keeps the digests
  // of the other tests working.
  ChildResult child = RunInChild(dir_.path(), [&] {
    // The exit value 2 tells a failed set-up apart from a query that misbehaves.
    if (EVP_set_default_properties(nullptr, "fips=yes") != 1) return 2;
    PexlorUtil util;
    Ask(util, plugin, PEXLOR_HASH_MD5 | PEXLOR_HASH_SHA1, 0, "n");
    EXPECT_EQ(util.QueryMeta(), PEXLOR_NO_DIGEST);
    char text[41];
    EXPECT_EQ(util.GetFileSHA1String(text, sizeof text), PEXLOR_NOT_COMPUTED);
    return 0;
  });
  EXPECT_CHILD_OK(child);
}

// Bit 2 is the one that maps to two digests, that of the content and that of the name. The value 7
// = 1 + 2 + 4 therefore gives all four.
TEST(PexlorHashFlags, FromScanControlBits) {
  EXPECT_EQ(PexlorUtil::AMHashFlagToPexlorHashFlag(0), 0u);
  EXPECT_EQ(PexlorUtil::AMHashFlagToPexlorHashFlag(1), PEXLOR_HASH_MD5);
  EXPECT_EQ(PexlorUtil::AMHashFlagToPexlorHashFlag(2), PEXLOR_HASH_SHA1 | PEXLOR_HASH_NAME_SHA1);
  EXPECT_EQ(PexlorUtil::AMHashFlagToPexlorHashFlag(4), PEXLOR_HASH_SHA256);
  EXPECT_EQ(PexlorUtil::AMHashFlagToPexlorHashFlag(7), kAllHashes);
}

}  // namespace
