// The root reader with small test handlers and the recording plug-in.
#include <string.h>

#include <algorithm>
#include <vector>

#include "log_capture.h"
#include "scan_test_support.h"

using namespace scan_test;

namespace {

// Consumes everything; remembers how many bytes each call was given.
std::vector<size_t> given;
int consume_all(scan_ctx *, const unsigned char *, const unsigned char *pos, size_t len, const unsigned char **next,
                int) {
  given.push_back(len);
  *next = pos + len;
  return 0;
}

// Looks for "KEYWORD" (id 7); keeps a cut one for the next read and checks
// that the look-behind holds the bytes just before the first kept byte.
std::string file_bytes;
int look_behind_errors = 0;
int find_keyword(scan_ctx *ctx, const unsigned char *behind, const unsigned char *pos, size_t len,
                 const unsigned char **next, int) {
  // position counts the bytes taken in up to data_end, so subtracting what lies from pos to
  // data_end gives the file offset of pos: with position 4032 and 3 bytes left, the offset is
  // 4029.
  const size_t offset = static_cast<size_t>(ctx->position - static_cast<uint64_t>(ctx->data_end - pos));
  const size_t back = static_cast<size_t>(pos - behind);
  // The look-behind must be 64 bytes long, or reach back to the start of the file when pos is
  // nearer to it, such as 10 bytes at offset 10. The return value carries the detection, so
  // mismatches are counted on the side.
  if (back != std::min<size_t>(offset, 64) || memcmp(behind, file_bytes.data() + offset - back, back) != 0)
    ++look_behind_errors;
  static const char keyword[] = "KEYWORD";
  for (size_t i = 0; i < len; ++i) {
    // Near the end of the input only as much of the keyword is compared as fits. If the last 3
    // bytes are "KEY", n is 3 and the match is partial, so *next stays on the K and the next call
    // sees the keyword from its start.
    const size_t n = std::min(len - i, sizeof keyword - 1);
    if (memcmp(pos + i, keyword, n) != 0) continue;
    if (n == sizeof keyword - 1) return 7;
    *next = pos + i;  // cut by the end of the read
    return 0;
  }
  *next = pos + len;
  return 0;
}

// Keeps everything until no more input comes, then looks at all of it.
int judge_at_end(scan_ctx *ctx, const unsigned char *, const unsigned char *pos, size_t len,
                 const unsigned char **next, int) {
  *next = pos;
  if (!(ctx->mask & SCAN_FINAL)) return 0;
  *next = pos + len;
  return memmem(pos, len, "KEYWORD", 7) ? 7 : 0;
}

int stuck(scan_ctx *, const unsigned char *, const unsigned char *pos, size_t, const unsigned char **next, int) {
  *next = pos;
  return -1;
}

// Counts the read lines in the plug-in's call record. A failed read has its line too, so it is
// part of the count.
size_t reads_in(const std::string &calls) {
  size_t n = 0;
  for (size_t at = calls.find("read "); at != std::string::npos; at = calls.find("read ", at + 1)) ++n;
  return n;
}

}  // namespace

TEST(ScanFile, ReadSizesFollowTheLimitAndTheReadUnit) {
  const TempFile file(std::string(10000, 'x'));
  struct Case {
    uint64_t limit;
    int unit;
    const char *first_read;
    size_t bytes_scanned;
  };
  // A limit below 4032 cuts the first read to that size, and 0 means no limit. Otherwise whole
  // reads go on until the total reaches the limit: for 4100, one read gives 4032 and the second
  // 8064; for 100 at unit 7, 14 reads give 98 and the 15th gives 105.
  const Case cases[] = {
      {0, 0x7FFFFFFF, "read len=4032 got=4032", 10000},
      {1, 0x7FFFFFFF, "read len=1 got=1", 1},
      {100, 0x7FFFFFFF, "read len=100 got=100", 100},
      {4031, 0x7FFFFFFF, "read len=4031 got=4031", 4031},
      {4032, 0x7FFFFFFF, "read len=4032 got=4032", 4032},
      {4100, 0x7FFFFFFF, "read len=4032 got=4032", 8064},  // a larger limit stops only once passed
      {5000, 0x7FFFFFFF, "read len=4032 got=4032", 8064},
      {0, 7, "read len=7 got=7", 10000},
      {100, 7, "read len=7 got=7", 105},
      {0, 0, "read len=4032 got=4032", 10000},  // 0: no read unit
  };
  for (const Case &c : cases) {
    const ReadUnit unit(c.unit);
    const Plugin plugin(file.path());
    test_ioplugin_record_calls(plugin.get(), 0);
    given.clear();
    EXPECT_EQ(scan_file(plugin.get(), "f", c.limit, 0, consume_all), 0);
    const std::string calls = plugin.calls();
    // Found at index 0, the seek to the start of the file is the first call recorded, ahead of any
    // read.
    EXPECT_EQ(calls.find("seek off=0 whence=0\n"), 0u) << calls;
    // The newlines on both sides make this match a whole line of the record, not the beginning of
    // a longer number.
    EXPECT_NE(calls.find(std::string("\n") + c.first_read + "\n"), std::string::npos) << c.limit << " " << calls;
    // consume_all leaves nothing behind, so no byte is handed over twice and the sum of the calls
    // is the number of bytes scanned.
    size_t total = 0;
    for (size_t n : given) total += n;
    EXPECT_EQ(total, c.bytes_scanned) << c.limit << " unit " << c.unit;
  }
}

TEST(ScanFile, EmptyFileNeverReachesTheHandler) {
  const TempFile file("");
  const Plugin plugin(file.path());
  // The vector outlives a test, so sizes left by an earlier one would fail the check below.
  given.clear();
  EXPECT_EQ(scan_file(plugin.get(), "f", 0, 0, consume_all), 0);
  EXPECT_TRUE(given.empty());
}

TEST(ScanFile, KeywordSplitAtEveryReadBoundaryIsFound) {
  // The offsets lie around the 64-byte look-behind and the 4032-byte read. At 4030 a full first
  // read ends after "KE", at 4031 after "K", and at 4032 the keyword opens the second read.
  for (size_t at : {0u, 1u, 60u, 64u, 100u, 4030u, 4031u, 4032u}) {
    file_bytes = std::string(at, 'a') + "KEYWORD" + std::string(300, 'b');
    // Cycling letters make a look-behind that is off by a few bytes compare unequal, which a run
    // of one letter would hide.
    for (size_t i = 0; i < at; ++i) file_bytes[i] = static_cast<char>('a' + i % 26);
    const TempFile file(file_bytes);
    for (int unit : {1, 2, 3, 5, 7, 64, 65, 0x7FFFFFFF}) {
      const ReadUnit read_unit(unit);
      const Plugin plugin(file.path());
      look_behind_errors = 0;
      EXPECT_EQ(scan_file(plugin.get(), "f", 0, 0, find_keyword), 7) << at << " unit " << unit;
      EXPECT_EQ(look_behind_errors, 0) << at << " unit " << unit;
    }
  }
}

TEST(ScanFile, FailuresEndReadingButBufferedBytesAreJudged) {
  const TempFile file(std::string(30, '.') + "KEYWORD" + std::string(100, '.'));
  {
    const Plugin plugin(file.path());
    test_ioplugin_set_max_read(plugin.get(), 20);
    // Two reads of 20 bytes succeed and the third, at offset 40, fails. The keyword at 30 to 36 is
    // already buffered, but judge_at_end reports it only under SCAN_FINAL, so the result 7 shows
    // that the handler still gets its final call after the failure.
    test_ioplugin_set_failing_read_at(plugin.get(), 40);
    test_ioplugin_record_calls(plugin.get(), 0);
    EXPECT_EQ(scan_file(plugin.get(), "f", 0, 0, judge_at_end), 7);
    EXPECT_EQ(reads_in(plugin.calls()), 3u) << plugin.calls();
  }
  {
    LogCapture capture;
    const Plugin plugin(file.path());
    test_ioplugin_set_failing_seek(plugin.get(), 1);
    test_ioplugin_record_calls(plugin.get(), 0);
    // The file does hold the keyword, so 0 with no read recorded means that the scan gave up at
    // the seek.
    EXPECT_EQ(scan_file(plugin.get(), "f", 0, 0, judge_at_end), 0);
    EXPECT_EQ(reads_in(plugin.calls()), 0u);
    bool logged = false;
    for (const std::string &m : capture.messages()) logged |= m.find("ezioplugin->cf_Seek() = ") != std::string::npos;
    EXPECT_TRUE(logged);
  }
}

namespace {

// The block a scan gets from the scan before it on the same thread holds
// nothing but 0 outside the bytes read, however the one before ended.
int stray_bytes = -1;
int count_stray_bytes(scan_ctx *ctx, const unsigned char *, const unsigned char *pos, size_t len,
                      const unsigned char **next, int) {
  // Only the first call counts, while the value is still -1: on later calls the scan's own earlier
  // bytes would lie outside data to data_end and be taken for strays.
  if (stray_bytes < 0) {
    stray_bytes = 0;
    for (const unsigned char *p = ctx->buf; p < ctx->data_cap; ++p)
      stray_bytes += (p < ctx->data || p >= ctx->data_end) && *p != 0;
  }
  *next = pos + len;
  return 0;
}

// Grows a small root block to a full one, whose new bytes (left as realloc
// leaves them) this marks.
int grow_to_full(scan_ctx *ctx, const unsigned char *, const unsigned char *pos, size_t len,
                 const unsigned char **next, int) {
  if (ctx->buf_size < SCAN_ROOT_BUF_MAX) {
    const size_t old = ctx->buf_size;
    // Growing may move the block, so pos is kept as an offset and rebuilt from the new ctx->buf.
    // The old pointer, and a *next made from it, would point into freed memory.
    const ptrdiff_t at = pos - ctx->buf;
    if (scan_increase_buf(ctx, SCAN_ROOT_BUF_MAX - old) != 0) return -1;
    memset(ctx->buf + old, 'x', SCAN_ROOT_BUF_MAX - old);
    pos = ctx->buf + at;
  }
  *next = pos + len;
  return 0;
}

}  // namespace

TEST(ScanFile, AScanStartsOnZeroedBytesAfterALongerOne) {
  // find_keyword compares against file_bytes at the offsets of the scan, so it has to equal the
  // file on disk.
  file_bytes = std::string(9000, 'x') + "KEYWORD";
  const TempFile longer(file_bytes), shorter("abc");
  const struct {
    scan_handler_fn handler;
    int result;
  } endings[] = {{consume_all, 0}, {find_keyword, 7}, {stuck, 0}};
  // The scan before ends in three ways: at the end of the file, early with a detection, and with a
  // handler that makes no progress.
  for (const auto &ending : endings) {
    for (int unit : {0x7FFFFFFF, 100}) {
      const ReadUnit read_unit(unit);
      {
        LogCapture quiet;
        const Plugin plugin(longer.path());
        // A stuck scan may return a negative value, which max turns into the 0 of the table.
        EXPECT_EQ(std::max(scan_file(plugin.get(), "f", 0, 0, ending.handler), 0), ending.result);
      }
      const Plugin plugin(shorter.path());
      // Arms the counter again. If the handler were never called, the -1 would remain and fail the
      // check for 0.
      stray_bytes = -1;
      EXPECT_EQ(scan_file(plugin.get(), "f", 0, 0, count_stray_bytes), 0);
      EXPECT_EQ(stray_bytes, 0) << ending.result << " unit " << unit;
    }
  }
  {
    const Plugin plugin(longer.path());
    // The limit of 100 is there for a small root block, which grow_to_full enlarges and fills with
    // 'x', bytes the next scan must not see.
    EXPECT_EQ(scan_file(plugin.get(), "f", 100, 0, grow_to_full), 0);
  }
  const Plugin plugin(shorter.path());
  stray_bytes = -1;
  EXPECT_EQ(scan_file(plugin.get(), "f", 0, 0, count_stray_bytes), 0);
  EXPECT_EQ(stray_bytes, 0) << "after a grown block";
}

TEST(ScanFile, StuckHandlerIsMarkedDeadAndReadingStops) {
  const TempFile file(std::string(20000, 'z'));
  LogCapture capture;
  const Plugin plugin(file.path());
  test_ioplugin_record_calls(plugin.get(), 0);
  EXPECT_LE(scan_file(plugin.get(), "f", 0, 0, stuck), 0);
  // Reading all 20000 bytes would take five reads of up to 4032, so a single one shows that the
  // scan stopped after the first failed call.
  EXPECT_EQ(reads_in(plugin.calls()), 1u) << plugin.calls();
  size_t stuck_lines = 0;
  for (const std::string &m : capture.messages())
    stuck_lines += m.find("[kx_am/3] | [0:0]:scan html content failed (get stuck)") != std::string::npos;
  EXPECT_EQ(stuck_lines, 1u);
}
