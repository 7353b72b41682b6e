// The PDF, GIF-archive and SWIFT lexers through their entry points, at
// several read units, and many scans at once.
#include <thread>
#include <vector>

#include "scan_lexers.h"
#include "scan_test_support.h"

using namespace scan_test;

namespace {

// A unit of 1 cuts every token at every byte, 7 makes tokens straddle reads at changing places,
// and the largest int leaves these small inputs whole. A lexer has to give the same answer for all
// three, so a state lost between two reads shows up as a mismatch.
const int kReadUnits[] = {1, 7, 0x7FFFFFFF};

// The order of the locals matters: the file has to exist before the plugin opens its path, and
// destruction in reverse order closes the plugin before the file goes. The read unit stays in
// force until the scan has returned. Since negative results are folded into 0, an expected 0 does
// not tell an error from a scan that found nothing.
int scan_with(int (*entry)(EZIOPlugIn *, const char *, uint64_t, int), const std::string &bytes, int unit,
              uint64_t limit = 0) {
  const TempFile file(bytes);
  const ReadUnit read_unit(unit);
  const Plugin plugin(file.path());
  const int result = entry(plugin.get(), file.path(), limit, 0);
  return result > 0 ? result : 0;  // <= 0 is "none"
}

// Binds the SWIFT matcher to scan_file, so that the result has the same signature as the other
// entry points and fits scan_with.
int swift_scan(EZIOPlugIn *plugin, const char *path, uint64_t limit, int encoding) {
  return scan_file(plugin, path, limit, encoding, scan_swift_buf_for_dtype);
}

}  // namespace

TEST(PdfLexer, JavaScriptEntries) {
  struct Case {
    std::string pdf;
    int want;
  };
  // In a PDF name, #xx is a hex-coded byte: #4a is 'J' and #53 is 'S', so /#4aS, /J#53 and /#4a#53
  // all have to be read as /JS. The key alone is not enough: a string, a hex string or a reference
  // such as 12 0 R has to follow, and of the two names tried as a value only /SCRIPT counts.
  const Case cases[] = {
      {"<< /S /JavaScript /JS (app.alert(1)) >>", 1},
      {"<< /JS 12 0 R >>", 1},
      {"<< /#4aS <616c657274> >>", 1},
      {"<< /J#53\n\t(x) >>", 1},
      {"<< /#4a#53 /SCRIPT >>", 1},
      {"<< /JSX (no) >>", 0},          // a name that only begins with /JS
      {"<< /js (lower) >>", 0},        // the set is exact
      {"<< /JS /Name >> << /JS (x) >>", 1},  // the first value is no script, the second is
      {"<< /JS [1 2] >> << /JS 5 0 R >>", 1},
      {"<< /JS <zz> >>", 0},
      {"<< /JS <", 0},
      {"/JS", 0},
      {"%PDF-1.4 nothing here", 0},
  };
  for (const Case &c : cases)
    for (int unit : kReadUnits) EXPECT_EQ(scan_with(sapscan_scan_pdf, c.pdf, unit), c.want) << c.pdf << " u" << unit;
}

TEST(GifarLexer, ArchiveInsideAGif) {
  // The length 10 is given because the header contains zero bytes, at which a plain C string would
  // end.
  const std::string gif = std::string("GIF89a\x01\x00\x01\x00", 10) + std::string(300, '\x55');
  for (int unit : kReadUnits) {
    // Only PK\x03\x04, the header of an archive member, counts. PK\x05\x06, which ends a ZIP
    // directory, does not.
    EXPECT_EQ(scan_with(sapscan_scan_gifar, gif + std::string("PK\x03\x04", 4) + "rest", unit), 1) << unit;
    EXPECT_EQ(scan_with(sapscan_scan_gifar, gif + std::string("PK\x05\x06", 4) + "rest", unit), 0) << unit;
    EXPECT_EQ(scan_with(sapscan_scan_gifar, gif + "PPPK", unit), 0) << unit;
    // The second 'P' breaks the match begun by the first but starts a new one. A lexer that went
    // back to its start state without looking at that byte again would miss this archive.
    EXPECT_EQ(scan_with(sapscan_scan_gifar, gif + std::string("PPK\x03\x04", 5), unit), 1) << unit;
  }
}

TEST(GifarLexer, ArchiveStartingWithAGifReadsSixBytes) {
  const std::string jar = std::string("PK\x03\x04", 4) + std::string(100, 'j');
  for (int unit : kReadUnits) {
    const ReadUnit read_unit(unit);
    struct Case {
      std::string bytes;
      int want;
    };
    // The GIF signature has to be at offset 0, in upper case and complete, so an archive with the
    // signature behind it gives 0.
    const Case cases[] = {{"GIF89a" + jar, 1}, {"GIF87a" + jar, 1}, {jar + "GIF89a", 0}, {"GIF8", 0}, {"gif89a", 0}};
    for (const Case &c : cases) {
      const TempFile file(c.bytes);
      const Plugin plugin(file.path());
      // Recording starts once the plugin is open, so the log holds the calls of the entry point
      // itself.
      test_ioplugin_record_calls(plugin.get(), 0);
      EXPECT_EQ(sapscan_scan_gifar_jar(plugin.get(), file.path(), 0), c.want) << c.bytes.substr(0, 6);
      // No read asks for more than six bytes, and six are read at most.
      const std::string calls = plugin.calls();
      unsigned total = 0;
      // Each logged read has the form "read len=N got=M". Adding 9 skips "read len=", adding 4
      // skips "got=", and stoul stops at the first character that is no digit.
      for (size_t at = calls.find("read len="); at != std::string::npos; at = calls.find("read len=", at + 1)) {
        EXPECT_LE(std::stoul(calls.substr(at + 9)), 6u) << calls;
        total += static_cast<unsigned>(std::stoul(calls.substr(calls.find("got=", at) + 4)));
      }
      EXPECT_LE(total, 6u) << calls;
      // With a unit above 6 the signature arrives in one read, so the whole log is known. With
      // unit 1 it takes several, and only the bounds above can be checked.
      if (c.bytes.size() >= 6 && unit > 6) {
        EXPECT_EQ(calls, "seek off=0 whence=0\nread len=6 got=6\n");
      }
    }
  }
}

TEST(SwiftLexer, CompleteMessagesOnly) {
  const std::string blocks = "{1:F01BANKBEBBAXXX0000000000}{2:I103BANKDEFFXXXXN}";
  struct Case {
    std::string text;
    int want;
  };
  // Blanks may precede the SOH, a bare \n ends the "{4:" line as well as \r\n does, and blocks 3
  // and 5 are optional.
  const Case cases[] = {
      {"\x01" + blocks + "{4:\r\n:20:REF\r\n:32A:0101EUR1,\r\n-}\x03", SWIFT_MESSAGE},
      {" \t\x01" + blocks + "{3:{108:MUR}}{4:\n:20:X\n-}{5:{CHK:1}}\x03", SWIFT_MESSAGE},
      {"\x01" + blocks + "{4::20:REF\r\n-}\x03", 0},    // "{4:" without its line end
      {"\x01{2:I103X}{1:F01}{4:\r\n-}\x03", 0},         // blocks out of order
      {"x\x01" + blocks + "{4:\r\n-}\x03", 0},          // SOH must come first
      {"\x01" + blocks + "{4:\r\n-}", 0},               // no ETX
  };
  for (const Case &c : cases)
    for (int unit : kReadUnits) EXPECT_EQ(scan_with(swift_scan, c.text, unit), c.want) << c.text << " u" << unit;
}

TEST(PdfLexer, PublicCorpus) {
  const std::string dir = BT_CORPORA_DIR "/format-corpus-pdf/";
  if (access(dir.c_str(), R_OK) != 0) GTEST_SKIP() << "no corpus at " << dir;
  struct Case {
    const char *name;
    int want;
  };
  const Case cases[] = {{"javascript.pdf", 1}, {"fileAttachment.pdf", 1}, {"externalLink.pdf", 0},
                        {"calistoMTNoFontsEmbedded.pdf", 0}, {"pdf-17-header18.pdf", 0},
                        {"text_only_fontsNotEmbedded.pdf", 0}};
  for (const Case &c : cases) {
    for (int unit : kReadUnits) {
      const ReadUnit read_unit(unit);
      // The plugin opens the full path while the scan gets the bare name, which is enough because
      // the bytes come through the plugin.
      const Plugin plugin((dir + c.name).c_str());
      const int result = sapscan_scan_pdf(plugin.get(), c.name, 0, 0);
      EXPECT_EQ(result > 0 ? result : 0, c.want) << c.name << " u" << unit;
    }
  }
}

TEST(EntryPoints, EncodingFromByteOrderMarkOrSniffer) {
  struct Case {
    std::string bytes;
    int result, sniffed;
  };
  std::string le;
  for (int i = 0; i < 100; ++i) le += std::string("a\0", 2);
  std::string be;
  for (int i = 0; i < 100; ++i) be += std::string("\0a", 2);
  // The return value reports a byte order mark only; without one it is 0, and the guess is left in
  // sniffed. The first two inputs are C strings and end at their first zero byte, so they hold the
  // mark plus 'h' and the mark alone.
  const Case cases[] = {
      {"\xFF\xFEh\0i\0", 1, 1}, {"\xFE\xFF\0h", 2, 2}, {"\xEF\xBB\xBFhi", 0, 0}, {"x", 0, 0},
      {le, 0, 1},               {be, 0, 2},            {"plain text here", 0, 0}, {"", 0, 0},
  };
  for (const Case &c : cases) {
    const TempFile file(c.bytes);
    const Plugin plugin(file.path());
    int sniffed = -7;
    EXPECT_EQ(sapscan_get_encoding(plugin.get(), &sniffed), c.result) << c.bytes.size();
    EXPECT_EQ(sniffed, c.sniffed) << c.bytes.size();
  }
  const TempFile file(le);
  const Plugin plugin(file.path());
  // The same bytes were sniffed as 1 above. When the seek fails both answers have to be 0, and
  // sniffed still has to be written over its -7.
  test_ioplugin_set_failing_seek(plugin.get(), 1);
  int sniffed = -7;
  EXPECT_EQ(sapscan_get_encoding(plugin.get(), &sniffed), 0);
  EXPECT_EQ(sniffed, 0);
}

TEST(EntryPoints, ManyScansAtOnceAgree) {
  const std::string pdf = std::string(5000, ' ') + "<< /JS (x) >>";
  const std::string gif = std::string("GIF89a", 6) + std::string(9000, 'g') + std::string("PK\x03\x04", 4);
  const std::string clean = std::string(9000, 'c');
  const TempFile pdf_file(pdf), gif_file(gif), clean_file(clean);
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized, so each thread can add to its own element
  // without a lock.
  std::vector<int> failures(16, 0);
  for (int t = 0; t < 16; ++t) {
    // The index t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        const Plugin a(pdf_file.path()), b(gif_file.path()), c(clean_file.path());
        failures[t] += sapscan_scan_pdf(a.get(), "p", 0, 0) != 1;
        failures[t] += sapscan_scan_gifar(b.get(), "g", 0, 0) != 1;
        failures[t] += sapscan_scan_pdf(c.get(), "c", 0, 0) != 0;
      }
    });
  }
  // All threads have to be joined before the counts are read and before the temporary files go out
  // of scope.
  for (std::thread &t : threads) t.join();
  for (int t = 0; t < 16; ++t) EXPECT_EQ(failures[t], 0) << t;
}
