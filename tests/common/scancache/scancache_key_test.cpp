// The entry key: SHA-256 over its inputs in their fixed order and widths.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <string>

#include "scancache_fixture.h"

namespace {

// Appends the value's bytes as they lie in memory, so the argument's type sets the width and the
// machine the byte order. Passing a wider integer would change the expected key.
template <typename T>
void Append(std::string &bytes, const T &value) {
  bytes.append(reinterpret_cast<const char *>(&value), sizeof value);
}

std::string Sha256(const std::string &bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), digest);
  return std::string(reinterpret_cast<const char *>(digest), sizeof digest);
}

// The bytes every key starts with.
std::string KeyStart(const char *fn, uint32_t policy_id, const orvd_file_attr_basic &attr,
                     const std::string &extra) {
  // The name goes in without its terminating NUL.
  std::string bytes = fn;
  Append(bytes, policy_id);
  Append(bytes, attr.creation_time);
  Append(bytes, attr.modification_time);
  Append(bytes, attr.size);
  return bytes + extra;
}

// Returns the raw digest. "<failed>" is shorter than a digest and so cannot be mistaken for one.
std::string Key(const char *fn, const scancache_policy_s *policy, const orvd_file_attr_basic &attr,
                const std::string &extra, const scancache_vmconfig_s *config) {
  unsigned char digest[scancache::kDigestSize];
  if (!scancache::hashkey(fn, policy, &attr, extra.data(), (uint32_t)extra.size(), config, digest))
    return "<failed>";
  return std::string(reinterpret_cast<const char *>(digest), sizeof digest);
}

TEST(ScanCacheKey, InputsInTheirOrderAndWidths) {
  orvd_file_attr_basic attr = scancache_test::Attributes(0x1122334455667788ULL, 4096, 77);
  memset(attr.caller_data, 0xAB, sizeof attr.caller_data);  // never read
  attr.caller_value = 99;

  // Without a policy the id is hashed as 0 and no usn follows; without a configuration no digest
  // is added.
  EXPECT_EQ(Key("dir/f.exe", nullptr, attr, "xy", nullptr),
            Sha256(KeyStart("dir/f.exe", 0, attr, "xy")));

  PolicyWrapper policy(3, 0x01020304, 60, 1, "", "");
  scancache_vmconfig_s config;
  config.digest = std::string(32, '\x5a');
  // After the extra bytes come the configuration digest and, last, the usn if the policy uses it.
  // The policy's first argument, 3, is not part of the key.
  std::string full = KeyStart("dir/f.exe", 0x01020304, attr, "xy") + config.digest;
  Append(full, attr.usn);
  EXPECT_EQ(Key("dir/f.exe", &policy, attr, "xy", &config), Sha256(full));

  PolicyWrapper without_usn(3, 0x01020304, 60, 0, "", "");
  // As the usn comes last, cutting its 8 bytes off gives the input for a policy that does not use
  // it.
  EXPECT_EQ(Key("dir/f.exe", &without_usn, attr, "xy", &config),
            Sha256(full.substr(0, full.size() - 8)));

  unsigned char digest[scancache::kDigestSize];
  EXPECT_FALSE(scancache::hashkey(nullptr, nullptr, &attr, nullptr, 0, nullptr, digest));
  EXPECT_FALSE(scancache::hashkey("f", nullptr, nullptr, nullptr, 0, nullptr, digest));
  // A null extra pointer is refused when its length is not zero; with length 0 it is the normal
  // way to pass none.
  EXPECT_FALSE(scancache::hashkey("f", nullptr, &attr, nullptr, 3, nullptr, digest));
}

TEST(ScanCacheKey, HexFormatterForTheLogLines) {
  // The values 00 and 0f show that small bytes keep their leading zero. Each byte takes three
  // characters, the last one a space.
  const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(scancache::hex(bytes, sizeof bytes), "00 0f a5 ff ");
  EXPECT_EQ(scancache::hex(bytes, 0), "");
}

}  // namespace
