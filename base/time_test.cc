/*
 * Checks the conversions of base/time against fixed values and the C library clocks. It covers the
 * time_t, double and timeval round trips, UTC calendar fields on both sides of the epoch,
 * FromExploded round trips, TimeDelta unit conversions, and a monotonic reading across a sleep.
 */
#include "base/time.h"

#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

#include "gtest/gtest.h"

namespace base {
namespace {

// Compares every field of e, day of week included, in the order year, month, day of week, day of
// month, hour, minute, second, millisecond.
void ExpectExploded(const Time::Exploded& e, int year, int month, int dow, int day,
                    int hour, int minute, int second, int ms) {
  EXPECT_EQ(year, e.year);
  EXPECT_EQ(month, e.month);
  EXPECT_EQ(dow, e.day_of_week);
  EXPECT_EQ(day, e.day_of_month);
  EXPECT_EQ(hour, e.hour);
  EXPECT_EQ(minute, e.minute);
  EXPECT_EQ(second, e.second);
  EXPECT_EQ(ms, e.millisecond);
}

TEST(TimeTest, TimeTConversions) {
  EXPECT_TRUE(Time::FromTimeT(0).is_null());
  EXPECT_EQ(0, Time().ToTimeT());
  // One second past the epoch is the offset plus 1000000 us, which shows that the internal value
  // counts from 1601.
  EXPECT_EQ(Time::kTimeTToMicrosecondsOffset + 1000000,
            Time::FromTimeT(1).ToInternalValue());
  EXPECT_EQ(1234567890, Time::FromTimeT(1234567890).ToTimeT());
  EXPECT_TRUE(Time::FromDoubleT(0).is_null());
  EXPECT_EQ(0.0, Time().ToDoubleT());
  EXPECT_DOUBLE_EQ(1.5, Time::FromDoubleT(1.5).ToDoubleT());

  struct timeval tv = (Time::FromTimeT(100) + TimeDelta::FromMicroseconds(7)).ToTimeVal();
  EXPECT_EQ(100, tv.tv_sec);
  EXPECT_EQ(7, tv.tv_usec);
}

TEST(TimeTest, NowAgreesWithTheCLibrary) {
  // Bracketing each reading between two C library readings allows for the clock advancing between
  // calls without needing a tolerance.
  const time_t before = time(NULL);
  const time_t now = Time::Now().ToTimeT();
  const time_t after = time(NULL);
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);

  struct timeval tv1, tv2;
  gettimeofday(&tv1, NULL);
  const int64 ms = GetTimeInMs();
  gettimeofday(&tv2, NULL);
  const int64 ms1 = tv1.tv_sec * 1000LL + tv1.tv_usec / 1000;
  const int64 ms2 = tv2.tv_sec * 1000LL + tv2.tv_usec / 1000;
  EXPECT_LE(ms1, ms);
  EXPECT_LE(ms, ms2);
}

TEST(TimeTest, UTCExplode) {
  Time::Exploded e;
  ExpectExploded(e, 1970, 1, 0, 1, 0, 0, 0, 0);  // the default value

  Time::FromTimeT(86400).UTCExplode(&e);
  // 86400 s after the epoch is 1970-01-02, a Friday (day 5), since 1970-01-01 was a Thursday.
  ExpectExploded(e, 1970, 1, 5, 2, 0, 0, 0, 0);

  // 2009-02-13 23:31:30 UTC, a Friday, plus 1234 microseconds.
  (Time::FromTimeT(1234567890) + TimeDelta::FromMicroseconds(1234)).UTCExplode(&e);
  // The 1234 us truncate to millisecond 1.
  ExpectExploded(e, 2009, 2, 5, 13, 23, 31, 30, 1);

  // 1.5 ms before the epoch is 1969-12-31 23:59:59.998.
  Time::FromInternalValue(Time::kTimeTToMicrosecondsOffset - 1500).UTCExplode(&e);
  ExpectExploded(e, 1969, 12, 3, 31, 23, 59, 59, 998);
}

TEST(TimeTest, FromExplodedRoundTrips) {
  Time::Exploded e;
  e.year = 2024;
  e.month = 2;
  e.day_of_month = 29;
  e.hour = 12;
  e.minute = 34;
  e.second = 56;
  e.millisecond = 789;
  Time t = Time::FromUTCExploded(e);
  Time::Exploded back;
  t.UTCExplode(&back);
  // 2024 is a leap year, so 29 February survives the round trip; day of week 4 (Thursday) is
  // filled in by UTCExplode, not carried over from the default 0.
  ExpectExploded(back, 2024, 2, 4, 29, 12, 34, 56, 789);

  Time local = Time::FromLocalExploded(e);
  local.LocalExplode(&back);
  EXPECT_EQ(2024, back.year);
  EXPECT_EQ(29, back.day_of_month);
  EXPECT_EQ(789, back.millisecond);

  // The second before the epoch is genuine, not a failure.
  Time::Exploded before_epoch;
  before_epoch.year = 1969;
  before_epoch.month = 12;
  before_epoch.day_of_month = 31;
  before_epoch.hour = 23;
  before_epoch.minute = 59;
  before_epoch.second = 59;
  // timegm returns -1 here, the same value it uses for failure; the year 1969 keeps it from being
  // clamped.
  EXPECT_EQ(-1, Time::FromUTCExploded(before_epoch).ToTimeT());
}

TEST(TimeTest, DeltasAndTicks) {
  TimeDelta d = TimeDelta::FromSeconds(90);
  EXPECT_EQ(1, d.InMinutes());
  EXPECT_EQ(90000, d.InMilliseconds());
  EXPECT_EQ(2, TimeDelta::FromMicroseconds(1001).InMillisecondsRoundedUp());
  EXPECT_EQ(1, TimeDelta::FromMicroseconds(1001).InMilliseconds());
  EXPECT_EQ(2, TimeDelta::FromDays(2).InDays());
  EXPECT_EQ(36, TimeDelta::FromHours(36).InHours());
  struct timespec ts = (TimeDelta::FromSeconds(3) + TimeDelta::FromMicroseconds(5)).ToTimeSpec();
  EXPECT_EQ(3, ts.tv_sec);
  EXPECT_EQ(5000, ts.tv_nsec);

  Time a = Time::FromTimeT(1000);
  EXPECT_EQ(TimeDelta::FromSeconds(5), (a + TimeDelta::FromSeconds(5)) - a);
  EXPECT_TRUE(a < a + TimeDelta::FromMicroseconds(1));

  TimeTicks t1 = TimeTicks::Now();
  MilliSleep(5);
  TimeTicks t2 = TimeTicks::HighResNow();
  EXPECT_FALSE(t1.is_null());
  // MilliSleep resumes after signals, so at least 5 ms of monotonic time must pass between the two
  // readings.
  EXPECT_GE((t2 - t1).InMilliseconds(), 5);
}

}  // namespace
}  // namespace base
