/*
 * Tests base::shared_ptr's counts through copies, assignment, reset, swap and conversion to a base
 * type, then checks across threads that concurrent copying keeps the count exact and that
 * releasing an owner on another thread works. Base and Derived destructors bump g_destroyed, which
 * the fixture zeroes before each test.
 */
#include "base/shared_ptr.h"

#include <atomic>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace {

int g_destroyed = 0;

struct Base {
  virtual ~Base() { ++g_destroyed; }
};
struct Derived : public Base {
  ~Derived() override { ++g_destroyed; }
};

class SharedPtrTest : public ::testing::Test {
 protected:
  void SetUp() override { g_destroyed = 0; }
};

TEST_F(SharedPtrTest, CountsFollowCopies) {
  base::shared_ptr<Base> empty;
  EXPECT_EQ(0, empty.use_count());
  // An empty pointer has no control block, so use_count is 0 and unique() is false.
  EXPECT_FALSE(empty.unique());
  base::shared_ptr<Base> empty_copy(empty);
  EXPECT_EQ(NULL, empty_copy.get());

  Base* raw = new Base;
  base::shared_ptr<Base> a(raw);
  EXPECT_TRUE(a.unique());
  {
    base::shared_ptr<Base> b(a);
    base::shared_ptr<Base> c;
    c = b;
    EXPECT_EQ(3, a.use_count());
    EXPECT_EQ(raw, c.get());
    // operator= compares the held pointers first and does nothing when they match, so the count
    // stays at 3.
    c = c;  // self-assignment keeps the count
    EXPECT_EQ(3, a.use_count());
    c = empty;
    EXPECT_EQ(2, a.use_count());
  }
  EXPECT_EQ(1, a.use_count());
  EXPECT_EQ(0, g_destroyed);
  a.reset();
  EXPECT_EQ(1, g_destroyed);
  EXPECT_EQ(NULL, a.get());
  EXPECT_EQ(0, a.use_count());
}

TEST_F(SharedPtrTest, ResetSwapAndConversion) {
  Base* raw = new Base;
  base::shared_ptr<Base> a(raw);
  a.reset(raw);  // the held pointer: nothing happens
  EXPECT_EQ(0, g_destroyed);
  EXPECT_EQ(1, a.use_count());

  base::shared_ptr<Base> b(new Base);
  a.swap(b);
  EXPECT_EQ(raw, b.get());
  a.reset(new Base);
  EXPECT_EQ(1, g_destroyed);
  // After the swap b is raw's only owner, so assigning a to it releases and deletes raw.
  b = a;  // releases raw
  EXPECT_EQ(2, g_destroyed);

  {
    base::shared_ptr<Derived> d(new Derived);
    base::shared_ptr<Base> as_base(d);
    EXPECT_EQ(2, d.use_count());
    d.reset();
    // as_base still shares the Derived, so d.reset() only drops the count to 1.
    EXPECT_EQ(2, g_destroyed);
  }
  // Deleted through the virtual destructor: both levels ran.
  EXPECT_EQ(4, g_destroyed);
}

TEST_F(SharedPtrTest, CopiesAcrossThreadsKeepTheCountExact) {
  base::shared_ptr<Base> root(new Base);
  const int kThreads = 4;
  const int kRounds = 20000;
  std::atomic<bool> go(false);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&root, &go] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < kRounds; ++i) {
        base::shared_ptr<Base> copy(root);
        base::shared_ptr<Base> another;
        another = copy;
        // While the loop runs root, copy and another all share the object, so the count is at
        // least 3.
        EXPECT_GE(another.use_count(), 3);
      }
    });
  }
  go = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(1, root.use_count());
  EXPECT_EQ(0, g_destroyed);
  root.reset();
  EXPECT_EQ(1, g_destroyed);
}

TEST_F(SharedPtrTest, LastOwnerOnAnotherThreadDeletes) {
  base::shared_ptr<Base>* holder = new base::shared_ptr<Base>(new Base);
  base::shared_ptr<Base> mine(*holder);
  std::thread t([holder] { delete holder; });
  t.join();
  EXPECT_EQ(0, g_destroyed);
  // Deleting holder on the other thread only lowered the count, leaving mine as the sole owner.
  EXPECT_TRUE(mine.unique());
  mine.reset();
  EXPECT_EQ(1, g_destroyed);
}

}  // namespace
