/*
 * Builds keyword sets, inspects the sorted table and lookup fields inside them, and matches them
 * against input held in exact-size heap buffers. A match result of 1 means no keyword starts here.
 * A result of 0 has three meanings, told apart by the output pointer: an entry is a match, null
 * means a longer keyword may still come, and an untouched pointer means there are fewer bytes than
 * the shortest keyword. The last test compares random sets and inputs with a separate reference
 * matcher.
 */
#include <gtest/gtest.h>

#include "bt_reference.h"

using namespace bt_test;

namespace {

// A set built from keyword texts (ids 1, 2, ... in the given order).
struct Set {
  bt_gstrs set;
  int code;
  // The row array dies with this constructor, and many callers pass temporary keyword lists, so
  // the set must hold its own copies of the texts. Ids start at 1, which leaves 0 free to mean
  // "none" in match().
  Set(const std::vector<std::string> &keywords, uint32_t flags) {
    std::vector<bt_str> rows;
    for (size_t i = 0; i < keywords.size(); ++i)
      rows.push_back(bt_str{nullptr, keywords[i].c_str(), static_cast<uint8_t>(keywords[i].size()), 0,
                            static_cast<uint16_t>(i + 1)});
    // Filling the struct with junk first makes the later emptiness checks meaningful: a failed
    // init has to clear the set itself.
    memset(&set, 0x33, sizeof set);
    code = bt_gstrs_init(&set, rows.data(), rows.size(), flags);
  }
  ~Set() { bt_gstrs_fini(&set); }

  // Match on an exact-size heap copy; returns the result, *id gets the
  // matched entry's id (0 none, -1 untouched).
  int match(const std::string &input, bool final, int *id, size_t extra = 0) const {
    // The copy ends exactly where the input ends, so a memory checker can notice a read past it. A
    // non-zero extra announces bytes that are not there.
    const HeapBytes in(input);
    // An address that is no entry of the set, used to tell "pointer not written" from "null
    // written".
    const bt_str *sentinel = reinterpret_cast<const bt_str *>(&set);
    const bt_str *matched = sentinel;
    const int result = bt_gstrs_match(&set, in.data(), in.size() + extra, final, &matched);
    *id = matched == sentinel ? -1 : matched ? matched->id : 0;
    return result;
  }
};

// Compares the whole struct, so a count, flag or size left behind by a failed init or by fini is
// noticed.
bool is_empty(const bt_gstrs &set) {
  const bt_gstrs zero{};
  return memcmp(&set, &zero, sizeof set) == 0;
}

}  // namespace

TEST(KeywordSet, LongestKeywordAndWaitingForData) {
  struct Case {
    std::vector<std::string> keywords;
    std::string input;  // ends the available data
    bool final;
    int result, id;     // id -1: matched left as the caller set it
  };
  const std::vector<std::string> tags = {"<script", "<iframe"};
  const std::vector<std::string> comments = {"<!--", "<!--[if"};
  // Both tags have 7 characters. "<scrip" has 6 and gets 0 with the pointer untouched, even though
  // it could still match; "<scripX" has 7, enough to rule both out, and gets 1. "<!--[" contains
  // the complete "<!--" but also agrees with "<!--[if" so far, so the answer depends on whether
  // more data may come.
  const Case cases[] = {
      {tags, "<SCRIPT ", false, 0, 1},
      {tags, "<iFrame>", true, 0, 2},
      {tags, "<scr", false, 0, -1},  // fewer bytes than the shortest keyword
      {tags, "<scr", true, 0, -1},
      {tags, "<scriptx", false, 0, 1},
      {tags, "<style>", false, 1, -1},
      {tags, "x<script", false, 1, -1},
      {tags, "<scripX", false, 1, -1},
      {tags, "<scrip", false, 0, -1},
      {comments, "<!--x", false, 0, 1},
      {comments, "<!--[", false, 0, 0},  // "<!--[if" may still come: "<!--" is given up
      {comments, "<!--[", true, 0, 1},   // no more data: "<!--" is kept
      {comments, "<!--[IF", false, 0, 2},
      {comments, "<!--[x", false, 0, 1},
      {comments, "<!-", true, 0, -1},
      {comments, "<!-x-", false, 1, -1},
  };
  for (int enc : kEncodings) {
    for (const Case &c : cases) {
      const Set set(c.keywords, flags_of(enc) | BT_FLAG_NOCASE);
      ASSERT_EQ(set.code, 0);
      int id;
      EXPECT_EQ(set.match(widen(c.input, enc), c.final, &id), c.result) << enc << " " << c.input;
      EXPECT_EQ(id, c.id) << enc << " " << c.input;
    }
  }
}

TEST(KeywordSet, ExactSetRefusesOtherCase) {
  for (int enc : kEncodings) {
    const Set set({"GIF87a", "GIF89a", "%PDF-"}, flags_of(enc));
    ASSERT_EQ(set.code, 0);
    int id;
    EXPECT_EQ(set.match(widen("GIF89a", enc), false, &id), 0);
    EXPECT_EQ(id, 2);
    EXPECT_EQ(set.match(widen("gif89a", enc), false, &id), 1);
    EXPECT_EQ(set.match(widen("%pdf-", enc), false, &id), 1);
    EXPECT_EQ(set.match(widen("%PDF-1.4", enc), false, &id), 0);
    EXPECT_EQ(id, 3);
  }
}

TEST(KeywordSet, SortedEntriesPrefixAndBuckets) {
  for (int enc : kEncodings) {
    const Set set({"onload", "ONLOAD", "onb", "onclick", "onlo"}, flags_of(enc) | BT_FLAG_NOCASE);
    ASSERT_EQ(set.code, 0);
    const bt_gstrs &s = set.set;
    const size_t unit = unit_of(enc);
    ASSERT_EQ(s.count, 5u);
    EXPECT_EQ(s.flags, flags_of(enc) | BT_FLAG_NOCASE);
    EXPECT_EQ(s.min_size, 3 * unit);
    EXPECT_EQ(s.max_size, 7 * unit);
    // Sorting ignores case, and a text comes before longer ones that begin with it: "onlo" before
    // "onload".
    const char *order[] = {"onb", "onclick", "onlo", "onload", "onload"};
    for (size_t i = 0; i < 5; ++i)
      EXPECT_EQ(std::string(s.entries[i].text, s.entries[i].size), widen(order[i], enc)) << i;
    // Equal texts are both kept.
    EXPECT_TRUE((s.entries[3].id == 1 && s.entries[4].id == 2) || (s.entries[3].id == 2 && s.entries[4].id == 1));
    // In encoding 2 the zero byte before the third letter joins the prefix.
    const size_t prefix_len = 2 * unit + (enc == BT_ENC_UTF16BE ? 1 : 0);
    // All five texts share "on": 2 bytes in 8-bit, 4 in UTF-16LE and, with the extra zero byte, 5
    // in UTF-16BE.
    ASSERT_EQ(s.prefix_len, prefix_len);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(s.prefix), prefix_len), widen("on", enc).substr(0, prefix_len) +
                                                                                      (enc == BT_ENC_UTF16BE ? std::string(1, '\0') : ""));
    // 0x20 is the bit that separates upper and lower case in ASCII letters. In UTF-16BE the letter
    // is the second byte of its pair, hence index 1.
    EXPECT_EQ(s.prefix_mask[enc == BT_ENC_UTF16BE ? 1 : 0], 0x20);
    // A bucket holds the 1-based position of the first entry whose next letter after the prefix is
    // that byte, under either case; 0 means there is none. "onlo" is entry 2, so "l" and "L" both
    // give 3.
    EXPECT_EQ(s.bucket['b'], 1);
    EXPECT_EQ(s.bucket['c'], 2);
    EXPECT_EQ(s.bucket['l'], 3);
    EXPECT_EQ(s.bucket['L'], 3);
    EXPECT_EQ(s.bucket['B'], 1);
    EXPECT_EQ(s.bucket['x'], 0);
    // The first entry of a bucket stores the index of the bucket's last one: entry 2 opens the "l"
    // group, which runs to 4. Entry 3 is inside that group and keeps 0.
    EXPECT_EQ(s.entries[0].last, 0);
    EXPECT_EQ(s.entries[1].last, 1);
    EXPECT_EQ(s.entries[2].last, 4);
    EXPECT_EQ(s.entries[3].last, 0);
    int id;
    EXPECT_EQ(set.match(widen("OnLoad=", enc), false, &id), 0);
    EXPECT_TRUE(id == 1 || id == 2);
    // The "x" rules out "onload", so the shorter "onlo", id 5, is reported without waiting for
    // more data.
    EXPECT_EQ(set.match(widen("onlox", enc), false, &id), 0);
    EXPECT_EQ(id, 5);
  }
}

TEST(KeywordSet, PrefixNeverCoversAWholeEntry) {
  const Set set({"ab", "abc", "abcd"}, 0);
  ASSERT_EQ(set.code, 0);
  // All three share "ab", but a prefix that long would leave the entry "ab" with no letter to pick
  // its bucket by. The prefix stops at "a", and "b" leads to all three entries.
  EXPECT_EQ(set.set.prefix_len, 1u);
  EXPECT_EQ(set.set.bucket['b'], 1);
  EXPECT_EQ(set.set.entries[0].last, 2);
  int id;
  EXPECT_EQ(set.match("abcd", false, &id), 0);
  EXPECT_EQ(id, 3);
  EXPECT_EQ(set.match("abc", false, &id), 0);  // "abcd" may still come
  EXPECT_EQ(id, 0);
  EXPECT_EQ(set.match("abc", true, &id), 0);
  EXPECT_EQ(id, 2);
  const Set unrelated({"x", "y"}, 0);
  EXPECT_EQ(unrelated.set.prefix_len, 0u);
}

TEST(KeywordSet, Utf16OddTailIsNeverRead) {
  for (int enc : {BT_ENC_UTF16LE, BT_ENC_UTF16BE}) {
    const Set set({"<a", "<abc"}, flags_of(enc) | BT_FLAG_NOCASE);
    int id;
    // One byte more than the buffer is announced each time.
    EXPECT_EQ(set.match(widen("<", enc), true, &id, 1), 0);
    EXPECT_EQ(id, -1);
    // "<ab" is 6 bytes and 7 are announced, while "<abc" needs 8. The odd byte is no character, so
    // the longer keyword is still possible until the final call settles on "<a".
    EXPECT_EQ(set.match(widen("<ab", enc), false, &id, 1), 0);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(set.match(widen("<ab", enc), true, &id, 1), 0);
    EXPECT_EQ(id, 1);
  }
}

TEST(KeywordSet, BuildFailuresLeaveAnEmptySet) {
  const std::string too_long(200, 'k');
  struct Case {
    const char *what;
    std::vector<std::string> keywords;
    uint32_t flags;
    int code;
  };
  std::vector<std::string> many;
  for (int i = 0; i < 256; ++i) many.push_back("k" + std::to_string(1000 + i));
  // A bad number of entries gives a different code from a bad keyword. 200 characters fit the
  // 8-bit size field, but widening doubles them to 400 bytes, which do not.
  const Case cases[] = {
      {"no entries", {}, 0, BT_ERR_INVALID},
      {"256 entries", many, BT_FLAG_NOCASE, BT_ERR_INVALID},
      {"too long once widened", {"<a", too_long}, BT_FLAG_UTF16LE, BT_ERR_FAILED},
      {"empty keyword", {"<a", ""}, 0, BT_ERR_FAILED},
  };
  for (const Case &c : cases) {
    Set set(c.keywords, c.flags);
    EXPECT_EQ(set.code, c.code) << c.what;
    EXPECT_TRUE(is_empty(set.set)) << c.what;
    int id;
    // An empty set answers "no keyword" without reading the position.
    EXPECT_EQ(set.match("", false, &id, 64), 1) << c.what;
    EXPECT_EQ(id, -1);
  }
  // With one text removed, 255 entries remain and the build works. The last is "k1254" with id
  // 255, found here through its upper-case form.
  many.pop_back();
  const Set full(many, BT_FLAG_NOCASE | BT_FLAG_UTF16BE);
  ASSERT_EQ(full.code, 0);
  int id;
  EXPECT_EQ(full.match(widen("K1254", BT_ENC_UTF16BE), true, &id), 0);
  EXPECT_EQ(id, 255);
}

TEST(KeywordSet, OutOfMemoryAtEveryAllocation) {
  const std::vector<std::string> keywords = {"<script", "<iframe", "<object"};
  // One array and two allocations per caseless entry.
  for (long allowed = 0; allowed <= 7; ++allowed) {
    bt_test_alloc_fail_after(allowed);
    Set set(keywords, BT_FLAG_NOCASE | BT_FLAG_UTF16LE);
    // The limit is lifted before the checks, which allocate memory themselves.
    bt_test_alloc_fail_after(-1);
    if (allowed < 7) {
      EXPECT_EQ(set.code, BT_ERR_FAILED) << allowed;
      EXPECT_TRUE(is_empty(set.set)) << allowed;
      int id;
      EXPECT_EQ(set.match(widen("<script", BT_ENC_UTF16LE), true, &id), 1);
    } else {
      EXPECT_EQ(set.code, 0);
    }
  }
}

TEST(KeywordSet, FiniEmptiesAndNothingIsReadAtZeroLength) {
  bt_gstrs set;
  const bt_str rows[] = {{nullptr, "<a", 2, 0, 1}};
  ASSERT_EQ(bt_gstrs_init(&set, rows, 1, 0), 0);
  const HeapBytes none(size_t{0});
  const bt_str *matched = nullptr;
  // With no bytes at all a filled set answers 0, even on a final call; once emptied, the same set
  // answers 1 whatever length is announced.
  EXPECT_EQ(bt_gstrs_match(&set, none.data(), 0, 1, &matched), 0);
  bt_gstrs_fini(&set);
  EXPECT_TRUE(is_empty(set));
  EXPECT_EQ(bt_gstrs_match(&set, none.data(), 10, 1, &matched), 1);
  bt_gstrs_fini(&set);  // twice is harmless
}

TEST(KeywordSet, MatchAgreesWithReference) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(1219);
  for (int round = 0; round < 600; ++round) {
    // The encoding changes each round and the case rule every third, so the six combinations get
    // 100 rounds each.
    const int enc = kEncodings[round % 3];
    const bool caseless = (round / 3) % 2;
    std::vector<RefKeyword> keywords;
    std::vector<std::string> texts;
    const size_t count = 1 + rng() % 12;
    for (size_t i = 0; i < count; ++i) {
      texts.push_back(random_keyword(rng, 8));
      keywords.push_back(RefKeyword{texts.back(), caseless, enc, static_cast<int>(i + 1)});
    }
    const Set set(texts, flags_of(enc) | (caseless ? BT_FLAG_NOCASE : 0));
    ASSERT_EQ(set.code, 0);
    const std::vector<RefKeyword> sorted = ref_sorted(keywords);
    for (size_t i = 0; i < count; ++i)
      ASSERT_EQ(std::string(set.set.entries[i].text, set.set.entries[i].size), sorted[i].wide());
    const std::string text = widen(random_text(rng, keywords, 1 + rng() % 60), enc);
    for (int probe = 0; probe < 40; ++probe) {
      // Offsets and lengths are in bytes, so UTF-16 probes can start or end in the middle of a
      // character, and a length of 0 also occurs.
      const size_t at = rng() % text.size();
      const size_t n = rng() % (text.size() - at + 1);
      const bool final = rng() % 2;
      const HeapBytes in(text.data() + at, n);
      const bt_str *sentinel = &set.set.entries[0] + 1000;
      const bt_str *matched = sentinel;
      const int result = bt_gstrs_match(&set.set, in.data(), n, final, &matched);
      const RefSetResult want =
          ref_set_match(sorted, reinterpret_cast<const unsigned char *>(in.data()), n, final);
      const std::string where = hex_of(in.str()) + (final ? " final" : "");
      ASSERT_EQ(result, want.result) << where;
      if (!want.touched) {
        EXPECT_EQ(matched, sentinel) << where;
      } else if (!want.matched) {
        EXPECT_EQ(matched, nullptr) << where;
      } else {
        ASSERT_NE(matched, nullptr) << where;
        ASSERT_NE(matched, sentinel) << where;
        EXPECT_EQ(std::string(matched->text, matched->size), want.matched->wide()) << where;
        // Equal texts may be reported under either id, so the length of the text that the id names
        // is compared, not the id itself.
        EXPECT_EQ(texts.at(matched->id - 1).size(), want.matched->text.size()) << where;
      }
    }
  }
}
