// Bit-parallel pattern compiler: tokens first, then one position per literal,
// class or bracket.
#include "bpstring.h"

#include <cstring>

#include "kxc_globals.h"

namespace {

// Compiles a small pattern language into bit masks and runs them over data, with one bit of a
// 32-bit word per position. bpreg_compile splits the text into tokens, gives each literal, class
// or bracket the next bit, and records the operators as masks over those bits; runs of optional
// positions are then reduced to boundary bits. bpreg_scan advances the active positions byte by
// byte and keeps them in the caller's state word, so a scan can carry on into the next block of
// data. That word must be set before the first call, 0 meaning that no position is active.
enum Token : uint16_t {
  // 0-255: a literal byte
  kAlternative = 256,
  kOptional,
  kStar,
  kPlus,
  kOpen,
  kClose,
  kNegate,  // '^' inside a bracket
  kRange,   // '-' inside a bracket
  kClass = 512,  // + class letter
};

bool is_literal(uint16_t token) { return token < 256; }
bool is_class(uint16_t token) { return token >= kClass; }
bool is_position_operator(uint16_t token) {
  return token == kOptional || token == kStar || token == kPlus;
}

// strchr also finds the terminating NUL, so without the second test a backslash at the end of the
// text would pass as a class and the reader would step past the end.
bool is_class_letter(char c) { return strchr("aAdDwWsSpPcC.", c) != nullptr && c != '\0'; }

struct Tokens {
  uint16_t token[BP_MAX_TOKENS];
  int count = 0;
  bool anchored = false;
};

// Reads the escape after a backslash at text[0]; returns the characters used
// (0 for an invalid escape).
int read_escape(const char *text, uint16_t *token) {
  const char c = text[1];
  switch (c) {
    case 'n': *token = '\n'; return 2;
    case 'r': *token = '\r'; return 2;
    case '|': case '"': case '\\': case '?': case '*': case '+':
    case '[': case '^': case '-': case ']':
      *token = static_cast<unsigned char>(c);
      return 2;
    case 'x': {
      const int high = kxc_hex_value(text[2]);
      // The second digit is read only if the first is valid, so text that ends after \x is not
      // read beyond its NUL. \x41 gives 4 * 16 + 1 = 65 and uses four characters.
      const int low = high < 0 ? -1 : kxc_hex_value(text[3]);
      if (low < 0) return 0;
      *token = static_cast<uint16_t>(high * 16 + low);
      return 4;
    }
    default:
      // The dot arrives here too: \. is the class of all bytes, whereas a bare dot is a literal.
      if (!is_class_letter(c)) return 0;
      *token = static_cast<uint16_t>(kClass + static_cast<unsigned char>(c));
      return 2;
  }
}

bool tokenize(const char *text, Tokens *tokens) {
  // Both spellings anchor the pattern only at its very beginning; further on, outside a bracket,
  // either one is a literal '^'.
  if (text[0] == '^') {
    tokens->anchored = true;
    text += 1;
  } else if (text[0] == '\\' && text[1] == '^') {
    tokens->anchored = true;
    text += 2;
  }
  bool in_bracket = false;
  while (*text != '\0') {
    uint16_t token;
    const char c = *text;
    int used = 1;
    if (c == '\\') {
      // Escapes are handled ahead of the bracket rules, so \] adds a byte to the bracket instead
      // of closing it.
      used = read_escape(text, &token);
      if (used == 0) return false;
    } else if (in_bracket) {
      switch (c) {
        case ']': token = kClose; in_bracket = false; break;
        case '-': token = kRange; break;
        case '^': token = kNegate; break;
        case '|': case '?': case '*': case '+': return false;
        default: token = static_cast<unsigned char>(c);
      }
    } else {
      switch (c) {
        case '|': token = kAlternative; break;
        case '?': token = kOptional; break;
        case '*': token = kStar; break;
        case '+': token = kPlus; break;
        case '[': token = kOpen; in_bracket = true; break;
        default: token = static_cast<unsigned char>(c);
      }
    }
    if (tokens->count == BP_MAX_TOKENS) return false;
    tokens->token[tokens->count++] = token;
    text += used;
  }
  return !in_bracket;
}

void add_byte(bp_pattern *pattern, int position, int byte, unsigned char *negation) {
  if (negation != nullptr)
    negation[byte] = 1;
  else
    pattern->mask[byte] |= 1u << position;
}

// Adds the bracket's bytes to `position`; *at is the token after kOpen and is
// left after kClose. Returns false for an invalid bracket.
bool compile_bracket(const Tokens &tokens, int *at, bp_pattern *pattern, int position) {
  unsigned char negation[256] = {};
  bool negated = false;
  for (; *at < tokens.count; ++*at) {
    const uint16_t token = tokens.token[*at];
    unsigned char *into = negated ? negation : nullptr;
    if (token == kClose) {
      if (negated)
        for (int byte = 0; byte < 256; ++byte)
          if (!negation[byte]) pattern->mask[byte] |= 1u << position;
      ++*at;
      return true;
    }
    // The caret may follow other members. In [a^b] the 'a' goes straight into the mask and only
    // 'b' is collected for inversion, so the position accepts everything except 'b'.
    if (token == kNegate) {
      if (negated) return false;
      negated = true;
    } else if (is_class(token)) {
      fillspecial(pattern, position, token - kClass, into);
    } else if (!is_literal(token)) {
      return false;  // a '-' that follows no literal byte
    } else if (*at + 1 < tokens.count && tokens.token[*at + 1] == kRange) {
      if (*at + 2 >= tokens.count || !is_literal(tokens.token[*at + 2])) return false;
      const int range_to = tokens.token[*at + 2];
      // a-c adds bytes 97 to 99. A reversed range such as c-a adds nothing and is not an error.
      for (int byte = token; byte <= range_to; ++byte) add_byte(pattern, position, byte, into);
      *at += 2;
    } else {
      add_byte(pattern, position, token, into);
    }
  }
  return false;
}

// Marks the runs of optional positions. A run that opens an alternative has
// no position before it: its positions and the one after it become start
// positions instead, so no shift by a negative count is ever needed.
void mark_optional_runs(bp_pattern *pattern, uint32_t alternative_starts) {
  // In ab?c?d, position 1 opens a run with bit 0 in block_start and bit 1 in block_end, and
  // position 2 moves the end to bit 2. In a?b, position 0 is leading, so start gets bits 0 and 1
  // and a match may begin at either.
  pattern->block_start = 0;
  pattern->block_end = 0;
  uint32_t leading = 0;
  for (int position = 0; position < BP_MAX_POSITIONS; ++position) {
    const uint32_t bit = 1u << position;
    if (!(pattern->optional & bit)) continue;
    if ((alternative_starts & bit) || (leading & (bit >> 1))) {
      leading |= bit;
    } else if (pattern->block_end & (bit >> 1)) {
      pattern->block_end = (pattern->block_end & ~(bit >> 1)) | bit;
    } else {
      pattern->block_start |= bit >> 1;
      pattern->block_end |= bit;
    }
  }
  pattern->start |= leading | (leading << 1);
}

}  // namespace

extern "C" void fillspecial(bp_pattern *pattern, int position, int letter,
                            unsigned char *negation) {
  // Bytes from 128 up belong to none of the lower-case classes, so each upper-case class includes
  // them.
  const bool complement = letter >= 'A' && letter <= 'Z';
  const int kind = complement ? letter + ('a' - 'A') : letter;
  for (int byte = 0; byte < 256; ++byte) {
    const bool alpha = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
    const bool digit = byte >= '0' && byte <= '9';
    bool in_class = false;
    switch (kind) {
      case 'a': in_class = alpha; break;
      case 'd': in_class = digit; break;
      case 'w': in_class = alpha || digit; break;
      case 's': in_class = byte == 9 || byte == 10 || byte == 13 || byte == 32; break;
      case 'p': in_class = byte >= 33 && byte <= 126 && !alpha && !digit; break;
      // Hence \c accepts no byte and \C accepts all of them.
      case 'c': in_class = false; break;
      case '.': in_class = true; break;
      // Already taken at byte 0, so an unknown letter leaves the mask and the negation buffer
      // untouched.
      default: return;
    }
    if (in_class != complement) add_byte(pattern, position, byte, negation);
  }
}

extern "C" int bpreg_compile(const char *text, int /*length*/, bp_pattern *pattern) {
  Tokens tokens;
  if (text == nullptr || !tokenize(text, &tokens)) return -1;
  if (tokens.count == 0) {
    // A lone '^' sets just this flag; the masks keep whatever the record held before.
    if (tokens.anchored) pattern->flags |= BP_ANCHORED;
    return 0;
  }
  if (is_position_operator(tokens.token[tokens.count - 1])) return -1;

  pattern->optional = 0;
  pattern->repeatable = 0;
  memset(pattern->mask, 0, sizeof(pattern->mask));
  pattern->start = 1;
  pattern->accepting = 0;
  uint32_t alternative_starts = 1;
  int position = -1;
  for (int at = 0; at < tokens.count;) {
    const uint16_t token = tokens.token[at];
    const uint32_t bit = position >= 0 ? 1u << position : 0;
    if (is_literal(token) || is_class(token) || token == kOpen) {
      // Position 31 uses the last bit of the word, so a 33rd element is rejected.
      if (position == BP_MAX_POSITIONS - 1) return -1;
      ++position;
      ++at;
      if (is_literal(token))
        pattern->mask[token] |= 1u << position;
      else if (is_class(token))
        fillspecial(pattern, position, token - kClass, nullptr);
      else if (!compile_bracket(tokens, &at, pattern, position))
        return -1;
      continue;
    }
    if (position < 0) return -1;  // nothing for the operator to act on
    switch (token) {
      case kOptional: pattern->optional |= bit; break;
      case kStar: pattern->optional |= bit; pattern->repeatable |= bit; break;
      case kPlus: pattern->repeatable |= bit; break;
      case kAlternative:
        // After position 31, bit << 1 would be 0 and the next alternative would have no start bit.
        // For ab|cd, start gets bits 0 and 2 and accepting gets bits 1 and 3.
        if (tokens.anchored || is_position_operator(tokens.token[at - 1]) ||
            position == BP_MAX_POSITIONS - 1)
          return -1;
        pattern->accepting |= bit;
        pattern->start |= bit << 1;
        alternative_starts |= bit << 1;
        break;
      default: return -1;
    }
    ++at;
  }
  pattern->start |= 1;
  pattern->accepting |= 1u << position;
  mark_optional_runs(pattern, alternative_starts);
  // Its scan could never see the state fall to 0.
  if (tokens.anchored && (pattern->optional & 1)) return -1;
  if (tokens.anchored)
    pattern->flags |= BP_ANCHORED;
  else
    pattern->flags &= static_cast<uint8_t>(~BP_ANCHORED);
  return 0;
}

extern "C" int bpreg_scan(const bp_pattern *pattern, uint32_t *state, const unsigned char *data,
                          int length) {
  uint32_t active = *state;
  for (int at = 0; at < length; ++at) {
    // Active positions move up by one, repeatable ones also stay, start positions join, and the
    // mask drops those that do not accept the byte. The shift from the end of one alternative into
    // the next adds nothing, because that bit is in start anyway.
    active = ((active << 1) | (active & pattern->repeatable) | pattern->start) &
             pattern->mask[data[at]];
    // The subtraction borrows its way from an active position before a run up to the run's end,
    // which activates the optional positions between. For ab?c?d (block_start 1, block_end 4,
    // optional 6), after 'a' active is 1: with_ends is 5, 5 - 1 is 4, and the result adds 6. So
    // active becomes 7, and b, c or d may come next. With active 0 the same steps add nothing.
    const uint32_t with_ends = active | pattern->block_end;
    active |= pattern->optional & (~with_ends ^ (with_ends - pattern->block_start));
    // The word is nonzero here, which tells a match from the anchored stop below. A caller can
    // continue from the byte after the returned index.
    if (active & pattern->accepting) {
      *state = active;
      return at;
    }
    if ((pattern->flags & BP_ANCHORED) && active == 0) {
      *state = 0;
      return at;
    }
  }
  *state = active;
  return -1;
}
