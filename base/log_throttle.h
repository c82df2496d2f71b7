// Keeps a warning that could recur on every call from flooding the log: the
// first occurrence is logged, and after it at most one line per period,
// which carries the number of occurrences since the line before.
//
//   static base::LogThrottle throttle;           // or a member per object
//   int64 since;
//   if (throttle.ShouldLog(&since)) LOG(WARNING) << "slow path" << ...;
//
// The clock is the monotonic clock in microseconds unless the constructor is
// given another (tests pass their own, to move time by hand).
//
// Thread safety: ShouldLog may be called from any number of threads at once;
// of the callers that find a period over, exactly one is told to log, and
// the counts it reports add up to every occurrence (none is lost or counted
// twice). Lock-free: an atomic increment and a clock read per call.
#ifndef BASE_LOG_THROTTLE_H_
#define BASE_LOG_THROTTLE_H_

#include <atomic>

#include "base/basictypes.h"

namespace base {

class LogThrottle {
 public:
  // Microseconds of a monotonic clock.
  typedef int64 (*Clock)();

  // One line per period_us microseconds (at least 0) after the first, read
  // from clock (null: the monotonic clock).
  explicit LogThrottle(int64 period_us = kDefaultPeriodUs, Clock clock = nullptr);
  LogThrottle(const LogThrottle&) = delete;
  LogThrottle& operator=(const LogThrottle&) = delete;

  // Counts one occurrence. True when the caller should log it: the first
  // occurrence, and then the first one after each period has passed since
  // the last line. Then *occurrences holds the occurrences since the last
  // line, this one included (1 for the first line).
  bool ShouldLog(int64* occurrences);

  // One minute.
  static const int64 kDefaultPeriodUs = 60 * 1000 * 1000LL;

 private:
  const int64 period_us_;
  const Clock clock_;
  // Occurrences not yet reported by a line.
  std::atomic<int64> pending_;
  // The clock value from which the next line may be logged; the lowest
  // int64 before the first line.
  std::atomic<int64> next_line_us_;
};

}  // namespace base

#endif  // BASE_LOG_THROTTLE_H_
