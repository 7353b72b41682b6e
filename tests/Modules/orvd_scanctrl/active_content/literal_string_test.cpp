/*
 * Checks the literal keyword record from building it to matching at one position and searching a
 * buffer. Most inputs are written as plain characters and widened to each encoding, so expected
 * offsets count characters and are scaled by the unit size. A match result of 1 rules the keyword
 * out, while 0 with matched at 0 means that more data is needed. The last test compares both
 * functions with a reference model on random input; its seed is fixed, so a failure can be
 * repeated.
 */
#include <gtest/gtest.h>

#include "bt_reference.h"

using namespace bt_test;

namespace {

// A built record, freed at the end of the scope.
struct Str {
  // Has to stay above code: members are initialised in the order of their declaration, and the
  // initialiser of code fills this record. The other way round, the braces would wipe the record
  // just built.
  bt_str rec{};
  int code;
  Str(const std::string &keyword, uint32_t flags) : code(bt_str_init(&rec, keyword.data(), keyword.size(), flags)) {}
  ~Str() { bt_str_fini(&rec); }
};

// The state that a failed bt_str_init has to leave behind, so that matching against the record and
// freeing it still work.
bool is_empty(const bt_str &s) { return !s.text && !s.mask && s.size == 0 && s.last == 0 && s.id == 0; }

}  // namespace

TEST(LiteralString, InitLaysOutTextAndMaskPerEncoding) {
  for (int enc : kEncodings) {
    Str exact("Ab-1", flags_of(enc));
    ASSERT_EQ(exact.code, 0);
    EXPECT_EQ(std::string(exact.rec.text, exact.rec.size), widen("Ab-1", enc));
    EXPECT_EQ(exact.rec.mask, nullptr);

    Str caseless("Ab-1", flags_of(enc) | BT_FLAG_NOCASE);
    ASSERT_EQ(caseless.code, 0);
    // A caseless record stores its text in lower case and marks each letter with 0x20 in the mask:
    // 'A' (0x41) | 0x20 is 'a' (0x61). '-' and '1' get 0, so they are compared as they are.
    EXPECT_EQ(std::string(caseless.rec.text, caseless.rec.size), widen("ab-1", enc));
    const std::string mask(reinterpret_cast<const char *>(caseless.rec.mask), caseless.rec.size);
    // The explicit length keeps the two zero bytes. After widening, the high bytes of the mask are
    // 0 as well, so only the low byte of a letter is folded.
    EXPECT_EQ(mask, widen(std::string("\x20\x20\0\0", 4), enc));
  }
}

TEST(LiteralString, InitRefusesWhatDoesNotFit) {
  struct Case {
    size_t length;
    int enc;
    int code;
  };
  // The limit is 255 bytes after widening, not 255 characters: 127 UTF-16 characters take 254
  // bytes and fit, 128 take 256 and do not.
  const Case cases[] = {
      {255, BT_ENC_8BIT, 0},        {256, BT_ENC_8BIT, BT_ERR_INVALID},
      {127, BT_ENC_UTF16LE, 0},     {128, BT_ENC_UTF16LE, BT_ERR_INVALID},
      {200, BT_ENC_UTF16LE, BT_ERR_INVALID}, {128, BT_ENC_UTF16BE, BT_ERR_INVALID},
  };
  for (const Case &c : cases) {
    for (uint32_t nocase : {0u, static_cast<uint32_t>(BT_FLAG_NOCASE)}) {
      const HeapBytes keyword(std::string(c.length, 'k'));
      bt_str rec;
      // Filled with junk, so that the record can only be empty below if bt_str_init cleared it
      // when refusing.
      memset(&rec, 0x55, sizeof rec);
      EXPECT_EQ(bt_str_init(&rec, keyword.data(), keyword.size(), flags_of(c.enc) | nocase), c.code)
          << c.length << " " << c.enc;
      if (c.code != 0) {
        EXPECT_TRUE(is_empty(rec));
        int matched = 9;
        const HeapBytes in(size_t{0});
        EXPECT_EQ(bt_str_match(&rec, in.data(), 0, &matched), 1);  // answers "no keyword"
        EXPECT_EQ(matched, 0);
      }
      bt_str_fini(&rec);
    }
  }
}

TEST(LiteralString, InitOutOfMemoryLeavesRecordEmpty) {
  // Exact records make one allocation, caseless ones two; fail each in turn.
  for (long allowed : {0L, 1L}) {
    bt_str rec;
    bt_test_alloc_fail_after(allowed);
    const int code = bt_str_init(&rec, "<script", 7, BT_FLAG_NOCASE | BT_FLAG_UTF16LE);
    // Turned off before the checks, because they may allocate memory themselves.
    bt_test_alloc_fail_after(-1);
    EXPECT_EQ(code, BT_ERR_NOMEM) << allowed;
    EXPECT_TRUE(is_empty(rec));
    bt_str_fini(&rec);
  }
}

TEST(LiteralString, MatchInEveryEncoding) {
  struct Case {
    std::string keyword;
    bool caseless;
    std::string input;  // all of it available
    int result, matched;
  };
  // Folding has to go by the mask of each character. With 0x20 set on every input byte, '\r'
  // (0x0D) would become '-' (0x2D) and "A\rB" would pass for "a-b".
  const Case cases[] = {
      {"GIF87a", false, "GIF87", 0, 0},   // not enough data to decide
      {"GIF87a", false, "GIF89a", 1, 0},
      {"GIF87a", false, "GIF87a!", 0, 1},
      {"GIF87a", false, "gif87a", 1, 0},
      {"<script", true, "<ScRiPt>", 0, 1},
      {"<script", true, "<scrip", 0, 0},
      {"<script", true, "<scripT", 0, 1},
      {"<script", true, "<scr1pt", 1, 0},
      {"a-b", true, "A-B", 0, 1},
      {"a-b", true, "A\rB", 1, 0},         // only letters fold: '-' | 0x20 is '\r'
      {"a[", true, "A{", 1, 0},            // '[' | 0x20 is '{'
      {"a@", true, "a`", 1, 0},            // '@' | 0x20 is '`'
  };
  for (int enc : kEncodings) {
    for (const Case &c : cases) {
      Str rec(c.keyword, flags_of(enc) | (c.caseless ? BT_FLAG_NOCASE : 0));
      ASSERT_EQ(rec.code, 0);
      const HeapBytes in(widen(c.input, enc));
      int matched = 7;
      EXPECT_EQ(bt_str_match(&rec.rec, in.data(), in.size(), &matched), c.result) << enc << " " << c.input;
      EXPECT_EQ(matched, c.matched) << enc << " " << c.input;
    }
  }
}

TEST(LiteralString, Utf16UnitWithHighByteNeverMatchesALetter) {
  for (int enc : {BT_ENC_UTF16LE, BT_ENC_UTF16BE}) {
    Str rec("ab", flags_of(enc) | BT_FLAG_NOCASE);
    // Both bytes of the unit have to be compared: in little endian it is 62 01, and a look at the
    // first byte alone would accept it.
    const HeapBytes in(units({'a', 0x0162}, enc));  // U+0162 has the low byte 'b'
    int matched;
    EXPECT_EQ(bt_str_match(&rec.rec, in.data(), in.size(), &matched), 1);
  }
}

TEST(LiteralString, SearchInEveryEncoding) {
  struct Case {
    std::string keyword;
    bool caseless;
    std::string buffer;
    size_t offset;  // in characters
    int matched;    // -1: never written
  };
  // The offset is where the match starts, or else the first character to keep for the next buffer;
  // the full length means that nothing is kept. In "ab--x-->z" the candidate at 2 fails on 'x' and
  // the one at 5 matches. Since matched is not written without a candidate, or for an empty
  // keyword, a caller has to set it beforehand.
  const Case cases[] = {
      {"-->", false, "ab--x-->z", 5, 1},
      {"-->", false, "ab--x--", 5, 0},     // cut by the end: keep from here
      {"-->", false, "abc", 3, -1},        // no candidate at all
      {"-->", false, "a-bcd", 5, 0},       // candidate examined, mismatch
      {"-->", false, "a-b", 1, 0},         // too short to decide: kept for the next buffer
      {"</script", true, "x</SCRIPT>", 1, 1},
      {"script", true, "a SCRIPT", 2, 1},  // first letter found in upper case too
      {"script", true, "a Scri", 2, 0},
      {"script", false, "a SCRIPT", 8, -1},
      {"Script", false, "script Script", 7, 1},
      {"", false, "abc", 3, -1},
  };
  for (int enc : kEncodings) {
    for (const Case &c : cases) {
      Str rec(c.keyword, flags_of(enc) | (c.caseless ? BT_FLAG_NOCASE : 0));
      ASSERT_EQ(rec.code, 0);
      const HeapBytes in(widen(c.buffer, enc));
      int matched = -1;
      EXPECT_EQ(bt_str_search(&rec.rec, in.data(), in.size(), enc, &matched), c.offset * unit_of(enc))
          << enc << " " << c.buffer;
      EXPECT_EQ(matched, c.matched) << enc << " " << c.buffer;
    }
  }
}

TEST(LiteralString, SearchNeverReadsAnOddTail) {
  for (int enc : {BT_ENC_UTF16LE, BT_ENC_UTF16BE}) {
    Str rec("ab", flags_of(enc));
    const HeapBytes in(widen("xxa", enc));
    int matched = -1;
    // The text is 6 bytes long but 7 are announced. The search has to ignore the half unit and
    // keep the 'a' at byte 4, which may begin "ab".
    EXPECT_EQ(bt_str_search(&rec.rec, in.data(), in.size() + 1, enc, &matched), 4u);
    EXPECT_EQ(matched, 0);
  }
}

TEST(LiteralString, MatchAndSearchAgreeWithReference) {
  std::mt19937 rng(20261219);
  for (int round = 0; round < 400; ++round) {
    // Encoding and case mode change at different rates, so every six rounds cover all six
    // combinations.
    const int enc = kEncodings[round % 3];
    const bool caseless = (round / 3) % 2;
    const RefKeyword ref{random_keyword(rng, 6), caseless, enc, 0};
    Str rec(ref.text, flags_of(enc) | (caseless ? BT_FLAG_NOCASE : 0));
    ASSERT_EQ(rec.code, 0);
    const std::string text = widen(random_text(rng, {ref}, 1 + rng() % 40), enc);
    for (int probe = 0; probe < 20; ++probe) {
      // Start and length are counted in bytes, so a UTF-16 probe may begin in the middle of a unit
      // or end with half of one, and n may be 0. The model has to agree on those inputs too.
      const size_t at = rng() % text.size();
      const size_t n = rng() % (text.size() - at + 1);
      const HeapBytes in(text.data() + at, n);
      const unsigned char *bytes = reinterpret_cast<const unsigned char *>(in.data());
      int got = -1, want = -1;
      const int result = bt_str_match(&rec.rec, in.data(), n, &got);
      EXPECT_EQ(result, ref.match(bytes, n, &want)) << ref.text;
      EXPECT_EQ(got, want) << ref.text;
      // Both go back to -1, so a search that leaves matched unwritten agrees only if the model
      // leaves it unwritten as well.
      got = want = -1;
      const size_t offset = bt_str_search(&rec.rec, in.data(), n, enc, &got);
      EXPECT_EQ(offset, ref.search(bytes, n, &want)) << ref.text;
      EXPECT_EQ(got, want) << ref.text;
    }
  }
}
