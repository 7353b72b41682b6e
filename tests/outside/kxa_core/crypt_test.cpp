// The symmetric operation and its key file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/mstream.h>

#include "kxa_core/crypt.h"
#include "wx_environment.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Drives the encrypting and decrypting call through key files kept in a temporary directory made
// for each test. SetUp makes the directory and selects a.key without creating it, so the first
// encryption in a test has to produce the key. Run passes bytes through a memory stream with the
// one option pair the tests expect to succeed, false and 2, and hands back both the result and
// whatever was written. The selected key file is state outside the fixture, shared by all calls,
// so tests switch keys with UseKeyFile between calls and TearDown selects another name before
// deleting the directory.
class CryptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kxa_crypt_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    UseKeyFile("a.key");
  }
  void TearDown() override {
    KxaCore::SetSymmKeyFile("kxacore.key");
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  std::string Path(const std::string &name) const { return dir_ + "/" + name; }
  void UseKeyFile(const std::string &name) { KxaCore::SetSymmKeyFile(Path(name)); }

  // Replaces the old contents of output even when the operation fails, so an empty output
  // afterwards proves that this call wrote nothing.
  static bool Run(const Bytes &input, bool encrypt, Bytes *output) {
    wxMemoryOutputStream out;
    bool ok = KxaCore::Crypt_SymmKeyOp(input.data(), input.size(), out, encrypt, false, 2);
    output->assign(static_cast<size_t>(out.GetLength()), 0);
    // An empty vector may have a null data pointer, so the copy is skipped for zero bytes.
    if (!output->empty()) out.CopyTo(output->data(), output->size());
    return ok;
  }

  std::string dir_;
};

Bytes Text(const std::string &text) { return Bytes(text.begin(), text.end()); }

}  // namespace

TEST_F(CryptTest, EncryptionCreatesAPrivateKeyAndDecryptionInvertsIt) {
  // The empty text matters too: its cipher text is 28 bytes of pure overhead and must still
  // decrypt successfully, to nothing.
  for (const std::string &plain : {std::string("secret p\xc3\xa4ss"), std::string()}) {
    Bytes cipher, back;
    ASSERT_TRUE(Run(Text(plain), true, &cipher));
    EXPECT_EQ(cipher.size(), plain.size() + 12 + 16);
    ASSERT_TRUE(Run(cipher, false, &back));
    EXPECT_EQ(back, Text(plain));
  }
  struct stat info;
  // lstat does not follow links, so a symbolic link at this path would fail the regular-file
  // check.
  ASSERT_EQ(lstat(Path("a.key").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 32);
  Bytes first, second;
  ASSERT_TRUE(Run(Text("same"), true, &first));
  ASSERT_TRUE(Run(Text("same"), true, &second));
  EXPECT_NE(first, second);  // a fresh nonce every time
}

TEST_F(CryptTest, DamagedOrCutInputFailsAndWritesNothing) {
  Bytes cipher, out;
  ASSERT_TRUE(Run(Text("0123456789"), true, &cipher));
  // The cipher text is 10 + 28 = 38 bytes long. The offsets are the ends of the first 12 bytes (0
  // and 11), the ends of the next ten (12 and 21) and the last byte, 37.
  for (size_t at : {size_t(0), size_t(11), size_t(12), size_t(21), cipher.size() - 1}) {
    SCOPED_TRACE(at);
    Bytes damaged = cipher;
    damaged[at] ^= 0x01;
    EXPECT_FALSE(Run(damaged, false, &out));
    EXPECT_TRUE(out.empty());
  }
  // 27 is one byte short of the fixed overhead. 28 is the length of a valid empty message, so that
  // cut has to be caught by authentication, not by a length check.
  for (size_t length : {size_t(0), size_t(27), size_t(28), cipher.size() - 1}) {
    SCOPED_TRACE(length);
    EXPECT_FALSE(Run(Bytes(cipher.begin(), cipher.begin() + length), false, &out));
    EXPECT_TRUE(out.empty());
  }
}

TEST_F(CryptTest, TwoFreshKeyFilesCannotOpenEachOthersTexts) {
  Bytes from_a, from_b, out;
  ASSERT_TRUE(Run(Text("value"), true, &from_a));
  UseKeyFile("b.key");
  ASSERT_TRUE(Run(Text("value"), true, &from_b));
  EXPECT_FALSE(Run(from_a, false, &out));
  UseKeyFile("a.key");
  EXPECT_FALSE(Run(from_b, false, &out));
  // Succeeds only if a.key survived the switch to b.key and back unchanged.
  EXPECT_TRUE(Run(from_a, false, &out));
}

TEST_F(CryptTest, DecryptionNeverCreatesAKeyFile) {
  Bytes cipher, out;
  ASSERT_TRUE(Run(Text("x"), true, &cipher));
  UseKeyFile("missing.key");
  EXPECT_FALSE(Run(cipher, false, &out));
  EXPECT_NE(access(Path("missing.key").c_str(), F_OK), 0);
}

TEST_F(CryptTest, KeyFileOfAnotherSizeOrBehindALinkFails) {
  Bytes cipher, out;
  ASSERT_TRUE(Run(Text("x"), true, &cipher));
  for (size_t size : {size_t(31), size_t(33), size_t(0)}) {
    SCOPED_TRACE(size);
    // The temporary stream is closed at the end of this statement, so the key bytes are on file
    // before the next call reads them.
    std::ofstream(Path("odd.key"), std::ios::binary | std::ios::trunc) << std::string(size, 'k');
    UseKeyFile("odd.key");
    EXPECT_FALSE(Run(Text("x"), true, &out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(Run(cipher, false, &out));
  }
  ASSERT_EQ(symlink(Path("a.key").c_str(), Path("link.key").c_str()), 0);
  UseKeyFile("link.key");
  // The link leads to the very key that made this cipher text, so following it would let the
  // decryption succeed.
  EXPECT_FALSE(Run(cipher, false, &out));
  EXPECT_FALSE(Run(Text("x"), true, &out));
  ASSERT_EQ(symlink(Path("nowhere.key").c_str(), Path("dangling.key").c_str()), 0);
  UseKeyFile("dangling.key");
  EXPECT_FALSE(Run(Text("x"), true, &out));
  // Creating a key through the dangling link would have made its target appear here.
  EXPECT_NE(access(Path("nowhere.key").c_str(), F_OK), 0);
}

TEST_F(CryptTest, OnlyTheKnownOptionsWork) {
  Bytes plain = Text("abc");
  for (auto options : {std::make_pair(true, 2), std::make_pair(false, 1), std::make_pair(false, 0),
                       std::make_pair(true, 1)}) {
    wxMemoryOutputStream out;
    EXPECT_FALSE(KxaCore::Crypt_SymmKeyOp(plain.data(), plain.size(), out, true, options.first,
                                          options.second));
    EXPECT_EQ(out.GetLength(), 0);
  }
}

TEST_F(CryptTest, CleansingFormWipesItsInputOnEveryPath) {
  Bytes plain = Text("wipe me");
  wxMemoryOutputStream cipher_out;
  ASSERT_TRUE(KxaCore::Crypt_SymmKeyOp_and_Cleanse(plain.data(), plain.size(), cipher_out, true,
                                                   false, 2));
  EXPECT_EQ(plain, Bytes(plain.size(), 0));
  Bytes cipher(static_cast<size_t>(cipher_out.GetLength()));
  cipher_out.CopyTo(cipher.data(), cipher.size());
  // The call wipes its input, so a copy is passed and the original keeps the length to compare
  // with.
  Bytes cipher_copy = cipher;
  wxMemoryOutputStream plain_out;
  ASSERT_TRUE(KxaCore::Crypt_SymmKeyOp_and_Cleanse(cipher_copy.data(), cipher_copy.size(),
                                                   plain_out, false, false, 2));
  EXPECT_EQ(cipher_copy, Bytes(cipher.size(), 0));
  EXPECT_EQ(plain_out.GetLength(), 7);
  // At 37 bytes this is longer than the 28-byte overhead, so it is not refused merely for being
  // short.
  Bytes refused = Text("not a cipher text at all, still wiped");
  wxMemoryOutputStream none;
  EXPECT_FALSE(KxaCore::Crypt_SymmKeyOp_and_Cleanse(refused.data(), refused.size(), none, false,
                                                    false, 2));
  EXPECT_EQ(refused, Bytes(refused.size(), 0));
  Bytes bad_option = Text("abc");
  EXPECT_FALSE(KxaCore::Crypt_SymmKeyOp_and_Cleanse(bad_option.data(), bad_option.size(), none,
                                                    true, true, 2));
  EXPECT_EQ(bad_option, Bytes(3, 0));
}
