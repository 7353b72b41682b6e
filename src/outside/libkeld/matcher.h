// The signature matcher: one streaming database per loaded set, compiled
// once, signature bytes as pure literals; offsets and anchors are checked on
// each match. An object is fed in chunks, so matches across chunks count.
#ifndef KELD_MATCHER_H
#define KELD_MATCHER_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "pattern_file.h"

struct hs_database;
struct hs_stream;

namespace keld {

// False when the CPU lacks what the matcher needs; asked once per process.
bool MatcherPlatformUsable();

class SignatureMatcher {
 public:
  // EZ_ERR_MATCHER when the database cannot be built. No signatures give an
  // empty matcher that finds nothing.
  static int Build(const std::vector<Signature> &signatures,
                   std::unique_ptr<SignatureMatcher> *out);
  ~SignatureMatcher();
  SignatureMatcher(const SignatureMatcher &) = delete;
  SignatureMatcher &operator=(const SignatureMatcher &) = delete;

  bool empty() const { return database_ == nullptr; }

 private:
  friend class MatchScan;
  SignatureMatcher() = default;

  uint64_t id_ = 0;  // unique in the process; never reused like an address
  hs_database *database_ = nullptr;
  std::vector<uint32_t> length_;
  std::vector<int64_t> offset_;
  std::vector<uint8_t> anchored_;
  // Index into a scan's seen-flags for signatures with an offset, else -1:
  // those can match many times, and only the first fitting match counts.
  std::vector<int32_t> offset_slot_;
  size_t offset_signatures_ = 0;
};

struct Hit {
  uint32_t signature;  // index in its set
  uint64_t end;        // offset just past the first fitting match
};

// One object scanned through several matchers, on the calling thread (its
// scratch space is the thread's own).
class MatchScan {
 public:
  MatchScan() = default;
  ~MatchScan();
  MatchScan(const MatchScan &) = delete;
  MatchScan &operator=(const MatchScan &) = delete;

  // 0, or EZ_ERR_MATCHER / EZ_ERR_NO_MEMORY.
  int Begin(const std::vector<const SignatureMatcher *> &matchers);
  int Feed(const uint8_t *data, size_t size);
  int Finish();
  // Hits of the i-th matcher given to Begin, in the order found.
  const std::vector<Hit> &hits(size_t i) const { return streams_[i].hits; }

 private:
  struct Stream {
    const SignatureMatcher *matcher = nullptr;
    hs_stream *stream = nullptr;
    std::vector<Hit> hits;
    std::vector<uint8_t> seen;
  };
  static int OnMatch(unsigned int id, unsigned long long from, unsigned long long to,
                     unsigned int flags, void *context);
  void CloseAll();

  std::vector<Stream> streams_;
};

}  // namespace keld

#endif
