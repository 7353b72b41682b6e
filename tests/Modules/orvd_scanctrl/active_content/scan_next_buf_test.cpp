// Feeding sub-contexts and forks: collected text, sniffed encodings, the
// pre-scans and expanding decodes.
#include <string.h>

#include <map>

#include "bt_test_support.h"
#include "scan_test_support.h"

using namespace scan_test;

namespace {

// What each context was given to lex, with the encoding it was lexed in.
std::map<const scan_ctx *, std::string> lexed;
std::map<const scan_ctx *, int> lexed_encoding;
int record_all(scan_ctx *ctx, const unsigned char *, const unsigned char *pos, size_t len, const unsigned char **next,
               int enc) {
  lexed[ctx].append(reinterpret_cast<const char *>(pos), len);
  lexed_encoding[ctx] = enc;
  *next = pos + len;
  return 0;
}

struct Tree {
  scan_ctx *root = scan_new_ctx(nullptr, 4096, 0);
  scan_ctx *child = nullptr;
  Tree() {
    child = scan_new_ctx(root, 128, 0);
    root->child = child;
    lexed.clear();
    lexed_encoding.clear();
  }
  ~Tree() { scan_free_ctx(root); }
  size_t feed(const std::string &bytes, scan_pre_scan_fn pre, int src_enc, int buf_enc, int param, int *result) {
    const bt_test::HeapBytes in(bytes);
    return scan_next_buf(child, pre, record_all, reinterpret_cast<const unsigned char *>(in.data()), in.size(),
                         src_enc, buf_enc, param, result);
  }
};

}  // namespace

TEST(ScanNextBuf, CollectedTextStaysWithinItsLimit) {
  Tree t;
  t.child->mask |= SCAN_COLLECT;
  int result = 0;
  EXPECT_EQ(t.feed(std::string(5000, 'a'), pre_scan_copy, 0, 0, 0, &result), 5000u);
  EXPECT_EQ(t.root->collected_len, 0u);  // one piece above the limit is dropped whole
  EXPECT_EQ(t.feed(std::string(4000, 'b'), pre_scan_copy, 0, 0, 0, &result), 4000u);
  EXPECT_EQ(t.feed(std::string(95, 'c'), pre_scan_copy, 0, 0, 0, &result), 95u);
  EXPECT_EQ(t.root->collected_len, 4095u);
  EXPECT_EQ(t.feed("d", pre_scan_copy, 0, 0, 0, &result), 1u);
  EXPECT_EQ(t.root->collected_len, 4095u);
  EXPECT_EQ(std::string(t.root->collected + 3990, 10), "bbbbbbbbbb");
  EXPECT_EQ(lexed[t.child].size(), 9096u);
}

TEST(ScanNextBuf, SniffedUtf16GetsAForkWhileTheContextGoesOnAsEightBit) {
  Tree t;
  const std::string text = bt_test::widen(std::string(80, 'x'), BT_ENC_UTF16LE);
  int result = 0;
  // 60 bytes with zeros: undecided, nothing lexed yet.
  EXPECT_EQ(t.feed(text.substr(0, 60), pre_scan_copy, 0, -1, 0, &result), 60u);
  EXPECT_EQ(t.child->sniffed_encoding, -1);
  EXPECT_TRUE(lexed.empty());
  EXPECT_EQ(t.feed(text.substr(60), pre_scan_copy, 0, -1, 0, &result), 100u);
  EXPECT_EQ(t.child->sniffed_encoding, 1);
  ASSERT_NE(t.child->forks, nullptr);
  const scan_ctx *fork = t.child->forks->ctx;
  EXPECT_EQ(fork->kind, FORK_SNIFFED_ENCODING);
  EXPECT_EQ(lexed[fork], text);
  EXPECT_EQ(lexed_encoding[fork], 1);
  EXPECT_EQ(lexed[t.child], text);
  EXPECT_EQ(lexed_encoding[t.child], 0);
  // Later pieces reach the fork as well.
  EXPECT_EQ(t.feed(bt_test::widen("yz", 1), pre_scan_copy, 0, -1, 0, &result), 4u);
  EXPECT_EQ(lexed[fork], text + bt_test::widen("yz", 1));
}

TEST(ScanNextBuf, UndecidedShortInputIsLexedOnceFinal) {
  Tree t;
  const std::string text = bt_test::widen("short", BT_ENC_UTF16BE);
  int result = 0;
  t.feed(text, pre_scan_copy, 0, -1, 0, &result);
  EXPECT_TRUE(lexed.empty());
  t.child->mask |= SCAN_FINAL;
  t.feed("", pre_scan_copy, 0, -1, 1, &result);
  EXPECT_EQ(t.child->sniffed_encoding, 2);
  ASSERT_NE(t.child->forks, nullptr);
  EXPECT_EQ(lexed[t.child->forks->ctx], text);
  EXPECT_EQ(lexed[t.child], text);
}

TEST(ScanNextBuf, ExpandingDecodeDeliversEveryByte) {
  // Each UTF-16 euro sign (2 bytes) becomes 3 bytes of UTF-8.
  Tree t;
  std::string in, want;
  for (int i = 0; i < 300; ++i) {
    in += std::string("\xAC\x20", 2);
    want += "\xE2\x82\xAC";
  }
  int result = 0;
  EXPECT_EQ(t.feed(in, pre_scan_url_decode, 1, 0, 0, &result), in.size());
  EXPECT_EQ(lexed[t.child], want);
}

TEST(ScanNextBuf, DeadContextsAndFailedGrowthDropInput) {
  Tree t;
  int result = 0;
  bt_test_alloc_fail(0, 1);
  EXPECT_EQ(t.feed(std::string(500, 'a'), pre_scan_copy, 0, 0, 0, &result), 500u);
  bt_test_alloc_fail(-1, 0);
  EXPECT_TRUE(lexed.empty());
  t.child->mask |= SCAN_DEAD;
  EXPECT_EQ(t.feed("abc", pre_scan_copy, 0, 0, 0, &result), 3u);
  EXPECT_TRUE(lexed.empty());
  EXPECT_EQ(scan_next_buf(nullptr, pre_scan_copy, record_all, nullptr, 5, 0, 0, 0, &result), 0u);
}

TEST(PreScans, StripNulAndUtf7) {
  for (int enc : {0, 1, 2}) {
    Tree t;
    int result = 0;
    const std::string in = bt_test::widen(std::string("a\0b\0\0c", 6), enc);
    EXPECT_EQ(t.feed(in + (enc ? "x" : ""), pre_scan_strip_nul, enc, enc, 0, &result), in.size());
    EXPECT_EQ(lexed[t.child], bt_test::widen("abc", enc));
  }
  Tree t;
  int result = 0;
  t.feed("+ADw", pre_scan_utf7_decode, 0, 0, 0, &result);
  EXPECT_TRUE(t.child->mask & SCAN_UTF7_SHIFTED);
  EXPECT_EQ(t.feed("ADw-x", pre_scan_utf7_decode, 0, 0, 0, &result), 5u);
  EXPECT_FALSE(t.child->mask & SCAN_UTF7_SHIFTED);
  EXPECT_EQ(lexed[t.child], "<x");
}

// The 8-bit feed of most forks: NUL runs at either end, inside, alone or
// filling the input, in short inputs and long ones; the buffer grows to hold
// the rest, and a piece of NUL bytes only is consumed without a lexer call.
TEST(ScanNextBuf, EightBitFeedDropsNulRunsAnywhere) {
  const std::string z3(3, '\0'), z20(20, '\0'), text(300, 't');
  const struct {
    std::string in, lexed;
  } cases[] = {
      {std::string("\0ab\0", 4), "ab"},
      {z3 + "0123456789abcdefgh" + z3, "0123456789abcdefgh"},
      {"0123456789" + z20 + "abcdefghij" + z3 + "k", "0123456789abcdefghijk"},
      {z20 + text + z20 + text, text + text},
      {z20, ""},
  };
  for (const auto &c : cases) {
    Tree t;
    int result = 0;
    EXPECT_EQ(t.feed(c.in, pre_scan_strip_nul, 0, 0, 0, &result), c.in.size()) << c.lexed;
    EXPECT_EQ(lexed.count(t.child), c.lexed.empty() ? 0u : 1u) << c.lexed;
    EXPECT_EQ(lexed[t.child], c.lexed);
    EXPECT_EQ(t.child->position, c.lexed.size());
    EXPECT_EQ(t.feed(c.in, pre_scan_copy, 0, 0, 0, &result), c.in.size());
    EXPECT_EQ(lexed[t.child], c.lexed + c.in);
  }
}

// NUL bytes are dropped even where no room is left; the first other byte
// without room stops the read there, short pieces and long ones alike.
TEST(PreScans, StripNulStopsAtTheFirstByteWithoutRoom) {
  const std::string as(20, 'a'), bs(20, 'b'), xs(30, 'x');
  const struct {
    std::string in;
    size_t room, used;
    std::string out;
  } cases[] = {
      {std::string("abc\0\0def", 8), 100, 8, "abcdef"},
      {std::string("\0a\0", 3), 0, 1, ""},
      {as + std::string(2, '\0') + bs, 100, 42, as + bs},
      {as + std::string(2, '\0') + bs, 30, 32, as + bs.substr(0, 10)},
      {as + std::string(2, '\0') + bs, 20, 22, as},
      {std::string(2, '\0') + xs, 0, 2, ""},
      {std::string(40, '\0'), 0, 40, ""},
  };
  for (const auto &c : cases) {
    scan_ctx *ctx = scan_new_ctx(nullptr, SCAN_BEHIND + 200, 0);
    ASSERT_NE(ctx, nullptr);
    ctx->data_cap = ctx->data_end + c.room;
    const bt_test::HeapBytes in(c.in);
    size_t out = 99;
    EXPECT_EQ(pre_scan_strip_nul(ctx, reinterpret_cast<const unsigned char *>(in.data()), in.size(), &out, 0, 0),
              c.used)
        << c.in.size() << " bytes, room " << c.room;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(ctx->data), ctx->data_end - ctx->data), c.out);
    EXPECT_EQ(out, c.out.size());
    scan_free_ctx(ctx);
  }
}

TEST(PreScanHtmlDecode, LongNumericReferenceAcrossInputs) {
  // Twenty zeros before 60: too long for one input, stripped across inputs.
  const std::string reference = "&#0000000000000000000060;";
  for (int enc : {0, 1, 2}) {
    const std::string in = bt_test::widen("a" + reference + "b", enc);
    const size_t unit = enc ? 2 : 1;
    for (size_t cut = 0; cut <= in.size(); ++cut) {
      Tree t;
      int result = 0;
      const size_t used = t.feed(in.substr(0, cut), pre_scan_html_decode, enc, enc, 0, &result);
      t.feed(in.substr(used), pre_scan_html_decode, enc, enc, 1, &result);
      EXPECT_EQ(lexed[t.child], bt_test::widen("a<b", enc)) << enc << " cut " << cut;
    }
    // Cut after 16 characters of the reference: consumed whole, nothing yet.
    {
      Tree t;
      int result = 0;
      const std::string first = bt_test::widen(reference.substr(0, 16), enc);
      EXPECT_EQ(t.feed(first, pre_scan_html_decode, enc, enc, 0, &result), first.size());
      EXPECT_TRUE(t.child->mask & SCAN_DECODE_DEC);
      EXPECT_TRUE(lexed[t.child].empty());
      t.feed(bt_test::widen(reference.substr(16), enc), pre_scan_html_decode, enc, enc, 0, &result);
      EXPECT_EQ(lexed[t.child], bt_test::widen("<", enc));
      EXPECT_FALSE(t.child->mask & SCAN_DECODE_DEC);
    }
    if (enc == 0) {
      Tree t;
      int result = 0;
      EXPECT_EQ(t.feed(reference.substr(0, 13), pre_scan_html_decode, 0, 0, 0, &result), 0u);
    }
    (void)unit;
  }
}

TEST(SniffEncoding, WindowEarlyExitAndFinal) {
  struct Case {
    std::string bytes;
    int final;
    int want;
  };
  const std::string le = bt_test::widen(std::string(70, 'a'), 1);
  const std::string be = bt_test::widen(std::string(70, 'a'), 2);
  const Case cases[] = {
      {"plain text, no zero", 0, 0},                  // eight bytes without a zero
      {std::string("a\0b\0c\0", 6), 0, -1},            // too short to decide
      {std::string("a\0b\0c\0", 6), 1, 1},
      {le.substr(0, 128), 0, 1},
      {be.substr(0, 128), 0, 2},
      {le, 0, 1},
      {std::string(20, '\0'), 0, 0},                   // zeros on both sides
      {std::string(20, '\0'), 1, 0},
      {be.substr(0, 9), 1, 2},                         // a last odd byte counts as even
      {std::string("\0a\0\0", 4) + be.substr(0, 124), 0, 2},
      {"", 1, 0},
  };
  for (const Case &c : cases) {
    const bt_test::HeapBytes in(c.bytes);
    EXPECT_EQ(scan_sniff_encoding(reinterpret_cast<const unsigned char *>(in.data()), in.size(), c.final), c.want)
        << bt_test::hex_of(c.bytes.substr(0, 16)) << " final " << c.final;
  }
}

// A lexer that consumes all but the last `held_back` bytes it is given.
size_t held_back = 0;
int hold_back(scan_ctx *, const unsigned char *, const unsigned char *pos, size_t len, const unsigned char **next,
              int) {
  *next = pos + (len > held_back ? len - held_back : 0);
  return 0;
}

// Bytes a reading passes over leave a context as a feed whose lexer consumes
// them (all, or all but the last): the same position, buffer size,
// look-behind and held bytes, whatever the context held before, once its
// lag is written; also when they come in three spans, the first keeping its
// last byte, one after the other in the same buffer (the lag grows) or each
// from a buffer of its own.
TEST(ScanNextBuf, QuietPassLeavesTheContextAsALexedFeed) {
  const struct {
    size_t before, held, len, kept;
  } cases[] = {{0, 0, 10, 0},  {30, 0, 10, 0}, {60, 0, 10, 0}, {5, 0, 63, 0},  {20, 0, 64, 0}, {0, 0, 100, 0},
               {70, 0, 200, 0}, {30, 1, 10, 0}, {70, 1, 3, 0},  {30, 0, 10, 1}, {63, 1, 1, 1}, {10, 0, 80, 1}};
  for (const auto &c : cases) {
    for (int split : {0, 1, 2}) {
      Tree fed;
      scan_ctx *passed = scan_new_ctx(fed.root, 128, 0);
      std::string before, text;
      for (size_t i = 0; i < c.before; ++i) before += static_cast<char>('a' + i % 26);
      for (size_t i = 0; i < c.len; ++i) text += static_cast<char>('A' + i % 26);
      const auto bytes = [](const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); };
      int result = 0;
      held_back = c.held;
      for (scan_ctx *ctx : {fed.child, passed})
        scan_next_buf(ctx, pre_scan_copy, hold_back, bytes(before), before.size(), 0, 0, 0, &result);
      held_back = c.kept;
      scan_next_buf(fed.child, pre_scan_copy, hold_back, bytes(text), text.size(), 0, 0, 0, &result);
      std::string own[3];  // the parent's bytes stay until the lag is written
      if (split == 0) {
        scan_pass_quiet(passed, bytes(text), text.size(), c.kept);
      } else {
        const size_t cut[] = {0, text.size() / 3, text.size() / 2, text.size()};
        for (int i = 0; i < 3; ++i) {
          const size_t n = cut[i + 1] - cut[i];
          if (n == 0) continue;  // a reading is never passed an empty span
          own[i] = text.substr(cut[i], n);
          const unsigned char *from = split == 1 ? bytes(text) + cut[i] : bytes(own[i]);
          // The first span keeps its last byte, which the next one passes.
          scan_pass_quiet(passed, from, n, i == 2 ? c.kept : i == 0 ? 1 : 0);
        }
      }
      if (passed->lag) scan_settle_lag(passed);
      const scan_ctx *a = fed.child, *b = passed;
      const std::string at = std::to_string(c.before) + "/" + std::to_string(c.held) + "+" + std::to_string(c.len) +
                             " split " + std::to_string(split);
      EXPECT_EQ(a->position, b->position) << at;
      // In pieces the spans need less room: the buffer may stay smaller.
      if (split == 0) {
        EXPECT_EQ(a->buf_size, b->buf_size) << at;
      }
      const auto region = [](const unsigned char *from, const unsigned char *to) {
        return std::string(reinterpret_cast<const char *>(from), static_cast<size_t>(to - from));
      };
      EXPECT_EQ(region(a->behind, a->data), region(b->behind, b->data)) << at;
      EXPECT_EQ(region(a->data, a->data_end), region(b->data, b->data_end)) << at;
      scan_free_ctx(passed);
    }
  }
  held_back = 0;
}

// A context under the root fed piece by piece (its bytes slide forward in
// its buffer and go back to the front when room is short): after every
// feed its look-behind is the last 64 bytes consumed, it holds what the
// lexer left, and its buffer grows only when what it holds and the new
// piece do not fit after a full look-behind.
TEST(ScanNextBuf, PieceByPieceFeedsKeepLookBehindHeldBytesAndSize) {
  const auto region = [](const unsigned char *from, const unsigned char *to) {
    return std::string(reinterpret_cast<const char *>(from), static_cast<size_t>(to - from));
  };
  for (size_t piece : {1, 3, 7, 20, 64, 90}) {
    for (size_t hold : {0, 1, 5, 40}) {
      Tree t;
      held_back = hold;
      std::string stream;
      size_t held = 0, size = 128;
      int result = 0;
      for (int i = 0; stream.size() < 300; ++i) {
        std::string bytes;
        for (size_t k = 0; k < piece; ++k) bytes += static_cast<char>('!' + (stream.size() + k) % 90);
        if (held + piece > size - SCAN_BEHIND) size = SCAN_BEHIND + held + piece;
        stream += bytes;
        held = held + piece > hold ? hold : held + piece;
        scan_next_buf(t.child, pre_scan_copy, hold_back, reinterpret_cast<const unsigned char *>(bytes.data()),
                      bytes.size(), 0, 0, 0, &result);
        const std::string at = std::to_string(piece) + "/" + std::to_string(hold) + " feed " + std::to_string(i);
        const size_t consumed = stream.size() - held;
        const size_t behind = consumed < SCAN_BEHIND ? consumed : SCAN_BEHIND;
        ASSERT_EQ(region(t.child->behind, t.child->data), stream.substr(consumed - behind, behind)) << at;
        ASSERT_EQ(region(t.child->data, t.child->data_end), stream.substr(consumed)) << at;
        ASSERT_EQ(t.child->buf_size, size) << at;
        ASSERT_EQ(t.child->position, stream.size()) << at;
      }
    }
  }
  held_back = 0;
}
