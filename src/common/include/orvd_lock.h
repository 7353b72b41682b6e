/* The mutex wrapper and scoped guard every class of the daemon locks with. */
#ifndef ORVD_LOCK_H
#define ORVD_LOCK_H

#ifdef __cplusplus
#include <pthread.h>

/* One default (non-recursive) POSIX mutex: a thread must not lock it twice. */
class LockMutex {
 public:
  LockMutex();
  /* A mutex of the given POSIX type, such as PTHREAD_MUTEX_ADAPTIVE_NP for
   * short sections that many threads take in turn. */
  explicit LockMutex(int type);
  virtual ~LockMutex();
  LockMutex(const LockMutex &) = delete;
  LockMutex &operator=(const LockMutex &) = delete;

  void Lock();
  void Unlock();
  pthread_mutex_t *Native() { return &mutex_; }

 private:
  pthread_mutex_t mutex_;
};

/* Locks on construction and unlocks on destruction; a NULL mutex is a no-op. */
class ScopeLock {
 public:
  explicit ScopeLock(LockMutex *mutex);
  ~ScopeLock();
  ScopeLock(const ScopeLock &) = delete;
  ScopeLock &operator=(const ScopeLock &) = delete;

 private:
  LockMutex *mutex_;
};
#endif

#endif
