/*
 * Checks that a ScopeLock holds its mutex for exactly one scope, accepts null, and works from a
 * module loaded at run time. Lost updates would leave the shared counter below 8 x 20000.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <thread>
#include <vector>

#include "orvd_lock.h"

TEST(Lock, ScopeLockSerialisesWriters) {
  LockMutex mutex;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        ScopeLock lock(&mutex);
        ++counter;
      }
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(counter, 160000);
}

TEST(Lock, ScopeLockReleasesOnScopeExit) {
  LockMutex mutex;
  { ScopeLock lock(&mutex); }
  // trylock gives 0 just when the mutex is free, and then holds it, hence the Unlock() after it.
  EXPECT_EQ(pthread_mutex_trylock(mutex.Native()), 0);
  mutex.Unlock();
}

TEST(Lock, NullMutexIsNoOp) {
  ScopeLock lock(nullptr);
  SUCCEED();
}

TEST(Lock, ClassesWorkFromASeparateModule) {
  void *module = dlopen(TINY_LOCK_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto bump = reinterpret_cast<int (*)(void)>(dlsym(module, "tiny_module_bump"));
  ASSERT_NE(bump, nullptr);
  EXPECT_EQ(bump(), 1);
  EXPECT_EQ(bump(), 2);
  dlclose(module);
}
