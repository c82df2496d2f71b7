/*
 * Tests Singleton<Type>::get(): concurrent first calls create one fully built instance, the
 * AtExitManager deletes it and a later get() builds a fresh one, a differentiating type gives a
 * separate instance, a null from Traits::New is retried, and get() with no manager is fatal.
 * Atomic counters record how often the traits' New and Delete run; the fixture resets them before
 * each test.
 */
#include "base/singleton.h"

#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace {

std::atomic<int> g_new_calls(0);
std::atomic<int> g_delete_calls(0);

struct Counted {
  int value = 42;
};

// Creation is slow, so concurrent callers reach the waiting path.
struct SlowTraits {
  static Counted* New() {
    g_new_calls++;
    // The 20 ms sleep keeps the creating thread inside New while the other threads find the
    // being-created marker and wait.
    usleep(20000);
    return new Counted;
  }
  static void Delete(Counted* c) {
    if (c != NULL) g_delete_calls++;
    delete c;
  }
  static const bool kRegisterAtExit = true;
};

struct NullTraits {
  static Counted* New() {
    g_new_calls++;
    return NULL;
  }
  static void Delete(Counted* c) { delete c; }
  static const bool kRegisterAtExit = true;
};

struct Other {};

class SingletonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_new_calls = 0;
    g_delete_calls = 0;
  }
};

TEST_F(SingletonTest, ConcurrentGetCreatesOnce) {
  // Each round builds its own manager, whose destruction deletes the instance and empties the
  // singleton, so every round creates it again with counters starting from 0.
  for (int round = 0; round < 3; ++round) {
    g_new_calls = 0;
    g_delete_calls = 0;
    {
      base::AtExitManager manager;
      const int kThreads = 8;
      std::vector<Counted*> seen(kThreads, NULL);
      std::atomic<bool> go(false);
      std::vector<std::thread> threads;
      for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&seen, &go, i] {
          while (!go) std::this_thread::yield();
          seen[i] = Singleton<Counted, SlowTraits>::get();
        });
      }
      go = true;
      for (std::thread& t : threads) t.join();
      ASSERT_TRUE(seen[0] != NULL);
      for (Counted* c : seen) {
        EXPECT_EQ(seen[0], c);
        EXPECT_EQ(42, c->value);  // fully built when seen
      }
      EXPECT_EQ(1, g_new_calls.load());
      EXPECT_EQ(0, g_delete_calls.load());
    }
    // The manager deleted the instance exactly once.
    EXPECT_EQ(1, g_delete_calls.load());
  }
}

TEST_F(SingletonTest, FreshInstanceAfterExitCallbacks) {
  base::AtExitManager manager;
  Counted* first = Singleton<Counted>::get();
  EXPECT_EQ(first, Singleton<Counted>::get());
  first->value = 7;
  Singleton<Counted> handle;
  EXPECT_EQ(7, handle->value);
  EXPECT_EQ(7, (*handle).value);

  // A differentiating type gives a separate instance.
  Counted* other = Singleton<Counted, DefaultSingletonTraits<Counted>, Other>::get();
  EXPECT_NE(first, other);

  base::AtExitManager::ProcessCallbacksNow();
  Counted* second = Singleton<Counted>::get();
  ASSERT_TRUE(second != NULL);
  EXPECT_EQ(42, second->value);
}

TEST_F(SingletonTest, NullFromNewIsRetried) {
  base::AtExitManager manager;
  // New returns null, so get() stores 0 back and registers no callback; the next call wins the
  // compare-and-swap again and calls New a second time.
  EXPECT_TRUE((Singleton<Counted, NullTraits>::get()) == NULL);
  EXPECT_TRUE((Singleton<Counted, NullTraits>::get()) == NULL);
  EXPECT_EQ(2, g_new_calls.load());
}

TEST(SingletonDeathTest, GetWithoutManagerIsFatal) {
  EXPECT_DEATH(Singleton<Other>::get(),
               "Tried to RegisterCallback without an AtExitManager");
}

}  // namespace
