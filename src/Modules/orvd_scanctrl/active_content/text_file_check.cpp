// Whether a file is text, and what kind of document its tags and delimiters
// make it: the first 4096 bytes are looked at, and for an unknown root
// element also the last 128.
#include <string.h>

#include "bt_internal.h"
#include "bt_vocabulary.h"
#include "check_dtype.h"
#include "orvd_log.h"

namespace {

constexpr size_t kWindow = 4096;   // bytes looked at from the start of the file
constexpr size_t kRootName = 64;   // bytes kept after the first unknown "<"
constexpr size_t kTail = 128;      // bytes read at the end for the closing tag

bool ascii_alnum(unsigned int c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Commas, semicolons and TABs per line: the text is delimited while every
// line has the counts of the first one (a count that differs drops out).
class Delimiters {
 public:
  void add(unsigned int c) {
    if (c == ',') ++count_[0];
    if (c == ';') ++count_[1];
    if (c == '\t') ++count_[2];
  }
  void end_line() {
    if (stopped_) return;
    compare();
    first_done_ = true;
    if (!kept_[0] && !kept_[1] && !kept_[2]) stopped_ = true;  // not delimited, for good
  }
  bool stopped() const { return stopped_; }
  // After the last line end: the unterminated rest, when there is one.
  bool delimited(bool unterminated_line) {
    if (unterminated_line) compare();
    return kept_[0] || kept_[1] || kept_[2];
  }

 private:
  void compare() {
    for (int i = 0; i < 3; ++i) {
      if (!first_done_) kept_[i] = count_[i];
      else if (kept_[i] != count_[i]) kept_[i] = 0;
      count_[i] = 0;
    }
  }
  unsigned int count_[3] = {0, 0, 0};
  unsigned int kept_[3] = {0, 0, 0};
  bool first_done_ = false;
  bool stopped_ = false;
};

// Whether the file's last tag closes the kept root name (compared over the
// shorter of the two names).
bool root_tag_closes(EZIOPlugIn *plugin, const unsigned char *root, size_t root_len, int enc) {
  int32_t size = 0;
  int rc = plugin->cf_GetSize(plugin->user_data, &size);
  if (rc != 0) {
    ORVD_LOG(ORVD_LOG_ERR, "ioplugin->cf_GetSize() failed: %d", rc);
    return false;
  }
  // A negative size is one of 2 GiB or more: large, never a length.
  const size_t want = (size < 0 || static_cast<size_t>(size) > kTail) ? kTail : static_cast<size_t>(size);
  if (want == 0) return false;
  const uint32_t expected = static_cast<uint32_t>(size) - static_cast<uint32_t>(want);
  uint32_t position = 0;
  rc = plugin->cf_Seek(plugin->user_data, -static_cast<int32_t>(want), &position, 2);
  if (rc != 0 || position != expected) {
    ORVD_LOG(ORVD_LOG_ERR, "ioplugin->cf_Seek() = %d failed: %d", static_cast<int>(position), rc);
    return false;
  }
  unsigned char tail[kTail];
  uint32_t got = 0;
  rc = plugin->cf_Read(plugin->user_data, tail, static_cast<uint32_t>(want), &got);
  if (rc != 0) {
    ORVD_LOG(ORVD_LOG_ERR, "ioplugin->cf_Read() failed: %d", rc);
    return false;
  }
  if (got > want) got = static_cast<uint32_t>(want);
  const size_t unit = bt::unit_size(enc);
  const unsigned char *start = tail;
  size_t len = got;
  if (unit == 2 && (expected & 1) && len > 0) {  // keep to the file's 16-bit units
    ++start;
    --len;
  }
  len = bt::whole_units(len, enc);
  const size_t back = bt_chars_rskip(&bt_chars_html_chars, BT_HTML_SPACE, start, len, enc);
  if (back > len) return false;
  const unsigned char *last = start + len - back;
  if (!bt::unit_is(last, enc, '>')) return false;
  const size_t before = static_cast<size_t>(last - start);
  const size_t lt_back = bt_chars_rfind(&bt_chars_html_chars, BT_HTML_LT, start, before, enc);
  if (lt_back > before) return false;
  const unsigned char *lt = last - lt_back;
  if (lt + 2 * unit > last || !bt::unit_is(lt + unit, enc, '/')) return false;
  const unsigned char *name = lt + 2 * unit;
  const size_t name_len = static_cast<size_t>(last - name);
  return memcmp(name, root, name_len < root_len ? name_len : root_len) == 0;
}

}  // namespace

extern "C" {

int match_tags(int leading, const unsigned char *start, const unsigned char *pos, const unsigned char *end,
               int enc) {
  if (enc < BT_ENC_8BIT || enc > BT_ENC_UTF16BE || !pos || pos >= end) return 0;
  const bt_gstrs *set = leading ? &bt_gstrs_html_file_leading_tags[enc] : &bt_gstrs_html_file_tags[enc];
  const bt_str *matched = nullptr;
  const int rc = bt_gstrs_match(set, pos, static_cast<size_t>(end - pos), 1, &matched);
  const int id = matched ? matched->id : 0;
  const long at = static_cast<long>(pos - start), size = static_cast<long>(end - start);
  if (leading)
    ORVD_LOG(ORVD_LOG_NOTICE, "bt_gstrs_match(bt_gstrs_html_file_leading_tags[%d],1) = %d,%d@%ld/%ld", enc, rc, id,
             at, size);
  else
    ORVD_LOG(ORVD_LOG_NOTICE, "bt_gstrs_match(bt_gstrs_html_file_tags[%d],1) = %d,%d@%ld/%ld", enc, rc, id, at, size);
  if (rc != 0 || !matched) return 0;
  const unsigned char *after = pos + matched->size;
  const size_t unit = bt::unit_size(enc);
  if (after + unit > end) return 0;  // the tag name may go on
  const unsigned int c = bt_load_char(after, enc);
  if (ascii_alnum(c)) return 0;
  if ((matched->id & BT_DOC_HTML) && c == ':') return 0;
  return matched->id;
}

int check_text_file(EZIOPlugIn *plugin, int offset, int enc, int *lines) {
  if (lines) *lines = 0;
  ORVD_LOG(ORVD_LOG_NOTICE, "check_text_file(%d,%d) doing: ...", offset, enc);
  if (!plugin || enc < BT_ENC_8BIT || enc > BT_ENC_UTF16BE) {
    ORVD_LOG(ORVD_LOG_ERR, "check_text_file(%d,%d): no plug-in or an unknown encoding", offset, enc);
    return 0;
  }
  int32_t size = 0;
  int rc = plugin->cf_GetSize(plugin->user_data, &size);
  if (rc != 0) {
    ORVD_LOG(ORVD_LOG_NOTICE, "ioplugin->cf_GetSize() failed: %d", rc);
    return 0;
  }
  if (size == 0) return 0;  // a negative size is a large file, not an empty one
  uint32_t position = 0;
  rc = plugin->cf_Seek(plugin->user_data, offset, &position, 0);
  if (rc != 0 || position != static_cast<uint32_t>(offset)) {
    ORVD_LOG(ORVD_LOG_ERR, "ioplugin->cf_Seek() = %d failed: %d", static_cast<int>(position), rc);
    return 0;
  }
  const size_t unit = bt::unit_size(enc);
  unsigned char buf[kWindow];
  const size_t room = offset > 0 && static_cast<size_t>(offset) < kWindow ? kWindow - static_cast<size_t>(offset)
                      : offset <= 0                                       ? kWindow
                                                                          : 0;
  size_t n = 0;
  while (n < room) {
    const uint32_t want = static_cast<uint32_t>(room - n);
    uint32_t got = 0;
    rc = plugin->cf_Read(plugin->user_data, buf + n, want, &got);
    if (rc != 0) {
      ORVD_LOG(ORVD_LOG_NOTICE, "ioplugin->cf_Read() failed: %d", rc);
      return 0;
    }
    if (got > want) got = want;
    n += got;
    if (got < unit) break;
  }

  int flags = 0;
  unsigned char root[kRootName];
  size_t root_len = 0;
  bool leading = true, quoted = false, after_cr = false;
  size_t line_chars = 0;
  int line_ends = 0;
  Delimiters delimiters;
  const unsigned char *end = buf + bt::whole_units(n, enc);
  for (const unsigned char *p = buf; p < end; p += unit) {
    const unsigned int c = bt_load_char(p, enc);
    const long at = offset + static_cast<long>(p - buf);
    if ((c >= 1 && c <= 8) || (c >= 14 && c <= 31)) {
      ORVD_LOG(ORVD_LOG_NOTICE, "check_text_file(%d,%d) found: 0x%02x@%ld/%d", offset, enc, c, at,
               static_cast<int>(n));
      return 0;
    }
    const bool was_cr = after_cr;
    after_cr = false;
    if (unit == 2 && c >= 0xD800 && c <= 0xDFFF) {
      if (p + 2 * unit <= end) {
        const unsigned int d = bt_load_char(p + unit, enc);
        if (d < 0xD800 || d > 0xDFFF) {
          ORVD_LOG(ORVD_LOG_NOTICE, "check_text_file(%d,%d) found: 0x%02X@%ld/%d", offset, enc, d,
                   at + static_cast<long>(unit), static_cast<int>(n));
          return 0;
        }
        p += unit;  // the pair is one character
      }
      leading = false;
      ++line_chars;
      continue;
    }
    if (c == '<') {
      flags |= match_tags(leading, buf, p, end, enc);
      if (!flags && !root_len && p + 2 * unit <= end && ascii_alnum(bt_load_char(p + unit, enc))) {
        root_len = static_cast<size_t>(end - (p + unit));
        if (root_len > kRootName) root_len = kRootName;
        memcpy(root, p + unit, root_len);
      }
    }
    if (c != '\t' && c != '\n' && c != '\r' && c != ' ' && c != '\f') leading = false;
    if (c == '"') quoted = !quoted;
    if (quoted) {
      ++line_chars;
      continue;
    }
    if (c == '\n' && was_cr) continue;  // CR LF is one line end
    if (c == '\r' || c == '\n') {
      after_cr = c == '\r';
      ++line_ends;
      line_chars = 0;
      delimiters.end_line();
      continue;
    }
    ++line_chars;
    delimiters.add(c);
  }

  if (root_len && !flags && root_tag_closes(plugin, root, root_len, enc)) flags |= BT_DOC_XML;
  if (!flags && line_ends > 0 && !delimiters.stopped() && delimiters.delimited(line_chars > 0))
    flags |= DTYPE_DELIMITED;
  if (lines) *lines = line_ends;
  const int result = DTYPE_TEXT | flags;
  ORVD_LOG(ORVD_LOG_NOTICE, "check_text_file(%d,%d) done: %d", offset, enc, result);
  return result;
}

}  // extern "C"
