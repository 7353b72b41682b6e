/*
 * Compiles the signatures of a set into one Hyperscan streaming database and runs objects through
 * one stream per set. Build numbers signatures by position, and that number comes back as the
 * match id, so OnMatch can look up length, offset and anchor in parallel arrays. A scan runs
 * Begin, Feed for each chunk, then Finish, after which the hits are complete. These calls belong
 * on one thread: Begin fits that thread's scratch space, and Feed and Finish use it without
 * checking again.
 */
#include "matcher.h"

#include <hs/hs.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "keld.h"

namespace keld {
namespace {

// Scratch space belongs to one thread; it grows to fit every database the
// thread scans with and is freed when the thread ends.
struct ThreadScratch {
  // Null until the first fit; hs_alloc_scratch then allocates it, and later calls enlarge it when
  // a database needs more.
  hs_scratch_t *scratch = nullptr;
  // Matchers the scratch already fits. Asking the matcher library whether
  // it fits costs more than scanning a small file, and scratch only grows.
  std::vector<uint64_t> fitted;
  ~ThreadScratch() {
    if (scratch != nullptr) hs_free_scratch(scratch);
  }
};
thread_local ThreadScratch thread_scratch;

// Bounds the list of fitted matchers of a long-lived thread.
constexpr size_t kMaxFittedMatchers = 64;

std::atomic<uint64_t> next_matcher_id{1};

// Matchers are remembered by id, since a new matcher could get the address of a freed one and
// wrongly pass as fitted.
int FitScratch(uint64_t matcher_id, const hs_database_t *database) {
  ThreadScratch &ts = thread_scratch;
  if (std::find(ts.fitted.begin(), ts.fitted.end(), matcher_id) != ts.fitted.end()) return 0;
  if (hs_alloc_scratch(database, &ts.scratch) != HS_SUCCESS) return EZ_ERR_MATCHER;
  // Clearing loses no scratch space; a forgotten matcher just costs one more hs_alloc_scratch
  // call.
  if (ts.fitted.size() >= kMaxFittedMatchers) ts.fitted.clear();
  ts.fitted.push_back(matcher_id);
  return 0;
}

}  // namespace

bool MatcherPlatformUsable() {
  static std::once_flag once;
  static bool usable = false;
  std::call_once(once, [] { usable = hs_valid_platform() == HS_SUCCESS; });
  return usable;
}

int SignatureMatcher::Build(const std::vector<Signature> &signatures,
                            std::unique_ptr<SignatureMatcher> *out) {
  std::unique_ptr<SignatureMatcher> matcher(new SignatureMatcher());
  matcher->id_ = next_matcher_id++;
  const size_t count = signatures.size();
  matcher->length_.reserve(count);
  matcher->offset_.reserve(count);
  matcher->anchored_.reserve(count);
  matcher->offset_slot_.reserve(count);
  std::vector<const char *> expressions;
  std::vector<size_t> lengths;
  std::vector<unsigned> flags;
  std::vector<unsigned> ids;
  expressions.reserve(count);
  lengths.reserve(count);
  flags.reserve(count);
  ids.reserve(count);
  // The index i must stay both the position in each array and the id given to Hyperscan, because
  // OnMatch uses the id as an index.
  for (size_t i = 0; i < count; ++i) {
    const Signature &sig = signatures[i];
    matcher->length_.push_back(static_cast<uint32_t>(sig.bytes.size()));
    matcher->offset_.push_back(sig.offset);
    matcher->anchored_.push_back(sig.anchored ? 1 : 0);
    // Slots are numbered without gaps: offsets 0, -1, 16 get slots 0, -1, 1, and
    // offset_signatures_ ends at 2.
    if (sig.offset >= 0) {
      matcher->offset_slot_.push_back(static_cast<int32_t>(matcher->offset_signatures_++));
    } else {
      matcher->offset_slot_.push_back(-1);
    }
    expressions.push_back(sig.bytes.data());
    lengths.push_back(sig.bytes.size());
    // Without an offset the first match is all that counts.
    flags.push_back(sig.offset < 0 ? HS_FLAG_SINGLEMATCH : 0);
    ids.push_back(static_cast<unsigned>(i));
  }
  // Hyperscan refuses to compile zero expressions, so an empty set keeps a null database, which is
  // what empty() tests.
  if (count > 0) {
    hs_compile_error_t *compile_error = nullptr;
    hs_error_t rc = hs_compile_lit_multi(expressions.data(), flags.data(), ids.data(),
                                         lengths.data(), static_cast<unsigned>(count),
                                         HS_MODE_STREAM, nullptr, &matcher->database_,
                                         &compile_error);
    if (rc != HS_SUCCESS) {
      if (compile_error != nullptr) hs_free_compile_error(compile_error);
      return EZ_ERR_MATCHER;
    }
  }
  *out = std::move(matcher);
  return 0;
}

SignatureMatcher::~SignatureMatcher() {
  if (database_ != nullptr) hs_free_database(database_);
}

MatchScan::~MatchScan() { CloseAll(); }

// Drops a scan that was not finished. Without a callback no further matches are reported, and only
// then may the scratch be null.
void MatchScan::CloseAll() {
  for (Stream &s : streams_) {
    if (s.stream != nullptr) {
      hs_close_stream(s.stream, nullptr, nullptr, nullptr);
      s.stream = nullptr;
    }
  }
}

int MatchScan::Begin(const std::vector<const SignatureMatcher *> &matchers) {
  CloseAll();
  streams_.clear();
  // Empty matchers get an entry too, so hits(i) lines up with the i-th matcher; their stream stays
  // null and is skipped later.
  streams_.resize(matchers.size());
  for (size_t i = 0; i < matchers.size(); ++i) {
    Stream &s = streams_[i];
    s.matcher = matchers[i];
    if (s.matcher->empty()) continue;
    if (FitScratch(s.matcher->id_, s.matcher->database_) != 0) return EZ_ERR_MATCHER;
    if (hs_open_stream(s.matcher->database_, 0, &s.stream) != HS_SUCCESS) return EZ_ERR_MATCHER;
    s.seen.assign(s.matcher->offset_signatures_, 0);
  }
  return 0;
}

int MatchScan::OnMatch(unsigned int id, unsigned long long /*from*/, unsigned long long to,
                       unsigned int /*flags*/, void *context) {
  Stream &s = *static_cast<Stream *>(context);
  const SignatureMatcher &m = *s.matcher;
  int64_t offset = m.offset_[id];
  if (offset >= 0) {
    // Hyperscan gives only the end of the match here, counted from the start of the stream. A
    // 4-byte signature ending at 14 started at 10: anchored, it needs offset 10 exactly; otherwise
    // any offset up to 10 fits.
    int64_t start = static_cast<int64_t>(to) - static_cast<int64_t>(m.length_[id]);
    if (m.anchored_[id] ? start != offset : start < offset) return 0;
    // Marked only after the position test, so a match that lies too early does not use up the
    // signature. With offset 100 and matches starting at 20, 150 and 300, only the one at 150 is
    // recorded.
    uint8_t &seen = s.seen[static_cast<size_t>(m.offset_slot_[id])];
    if (seen) return 0;
    seen = 1;
  }
  s.hits.push_back(Hit{id, to});
  // A nonzero return would make Hyperscan stop the scan of this stream.
  return 0;
}

int MatchScan::Feed(const uint8_t *data, size_t size) {
  while (size > 0) {
    // A length of the matcher is an unsigned int; feed large buffers in pieces.
    unsigned int piece = size > 0x40000000u ? 0x40000000u : static_cast<unsigned int>(size);
    for (Stream &s : streams_) {
      if (s.stream == nullptr) continue;
      hs_error_t rc = hs_scan_stream(s.stream, reinterpret_cast<const char *>(data), piece, 0,
                                     thread_scratch.scratch, &MatchScan::OnMatch, &s);
      if (rc != HS_SUCCESS) return EZ_ERR_MATCHER;
    }
    data += piece;
    size -= piece;
  }
  return 0;
}

// Closing can still report matches, hence the callback and scratch. After a failure the remaining
// streams are closed all the same, and the pointers are cleared so that the destructor does not
// close them twice.
int MatchScan::Finish() {
  int result = 0;
  for (Stream &s : streams_) {
    if (s.stream == nullptr) continue;
    if (hs_close_stream(s.stream, thread_scratch.scratch, &MatchScan::OnMatch, &s) != HS_SUCCESS) {
      result = EZ_ERR_MATCHER;
    }
    s.stream = nullptr;
  }
  return result;
}

}  // namespace keld
