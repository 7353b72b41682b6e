/*
 * Wraps a pthread mutex and adds a guard that holds it for a scope; a guard given a null mutex
 * does nothing.
 */
#include "orvd_lock.h"

LockMutex::LockMutex() { pthread_mutex_init(&mutex_, nullptr); }

LockMutex::LockMutex(int type) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, type);
  pthread_mutex_init(&mutex_, &attr);
  // The mutex keeps its type after the attributes are gone.
  pthread_mutexattr_destroy(&attr);
}

LockMutex::~LockMutex() { pthread_mutex_destroy(&mutex_); }

void LockMutex::Lock() { pthread_mutex_lock(&mutex_); }

void LockMutex::Unlock() { pthread_mutex_unlock(&mutex_); }

ScopeLock::ScopeLock(LockMutex *mutex) : mutex_(mutex) {
  if (mutex_ != nullptr) mutex_->Lock();
}

ScopeLock::~ScopeLock() {
  if (mutex_ != nullptr) mutex_->Unlock();
}
