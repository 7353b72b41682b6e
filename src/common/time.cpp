/*
 * Converts unsigned 64-bit times between units, and reads the real-time clock for time stamps and
 * for absolute deadlines.
 */
#include "orvd_time.h"

namespace {
constexpr uint64_t kNsPerSec = 1000000000ULL;
constexpr uint64_t kNsPerMs = 1000000ULL;
constexpr uint64_t kNsPerUs = 1000ULL;
}  // namespace

extern "C" {

// This is wall-clock time, so it can jump in either direction when the system clock is set.
uint64_t ORVDTimeGetTimeStampNS(void) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint64_t>(now.tv_sec) * kNsPerSec + static_cast<uint64_t>(now.tv_nsec);
}

// The divisions drop the remainder: 1999999 ns gives 1 ms.
uint64_t ORVDTimeNsToSec(uint64_t ns) { return ns / kNsPerSec; }
uint64_t ORVDTimeNsToMs(uint64_t ns) { return ns / kNsPerMs; }
uint64_t ORVDTimeNsToUs(uint64_t ns) { return ns / kNsPerUs; }
uint64_t ORVDTimeSecToMs(uint64_t sec) { return sec * 1000ULL; }
uint64_t ORVDTimeSecToUs(uint64_t sec) { return sec * 1000000ULL; }
// Wraps for more than 18446744073 seconds, the most whose nanoseconds fit in 64 bits.
uint64_t ORVDTimeSecToNs(uint64_t sec) { return sec * kNsPerSec; }
uint64_t ORVDTimeMsToSec(uint64_t ms) { return ms / 1000ULL; }
uint64_t ORVDTimeMsToUs(uint64_t ms) { return ms * 1000ULL; }
uint64_t ORVDTimeMsToNs(uint64_t ms) { return ms * kNsPerMs; }
uint64_t ORVDTimeUsToSec(uint64_t us) { return us / 1000000ULL; }
uint64_t ORVDTimeUsToMs(uint64_t us) { return us / 1000ULL; }
uint64_t ORVDTimeUsToNs(uint64_t us) { return us * kNsPerUs; }

// Works from whole seconds, so the results are multiples of 1000000000. A null output is skipped.
void ORVDTimeStatToNs(const struct stat *st, uint64_t *atime_ns, uint64_t *mtime_ns,
                      uint64_t *ctime_ns) {
  if (st == nullptr) return;
  if (atime_ns) *atime_ns = ORVDTimeSecToNs(static_cast<uint64_t>(st->st_atime));
  if (mtime_ns) *mtime_ns = ORVDTimeSecToNs(static_cast<uint64_t>(st->st_mtime));
  if (ctime_ns) *ctime_ns = ORVDTimeSecToNs(static_cast<uint64_t>(st->st_ctime));
}

void ORVDTimeUpdateAddAbsTimeWithUs(struct timespec *deadline, uint64_t us) {
  if (deadline == nullptr) return;
  clock_gettime(CLOCK_REALTIME, deadline);
  deadline->tv_sec += static_cast<time_t>(us / 1000000ULL);
  // tv_nsec must stay below one second. With 900000000 on the clock and us = 1200000, one second
  // is added above and the sum here is 1100000000, which carries another second and leaves
  // 100000000. Both parts are below a second, so one carry is enough.
  uint64_t nsec = static_cast<uint64_t>(deadline->tv_nsec) + (us % 1000000ULL) * kNsPerUs;
  if (nsec >= kNsPerSec) {
    deadline->tv_sec += 1;
    nsec %= kNsPerSec;
  }
  deadline->tv_nsec = static_cast<long>(nsec);
}

}  // extern "C"
