// Command lines for a POSIX shell, every word single-quoted.
#include "orvd_cmdline.h"

#include <string.h>

namespace {

// The output position keeps counting past the end of the buffer, so the
// total length tells whether everything fitted.
class CmdlineWriter {
 public:
  // With size 0 the buffer is never written, here or later.
  CmdlineWriter(char *buffer, size_t size) : buffer_(buffer), size_(size) {
    if (size_ > 0) buffer_[0] = '\0';
  }

  void Literal(const char *text) {
    size_t length = strlen(text);
    // One byte stays reserved for the NUL. With size 8 and 5 used, adding "/tool" copies "/t" and
    // moves used_ to 10, so Fitted reports false.
    if (used_ < size_) {
      size_t room = size_ - used_ - 1;
      size_t copied = length < room ? length : room;
      memcpy(buffer_ + used_, text, copied);
      buffer_[used_ + copied] = '\0';
    }
    used_ += length;
  }

  void Escaped(const char *text) {
    // Once the buffer is full, escape_snprintf gets no space and only counts.
    char *at = used_ < size_ ? buffer_ + used_ : nullptr;
    size_t room = used_ < size_ ? size_ - used_ : 0;
    used_ += static_cast<size_t>(escape_snprintf(at, room, text));
  }

  void Quoted(const char *text) {
    Literal("'");
    Escaped(text);
    Literal("'");
  }

  // Strictly less, because the NUL needs a byte too: 8 characters do not fit in size 8.
  bool Fitted() const { return used_ < size_; }

 private:
  char *buffer_;
  size_t size_;
  size_t used_ = 0;
};

}  // namespace

extern "C" {

// Returns the full length without the NUL, even when the output was cut. Each single quote closes
// the quoting, adds an escaped quote and reopens it, so the 4 characters of it's become 7.
int escape_snprintf(char *out, size_t space, const char *text) {
  static const char kQuoteEscape[] = "'\\''";
  size_t produced = 0;
  auto put = [&](char c) {
    if (produced + 1 < space) out[produced] = c;
    ++produced;
  };
  for (const char *p = text ? text : ""; *p != '\0'; ++p) {
    if (*p == '\'') {
      for (const char *q = kQuoteEscape; *q != '\0'; ++q) put(*q);
    } else {
      put(*p);
    }
  }
  if (space > 0) out[produced < space ? produced : space - 1] = '\0';
  return static_cast<int>(produced);
}

// The directory and name share one pair of quotes and form one word. args ends at a null pointer.
// extra is appended unquoted, so it must already be valid shell syntax. On -1 the buffer holds a
// truncated line that must not be run.
int orvd_gen_cmdline(char *buffer, size_t size, const char *dir, const char *name,
                     const char *const *args, const char *extra) {
  CmdlineWriter writer(buffer, size);
  writer.Literal("'");
  writer.Escaped(dir);
  if (name != nullptr && name[0] != '\0') {
    writer.Literal("/");
    writer.Escaped(name);
  }
  writer.Literal("'");
  for (const char *const *arg = args; arg != nullptr && *arg != nullptr; ++arg) {
    writer.Literal(" ");
    writer.Quoted(*arg);
  }
  if (extra != nullptr && extra[0] != '\0') {
    writer.Literal(" ");
    writer.Literal(extra);
  }
  return writer.Fitted() ? 0 : -1;
}

}  // extern "C"
