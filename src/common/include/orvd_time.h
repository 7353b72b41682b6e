/* Wall-clock time stamps in nanoseconds and unit conversions.
 * Every conversion truncates. */
#ifndef ORVD_TIME_H
#define ORVD_TIME_H

#include <stdint.h>
#include <sys/stat.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

uint64_t ORVDTimeGetTimeStampNS(void);

uint64_t ORVDTimeNsToSec(uint64_t ns);
uint64_t ORVDTimeNsToMs(uint64_t ns);
uint64_t ORVDTimeNsToUs(uint64_t ns);
uint64_t ORVDTimeSecToMs(uint64_t sec);
uint64_t ORVDTimeSecToUs(uint64_t sec);
uint64_t ORVDTimeSecToNs(uint64_t sec);
uint64_t ORVDTimeMsToSec(uint64_t ms);
uint64_t ORVDTimeMsToUs(uint64_t ms);
uint64_t ORVDTimeMsToNs(uint64_t ms);
uint64_t ORVDTimeUsToSec(uint64_t us);
uint64_t ORVDTimeUsToMs(uint64_t us);
uint64_t ORVDTimeUsToNs(uint64_t us);

/* Access, modification and change time of a file status, whole seconds only. */
void ORVDTimeStatToNs(const struct stat *st, uint64_t *atime_ns, uint64_t *mtime_ns,
                      uint64_t *ctime_ns);

/* Sets deadline to the wall clock now plus us microseconds (for timed waits). */
void ORVDTimeUpdateAddAbsTimeWithUs(struct timespec *deadline, uint64_t us);

#ifdef __cplusplus
}
#endif

#endif
