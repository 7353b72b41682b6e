/*
 * Checks a bit-parallel pattern matcher whose words hold one bit per pattern position. The first
 * tests compile short patterns and compare the masks and the start, accepting and optional-run
 * words with values worked out by hand. The later ones generate random patterns together with the
 * byte sets they stand for, build a std::regex from those sets, and expect bpreg_scan to stop at
 * the same byte. The caller owns the scan state: it begins at 0 and is passed on when a text
 * arrives in pieces.
 */
#include "bpstring.h"

#include <gtest/gtest.h>

#include <bitset>
#include <cstring>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using ByteSet = std::bitset<256>;

bp_pattern compiled(const std::string &text) {
  bp_pattern pattern{};
  EXPECT_EQ(0, bpreg_compile(text.c_str(), static_cast<int>(text.size()), &pattern)) << text;
  return pattern;
}

// Masks are stored by byte with one bit per position; this turns them around and collects the
// bytes accepted at one position. In ab|cd, position 1 gives just 'b'.
ByteSet bytes_at(const bp_pattern &pattern, int position) {
  ByteSet bytes;
  for (int b = 0; b < 256; ++b) bytes[b] = (pattern.mask[b] >> position) & 1;
  return bytes;
}

ByteSet byte_range(int from, int to) {
  ByteSet bytes;
  for (int b = from; b <= to; ++b) bytes[b] = true;
  return bytes;
}

ByteSet bytes_of(std::initializer_list<int> list) {
  ByteSet bytes;
  for (int b : list) bytes[b] = true;
  return bytes;
}

// The classes as the pattern syntax defines them.
ByteSet class_bytes(char letter) {
  const ByteSet alpha = byte_range('a', 'z') | byte_range('A', 'Z');
  const ByteSet digit = byte_range('0', '9');
  ByteSet bytes;
  // Setting bit 0x20 folds the letter's case and leaves '.' (0x2e) as it is.
  switch (letter | 0x20) {
    case 'a': bytes = alpha; break;
    case 'd': bytes = digit; break;
    case 'w': bytes = alpha | digit; break;
    case 's': bytes = bytes_of({9, 10, 13, 32}); break;
    case 'p': bytes = byte_range(33, 126) & ~(alpha | digit); break;
    case 'c': break;
    case '.': bytes.set(); break;
  }
  return letter >= 'A' && letter <= 'Z' ? ~bytes : bytes;
}

TEST(BpCompile, AcceptsAndRefusesBySyntax) {
  const std::string a32(32, 'a');
  const std::string a31(31, 'a');
  const std::string tokens255 = "a" + std::string(253, '+') + "b";
  const std::string tokens256 = "a" + std::string(254, '+') + "b";
  // A bracket counts as one position and an operator as none, so 31 letters plus [bc], or 31 plus
  // ?b, still fit the 32 bits of a mask word.
  const std::vector<std::string> valid = {
      "abc", "ab|cd", "a*b", "a?b", "a+b", "a+?b", "a**b", "a||b", "x|a?b", "^ab", "\\^ab", "^a+b",
      "^", "", "a^b", "a-b", "a]b", "a.b", "[abc]", "[^0-9]", "[a-c\\d]", "[z-a]", "[]", "[a^b]",
      "[[]", "[\\-a]", "[a\\-]", "[\\x00-\\x1f]", "\\n\\r\\|\\\"\\\\", "\\?\\*\\+\\[\\^\\-\\]",
      "\\x41\\xfF", "\\a\\A\\d\\D\\w\\W\\s\\S\\p\\P\\c\\C\\.", a32, a31 + "[bc]", a31 + "?b",
      tokens255};
  for (const std::string &text : valid) {
    bp_pattern pattern{};
    EXPECT_EQ(0, bpreg_compile(text.c_str(), 0, &pattern)) << text;
  }
  // Operators need something before them and may not end an alternative. An anchored pattern may
  // repeat its first position with '+', but may not make it optional or have alternatives.
  const std::vector<std::string> invalid = {
      "a+", "a*", "a?", "?a", "*a", "+a", "^?a", "^*a", "^+a", "|a", "a?|b", "a*|b", "a+|b", "^a|b",
      "^a?b", "^a*b", "[-a]", "[a-]", "[a-c-e]", "[\\d-z]", "[a-\\d]", "[a^b^c]", "[a|b]",
      "[a?]", "[a*]", "[a+]", "[abc", "a[", "\\q", "\\X41", "\\xg1", "\\x4", "ab\\",
      a32 + "a", a32 + "|b", a32 + "[b]", tokens256};
  for (const std::string &text : invalid) {
    bp_pattern pattern{};
    EXPECT_GT(0, bpreg_compile(text.c_str(), 0, &pattern)) << text;
  }
}

TEST(BpCompile, AlternativesSetStartAndAcceptingPositions) {
  const bp_pattern pattern = compiled("ab|cd");
  EXPECT_EQ(1u << 0, pattern.mask['a']);
  EXPECT_EQ(1u << 1, pattern.mask['b']);
  EXPECT_EQ(1u << 2, pattern.mask['c']);
  EXPECT_EQ(1u << 3, pattern.mask['d']);
  // Positions are numbered through all alternatives, a to d as 0 to 3. Bits 1 and 3 accept (b and
  // d), bits 0 and 2 start (a and c).
  EXPECT_EQ(0b1010u, pattern.accepting);
  EXPECT_EQ(0b0101u, pattern.start);
  EXPECT_EQ(0u, pattern.optional | pattern.repeatable | pattern.block_start | pattern.block_end);
  EXPECT_EQ(0, pattern.flags);
}

TEST(BpCompile, OptionalRuns) {
  struct Case {
    const char *text;
    uint32_t optional, repeatable, block_start, block_end, start;
  };
  // In x|a?b|yc?d the positions are x 0, a 1, b 2, y 3, c 4 and d 5. Bits 1 and 4 are optional.
  // The run at a opens its alternative, so a and b both become start bits beside x and y (001111).
  // The run at c follows y, so bit 3 starts the block and bit 4 ends it.
  const Case cases[] = {
      // A run after a position: the position before it starts the block.
      {"xa?b?c", 0b0110, 0, 0b0001, 0b0100, 0b1},
      {"xa?by*z", 0b01010, 0b01000, 0b00101, 0b01010, 0b1},
      // A run that opens the pattern or an alternative: its positions and the
      // one after it are start positions instead.
      {"a*b", 0b1, 0b1, 0, 0, 0b11},
      {"a?b?c", 0b011, 0, 0, 0, 0b111},
      {"x|a?b", 0b010, 0, 0, 0, 0b111},
      {"x|a?b|yc?d", 0b010010, 0, 0b001000, 0b010000, 0b001111},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    const bp_pattern pattern = compiled(c.text);
    EXPECT_EQ(c.optional, pattern.optional);
    EXPECT_EQ(c.repeatable, pattern.repeatable);
    EXPECT_EQ(c.block_start, pattern.block_start);
    EXPECT_EQ(c.block_end, pattern.block_end);
    EXPECT_EQ(c.start, pattern.start);
  }
}

TEST(BpCompile, PositionByteSets) {
  struct Case {
    const char *text;
    int position;
    ByteSet bytes;
  };
  // In [a^ab] the caret negates just what follows it: 'a' plus everything except a and b leaves
  // 'b' as the one byte refused. A bare dot is a literal, the escaped one matches any byte.
  const Case cases[] = {
      {"[^0-9]", 0, ~byte_range('0', '9')},
      {"[a-c\\d]", 0, byte_range('a', 'c') | byte_range('0', '9')},
      {"[\\xfd-\\xff]", 0, byte_range(0xfd, 0xff)},
      {"[z-a]", 0, ByteSet()},
      {"[a^ab]", 0, ~bytes_of({'b'})},
      {"[^\\s]", 0, ~class_bytes('s')},
      {"[[\\]]", 0, bytes_of({'[', ']'})},
      {"\\W", 0, ~(byte_range('a', 'z') | byte_range('A', 'Z') | byte_range('0', '9'))},
      {"\\p", 0, class_bytes('p')},
      {"\\c", 0, ByteSet()},
      {"\\C", 0, ~ByteSet()},
      {"\\.", 0, ~ByteSet()},
      {".", 0, bytes_of({'.'})},
      {"a^b", 1, bytes_of({'^'})},
      {"\\n\\r\\\"", 2, bytes_of({'"'})},
      {"\\n\\r", 1, bytes_of({13})},
      {"\\x4A", 0, bytes_of({'J'})},
      {"x\\^", 1, bytes_of({'^'})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.bytes, bytes_at(compiled(c.text), c.position));
  }
  for (const char letter : std::string("aAdDwWsSpPcC.")) {
    bp_pattern pattern{};
    fillspecial(&pattern, 3, letter, nullptr);
    EXPECT_EQ(class_bytes(letter), bytes_at(pattern, 3)) << letter;
    // With an array the class is marked there as 1 and the mask stays untouched, which position 4
    // shows.
    unsigned char negation[256] = {};
    fillspecial(&pattern, 4, letter, negation);
    EXPECT_EQ(ByteSet(), bytes_at(pattern, 4));
    for (int b = 0; b < 256; ++b) ASSERT_EQ(class_bytes(letter)[b], negation[b] == 1) << letter << b;
  }
}

TEST(BpCompile, AnchoringAndLimits) {
  EXPECT_EQ(BP_ANCHORED, compiled("^ab").flags);
  EXPECT_EQ(BP_ANCHORED, compiled("\\^ab").flags);
  const bp_pattern caret_alone = compiled("^");
  EXPECT_EQ(BP_ANCHORED, caret_alone.flags);
  uint32_t state = 0;
  // Nothing can match, so the anchored scan gives up at the first byte: index 0 with state 0.
  EXPECT_EQ(0, bpreg_scan(&caret_alone, &state, reinterpret_cast<const unsigned char *>("xy"), 2));
  EXPECT_EQ(0u, state);

  const bp_pattern full = compiled(std::string(32, 'a'));
  EXPECT_EQ(1u << 31, full.accepting);
  bp_pattern untouched;
  memset(&untouched, 0x5a, sizeof(untouched));
  EXPECT_EQ(0, bpreg_compile("", 0, &untouched));
  EXPECT_EQ(0x5a5a5a5au, untouched.mask[7]);
}

// ---- Scanning against std::regex over an equivalent pattern ----

std::string literal_syntax(unsigned char byte, bool in_bracket) {
  // '^' goes out in hex because it has a meaning both at the start of a pattern and in brackets.
  // Byte 0 also leaves here, so strchr below cannot take it for the terminator.
  if (byte >= 0x80 || byte < 0x20 || byte == '^') {
    char hex[8];
    snprintf(hex, sizeof(hex), "\\x%02x", byte);
    return hex;
  }
  if (strchr(in_bracket ? "]\\-|?*+" : "|?*+[\\", byte) != nullptr) return std::string("\\") + char(byte);
  return std::string(1, char(byte));
}

std::wstring regex_class(const ByteSet &bytes) {
  // No byte may match, and the text holds values up to 0xff, so excluding that whole range gives a
  // class that never matches.
  if (bytes.none()) return L"[^\\x00-\\xff]";
  std::wstring out = L"[";
  for (int b = 0; b < 256;) {
    if (!bytes[b]) {
      ++b;
      continue;
    }
    // Neighbouring bytes join into one range: '-', 'a', 'b' and 'c' become [\x2d-\x2d\x61-\x63].
    int end = b;
    while (end + 1 < 256 && bytes[end + 1]) ++end;
    wchar_t piece[32];
    swprintf(piece, 32, L"\\x%02x-\\x%02x", b, end);
    out += piece;
    b = end + 1;
  }
  return out + L"]";
}

const std::string kTextAlphabet = "abA1-^ .\xe9z";

// syntax is what bpreg_compile reads and bytes is what it should mean. The reference is built from
// bytes and op and never sees syntax.
struct Position {
  std::string syntax;
  ByteSet bytes;
  char op = 0;  // 0, '?', '*' or '+'
};

struct GeneratedPattern {
  bool anchored = false;
  std::vector<std::vector<Position>> alternatives;
  std::string syntax;
};

unsigned char random_byte(std::mt19937 &rng) { return kTextAlphabet[rng() % kTextAlphabet.size()]; }

Position random_position(std::mt19937 &rng) {
  Position position;
  const unsigned kind = rng() % 10;
  if (kind < 5) {
    const unsigned char byte = random_byte(rng);
    position.syntax = literal_syntax(byte, false);
    position.bytes[byte] = true;
  } else if (kind < 7) {
    const char letter = std::string("aAdDwWsSpPcC.")[rng() % 13];
    position.syntax = std::string("\\") + letter;
    position.bytes = class_bytes(letter);
  } else {
    // Items before the caret are added as they are, items after it are collected and complemented
    // at the end. A caret is written at most once and an item follows it.
    ByteSet before, after;
    bool negated = false;
    position.syntax = "[";
    for (unsigned items = 1 + rng() % 3; items > 0; --items) {
      if (!negated && rng() % 4 == 0) {
        negated = true;
        position.syntax += "^";
      }
      ByteSet &into = negated ? after : before;
      const unsigned item = rng() % 3;
      if (item == 0) {
        const unsigned char byte = random_byte(rng);
        position.syntax += literal_syntax(byte, true);
        into[byte] = true;
      } else if (item == 1) {
        const unsigned char from = random_byte(rng), to = random_byte(rng);
        position.syntax += literal_syntax(from, true) + "-" + literal_syntax(to, true);
        if (from <= to) into |= byte_range(from, to);
      } else {
        const char letter = std::string("aAdDsSpP")[rng() % 8];
        position.syntax += std::string("\\") + letter;
        into |= class_bytes(letter);
      }
    }
    position.syntax += "]";
    position.bytes = negated ? before | ~after : before;
  }
  return position;
}

GeneratedPattern random_pattern(std::mt19937 &rng) {
  GeneratedPattern pattern;
  pattern.anchored = rng() % 4 == 0;
  // Alternatives in an anchored pattern are refused, as are '?' and '*' on its first position, so
  // neither is generated. Three alternatives of four positions make 12, well within the 32.
  const unsigned alternatives = pattern.anchored ? 1 : 1 + rng() % 3;
  for (unsigned a = 0; a < alternatives; ++a) {
    std::vector<Position> positions(1 + rng() % 4);
    for (size_t p = 0; p < positions.size(); ++p) {
      positions[p] = random_position(rng);
      if (p + 1 == positions.size()) continue;  // no operator ends an alternative
      const char ops[] = {0, 0, 0, '?', '*', '+'};
      positions[p].op = ops[rng() % 6];
      if (pattern.anchored && p == 0 && (positions[p].op == '?' || positions[p].op == '*'))
        positions[p].op = 0;
    }
    pattern.alternatives.push_back(positions);
  }
  pattern.syntax = pattern.anchored ? "^" : "";
  for (size_t a = 0; a < pattern.alternatives.size(); ++a) {
    if (a) pattern.syntax += "|";
    for (const Position &position : pattern.alternatives[a]) {
      pattern.syntax += position.syntax;
      if (position.op) pattern.syntax += position.op;
    }
  }
  return pattern;
}

std::wstring regex_of(const std::vector<Position> &positions, size_t count) {
  std::wstring out;
  for (size_t p = 0; p < count; ++p) {
    out += regex_class(positions[p].bytes);
    if (positions[p].op) out += static_cast<wchar_t>(positions[p].op);
  }
  return out;
}

bool some_suffix_matches(const std::wregex &regex, const std::wstring &text, size_t end) {
  // The regex ends in $ and the text is cut after byte end, so a hit must finish exactly there; it
  // may begin anywhere.
  return std::regex_search(text.begin(), text.begin() + static_cast<long>(end) + 1, regex);
}

struct Expected {
  int index;
  bool dead;  // anchored pattern whose state fell to 0
};

// Earliest end of a match; for an anchored pattern also the first byte after
// which no prefix of it is still being matched.
Expected reference_scan(const GeneratedPattern &pattern, const std::wstring &text) {
  std::wstring whole;
  for (size_t a = 0; a < pattern.alternatives.size(); ++a) {
    if (a) whole += L"|";
    whole += regex_of(pattern.alternatives[a], pattern.alternatives[a].size());
  }
  // The group is needed because '|' binds looser than '$', which would otherwise hold for the last
  // alternative alone.
  const std::wregex full(L"(?:" + whole + L")$");
  std::vector<std::wregex> prefixes;
  if (pattern.anchored) {
    const auto &positions = pattern.alternatives[0];
    for (size_t j = 0; j < positions.size(); ++j) {
      // Position j itself must be present, so '*' becomes '+' here. a+b?c gives a+, a+b and a+b?c.
      std::wstring prefix = regex_of(positions, j) + regex_class(positions[j].bytes);
      if (positions[j].op == '*' || positions[j].op == '+') prefix += L"+";
      prefixes.emplace_back(L"(?:" + prefix + L")$");
    }
  }
  for (size_t end = 0; end < text.size(); ++end) {
    if (some_suffix_matches(full, text, end)) return {static_cast<int>(end), false};
    if (!pattern.anchored) continue;
    bool alive = false;
    // Prefixes may begin at any byte while the pattern is still alive: ^aab over aaab is expected
    // to match at 3, since the last two bytes of aaa still form the prefix aa.
    for (const std::wregex &prefix : prefixes) alive = alive || some_suffix_matches(prefix, text, end);
    if (!alive) return {static_cast<int>(end), true};
  }
  return {-1, false};
}

TEST(BpScan, AgreesWithRegexReference) {
  for (unsigned seed = 1; seed <= 400; ++seed) {
    std::mt19937 rng(seed);
    const GeneratedPattern generated = random_pattern(rng);
    SCOPED_TRACE(generated.syntax);
    bp_pattern pattern{};
    ASSERT_EQ(0, bpreg_compile(generated.syntax.c_str(), 0, &pattern));
    for (int round = 0; round < 4; ++round) {
      std::string text;
      for (unsigned n = rng() % 25; n > 0; --n) text += static_cast<char>(random_byte(rng));
      SCOPED_TRACE(text);
      std::wstring wide_bytes;
      for (unsigned char c : text) wide_bytes += static_cast<wchar_t>(c);
      const Expected expected = reference_scan(generated, wide_bytes);
      uint32_t state = 0;
      const auto *data = reinterpret_cast<const unsigned char *>(text.data());
      const int found = bpreg_scan(&pattern, &state, data, static_cast<int>(text.size()));
      ASSERT_EQ(expected.index, found);
      if (found >= 0) {
        // Both a match and a dead anchored pattern return an index; the state word tells them
        // apart.
        EXPECT_EQ(expected.dead, state == 0);
      }

      // A scan split in two continues from the saved state word.
      const int split = text.empty() ? 0 : static_cast<int>(rng() % text.size());
      uint32_t resumed = 0;
      int in_parts = bpreg_scan(&pattern, &resumed, data, split);
      if (in_parts < 0) {
        // A result from the first part is final. Otherwise the second call counts from its own
        // start, so split is added: index 2 after a split at 5 is 7.
        in_parts = bpreg_scan(&pattern, &resumed, data + split, static_cast<int>(text.size()) - split);
        if (in_parts >= 0) in_parts += split;
      }
      EXPECT_EQ(found, in_parts);
    }
  }
}

TEST(BpScan, OptionalRunOpeningAnAlternativeMatchesWithoutIt) {
  // a? opens its alternative, so bits 0 to 2 are all start bits and b can match alone. The
  // expected index is that of the last byte.
  const bp_pattern pattern = compiled("x|a?b");
  for (const char *text : {"b", "ab", "zb", "x"}) {
    uint32_t state = 0;
    const int length = static_cast<int>(strlen(text));
    EXPECT_EQ(length - 1, bpreg_scan(&pattern, &state, reinterpret_cast<const unsigned char *>(text), length))
        << text;
  }
}

TEST(BpScan, AnchoredPatternStopsWhenNothingIsLeft) {
  const bp_pattern pattern = compiled("^ab");
  uint32_t state = 0;
  // Index 0 here is not a match: x starts nothing and the state is 0.
  EXPECT_EQ(0, bpreg_scan(&pattern, &state, reinterpret_cast<const unsigned char *>("xab"), 3));
  EXPECT_EQ(0u, state);
  state = 0;
  EXPECT_EQ(1, bpreg_scan(&pattern, &state, reinterpret_cast<const unsigned char *>("abx"), 3));
  EXPECT_EQ(0b10u, state & pattern.accepting);
  state = 0;
  EXPECT_EQ(-1, bpreg_scan(&pattern, &state, reinterpret_cast<const unsigned char *>("a"), 1));
  // Bit 0 stays set: a has been read and b may come in the next piece.
  EXPECT_EQ(0b01u, state);
}

}  // namespace
