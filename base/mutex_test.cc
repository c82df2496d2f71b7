/*
 * Tests base::Mutex: four threads bump one counter under MutexLock, and TryLock fails while the
 * lock is held, on a local mutex and on a linker-initialised static one.
 */
#include "base/mutex.h"

#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace {

base::Mutex g_static_mutex(base::Mutex::LINKER_INITIALIZED);

TEST(MutexTest, SerialisesUpdates) {
  base::Mutex mu;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&mu, &counter] {
      for (int i = 0; i < 20000; ++i) {
        base::MutexLock lock(&mu);
        ++counter;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // 4 threads times 20000 increments gives 80000; any lost update would leave less.
  EXPECT_EQ(80000, counter);
}

TEST(MutexTest, TryLockAndStaticMutex) {
  base::Mutex mu;
  EXPECT_TRUE(mu.TryLock());
  EXPECT_FALSE(mu.TryLock());
  mu.Unlock();
  base::MutexLock lock(&g_static_mutex);
  EXPECT_FALSE(g_static_mutex.TryLock());
}

}  // namespace
