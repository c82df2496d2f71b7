/*
 * Converts between microsecond counts and the C library's time types. TimeDelta scales by the unit
 * constants of Time. Time subtracts kTimeTToMicrosecondsOffset to reach POSIX seconds and adds it
 * back on the way in. For calendar fields it goes through struct tm, with gmtime_r or localtime_r
 * one way and timegm or mktime the other. TimeTicks and the free functions read the monotonic and
 * wall clocks directly.
 */
#include "base/time.h"

#include <errno.h>
#include <limits>

#include "base/logging.h"

namespace base {

namespace {

// Floor division: the calendar second of an instant before 1970 is the one
// that starts before it, so the millisecond stays within 0 to 999.
inline int64 FloorDiv(int64 a, int64 b) {
  // C++ division truncates toward zero, so the quotient is lowered by one when the remainder is
  // nonzero and the operands differ in sign: FloorDiv(-1500, 1000) gives -2 rather than -1.
  int64 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

// ---- TimeDelta ------------------------------------------------------------------

TimeDelta TimeDelta::FromDays(int64 days) { return TimeDelta(days * Time::kMicrosecondsPerDay); }
TimeDelta TimeDelta::FromHours(int64 hours) {
  return TimeDelta(hours * Time::kMicrosecondsPerHour);
}
TimeDelta TimeDelta::FromMinutes(int64 minutes) {
  return TimeDelta(minutes * Time::kMicrosecondsPerMinute);
}
TimeDelta TimeDelta::FromSeconds(int64 secs) {
  return TimeDelta(secs * Time::kMicrosecondsPerSecond);
}
TimeDelta TimeDelta::FromMilliseconds(int64 ms) {
  return TimeDelta(ms * Time::kMicrosecondsPerMillisecond);
}

int TimeDelta::InDays() const { return static_cast<int>(delta_ / Time::kMicrosecondsPerDay); }
int TimeDelta::InHours() const { return static_cast<int>(delta_ / Time::kMicrosecondsPerHour); }
int TimeDelta::InMinutes() const {
  return static_cast<int>(delta_ / Time::kMicrosecondsPerMinute);
}
double TimeDelta::InSecondsF() const {
  return static_cast<double>(delta_) / Time::kMicrosecondsPerSecond;
}
int64 TimeDelta::InSeconds() const { return delta_ / Time::kMicrosecondsPerSecond; }
double TimeDelta::InMillisecondsF() const {
  return static_cast<double>(delta_) / Time::kMicrosecondsPerMillisecond;
}
int64 TimeDelta::InMilliseconds() const { return delta_ / Time::kMicrosecondsPerMillisecond; }
// Adding one unit less than a millisecond before dividing rounds a positive remainder up: 1001 us
// gives (1001 + 999) / 1000 = 2, while 1000 us stays 1.
int64 TimeDelta::InMillisecondsRoundedUp() const {
  return (delta_ + Time::kMicrosecondsPerMillisecond - 1) / Time::kMicrosecondsPerMillisecond;
}

struct timespec TimeDelta::ToTimeSpec() const {
  int64 microseconds = InMicroseconds();
  time_t seconds = 0;
  // Under one second the whole value becomes nanoseconds; otherwise whole seconds are split off
  // first, so 3000005 us gives tv_sec 3 and 5000 ns.
  if (microseconds >= Time::kMicrosecondsPerSecond) {
    seconds = InSeconds();
    microseconds -= seconds * Time::kMicrosecondsPerSecond;
  }
  struct timespec result;
  result.tv_sec = seconds;
  result.tv_nsec = static_cast<long>(microseconds * Time::kNanosecondsPerMicrosecond);  // NOLINT
  return result;
}

// ---- Time -------------------------------------------------------------------------

// static
Time Time::Now() {
  struct timeval tv;
  if (gettimeofday(&tv, NULL) != 0) {
    CHECK(0) << "Could not determine time of day";
    return Time();
  }
  // The int64 constant widens tv_sec before the multiplication, and adding
  // kTimeTToMicrosecondsOffset moves the POSIX count onto the 1601 epoch of us_.
  return Time(tv.tv_sec * kMicrosecondsPerSecond + tv.tv_usec + kTimeTToMicrosecondsOffset);
}

// static
Time Time::FromTimeT(time_t tt) {
  // A time_t of 0 becomes the null time rather than the epoch instant, and ToTimeT maps the null
  // time back to 0.
  if (tt == 0) return Time();
  return Time(tt * kMicrosecondsPerSecond + kTimeTToMicrosecondsOffset);
}

time_t Time::ToTimeT() const {
  if (us_ == 0) return 0;
  return (us_ - kTimeTToMicrosecondsOffset) / kMicrosecondsPerSecond;
}

// static
Time Time::FromDoubleT(double dt) {
  if (dt == 0) return Time();
  return Time(static_cast<int64>(dt * static_cast<double>(kMicrosecondsPerSecond)) +
              kTimeTToMicrosecondsOffset);
}

double Time::ToDoubleT() const {
  if (us_ == 0) return 0;
  return static_cast<double>(us_ - kTimeTToMicrosecondsOffset) /
         static_cast<double>(kMicrosecondsPerSecond);
}

struct timeval Time::ToTimeVal() const {
  const int64 us = us_ - kTimeTToMicrosecondsOffset;
  struct timeval result;
  result.tv_sec = us / kMicrosecondsPerSecond;
  result.tv_usec = us % kMicrosecondsPerSecond;
  return result;
}

void Time::Explode(bool is_local, Exploded* exploded) const {
  // Both steps floor, so an instant before 1970 keeps a millisecond in 0 to 999: 1500 us before
  // the epoch gives milliseconds -2 and seconds -1, hence millisecond -2 - (-1000) = 998 of
  // 23:59:59.
  const int64 milliseconds =
      FloorDiv(us_ - kTimeTToMicrosecondsOffset, kMicrosecondsPerMillisecond);
  const time_t seconds = FloorDiv(milliseconds, kMillisecondsPerSecond);

  struct tm timestruct;
  if (is_local) {
    localtime_r(&seconds, &timestruct);
  } else {
    gmtime_r(&seconds, &timestruct);
  }

  exploded->year = timestruct.tm_year + 1900;
  exploded->month = timestruct.tm_mon + 1;
  exploded->day_of_week = timestruct.tm_wday;
  exploded->day_of_month = timestruct.tm_mday;
  exploded->hour = timestruct.tm_hour;
  exploded->minute = timestruct.tm_min;
  exploded->second = timestruct.tm_sec;
  exploded->millisecond = static_cast<int>(milliseconds - seconds * kMillisecondsPerSecond);
}

// static
Time Time::FromExploded(bool is_local, const Exploded& exploded) {
  struct tm timestruct;
  timestruct.tm_sec = exploded.second;
  timestruct.tm_min = exploded.minute;
  timestruct.tm_hour = exploded.hour;
  timestruct.tm_mday = exploded.day_of_month;
  timestruct.tm_mon = exploded.month - 1;
  timestruct.tm_year = exploded.year - 1900;
  timestruct.tm_wday = exploded.day_of_week;  // mktime and timegm ignore it
  timestruct.tm_yday = 0;
  timestruct.tm_isdst = -1;  // unknown: let mktime decide
  timestruct.tm_gmtoff = 0;
  timestruct.tm_zone = NULL;

  // timegm reads the fields as UTC and mktime as local time; both return -1 when they cannot
  // convert.
  const time_t seconds = is_local ? mktime(&timestruct) : timegm(&timestruct);

  int64 milliseconds;
  // The year test separates failure from the real value -1; a year before 1969 clamps to the
  // lowest 32-bit second, and any later year clamps to the last millisecond of the highest.
  if (seconds == -1 && exploded.year != 1969 && exploded.year != 1970) {
    // The conversion failed: clamp to the range of a 32-bit time_t.
    if (exploded.year < 1969) {
      milliseconds = static_cast<int64>(std::numeric_limits<int32>::min()) *
                     kMillisecondsPerSecond;
    } else {
      milliseconds = static_cast<int64>(std::numeric_limits<int32>::max()) *
                         kMillisecondsPerSecond +
                     kMillisecondsPerSecond - 1;
    }
  } else {
    // In 1969 and 1970, -1 is the genuine second before the epoch.
    milliseconds = static_cast<int64>(seconds) * kMillisecondsPerSecond + exploded.millisecond;
  }
  // Only whole milliseconds are kept before the offset restores the 1601 epoch; 1969-12-31
  // 23:59:59.000 UTC gives -1000 ms, which ToTimeT turns back into -1.
  return Time(milliseconds * kMicrosecondsPerMillisecond + kTimeTToMicrosecondsOffset);
}

// ---- TimeTicks -------------------------------------------------------------------

// static
TimeTicks TimeTicks::Now() {
  struct timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
    CHECK(false) << "clock_gettime(CLOCK_MONOTONIC) failed.";
    return TimeTicks();
  }
  return TimeTicks(static_cast<int64>(ts.tv_sec) * Time::kMicrosecondsPerSecond +
                   ts.tv_nsec / Time::kNanosecondsPerMicrosecond);
}

// ---- Free functions --------------------------------------------------------------

int64 GetTimeInMs() {
  struct timeval tv;
  gettimeofday(&tv, NULL);
  return static_cast<int64>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

void MilliSleep(int duration_ms) {
  struct timespec sleep_time, remaining;
  sleep_time.tv_sec = duration_ms / 1000;
  sleep_time.tv_nsec = (duration_ms % 1000) * 1000000;
  // When a signal interrupts nanosleep, it stores the unslept time in remaining, so the loop
  // sleeps only that remainder; any other error ends the sleep.
  while (nanosleep(&sleep_time, &remaining) == -1 && errno == EINTR) {
    sleep_time = remaining;
  }
}

}  // namespace base
