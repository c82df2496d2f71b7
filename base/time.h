// Wall-clock instants (base::Time), durations (base::TimeDelta), the
// monotonic clock (base::TimeTicks), GetTimeInMs and MilliSleep.
//
// Time counts microseconds since 1601-01-01 00:00:00 UTC; 0 is the null time.
// Conversions to and from POSIX time_t go through kTimeTToMicrosecondsOffset.
// All three are plain values with no synchronisation; the static clock
// functions may be called from any thread. A clock failure is a FATAL
// message (with an assert handler that returns, the null value results).
#ifndef BASE_TIME_H_
#define BASE_TIME_H_

#include <sys/time.h>
#include <time.h>

#include "base/basictypes.h"

namespace base {

class Time;
class TimeTicks;

// A signed duration in microseconds.
class TimeDelta {
 public:
  TimeDelta() : delta_(0) {}

  static TimeDelta FromDays(int64 days);
  static TimeDelta FromHours(int64 hours);
  static TimeDelta FromMinutes(int64 minutes);
  static TimeDelta FromSeconds(int64 secs);
  static TimeDelta FromMilliseconds(int64 ms);
  static TimeDelta FromMicroseconds(int64 us) { return TimeDelta(us); }
  static TimeDelta FromInternalValue(int64 delta) { return TimeDelta(delta); }
  int64 ToInternalValue() const { return delta_; }

  // Truncating conversions, except where the name says otherwise.
  int InDays() const;
  int InHours() const;
  int InMinutes() const;
  double InSecondsF() const;
  int64 InSeconds() const;
  double InMillisecondsF() const;
  int64 InMilliseconds() const;
  int64 InMillisecondsRoundedUp() const;
  int64 InMicroseconds() const { return delta_; }

  // Whole seconds and the remaining nanoseconds.
  struct timespec ToTimeSpec() const;

  TimeDelta operator+(TimeDelta other) const { return TimeDelta(delta_ + other.delta_); }
  TimeDelta operator-(TimeDelta other) const { return TimeDelta(delta_ - other.delta_); }
  TimeDelta& operator+=(TimeDelta other) {
    delta_ += other.delta_;
    return *this;
  }
  TimeDelta& operator-=(TimeDelta other) {
    delta_ -= other.delta_;
    return *this;
  }
  TimeDelta operator-() const { return TimeDelta(-delta_); }
  TimeDelta operator*(int64 a) const { return TimeDelta(delta_ * a); }
  TimeDelta operator/(int64 a) const { return TimeDelta(delta_ / a); }
  int64 operator/(TimeDelta a) const { return delta_ / a.delta_; }

  Time operator+(Time t) const;
  TimeTicks operator+(TimeTicks t) const;

  bool operator==(TimeDelta other) const { return delta_ == other.delta_; }
  bool operator!=(TimeDelta other) const { return delta_ != other.delta_; }
  bool operator<(TimeDelta other) const { return delta_ < other.delta_; }
  bool operator<=(TimeDelta other) const { return delta_ <= other.delta_; }
  bool operator>(TimeDelta other) const { return delta_ > other.delta_; }
  bool operator>=(TimeDelta other) const { return delta_ >= other.delta_; }

 private:
  friend class Time;
  friend class TimeTicks;

  explicit TimeDelta(int64 delta_us) : delta_(delta_us) {}

  int64 delta_;  // microseconds
};

// A wall-clock instant.
class Time {
 public:
  static const int64 kMillisecondsPerSecond = 1000;
  static const int64 kMicrosecondsPerMillisecond = 1000;
  static const int64 kMicrosecondsPerSecond =
      kMicrosecondsPerMillisecond * kMillisecondsPerSecond;
  static const int64 kMicrosecondsPerMinute = kMicrosecondsPerSecond * 60;
  static const int64 kMicrosecondsPerHour = kMicrosecondsPerMinute * 60;
  static const int64 kMicrosecondsPerDay = kMicrosecondsPerHour * 24;
  static const int64 kMicrosecondsPerWeek = kMicrosecondsPerDay * 7;
  static const int64 kNanosecondsPerMicrosecond = 1000;
  static const int64 kNanosecondsPerSecond =
      kNanosecondsPerMicrosecond * kMicrosecondsPerSecond;
  static const int64 kSecondsPerDay = 24 * 60 * 60;

  // Microseconds from 1601-01-01 to 1970-01-01.
  static const int64 kTimeTToMicrosecondsOffset = 11644473600000000LL;
  static const int64 kWindowsEpochDeltaMicroseconds = kTimeTToMicrosecondsOffset;

  // Calendar fields of an instant. Default: 1970-01-01, day of week 0,
  // midnight.
  struct Exploded {
    Exploded()
        : year(1970), month(1), day_of_week(0), day_of_month(1), hour(0), minute(0),
          second(0), millisecond(0) {}

    int year;          // four digits
    int month;         // 1 to 12
    int day_of_week;   // 0 (Sunday) to 6
    int day_of_month;  // 1 to 31
    int hour;          // 0 to 23
    int minute;        // 0 to 59
    int second;        // 0 to 59, 60 in a leap second
    int millisecond;   // 0 to 999
  };

  // The null time.
  Time() : us_(0) {}

  bool is_null() const { return us_ == 0; }

  // The current time from gettimeofday. A failure is a FATAL message.
  static Time Now();
  static Time NowFromSystemTime() { return Now(); }

  // 0 gives the null time.
  static Time FromTimeT(time_t tt);
  // The null time gives 0.
  time_t ToTimeT() const;

  // Seconds since 1970 as a double; 0.0 and the null time map to each other.
  static Time FromDoubleT(double dt);
  double ToDoubleT() const;

  // Seconds and microseconds since 1970-01-01 UTC (the POSIX epoch).
  struct timeval ToTimeVal() const;
  struct timeval ToTimeStamp() const { return ToTimeVal(); }

  static Time FromInternalValue(int64 us) { return Time(us); }
  int64 ToInternalValue() const { return us_; }

  // Calendar fields in local time (is_local) or UTC.
  void Explode(bool is_local, Exploded* exploded) const;
  void UTCExplode(Exploded* exploded) const { Explode(false, exploded); }
  void LocalExplode(Exploded* exploded) const { Explode(true, exploded); }

  // The instant of the calendar fields (day_of_week is ignored). A date the
  // C library cannot convert is clamped to the 32-bit time_t range.
  static Time FromExploded(bool is_local, const Exploded& exploded);
  static Time FromUTCExploded(const Exploded& exploded) {
    return FromExploded(false, exploded);
  }
  static Time FromLocalExploded(const Exploded& exploded) {
    return FromExploded(true, exploded);
  }

  TimeDelta operator-(Time other) const { return TimeDelta(us_ - other.us_); }
  Time operator+(TimeDelta delta) const { return Time(us_ + delta.delta_); }
  Time operator-(TimeDelta delta) const { return Time(us_ - delta.delta_); }
  Time& operator+=(TimeDelta delta) {
    us_ += delta.delta_;
    return *this;
  }
  Time& operator-=(TimeDelta delta) {
    us_ -= delta.delta_;
    return *this;
  }

  bool operator==(Time other) const { return us_ == other.us_; }
  bool operator!=(Time other) const { return us_ != other.us_; }
  bool operator<(Time other) const { return us_ < other.us_; }
  bool operator<=(Time other) const { return us_ <= other.us_; }
  bool operator>(Time other) const { return us_ > other.us_; }
  bool operator>=(Time other) const { return us_ >= other.us_; }

 private:
  friend class TimeDelta;

  explicit Time(int64 us) : us_(us) {}

  int64 us_;  // microseconds since 1601-01-01 00:00:00 UTC
};

// A reading of the monotonic clock in microseconds; 0 is null. Only
// differences between readings are meaningful.
class TimeTicks {
 public:
  TimeTicks() : ticks_(0) {}

  // clock_gettime(CLOCK_MONOTONIC). A failure is a FATAL message.
  static TimeTicks Now();
  static TimeTicks HighResNow() { return Now(); }

  bool is_null() const { return ticks_ == 0; }
  static TimeTicks FromInternalValue(int64 ticks) { return TimeTicks(ticks); }
  int64 ToInternalValue() const { return ticks_; }

  TimeDelta operator-(TimeTicks other) const { return TimeDelta(ticks_ - other.ticks_); }
  TimeTicks operator+(TimeDelta delta) const { return TimeTicks(ticks_ + delta.delta_); }
  TimeTicks operator-(TimeDelta delta) const { return TimeTicks(ticks_ - delta.delta_); }
  TimeTicks& operator+=(TimeDelta delta) {
    ticks_ += delta.delta_;
    return *this;
  }
  TimeTicks& operator-=(TimeDelta delta) {
    ticks_ -= delta.delta_;
    return *this;
  }

  bool operator==(TimeTicks other) const { return ticks_ == other.ticks_; }
  bool operator!=(TimeTicks other) const { return ticks_ != other.ticks_; }
  bool operator<(TimeTicks other) const { return ticks_ < other.ticks_; }
  bool operator<=(TimeTicks other) const { return ticks_ <= other.ticks_; }
  bool operator>(TimeTicks other) const { return ticks_ > other.ticks_; }
  bool operator>=(TimeTicks other) const { return ticks_ >= other.ticks_; }

 private:
  friend class TimeDelta;

  explicit TimeTicks(int64 ticks) : ticks_(ticks) {}

  int64 ticks_;  // microseconds of the monotonic clock
};

inline Time TimeDelta::operator+(Time t) const { return Time(t.us_ + delta_); }
inline TimeTicks TimeDelta::operator+(TimeTicks t) const {
  return TimeTicks(t.ticks_ + delta_);
}

// Milliseconds since 1970-01-01 UTC from gettimeofday.
int64 GetTimeInMs();

// Sleeps for duration_ms milliseconds, resuming after signals.
void MilliSleep(int duration_ms);

}  // namespace base

#endif  // BASE_TIME_H_
