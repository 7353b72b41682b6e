/*
 * Measures spans on the monotonic clock and adds them up in a record the caller owns. The order is
 * init, start, stop, diff; diff adds the last span to the total and counts one run, so the last
 * three can be repeated to get an average. ScopeTimer runs this sequence over its own lifetime and
 * logs the result.
 */
#include "orvd_profiling.h"

#include <string.h>

#include "orvd_log.h"

namespace {
constexpr int64_t kNsPerSec = 1000000000LL;
}

extern "C" {

void profilingInit(orvd_profiling_t *timer, const char *name) {
  if (timer == nullptr) return;
  memset(timer, 0, sizeof(*timer));
  // The name may fill the field without a terminator (the record is zeroed).
  if (name != nullptr) memcpy(timer->name, name, strnlen(name, ORVD_PROFILING_NAME_LEN));
}

void profilingTimeStart(orvd_profiling_t *timer) {
  if (timer) clock_gettime(CLOCK_MONOTONIC, &timer->start);
}

void profilingTimeStop(orvd_profiling_t *timer) {
  if (timer) clock_gettime(CLOCK_MONOTONIC, &timer->stop);
}

void profileTimeAdd(orvd_profiling_t *timer, const struct timespec *amount) {
  if (timer == nullptr || amount == nullptr) return;
  timer->total_sec += amount->tv_sec;
  timer->total_nsec += amount->tv_nsec;
  // One carry is enough while both parts are below a second: 700000000 plus 600000000 ns becomes 1
  // s and 300000000 ns.
  if (timer->total_nsec > kNsPerSec - 1) {
    timer->total_sec += 1;
    timer->total_nsec -= kNsPerSec;
  }
}

void profilingTimeDiff(orvd_profiling_t *timer) {
  if (timer == nullptr) return;
  struct timespec elapsed;
  elapsed.tv_sec = timer->stop.tv_sec - timer->start.tv_sec;
  elapsed.tv_nsec = timer->stop.tv_nsec - timer->start.tv_nsec;
  // Borrows a second when the nanoseconds went down: from 1.9 s to 3.1 s gives 2 s and -800000000
  // ns, then 1 s and 200000000 ns.
  if (elapsed.tv_nsec < 0) {
    elapsed.tv_sec -= 1;
    elapsed.tv_nsec += kNsPerSec;
  }
  profileTimeAdd(timer, &elapsed);
  timer->count += 1;
}

int64_t profilingGetEscapedTimeNS(const orvd_profiling_t *timer) {
  if (timer == nullptr) return 0;
  return timer->total_sec * kNsPerSec + timer->total_nsec;
}

double profilingGetEscapedTimeMS(const orvd_profiling_t *timer) {
  return static_cast<double>(profilingGetEscapedTimeNS(timer)) / 1000000.0;
}

double profilingGetAverageTimeNS(const orvd_profiling_t *timer) {
  // With no finished run the average is 0, not a division by zero.
  if (timer == nullptr || timer->count == 0) return 0.0;
  return static_cast<double>(profilingGetEscapedTimeNS(timer)) / timer->count;
}

double profilingGetAverageTimeMS(const orvd_profiling_t *timer) {
  if (timer == nullptr || timer->count == 0) return 0.0;
  return profilingGetEscapedTimeMS(timer) / timer->count;
}

}  // extern "C"

bool ScopeTimer::ScopeTimerEnabled = false;

ScopeTimer::ScopeTimer() : ScopeTimer("") {}

ScopeTimer::ScopeTimer(const char *name) {
  // A zero start marks a timer that construction did not start.
  record_.start.tv_sec = 0;
  record_.start.tv_nsec = 0;
  // The flag counts only at construction; switching it later does not affect a timer already
  // alive.
  if (!ScopeTimerEnabled) return;
  profilingInit(&record_, name);
  profilingTimeStart(&record_);
}

ScopeTimer::~ScopeTimer() {
  if (record_.start.tv_sec == 0 && record_.start.tv_nsec == 0) return;
  profilingTimeStop(&record_);
  profilingTimeDiff(&record_);
  // The name may fill all 32 bytes without a terminator.
  ORVD_LOG_AS("~ScopeTimer", ORVD_LOG_NOTICE, "[PROFILING] %.32s used %ld ns, %.3f ms",
              record_.name, static_cast<long>(profilingGetEscapedTimeNS(&record_)),
              profilingGetEscapedTimeMS(&record_));
}
