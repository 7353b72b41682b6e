/* Profiling timer: accumulates monotonic intervals under a short name. */
#ifndef ORVD_PROFILING_H
#define ORVD_PROFILING_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ORVD_PROFILING_NAME_LEN 32

/* The name is not NUL-terminated when it fills all 32 bytes: print it with
 * "%.32s". */
typedef struct orvd_profiling {
  int32_t count;
  struct timespec start;
  struct timespec stop;
  int64_t total_sec;
  int64_t total_nsec; /* kept below 1,000,000,000 */
  char name[ORVD_PROFILING_NAME_LEN];
} orvd_profiling_t;

void profilingInit(orvd_profiling_t *timer, const char *name);
void profilingTimeStart(orvd_profiling_t *timer);
void profilingTimeStop(orvd_profiling_t *timer);
void profilingTimeDiff(orvd_profiling_t *timer);
void profileTimeAdd(orvd_profiling_t *timer, const struct timespec *amount);
int64_t profilingGetEscapedTimeNS(const orvd_profiling_t *timer);
double profilingGetEscapedTimeMS(const orvd_profiling_t *timer);
double profilingGetAverageTimeNS(const orvd_profiling_t *timer);
double profilingGetAverageTimeMS(const orvd_profiling_t *timer);

#ifdef __cplusplus
}

/* Times its own scope when profiling is switched on; otherwise it costs one
 * flag test on entry and on exit. */
class ScopeTimer {
 public:
  static bool ScopeTimerEnabled;

  ScopeTimer();
  explicit ScopeTimer(const char *name);
  ~ScopeTimer();
  ScopeTimer(const ScopeTimer &) = delete;
  ScopeTimer &operator=(const ScopeTimer &) = delete;

  const orvd_profiling_t &record() const { return record_; }

 private:
  orvd_profiling_t record_;
};

static_assert(sizeof(ScopeTimer) == 88, "ScopeTimer is exactly the profiling record");
#endif

#ifdef __cplusplus
static_assert(sizeof(orvd_profiling_t) == 88, "profiling record layout");
static_assert(offsetof(orvd_profiling_t, start) == 8, "profiling record layout");
static_assert(offsetof(orvd_profiling_t, stop) == 24, "profiling record layout");
static_assert(offsetof(orvd_profiling_t, total_sec) == 40, "profiling record layout");
static_assert(offsetof(orvd_profiling_t, total_nsec) == 48, "profiling record layout");
static_assert(offsetof(orvd_profiling_t, name) == 56, "profiling record layout");
#else
_Static_assert(sizeof(orvd_profiling_t) == 88, "profiling record layout");
#endif

#endif
