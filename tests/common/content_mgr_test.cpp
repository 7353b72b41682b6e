/*
 * Checks content encryption in two ways: in process through the ContentMgr singleton, and from
 * outside by running the command line tool and comparing its output with openssl. Both accept a
 * key file, and the last tests cover which key files are taken and which are refused. Loading a
 * key changes the settings of the whole process, so those tests run in child processes and the
 * parent keeps its initial settings. Files live in temporary directories.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "child_process.h"
#include "log_capture.h"
#include "orvd_content_mgr.h"

namespace {

const char kKeyHex[] = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const char kNonceHex[] = "a0a1a2a3a4a5a6a7a8a9aaab";

// The same seed gives the same bytes on each run, so a failure can be repeated.
std::string RandomBytes(size_t length, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(length, '\0');
  for (char &c : bytes) c = (char)(generator() & 0xff);
  return bytes;
}

// The ASSERT macros need a void function, and a failure in here returns from this helper without
// ending the calling test.
void WriteBytes(const std::string &path, const std::string &bytes, mode_t mode = 0600) {
  FILE *fp = fopen(path.c_str(), "wb");
  ASSERT_NE(fp, nullptr) << path;
  fwrite(bytes.data(), 1, bytes.size(), fp);
  fclose(fp);
  // The mode is set after writing because the one fopen() gives depends on the umask, and because
  // a read-only mode such as 0400 has to come last.
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// The command goes through the shell, so redirections in it work. Gives the exit code, or -1 when
// the command did not exit normally, for example after a signal.
int RunCommand(const std::string &command) {
  int status = system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Tool() { return ORVD_CONTENT_TOOL; }

TEST(ContentMgr, RoundTripKeepsLengthAndBytes) {
  ContentMgr &content = ContentMgr::GetInstance();
  // The lengths cover the empty input, both sides of the 16-byte AES block and of two blocks, and
  // one megabyte.
  for (size_t length : {0, 1, 15, 16, 17, 31, 32, 33, 1 << 20}) {
    std::string plain = RandomBytes(length, (unsigned)length);
    std::vector<unsigned char> cipher(length + 32), back(length + 32);
    int cipher_len = 0, back_len = 0;
    const auto *in = reinterpret_cast<const unsigned char *>(plain.data());
    ASSERT_TRUE(content.EncryptContentAES256GCM(in, (int)length, cipher.data(), cipher_len));
    // Ciphertext is exactly as long as its input, with no padding and no tag appended to it.
    ASSERT_EQ(cipher_len, (int)length);
    // A very short text can match its ciphertext by chance, a single byte once in 256 keys or so,
    // and for length 0 memcmp() returns 0, which would fail the check.
    if (length >= 16) {
      EXPECT_NE(memcmp(cipher.data(), in, length), 0);
    }
    ASSERT_TRUE(content.DecryptContentAES256GCM(cipher.data(), cipher_len, back.data(), back_len));
    ASSERT_EQ(back_len, (int)length);
    EXPECT_EQ(memcmp(back.data(), in, length), 0) << length;
  }
}

TEST(ContentMgr, DecryptingPlainFileGivesUnreadableBytes) {
  TempDir dir;
  std::string plain = "<mapping><p platform=\"1\"/></mapping>";
  WriteBytes(dir.file("plain.xml"), plain);
  unsigned char *buffer = nullptr;
  int length = 0;
  // Success means that the file was read and put through the cipher, not that the result makes
  // sense. A caller who may be given a plain file has to check the bytes.
  ASSERT_TRUE(ContentMgr::GetInstance().DecryptFileToBuffer(dir.file("plain.xml").c_str(), &buffer, length));
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(length, (int)plain.size());
  EXPECT_NE(std::string((char *)buffer, (size_t)length), plain);
  // The buffer belongs to the caller and is released with free().
  free(buffer);
}

TEST(ContentMgr, MissingFileHandsOutNothing) {
  LogCapture capture;
  unsigned char *buffer = nullptr;
  int length = 0;
  EXPECT_FALSE(ContentMgr::GetInstance().DecryptFileToBuffer("/nonexistent/kx.cfg", &buffer, length));
  // On failure the outputs still hold null and 0, so there is nothing for the caller to free.
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(length, 0);
  EXPECT_TRUE(capture.contains("[kx_am/3] | Open input file /nonexistent/kx.cfg failed | "));
  EXPECT_FALSE(ContentMgr::GetInstance().EncryptFile("/nonexistent/in", "/nonexistent/out"));
  TempDir dir;
  WriteBytes(dir.file("in"), "abc");
  // The input exists this time, so the failure has to come from opening the output.
  EXPECT_FALSE(ContentMgr::GetInstance().EncryptFile(dir.file("in").c_str(), "/nonexistent/out"));
  EXPECT_TRUE(capture.contains("[kx_am/3] | Open output file /nonexistent/out failed | "));
}

// The stored format: the GCM key stream is AES-CTR starting at counter 2
// after the 12-byte nonce, so the openssl CLI must produce the same bytes.
TEST(ContentTool, CiphertextEqualsCtrFromCounterTwo) {
  TempDir dir;
  // The second nonce has 16 bytes and begins with the same 12. Both rounds must match the same
  // reference, which shows that the last four bytes do not enter the key stream.
  for (const char *nonce : {kNonceHex, "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"}) {
    WriteBytes(dir.file("key"), std::string("key=") + kKeyHex + "\nnonce=" + nonce + "\n");
    std::string plain = RandomBytes(1000, 7);
    WriteBytes(dir.file("plain"), plain);
    ASSERT_EQ(RunCommand(Tool() + " -k " + dir.file("key") + " enc " + dir.file("plain") + " " +
                  dir.file("cipher")),
              0);
    // 24 hex digits are 12 bytes, and the four-byte counter fills up the 16-byte block. GCM keeps
    // counter value 1 for its tag, so the data begins at 2.
    std::string iv = std::string(nonce).substr(0, 24) + "00000002";
    ASSERT_EQ(RunCommand("openssl enc -aes-256-ctr -K " + std::string(kKeyHex) + " -iv " + iv + " -in " +
                  dir.file("plain") + " -out " + dir.file("reference")),
              0);
    std::string cipher = ReadFile(dir.file("cipher"));
    EXPECT_EQ(cipher.size(), plain.size());
    EXPECT_EQ(cipher, ReadFile(dir.file("reference"))) << nonce;
    ASSERT_EQ(RunCommand(Tool() + " -k " + dir.file("key") + " dec " + dir.file("cipher") + " " +
                  dir.file("back")),
              0);
    EXPECT_EQ(ReadFile(dir.file("back")), plain);
  }
}

TEST(ContentTool, ExitCodesAndMessages) {
  TempDir dir;
  WriteBytes(dir.file("empty"), "");
  // Without -k the tool works with its initial settings. An empty input is valid and gives an
  // empty output file, not an error.
  EXPECT_EQ(RunCommand(Tool() + " enc " + dir.file("empty") + " " + dir.file("empty.enc")), 0);
  EXPECT_TRUE(FileExists(dir.file("empty.enc")));
  EXPECT_EQ(ReadFile(dir.file("empty.enc")), "");

  std::string err = dir.file("err");
  EXPECT_EQ(RunCommand(Tool() + " dec " + dir.file("missing") + " " + dir.file("out") + " 2>" + err), 1);
  EXPECT_NE(ReadFile(err).find("Open input file " + dir.file("missing") + " failed"), std::string::npos);

  // The key itself is valid, so the refusal comes from mode 0644. The message may name the file
  // but must not show the key digits.
  WriteBytes(dir.file("key"), std::string("key=") + kKeyHex + "\n", 0644);
  EXPECT_EQ(RunCommand(Tool() + " -k " + dir.file("key") + " enc " + dir.file("empty") + " " +
                dir.file("out") + " 2>" + err),
            1);
  EXPECT_NE(ReadFile(err).find("Content key file " + dir.file("key") + " refused: "), std::string::npos);
  EXPECT_EQ(ReadFile(err).find(kKeyHex), std::string::npos);

  // Wrong usage gives 2, which sets it apart from 1 for a file that could not be used. The rows
  // have too few or too many arguments, an unknown command and an unknown option.
  for (const char *args : {"", "enc", "enc a", "enc a b c", "cat a b", "-x enc a b"})
    EXPECT_EQ(RunCommand(Tool() + " " + args + " 2>/dev/null"), 2) << args;
}

// One key file to try: its text, its permission bits and whether LoadKeyFile() should take it.
struct KeyFileCase {
  const char *name;
  std::string content;
  mode_t mode;
  bool accepted;
};

TEST(ContentKeyFile, RefusesAnythingButAPrivateWellFormedFile) {
  const std::string key = std::string("key=") + kKeyHex;
  // A key needs 64 hex digits. A nonce is optional and has 24 digits here, or 32 as in the tool
  // test, while 30 is refused. Any permission for group or others that appears here is enough to
  // refuse a valid text.
  const KeyFileCase cases[] = {
      {"key only", key + "\n", 0600, true},
      {"key, 24-digit nonce, CRLF", key + "\r\nnonce=" + kNonceHex + "\r\n", 0400, true},
      {"readable by group", key + "\n", 0640, false},
      {"readable by others", key + "\n", 0604, false},
      {"short key", "key=00112233\n", 0600, false},
      {"non-hex key", "key=" + std::string(64, 'g') + "\n", 0600, false},
      {"nonce of 30 digits", key + "\nnonce=" + std::string(30, '0') + "\n", 0600, false},
      {"no key line", std::string("nonce=") + kNonceHex + "\n", 0600, false},
      {"unknown line", key + "\nmode=gcm\n", 0600, false},
      {"key twice", key + "\n" + key + "\n", 0600, false},
      {"empty", "", 0600, false},
  };
  for (const KeyFileCase &c : cases) {
    TempDir dir;
    WriteBytes(dir.file("key"), c.content, c.mode);
    // The child gets its own copy of the singleton, so a key accepted in one row cannot affect the
    // next.
    ChildResult child = RunInChild(dir.path(), [&] {
      LogCapture capture;
      orvd_log_mask = 0xff;
      ContentMgr &content = ContentMgr::GetInstance();
      const unsigned char plain[20] = "same input";
      unsigned char before[20], after[20];
      int before_len = 0, after_len = 0;
      // Encrypting the same 20 bytes before and after loading shows whether the settings changed,
      // because equal key and nonce give equal output.
      content.EncryptContentAES256GCM(plain, 20, before, before_len);
      EXPECT_EQ(content.LoadKeyFile(dir.file("key").c_str()), c.accepted);
      content.EncryptContentAES256GCM(plain, 20, after, after_len);
      // A refused file leaves the settings as they were.
      EXPECT_EQ(memcmp(before, after, 20) == 0, !c.accepted);
      // Checked for accepted files too: the key digits must not reach the log in either case.
      for (const std::string &m : capture.messages()) EXPECT_EQ(m.find(kKeyHex), std::string::npos);
      if (!c.accepted) {
        EXPECT_TRUE(capture.contains("[kx_am/3] | Content key file " + dir.file("key") + " refused: "));
      }
      return 0;
    });
    EXPECT_CHILD_OK(child) << c.name;
  }
}

TEST(ContentKeyFile, RefusesDirectoriesMissingFilesAndStrangers) {
  TempDir dir;
  ChildResult child = RunInChild(dir.path(), [&] {
    LogCapture capture;
    EXPECT_FALSE(ContentMgr::GetInstance().LoadKeyFile(dir.path().c_str()));
    EXPECT_TRUE(capture.contains("refused: not a regular file"));
    EXPECT_FALSE(ContentMgr::GetInstance().LoadKeyFile(dir.file("missing").c_str()));
    EXPECT_FALSE(ContentMgr::GetInstance().LoadKeyFile(nullptr));
    return 0;
  });
  EXPECT_CHILD_OK(child);
  // Only root can give a file away, so other users stop here, after the checks above have already
  // run.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user";
  WriteBytes(dir.file("key"), std::string("key=") + kKeyHex + "\n");
  // The new owner just has to differ from the user running the test. Root can open the file
  // regardless of its mode, so the refusal has to come from the ownership check.
  ASSERT_EQ(chown(dir.file("key").c_str(), 65534, 65534), 0);
  child = RunInChild(dir.path(), [&] {
    LogCapture capture;
    EXPECT_FALSE(ContentMgr::GetInstance().LoadKeyFile(dir.file("key").c_str()));
    EXPECT_TRUE(capture.contains("refused: owned by another user"));
    return 0;
  });
  EXPECT_CHILD_OK(child);
}

}  // namespace
