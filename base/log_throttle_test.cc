/*
 * Drives LogThrottle with a clock that only moves by hand (g_now, read through FakeClock),
 * checking when ShouldLog says yes and that the counts it reports add up to every call, from one
 * thread and from four.
 */
#include "base/log_throttle.h"

#include <atomic>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace base {
namespace {

int64 g_now = 0;
int64 FakeClock() { return g_now; }

const int64 kMinute = 60 * 1000 * 1000LL;

TEST(LogThrottleTest, FirstThenOncePerPeriodWithTheCountSince) {
  g_now = 5;
  LogThrottle throttle(kMinute, &FakeClock);
  int64 count = -1;
  ASSERT_TRUE(throttle.ShouldLog(&count));
  EXPECT_EQ(1, count);
  // A flood within the minute: nothing logged.
  for (int i = 0; i < 1000; ++i) {
    g_now += 1000;
    ASSERT_FALSE(throttle.ShouldLog(&count)) << i;
  }
  g_now = 5 + kMinute - 1;
  EXPECT_FALSE(throttle.ShouldLog(&count));
  // The minute is over: one line for everything since the first.
  g_now = 5 + kMinute;
  ASSERT_TRUE(throttle.ShouldLog(&count));
  // 1002 is the 1000 flood calls, the call one microsecond early and this one; the first call was
  // already reported by the first line.
  EXPECT_EQ(1002, count);
  EXPECT_FALSE(throttle.ShouldLog(&count));
  // A quiet hour, then one occurrence: logged at once, counting two.
  g_now += 60 * kMinute;
  ASSERT_TRUE(throttle.ShouldLog(&count));
  // The call rejected just after the last line stayed pending, so this line counts it and itself.
  EXPECT_EQ(2, count);
  EXPECT_FALSE(throttle.ShouldLog(&count));
}

TEST(LogThrottleTest, ThreadsLoseNoOccurrenceAndLogOncePerPeriod) {
  g_now = 0;
  LogThrottle throttle(kMinute, &FakeClock);
  std::atomic<int64> reported(0), lines(0);
  const int kThreads = 4, kCalls = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      int64 count;
      for (int i = 0; i < kCalls; ++i) {
        if (throttle.ShouldLog(&count)) {
          reported += count;
          ++lines;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(1, lines.load());  // the clock never moved
  g_now = kMinute;
  int64 count;
  ASSERT_TRUE(throttle.ShouldLog(&count));
  // With the clock moved to the deadline, this call collects every call no line reported, so the
  // sum is all thread calls plus this one.
  EXPECT_EQ(kThreads * kCalls + 1, reported.load() + count);
}

TEST(LogThrottleTest, RealClockLogsTheFirstOnly) {
  LogThrottle throttle;
  int64 count;
  EXPECT_TRUE(throttle.ShouldLog(&count));
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(throttle.ShouldLog(&count));
}

}  // namespace
}  // namespace base
