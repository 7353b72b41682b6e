// The HTML state handler: character data and tag recognition, tag names,
// attributes and their values, which are fed to sub-contexts when they are
// documents, URIs, style declarations or XSLT names.
#include "html_states.h"
#include "keyword_index.h"
#include "orvd_log.h"

namespace html {

namespace {

// Reads HTML as a state machine: lex() runs the function for ctx->state, which consumes some
// input, sets *next and answers. A positive answer is a find, 0 waits for more data, -1 asks for
// another call, and other negative numbers ask for a fork of that kind. data() finds tags, and the
// following states walk through names, attributes and values, feeding some values to ctx->child.
// 8-bit text takes fast steps that hand harder cases to these functions, UTF-16 goes through
// lex_wide(). State, mask and child carry the reading from call to call.
constexpr uint16_t kSpace = BT_HTML_SPACE;
constexpr uint16_t kNameEnd = BT_HTML_NUL_VT | BT_HTML_SLASH | BT_HTML_SPACE | BT_HTML_GT;  // 0x63
constexpr uint16_t kAttrNameEnd = kNameEnd | BT_HTML_EQUALS;                                // 0x73

bool is_letter(unsigned int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The lookup's log line, kept out of the lexer's way: the name of the
// function it reports stays the lookup's.
__attribute__((noinline, cold)) void log_match(const scan_ctx *ctx, int enc, int final, const char *name, int answer,
                                               const bt_str *entry, intmax_t at) {
  ORVD_LOG_AS("match", ORVD_LOG_NOTICE, "[%d:%d]:bt_gstrs_match(%s[%d],%x) = %d,%d@%jd/%jd", ctx->kind, ctx->depth,
              name, enc, final, answer, entry ? entry->id : 0, at, static_cast<intmax_t>(ctx->position));
}

// A keyword match at p: found (*entry set), mismatch (false) or undecided (true, *entry NULL).
inline bool match(const Lex &lx, bt::KeywordIndexId index, const bt_gstrs *sets, const char *name,
                  const unsigned char *p, const bt_str **entry) {
  *entry = nullptr;
  const int final = lx.final_input() ? 1 : 0;
  const int answer = bt::indexed_match(index, &sets[lx.enc], p, static_cast<size_t>(lx.end - p), final, entry);
  if (ORVD_LOG_ENABLED(ORVD_LOG_NOTICE)) log_match(lx.ctx, lx.enc, final, name, answer, *entry, lx.stream_at(p));
  // True also covers the undecided case, so callers have to test *entry as well.
  return *entry != nullptr || answer == 0;
}

// What ends a tag or attribute name in the normal and in IE reading.
bool tag_delimiter(const Lex &lx, unsigned int c) {
  if (is_space(c) || c == '/' || c == '>') return true;
  // Outside the IE reading a NUL or VT does not end the name; data() then asks for the IE fork
  // instead.
  return lx.ie() && (c == kVt || c == kNul);
}

// Feeds the value bytes [from, to) to the context's child; returns its detection.
int feed_child(const Lex &lx, scan_pre_scan_fn pre_scan, scan_handler_fn handler, const unsigned char *from,
               const unsigned char *to, int param, bool complete, const char *name, size_t *used) {
  scan_ctx *ctx = lx.ctx, *child = ctx->child;
  // Set before the child reads, so that it need not hold back an unfinished end of the value.
  if (complete) child->mask |= SCAN_FINAL;
  // Passes over leading bytes the child has had before. *used counts them again, so callers can
  // add it to the start of the value.
  const size_t skipped = skip_child_read(ctx, static_cast<size_t>(to - from));
  from += skipped;
  int result = 0;
  ORVD_LOG(ORVD_LOG_NOTICE, "[%d:%d]:scan_next_buf(%s,%d) doing: @%jd/%jd", ctx->kind, ctx->depth, name, param,
           lx.stream_at(from), static_cast<intmax_t>(ctx->position));
  *used = skipped + scan_next_buf(child, pre_scan, handler, from, static_cast<size_t>(to - from), lx.enc, lx.enc,
                                  param, &result);
  ORVD_LOG(ORVD_LOG_NOTICE, "[%d:%d]:scan_next_buf(%s,%d) done: %d(%d/%d)@%jd/%jd", ctx->kind, ctx->depth, name,
           param, result, static_cast<int>(*used), static_cast<int>(to - from), lx.stream_at(from),
           static_cast<intmax_t>(ctx->position));
  return result;
}

// Text of an xsl:attribute up to its next tag, fed to the attribute's sub-context.
int xsl_attribute_content(const Lex &lx, const unsigned char *lt, bool found, bool *handled) {
  scan_ctx *ctx = lx.ctx;
  const bool as_html = (ctx->mask & SCAN_XSL_NAME_HTML) != 0;
  // These bits come from the attribute's name, read earlier in attr_value(). Without them the text
  // is not fed, and *handled stays false.
  if (!as_html && !(ctx->mask & SCAN_XSL_NAME_URI)) return 0;
  *handled = true;
  // Without a sub-context the text is skipped, so a long text cannot fill the buffer.
  if (!ctx->child) return found ? 0 : lx.consume_all();
  size_t used = 0;
  const int result =
      as_html ? feed_child(lx, pre_scan_html_decode, scan_html_buf_for_active_content, lx.pos, lt, found ? 1 : 0,
                           found, "scan_html_buf_for_active_content", &used)
              : feed_child(lx, pre_scan_html_decode, scan_uri_buf_for_active_content, lx.pos, lt, found ? 3 : 2,
                           found, "scan_uri_buf_for_active_content", &used);
  if (result > 0) return result;
  // More of this text may follow, so the part the child left unread is kept for the next call.
  if (!found) return lx.consume_to(used < static_cast<size_t>(lt - lx.pos) ? lx.pos + used : lx.end, 0);
  return 0;
}

// Sets the state and mask bits for what follows a known tag. Script, applet, object and embed are
// finds outside an ignored element: their id is returned while *next still stands on the "<",
// where data() put it.
inline __attribute__((always_inline)) int tag_action(const Lex &lx, const unsigned char *lt, const bt_str *tag) {
  scan_ctx *ctx = lx.ctx;
  const unsigned char *after = lt + tag->size;
  const int id = tag->id;
  switch (id) {
    case BT_ID_SCRIPT:
      ctx->tag_id = id;
      // Inside an ignored element the script is no find, but its text must not be read as tags.
      // SCAN_PCDATA with tag_id carries the reading to its end tag.
      if (!ctx->ignored_tag_id) return id;
      ctx->state = kElem;
      ctx->mask |= SCAN_PCDATA;
      return lx.consume_to(after, -1);
    case BT_ID_APPLET:
    case BT_ID_OBJECT:
    case BT_ID_EMBED:
      if (!ctx->ignored_tag_id) return id;
      ctx->state = kTagName;
      return lx.consume_to(after, -1);
    case BT_ID_XML_STYLESHEET:
      ctx->state = kElem;
      ctx->mask |= SCAN_TAG_XML_STYLESHEET;
      return lx.consume_to(after, -1);
    case BT_ID_COMMENT:
      // The fork for an unclosed comment reads it only up to the next ">", starting right behind
      // the "<".
      if (ctx->kind == FORK_OPEN_ML_COMMENT) {
        ctx->state = kSlComment;
        return lx.consume_to(lt + lx.unit, -1);
      }
      // Asked for only at depth 0 or in the IE reading just below it, which limits how forks
      // multiply. The "<" stays unconsumed, so the comment is met again and goes to kMlComment
      // once the bit is set.
      if (!(ctx->mask & SCAN_FORK_OPEN_ML_COMMENT) && (ctx->depth == 0 || (ctx->depth == 1 && lx.ie())))
        return lx.consume_to(lt, -FORK_OPEN_ML_COMMENT);
      ctx->state = kMlComment;
      return lx.consume_to(after, -1);
    case BT_ID_COND_COMMENT_HIDDEN:
      if (lx.ie()) {
        // The revealed reading of a conditional block goes on revealing the
        // later ones itself: forks of its own would double per block.
        if (ctx->kind == FORK_COND_HIDDEN) {
          ctx->state = kSlComment;
          return lx.consume_to(after, -1);
        }
        ctx->state = kMlComment;
        // The tag is consumed and the state set before the fork is asked for. This reading can
        // therefore go on inside the comment whether or not the fork is made.
        return lx.consume_to(after, (ctx->mask & SCAN_FORK_COND_HIDDEN) ? -1 : -FORK_COND_HIDDEN);
      }
      // Without an IE fork the families have not parted yet. The tag is left unconsumed so that it
      // is met again after the request.
      if (!lx.ie_fork()) return lx.consume_to(lt, -FORK_IE_MODE);
      ctx->state = kMlComment;
      return lx.consume_to(after, -1);
    case BT_ID_COND_COMMENT_REVEALED:
      if (lx.ie()) {
        // The reading that skips a downlevel-revealed block skips a later
        // one itself instead of forking again.
        if (ctx->kind == FORK_COND_REVEAL) {
          ctx->state = kSlComment;
          ctx->mask |= SCAN_COND_REVEAL;
          return lx.consume_to(after, -1);
        }
        ctx->state = kTagName;
        // Here too the tag is consumed and the state set first, so a refused fork costs this
        // reading nothing.
        return lx.consume_to(after, -FORK_COND_REVEAL);
      }
      if (!lx.ie_fork()) return lx.consume_to(lt, -FORK_IE_MODE);
      ctx->state = kSlComment;
      return lx.consume_to(after, -1);
    case BT_ID_COND_COMMENT_END:
      ctx->state = kData;
      return lx.consume_to(after, -1);
    case BT_ID_IFRAME:
    case BT_ID_NOFRAMES:
    case BT_ID_NOSCRIPT:
      ctx->state = kElem;
      // With SCAN_IGNORED_BLOCK the content is read as HTML instead of character data, and
      // ignored_tag_id keeps what stands in it from counting as a find.
      if (ctx->mask & SCAN_IGNORED_BLOCK) {
        // Only the outermost opener is kept: in a noscript that holds an iframe it stays noscript,
        // and the iframe's end tag does not clear it.
        if (!ctx->ignored_tag_id) ctx->ignored_tag_id = static_cast<uint32_t>(id);
      } else {
        ctx->mask |= SCAN_PCDATA | (id == BT_ID_IFRAME ? SCAN_TAG_IFRAME : 0);
        ctx->tag_id = id;
      }
      return lx.consume_to(after, -1);
    case BT_ID_XSL_ELEMENT:
      ctx->state = kElem;
      ctx->mask |= SCAN_TAG_XSL_ELEMENT;
      return lx.consume_to(after, -1);
    case BT_ID_XSL_ATTRIBUTE:
      ctx->state = kElem;
      ctx->mask |= SCAN_TAG_XSL_ATTRIBUTE;
      return lx.consume_to(after, -1);
    case BT_ID_TITLE:
    case BT_ID_TEXTAREA:
    case BT_ID_STYLE:
      ctx->state = kElem;
      ctx->mask |= SCAN_PCDATA | (id == BT_ID_STYLE ? SCAN_TAG_STYLE : 0);
      ctx->tag_id = id;
      return lx.consume_to(after, -1);
    case BT_ID_META:
      ctx->state = kElem;
      ctx->mask |= SCAN_TAG_META;
      return lx.consume_to(after, -1);
    case BT_ID_IFRAME_END:
    case BT_ID_NOFRAMES_END:
    case BT_ID_NOSCRIPT_END: {
      const uint32_t opener = id == BT_ID_IFRAME_END ? BT_ID_IFRAME : id == BT_ID_NOFRAMES_END ? BT_ID_NOFRAMES
                                                                                                : BT_ID_NOSCRIPT;
      if (ctx->ignored_tag_id == opener) ctx->ignored_tag_id = 0;
      ctx->state = kElem;
      return lx.consume_to(after, -1);
    }
    case BT_ID_XSL_VALUE_OF:
    case BT_ID_XSL_TEXT:
      ctx->state = kTagName;
      return lx.consume_to(after, -1);
    default:
      // A keyword without a case of its own gives up only its "<"; the rest is read as character
      // data.
      return lx.consume_to(lt + lx.unit, -1);
  }
}

// A "<" that starts no known tag.
inline __attribute__((always_inline)) int plain_lt(const Lex &lx, const unsigned char *lt) {
  scan_ctx *ctx = lx.ctx;
  const unsigned char *p = lt + lx.unit;
  // The next character decides what the "<" is, so the "<" is kept until that character is there.
  if (!lx.has(p)) return lx.consume_to(lt, 0);
  const unsigned int c = lx.at(p);
  if (lx.ie()) {
    if (is_letter(c) || c == '/' || c == '!' || c == '?') ctx->state = kTagName;
    return lx.consume_to(p, -1);
  }
  if (c == kNul) return lx.ie_fork() ? lx.consume_to(p, -1) : lx.consume_to(lt, -FORK_IE_MODE);
  // "</" needs a third character: a letter makes it an end tag, anything else falls to the test
  // below.
  if (c == '/') {
    if (!lx.has(p + lx.unit)) return lx.consume_to(lt, 0);
    if (is_letter(lx.at(p + lx.unit))) {
      ctx->state = kTagName;
      return lx.consume_to(p, -1);
    }
  }
  // IE reads these as a tag name, the others as a comment that ends at the next ">". The readings
  // part here, so the IE fork has to exist before this one goes on.
  if (c == '/' || c == '!' || c == '?') {
    if (!lx.ie_fork()) return lx.consume_to(lt, -FORK_IE_MODE);
    ctx->state = kSlComment;
    return lx.consume_to(p, -1);
  }
  if (is_letter(c)) ctx->state = kTagName;
  return lx.consume_to(p, -1);
}

int data(const Lex &lx) {
  scan_ctx *ctx = lx.ctx;
  // Asked for before any text is consumed, so that the text from here on can be read as UTF-7 too.
  // The two fork bits keep it from being asked for twice.
  if ((ctx->mask & SCAN_CHARSET_UTF7) && !(ctx->mask & (SCAN_UTF7_STREAM | SCAN_FORK_UTF7)) &&
      (ctx->depth == 0 || (ctx->depth == 1 && lx.ie())))
    return lx.consume_to(lx.pos, -FORK_UTF7);
  const unsigned char *lt = scan::find_char(lx.pos, lx.end, lx.enc, '<');
  const bool found = lt < lx.end;
  if (ctx->mask & SCAN_XSL_ATTRIBUTE_CONTENT) {
    bool handled = false;
    const int result = xsl_attribute_content(lx, lt, found, &handled);
    if (result > 0 || (handled && !found)) return result;
  }
  if (!found) return lx.consume_all();
  // The text before the "<" is finished, and the sub-context that read it goes with it.
  renew_child(ctx, false);
  *lx.next = lt;
  ctx->construct_start = static_cast<uint64_t>(lx.stream_at(lt));
  // The first "<" at depth 0 asks for this fork before the tag is looked up. *next stands on the
  // "<", so the tag is read on the next call.
  if (ctx->depth == 0 && !(ctx->mask & SCAN_FORK_SERVER_SCRIPT)) return -FORK_SERVER_SCRIPT;

  const bt_str *tag = nullptr;
  if (!match(lx, bt::kIndexHtmlScriptTags, bt_gstrs_html_script_tags, "bt_gstrs_html_script_tags", lt, &tag))
    tag = nullptr;
  else if (!tag) return 0;
  // Comment and conditional openers are complete in themselves. Other tag names count only with a
  // delimiter behind them, or a longer name that merely begins with "script" would be taken for a
  // script.
  if (tag && (tag->id < BT_ID_COMMENT || tag->id > BT_ID_COND_COMMENT_END)) {
    const unsigned char *after = lt + tag->size;
    if (!lx.has(after)) return 0;
    const unsigned int c = lx.at(after);
    if (!tag_delimiter(lx, c)) {
      // IE would end the name at this character and the others would not, so both readings are
      // needed from the "<" on.
      if (!lx.ie() && (c == kVt || c == kNul) && !lx.ie_fork()) return -FORK_IE_MODE;
      tag = nullptr;
    }
  }
  // Returns with the XSL bits still in place; the check below is left to a later tag.
  if (tag && tag->id == BT_ID_XSL_ATTRIBUTE_END) {
    ctx->state = kTagName;
    return lx.consume_to(lt + tag->size, -1);
  }
  constexpr uint64_t xsl_bits = SCAN_XSL_NAME_HTML | SCAN_XSL_NAME_URI | SCAN_XSL_ATTRIBUTE_CONTENT;
  if (ctx->mask & xsl_bits) {
    const int found_id = scan_html_xslt(ctx, lx.enc);
    if (found_id > 0) {
      // Cleared before the find is returned: *next still stands on this "<", and the next call
      // would run the same check again.
      ctx->mask &= ~xsl_bits;
      return found_id;
    }
  }
  ctx->mask &= ~xsl_bits;
  return tag ? tag_action(lx, lt, tag) : plain_lt(lx, lt);
}

int tag_name(const Lex &lx) {
  scan_ctx *ctx = lx.ctx;
  const unsigned char *p = lx.find(kNameEnd, lx.pos);
  if (p >= lx.end) return lx.consume_all();
  const unsigned int c = lx.at(p);
  if (c == '>') {
    *lx.next = p + lx.unit;
    return end_of_start_tag(lx.ctx);
  }
  if (c == kNul || c == kVt) {
    // In the IE reading the character ends the name, as a space does. The others pass over it as
    // part of the name, once the IE fork exists.
    if (!lx.ie()) return lx.ie_fork() ? lx.consume_to(p + lx.unit, -1) : lx.request_ie_fork();
  }
  ctx->state = kElem;
  return lx.consume_to(p + lx.unit, -1);
}

inline __attribute__((always_inline)) void attribute_action(scan_ctx *ctx, int id) {
  switch (id) {
    case BT_ID_SRCDOC:
      // The tag's bits decide what an attribute name means: srcdoc makes its value a document only
      // in an iframe tag.
      if (ctx->mask & SCAN_TAG_IFRAME) ctx->mask |= SCAN_ATTR_HTML;
      break;
    case BT_ID_URI_ATTR:
      ctx->mask |= SCAN_ATTR_URI;
      if ((ctx->mask & SCAN_TAG_XML_STYLESHEET) && ctx->collected_len == 0) ctx->mask |= SCAN_COLLECT_VALUE;
      break;
    case BT_ID_NAME_ATTR:
      if (ctx->mask & (SCAN_TAG_XSL_ELEMENT | SCAN_TAG_XSL_ATTRIBUTE)) ctx->mask |= SCAN_ATTR_XSL_NAME;
      break;
    case BT_ID_CONTENT_ATTR: ctx->mask |= SCAN_ATTR_META_CONTENT; break;
    case BT_ID_CHARSET_ATTR:
      if (ctx->mask & SCAN_TAG_META) ctx->mask |= SCAN_ATTR_META_CHARSET;
      break;
    case BT_ID_STYLE_ATTR: ctx->mask |= SCAN_ATTR_STYLE; break;
    default: break;
  }
}

// Whether the byte after a known attribute name ends the name.
inline bool ends_attribute_name(unsigned int d) {
  return is_space(d) || d == '/' || d == '=' || d == '>' || d == kVt || d == kNul;
}

int elem(const Lex &lx) {
  scan_ctx *ctx = lx.ctx;
  const unsigned char *p = lx.skip(lx.ie() ? (kSpace | BT_HTML_SLASH | BT_HTML_NUL_VT) : (kSpace | BT_HTML_SLASH),
                                   lx.pos);
  if (p >= lx.end) return lx.consume_all();
  // Marks where the attribute starts, for use after later calls have moved on.
  ctx->construct_start = static_cast<uint64_t>(lx.stream_at(p));
  const unsigned int c = lx.at(p);
  if (c == kNul || c == kVt) {
    // Only the fork bit has to be tested: the IE reading has skipped NUL and VT above and does not
    // get here with them.
    if (!lx.ie_fork()) return lx.request_ie_fork();
  } else if (c == '=') {
    // For an "=" with no name before it, as in "<a =x>", IE goes straight to the value, while the
    // others take the "=" as the first character of a name.
    if (lx.ie()) {
      ctx->state = kAttrEqualSpace;
      return lx.consume_to(p + lx.unit, -1);
    }
    if (!lx.ie_fork()) return lx.request_ie_fork();
    ctx->state = kAttrName;
    return lx.consume_to(p + lx.unit, -1);
  } else if (c == '>') {
    *lx.next = p + lx.unit;
    return end_of_start_tag(lx.ctx);
  }
  // The first letter picks the keyword set: names with "o" or "O" are looked up among the event
  // handlers only, the rest among the known attributes.
  const bool event = c == 'o' || c == 'O';
  const bt_str *name = nullptr;
  const bool decided =
      event ? match(lx, bt::kIndexHtmlEventTags, bt_gstrs_html_event_tags, "bt_gstrs_html_event_tags", p, &name)
            : match(lx, bt::kIndexHtmlAttrTags, bt_gstrs_html_attr_tags, "bt_gstrs_html_attr_tags", p, &name);
  if (decided && !name) return lx.consume_to(p, 0);  // undecided
  if (name) {
    const unsigned char *after = p + name->size;
    // The character behind the name shows whether "style" is the whole name or the start of a
    // longer one. Without it the name is kept for the next call.
    if (!lx.has(after)) return lx.consume_to(p, 0);
    const unsigned int d = lx.at(after);
    if (ends_attribute_name(d)) {
      ctx->state = kAttrName;
      *lx.next = after;
      if (event) return BT_ID_EVENT;
      attribute_action(ctx, name->id);
      return -1;
    }
  }
  // An unknown name: only its first character is consumed here, and attr_name() reads to its end.
  ctx->state = kAttrName;
  return lx.consume_to(p + lx.unit, -1);
}

int attr_name(const Lex &lx) {
  scan_ctx *ctx = lx.ctx;
  const unsigned char *p = lx.find(kAttrNameEnd, lx.pos);
  if (p >= lx.end) return lx.consume_all();
  const unsigned int c = lx.at(p);
  *lx.next = p + lx.unit;
  if (c == '=') {
    ctx->state = kAttrEqualSpace;
    return -1;
  }
  if (c == '/') return end_of_attribute(lx.ctx);
  if (c == '>') return end_of_start_tag(lx.ctx);
  // *next is already behind the character, so -1 makes it part of the name once the IE fork
  // exists. In the IE reading it ends the name as white space does.
  if ((c == kNul || c == kVt) && !lx.ie()) return lx.ie_fork() ? -1 : lx.request_ie_fork();
  ctx->state = kAttrSpaceEqual;
  return -1;
}

int attr_space_equal(const Lex &lx) {
  scan_ctx *ctx = lx.ctx;
  const unsigned char *p = lx.skip(lx.ie() ? (kSpace | BT_HTML_NUL_VT) : kSpace, lx.pos);
  if (p >= lx.end) return lx.consume_all();
  const unsigned int c = lx.at(p);
  if (c == '=') {
    ctx->state = kAttrEqualSpace;
    return lx.consume_to(p + lx.unit, -1);
  }
  if (c == '>') {
    *lx.next = p + lx.unit;
    return end_of_start_tag(lx.ctx);
  }
  if (c == '/') {
    *lx.next = p + lx.unit;
    return end_of_attribute(lx.ctx);
  }
  // The IE reading has skipped these characters, so reaching one here means another reading, which
  // needs the IE fork before it goes on.
  if ((c == kNul || c == kVt) && !lx.ie_fork()) return lx.request_ie_fork();
  *lx.next = p;
  // No "=" follows, so the attribute has no value. The character found belongs to whatever comes
  // next and is left unconsumed.
  return end_of_attribute(lx.ctx);
}

// The value starts: a fresh sub-context when the value is fed to one.
// A URI value of the xml-stylesheet instruction names an external style
// sheet (its http and https schemes count) and its first href is collected.
void start_value(scan_ctx *ctx) {
  // Only values with one of the kChildBits get a sub-context. For others the old one is still
  // dropped, so a value cannot reach the child of an earlier attribute.
  renew_child(ctx, (ctx->mask & kChildBits) != 0);
  // SCAN_ATTR_HTML wins over SCAN_ATTR_URI here as in value_feed(): such a child reads a document,
  // so the URI bits are not set on it.
  if (!ctx->child || !(ctx->mask & SCAN_ATTR_URI) || (ctx->mask & SCAN_ATTR_HTML)) return;
  if (ctx->mask & SCAN_TAG_XML_STYLESHEET) ctx->child->mask |= SCAN_URI_EXTERNAL;
  if (ctx->mask & SCAN_COLLECT_VALUE) ctx->child->mask |= SCAN_COLLECT;
}

int attr_equal_space(const Lex &lx) {
  scan_ctx *ctx = lx.ctx;
  const unsigned char *p = lx.skip(lx.ie() ? (kSpace | BT_HTML_NUL_VT) : kSpace, lx.pos);
  if (p >= lx.end) return lx.consume_all();
  const unsigned int c = lx.at(p);
  // A quote may turn out never to close, so a quoted value asks for a fork unless the bit is set.
  // The quote is consumed and the state set before the request is returned.
  const int open_quote = (ctx->mask & SCAN_FORK_OPEN_QUOTE) ? -1 : -FORK_OPEN_QUOTE;
  if (c == '"' || c == '\'') {
    ctx->state = kAttrValue;
    ctx->mask |= c == '"' ? SCAN_VALUE_DQUOTE : SCAN_VALUE_SQUOTE;
    start_value(ctx);
    return lx.consume_to(p + lx.unit, open_quote);
  }
  if (c == '`') {
    if (lx.ie()) {
      ctx->state = kAttrValue;
      ctx->mask |= SCAN_VALUE_BQUOTE;
      start_value(ctx);
      return lx.consume_to(p + lx.unit, open_quote);
    }
    // Once the IE fork exists, the backquote falls through and becomes the first character of an
    // unquoted value.
    if (!lx.ie_fork()) return lx.request_ie_fork();
  } else if (c == '>') {
    *lx.next = p + lx.unit;
    return end_of_start_tag(lx.ctx);
  } else if ((c == kNul || c == kVt) && !lx.ie() && !lx.ie_fork()) {
    // Both readings are needed from here: IE skips the character above, the others let it begin an
    // unquoted value.
    return lx.request_ie_fork();
  }
  ctx->state = kAttrValue;
  start_value(ctx);
  return lx.consume_to(p, -1);
}

struct ValueFeed {
  scan_handler_fn handler;
  scan_pre_scan_fn pre_scan;
  const char *name;
  // attr_value() passes param_done with the part that completes the value and param_open with
  // earlier parts.
  int param_done, param_open;
  uint32_t child_state;  // 0: the child's state is not set before feeding
};

const ValueFeed *value_feed(uint64_t mask) {
  static const ValueFeed html = {scan_html_buf_for_active_content, pre_scan_html_decode,
                                 "scan_html_buf_for_active_content", 1, 0, 0};
  static const ValueFeed uri = {scan_uri_buf_for_active_content, pre_scan_html_decode,
                                "scan_uri_buf_for_active_content", 3, 2, 0};
  static const ValueFeed meta = {scan_meta_content_buf_for_active_content, pre_scan_html_decode,
                                 "scan_meta_content_buf_for_active_content", 3, 2, 0};
  static const ValueFeed style = {scan_css_buf_for_active_content, pre_scan_css, "scan_css_buf_for_active_content",
                                  3, 2, 0};
  // This feed and the two that follow in this style use one handler; the child state 1, 2 or 3
  // tells it which kind of value it reads.
  static const ValueFeed xsl_element = {scan_attr_value_buf_for_active_content, pre_scan_html_decode,
                                        "scan_attr_value_buf_for_active_content", 1, 0, 1};
  static const ValueFeed xsl_attribute = {scan_attr_value_buf_for_active_content, pre_scan_html_decode,
                                          "scan_attr_value_buf_for_active_content", 1, 0, 2};
  static const ValueFeed meta_charset = {scan_attr_value_buf_for_active_content, pre_scan_html_decode,
                                         "scan_attr_value_buf_for_active_content", 1, 0, 3};
  // The order is the priority when several bits are set: a value marked as both HTML and URI is
  // read as HTML.
  if (mask & SCAN_ATTR_HTML) return &html;
  if (mask & SCAN_ATTR_URI) return &uri;
  if (mask & SCAN_ATTR_META_CONTENT) return &meta;
  if (mask & SCAN_ATTR_STYLE) return &style;
  if ((mask & SCAN_ATTR_XSL_NAME) && (mask & SCAN_TAG_XSL_ELEMENT)) return &xsl_element;
  if ((mask & SCAN_ATTR_XSL_NAME) && (mask & SCAN_TAG_XSL_ATTRIBUTE)) return &xsl_attribute;
  if (mask & SCAN_ATTR_META_CHARSET) return &meta_charset;
  return nullptr;
}

int attr_value(const Lex &lx) {
  scan_ctx *ctx = lx.ctx;
  // Before the IE fork exists a NUL has to stop the search so that the fork can be asked for. In
  // the IE reading the same stop ends the value, even inside quotes.
  const uint16_t nul = lx.ie_fork() ? 0 : BT_HTML_NUL;
  uint16_t stops;
  if (ctx->mask & SCAN_VALUE_SQUOTE)
    stops = BT_HTML_SQUOTE | nul;
  else if (ctx->mask & SCAN_VALUE_DQUOTE)
    stops = BT_HTML_DQUOTE | nul;
  else if (ctx->mask & SCAN_VALUE_BQUOTE)
    stops = BT_HTML_BACKQUOTE | nul;
  else
    stops = kSpace | BT_HTML_GT | ((lx.ie() || !lx.ie_fork()) ? BT_HTML_NUL_VT : 0);
  const unsigned char *stop = lx.find(stops, lx.pos);
  const bool complete = stop < lx.end;
  if (complete) {
    const unsigned int c = lx.at(stop);
    if ((c == kNul || c == kVt) && !lx.ie() && !lx.ie_fork()) return lx.request_ie_fork();
    // The value has closed, so the reading for a quote left open is no longer needed.
    if (ctx->mask & SCAN_FORK_OPEN_QUOTE) end_first_fork(ctx, FORK_OPEN_QUOTE);
    ctx->matched[1] = 0;
  }
  const ValueFeed *feed = value_feed(ctx->mask);
  size_t used = 0;
  if (feed && ctx->child) {
    // Set before each feeding, also for the later parts of a value that spans several buffers.
    if (feed->child_state) ctx->child->state = feed->child_state;
    const int result = feed_child(lx, feed->pre_scan, feed->handler, lx.pos, stop,
                                  complete ? feed->param_done : feed->param_open, complete, feed->name, &used);
    // The child found out from the name how the content of the xsl:attribute is to be read. The
    // bits are copied up because data() needs them after this value's child is gone.
    if (feed->child_state == 2) ctx->mask |= ctx->child->mask & (SCAN_XSL_NAME_HTML | SCAN_XSL_NAME_URI);
    // A child back at state 0 needs no more of this value. Without the bit, value_feed() no longer
    // picks this feed for later parts.
    if (feed->child_state && ctx->child->state == 0)
      ctx->mask &= ~(feed->child_state == 3 ? SCAN_ATTR_META_CHARSET : SCAN_ATTR_XSL_NAME);
    if (result > 0) return result;
  } else {
    used = static_cast<size_t>(stop - lx.pos);  // skipped, also when no sub-context could be made
  }
  if (complete) {
    *lx.next = stop + lx.unit;
    // Only an unquoted value can stop at ">", which ends the tag as well. A quote or white space
    // ends just the attribute.
    return lx.is(stop, '>') ? end_of_start_tag(lx.ctx) : end_of_attribute(lx.ctx);
  }
  // The value goes on: if the child took everything, the whole buffer is done; otherwise its
  // unread end is offered again with more data.
  if (used >= static_cast<size_t>(stop - lx.pos)) return lx.consume_all();
  return lx.consume_to(lx.pos + used, 0);
}

}  // namespace

size_t skip_child_read(scan_ctx *ctx, size_t count) {
  // Takes no more than there is and leaves the rest for later calls: with child_skip at 10 and
  // count at 4 it answers 4 and keeps 6.
  const size_t skip = ctx->child_skip < count ? ctx->child_skip : count;
  ctx->child_skip -= static_cast<uint32_t>(skip);
  return skip;
}

void replace_child(scan_ctx *ctx, bool make) {
  scan_free_ctx(ctx->child);
  // The new context can be missing even when `make` is true, so callers have to test ctx->child
  // before they feed it.
  ctx->child = make ? scan_new_ctx(ctx, SCAN_SUB_BUF, 0) : nullptr;
}

void end_first_fork(scan_ctx *ctx, int kind) {
  // An open-quote fork not made yet is the newest fork.
  if (kind == FORK_OPEN_QUOTE && ctx->quote_pending) {
    ctx->quote_pending = 2;
    return;
  }
  // Marks only the first fork of this kind on the list. It stays linked and is not freed here.
  for (scan_fork *fork = ctx->forks; fork; fork = fork->next)
    if (fork->ctx->kind == kind) {
      fork->ctx->mask |= SCAN_DEAD;
      return;
    }
}

namespace {

// One state's call in 8-bit text: its own function, so a call pays only for
// what its state uses, with the encoding known to every step inlined in it.
template <int (*state)(const Lex &)>
__attribute__((noinline, flatten)) int state_8bit(scan_ctx *ctx, const unsigned char *behind,
                                                  const unsigned char *pos, const unsigned char *end,
                                                  const unsigned char **next) {
  const Lex lx{ctx, behind, pos, end, next, BT_ENC_8BIT, 1};
  return state(lx);
}

// Character data's own function, not specialised for its caller: a copy
// without the look-behind would have the fast step move its arguments on
// every call, handed over or not (the other states' steps come out better
// with the copy).
#if defined(__clang__)
#define KX_UNCOPIED noinline, flatten
#else
#define KX_UNCOPIED noinline, noclone, flatten
#endif
__attribute__((KX_UNCOPIED)) int data_8bit(scan_ctx *ctx, const unsigned char *behind, const unsigned char *pos,
                                           const unsigned char *end, const unsigned char **next) {
  const Lex lx{ctx, behind, pos, end, next, BT_ENC_8BIT, 1};
  return data(lx);
}

using State8bit = int (*)(scan_ctx *, const unsigned char *, const unsigned char *, const unsigned char *,
                          const unsigned char **);

// The lookup's log line after a fast step, as the last call (a jump).
__attribute__((noinline, cold)) int log_lookup(const scan_ctx *ctx, const char *name, int answer,
                                               const bt_str *entry, const unsigned char *at, int result) {
  log_match(ctx, BT_ENC_8BIT, (ctx->mask & SCAN_FINAL) ? 1 : 0, name, answer, entry, scan_stream_at(ctx, at));
  return result;
}

// The common steps of a state in 8-bit text, without the state's function:
// nothing is called before the step is done (but the search for a "<"), so
// a call saves few registers and writes no view of itself to the stack.
// Any other case goes to the state's function, which takes the step from
// its start: the fast step changes nothing before it hands over.

// A class skipped or found in 8-bit text with its bits known where it is
// read, so each byte is one test of the table.
template <uint16_t bits>
inline const unsigned char *skip_8bit(const unsigned char *pos, const unsigned char *end) {
  return scan::skip_class(&bt_chars_html_chars, bits, pos, end, BT_ENC_8BIT);
}

template <uint16_t bits>
inline const unsigned char *find_8bit(const unsigned char *pos, const unsigned char *end) {
  return scan::find_class(&bt_chars_html_chars, bits, pos, end, BT_ENC_8BIT);
}

// Whether the end of a start tag renews no sub-context: none to free, none
// to make (end_of_start_tag then only sets mask and state).
inline bool plain_tag_end(scan_ctx *ctx, uint64_t mask) {
  // The two tag bits stand for elements whose content may need a sub-context when the tag ends.
  return !ctx->child && !(mask & (SCAN_TAG_STYLE | SCAN_TAG_XSL_ATTRIBUTE));
}

// Character data up to a "<" and the tag or character it starts, with no
// sub-context, XSLT or UTF-7 reading: the walk is the script-tag lookup's.
int data_fast(scan_ctx *ctx, const unsigned char *behind, const unsigned char *pos, const unsigned char *end,
              const unsigned char **next) {
  // Each of these bits calls for a step of data() that is left out below: the UTF-7 fork, the text
  // of an xsl:attribute, or the XSLT check.
  constexpr uint64_t slow_bits =
      SCAN_CHARSET_UTF7 | SCAN_XSL_ATTRIBUTE_CONTENT | SCAN_XSL_NAME_HTML | SCAN_XSL_NAME_URI;
  const bt::KeywordWalk &w = bt::keyword_walks[bt::kIndexHtmlScriptTags];
  if ((ctx->mask & slow_bits) || ctx->child || !bt::walk_serves(w, &bt_gstrs_html_script_tags[BT_ENC_8BIT]))
    return data_8bit(ctx, behind, pos, end, next);
  // A reading that held a "<" back starts with it.
  const unsigned char *lt =
      *pos == '<' ? pos : scan::find_byte_inline(pos + 1, end, '<');
  // The first byte was tested by itself, which is sound because lex_8bit() lets no empty buffer
  // through. A null means no "<" up to the end, so everything is consumed.
  if (!lt) {
    *next = end;
    return 0;
  }
  // Stands in for renew_child(): there is no child to free here, only its count to reset.
  ctx->child_skip = 0;
  *next = lt;
  ctx->construct_start = static_cast<uint64_t>(scan_stream_at(ctx, lt));
  const uint64_t mask = ctx->mask;
  if (ctx->depth == 0 && !(mask & SCAN_FORK_SERVER_SCRIPT)) return -FORK_SERVER_SCRIPT;
  const bt_str *matched = nullptr;
  const int answer = bt::walk_match_lt(w, lt, static_cast<size_t>(end - lt), (mask & SCAN_FINAL) ? 1 : 0, &matched);
  // The tag may be dropped below when no delimiter follows; `matched` keeps the lookup's own
  // answer for the log.
  const bt_str *tag = matched;
  int result = 0;
  const Lex lx{ctx, behind, pos, end, next, BT_ENC_8BIT, 1};
  // With neither a tag nor a mismatch the lookup is undecided. The result stays 0, and *next keeps
  // the "<" for the next call.
  if (tag || answer != 0) {
    if (tag && (tag->id < BT_ID_COMMENT || tag->id > BT_ID_COND_COMMENT_END)) {
      const unsigned char *after = lt + tag->size;
      // The delimiter is not in the buffer yet. The step ends with 0 through `done`, so the lookup
      // is still logged.
      if (after >= end) goto done;
      const unsigned int c = *after;
      if (!tag_delimiter(lx, c)) {
        // The same test as in data(): outside the IE reading and without its fork, a NUL or VT
        // behind the name asks for that fork.
        if (!(mask & (SCAN_IE_MODE | SCAN_FORK_IE_MODE)) && (c == kVt || c == kNul)) {
          result = -FORK_IE_MODE;
          goto done;
        }
        tag = nullptr;
      }
    }
    if (tag && tag->id == BT_ID_XSL_ATTRIBUTE_END) {
      ctx->state = kTagName;
      *next = lt + tag->size;
      result = -1;
    } else {
      result = tag ? tag_action(lx, lt, tag) : plain_lt(lx, lt);
    }
  }
done:
  if (ORVD_LOG_ENABLED(ORVD_LOG_NOTICE))
    return log_lookup(ctx, "bt_gstrs_html_script_tags", answer, matched, lt, result);
  return result;
}

// The opening quote of a value that is fed to no sub-context.
int attr_equal_space_fast(scan_ctx *ctx, const unsigned char *behind, const unsigned char *pos,
                          const unsigned char *end, const unsigned char **next) {
  const uint64_t mask = ctx->mask;
  const unsigned char *p = (mask & SCAN_IE_MODE) ? skip_8bit<kSpace | BT_HTML_NUL_VT>(pos, end)
                                                 : skip_8bit<kSpace>(pos, end);
  if (p >= end) {
    *next = end;
    return 0;
  }
  const unsigned int c = *p;
  // Covers just a quote that opens a value no sub-context reads. Backquotes, unquoted values and
  // fed values go to attr_equal_space(), with the context still untouched.
  if ((c != '"' && c != '\'') || ctx->child || (mask & kChildBits))
    return state_8bit<attr_equal_space>(ctx, behind, pos, end, next);
  ctx->state = kAttrValue;
  ctx->mask = mask | (c == '"' ? SCAN_VALUE_DQUOTE : SCAN_VALUE_SQUOTE);
  // As in data_fast(), all that is left of renew_child() when there is no child and none to make.
  ctx->child_skip = 0;
  *next = p + 1;
  return (mask & SCAN_FORK_OPEN_QUOTE) ? -1 : -FORK_OPEN_QUOTE;
}

// A value with no sub-context, up to its end.
int attr_value_fast(scan_ctx *ctx, const unsigned char *behind, const unsigned char *pos, const unsigned char *end,
                    const unsigned char **next) {
  const uint64_t mask = ctx->mask;
  // Without a child attr_value() would skip the value too, whatever its mask bits say, so only its
  // end has to be found here.
  if (ctx->child) return state_8bit<attr_value>(ctx, behind, pos, end, next);
  const bool ie_fork = (mask & SCAN_FORK_IE_MODE) != 0;
  const unsigned char *stop;
  if (mask & SCAN_VALUE_SQUOTE)
    stop = ie_fork ? find_8bit<BT_HTML_SQUOTE>(pos, end) : find_8bit<BT_HTML_SQUOTE | BT_HTML_NUL>(pos, end);
  else if (mask & SCAN_VALUE_DQUOTE)
    stop = ie_fork ? find_8bit<BT_HTML_DQUOTE>(pos, end) : find_8bit<BT_HTML_DQUOTE | BT_HTML_NUL>(pos, end);
  else if (mask & SCAN_VALUE_BQUOTE)
    stop = scan::find_class(&bt_chars_html_chars, BT_HTML_BACKQUOTE | (ie_fork ? 0 : BT_HTML_NUL), pos, end,
                            BT_ENC_8BIT);
  else
    stop = scan::find_class(&bt_chars_html_chars,
                            kSpace | BT_HTML_GT | (((mask & SCAN_IE_MODE) || !ie_fork) ? BT_HTML_NUL_VT : 0), pos, end,
                            BT_ENC_8BIT);
  // The value goes on in the next buffer. Nobody reads it, so nothing has to be kept.
  if (stop >= end) {
    *next = end;
    return 0;
  }
  const unsigned int c = *stop;
  // The IE fork has to be asked for; attr_value() finds the same stop again and does so.
  if ((c == kNul || c == kVt) && !(mask & (SCAN_IE_MODE | SCAN_FORK_IE_MODE)))
    return state_8bit<attr_value>(ctx, behind, pos, end, next);
  const bool tag_end = c == '>';
  // A ">" that would free or make a sub-context is left to attr_value(). Nothing in the context
  // has been changed up to here.
  if (tag_end && !plain_tag_end(ctx, mask)) return state_8bit<attr_value>(ctx, behind, pos, end, next);
  if (mask & SCAN_FORK_OPEN_QUOTE) {
    // With quote_pending set, end_first_fork() would just store the 2 that is stored below.
    // Otherwise the list of forks has to be searched, which attr_value() sees to.
    if (!ctx->quote_pending) return state_8bit<attr_value>(ctx, behind, pos, end, next);
    ctx->quote_pending = 2;  // the open-quote fork not made yet ends unmade
  }
  ctx->matched[1] = 0;
  *next = stop + 1;
  return tag_end ? end_of_start_tag(ctx) : end_of_attribute(ctx);
}

// An attribute name in a start tag (no sub-context, no NUL, VT or "=").
int elem_fast(scan_ctx *ctx, const unsigned char *behind, const unsigned char *pos, const unsigned char *end,
              const unsigned char **next) {
  const uint64_t mask = ctx->mask;
  const unsigned char *p = (mask & SCAN_IE_MODE) ? skip_8bit<kSpace | BT_HTML_SLASH | BT_HTML_NUL_VT>(pos, end)
                                                 : skip_8bit<kSpace | BT_HTML_SLASH>(pos, end);
  if (p >= end) {
    *next = end;
    return 0;
  }
  const unsigned int c = *p;
  // These three depend on the reading and may need the IE fork, so elem() decides them.
  if (c == kNul || c == kVt || c == '=') return state_8bit<elem>(ctx, behind, pos, end, next);
  const intmax_t at = scan_stream_at(ctx, p);
  if (c == '>') {
    // Tested before construct_start is written, so that elem() starts from an unchanged context.
    if (!plain_tag_end(ctx, mask)) return state_8bit<elem>(ctx, behind, pos, end, next);
    ctx->construct_start = static_cast<uint64_t>(at);
    *next = p + 1;
    return end_of_start_tag(ctx);
  }
  const bool event = c == 'o' || c == 'O';
  // A walk of its own for each set: the walk's tables are then at a known
  // place, which leaves registers for the rest of the step.
  const bt::KeywordWalk &events = bt::keyword_walks[bt::kIndexHtmlEventTags];
  const bt::KeywordWalk &attributes = bt::keyword_walks[bt::kIndexHtmlAttrTags];
  if (!(event ? bt::walk_serves(events, &bt_gstrs_html_event_tags[BT_ENC_8BIT])
              : bt::walk_serves(attributes, &bt_gstrs_html_attr_tags[BT_ENC_8BIT])))
    return state_8bit<elem>(ctx, behind, pos, end, next);
  ctx->construct_start = static_cast<uint64_t>(at);
  const bt_str *name = nullptr;
  const size_t n = static_cast<size_t>(end - p);
  const int final = (mask & SCAN_FINAL) ? 1 : 0;
  const int answer =
      event ? bt::walk_match(events, p, n, final, &name) : bt::walk_match(attributes, p, n, final, &name);
  // The default is an unknown name: one character consumed and -1. A known name moves `to` behind
  // itself, an undecided one moves it back to p with 0.
  const unsigned char *to = p + 1;
  int result = -1;
  if (name) {
    const unsigned char *after = p + name->size;
    // The name fills the buffer to its end, and the next character must show whether it is longer.
    // It is looked up again with more data.
    if (after >= end) {
      to = p;
      result = 0;
    } else {
      const unsigned int d = *after;
      if (ends_attribute_name(d)) {
        to = after;
        if (event) result = BT_ID_EVENT;
        else attribute_action(ctx, name->id);
      }
    }
  } else if (answer == 0) {
    to = p;
    result = 0;
  }
  // A result of 0 means the same name is read again, so the state has to stay kElem until the name
  // is settled.
  if (result != 0) ctx->state = kAttrName;
  *next = to;
  if (ORVD_LOG_ENABLED(ORVD_LOG_NOTICE))
    return log_lookup(ctx, event ? "bt_gstrs_html_event_tags" : "bt_gstrs_html_attr_tags", answer, name, p, result);
  return result;
}

// By state number.
constexpr State8bit kStates8bit[] = {
    data_fast,              state_8bit<tag_name>,         elem_fast,
    state_8bit<attr_name>,  state_8bit<attr_space_equal>, attr_equal_space_fast,
    attr_value_fast,        state_8bit<ml_comment>,       state_8bit<sl_comment>,
    state_8bit<pcdata>,     state_8bit<excluding_cond_reveal>,
};
// The table is indexed by ctx->state, so its entries must stand in the order of the state numbers.
// The assertion checks how many there are, not their order.
static_assert(sizeof kStates8bit / sizeof kStates8bit[0] == kExcludingCondReveal + 1, "a function per state");

// 8-bit text: the state's own function, called as the last step (a jump).
int lex_8bit(scan_ctx *ctx, const unsigned char *behind, const unsigned char *pos, size_t len,
             const unsigned char **next) {
  const unsigned char *end = pos + len;
  // The fast steps rely on this test: they read *pos without looking, and the table has no entry
  // for a higher state.
  if (pos >= end || ctx->state > kExcludingCondReveal) {
    *next = end;
    return 0;
  }
  return kStates8bit[ctx->state](ctx, behind, pos, end, next);
}

// UTF-16 text: one function for all states.
__attribute__((noinline)) int lex_wide(scan_ctx *ctx, const unsigned char *behind, const unsigned char *pos,
                                       size_t len, const unsigned char **next, int enc) {
  // The end is cut to whole characters, so half a UTF-16 unit at the end of the buffer is not
  // read.
  const Lex lx{ctx, behind, pos, scan::whole_end(pos, len, enc), next, enc, bt::unit_size(enc)};
  if (pos >= lx.end) return lx.consume_all();
  switch (ctx->state) {
    case kData: return data(lx);
    case kTagName: return tag_name(lx);
    case kElem: return elem(lx);
    case kAttrName: return attr_name(lx);
    case kAttrSpaceEqual: return attr_space_equal(lx);
    case kAttrEqualSpace: return attr_equal_space(lx);
    case kAttrValue: return attr_value(lx);
    case kMlComment: return ml_comment(lx);
    case kSlComment: return sl_comment(lx);
    case kPcdata: return pcdata(lx);
    case kExcludingCondReveal: return excluding_cond_reveal(lx);
    default: return lx.consume_all();
  }
}

}  // namespace

int lex(scan_ctx *ctx, const unsigned char *behind, const unsigned char *pos, size_t len, const unsigned char **next,
        int enc) {
  return enc == BT_ENC_8BIT ? lex_8bit(ctx, behind, pos, len, next) : lex_wide(ctx, behind, pos, len, next, enc);
}

}  // namespace html

// As a sub-context's handler (attribute values, data payloads, XSLT output)
// no fork can be made: the context reads on as if it existed.
extern "C" int scan_html_buf_for_active_content(scan_ctx *ctx, const unsigned char *behind, const unsigned char *pos,
                                                size_t len, const unsigned char **next, int enc) {
  const int result = html::lex(ctx, behind, pos, len, next, enc);
  // Finds, 0 and -1 pass through unchanged. The test takes every number from -FORK_OPEN_QUOTE to
  // -FORK_SERVER_SCRIPT for a fork request, so the kinds asked for here must be numbered within
  // that range.
  if (result > -FORK_SERVER_SCRIPT || result < -FORK_OPEN_QUOTE) return result;
  // These two requests come after their tag is consumed, so going on is enough. The other kinds
  // need their bit set, or the next call could meet the same place and ask for the same fork
  // again.
  if (result != -FORK_COND_HIDDEN && result != -FORK_COND_REVEAL)
    html::refuse_fork(ctx, -result, scan_stream_at(ctx, *next));
  return -1;
}
