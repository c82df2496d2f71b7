#include "base/log_throttle.h"

#include <limits>

#include "base/time.h"

namespace base {

namespace {

int64 MonotonicMicros() { return TimeTicks::Now().ToInternalValue(); }

}  // namespace

const int64 LogThrottle::kDefaultPeriodUs;

LogThrottle::LogThrottle(int64 period_us, Clock clock)
    : period_us_(period_us < 0 ? 0 : period_us),
      clock_(clock != nullptr ? clock : &MonotonicMicros),
      pending_(0),
      next_line_us_(std::numeric_limits<int64>::min()) {}

bool LogThrottle::ShouldLog(int64* occurrences) {
  pending_.fetch_add(1, std::memory_order_relaxed);
  const int64 now = clock_();
  int64 next = next_line_us_.load(std::memory_order_relaxed);
  if (now < next) return false;
  // Several callers may see the period over; the one whose exchange moves
  // the deadline logs, the others count as occurrences of the next line.
  if (!next_line_us_.compare_exchange_strong(next, now + period_us_,
                                             std::memory_order_relaxed)) {
    return false;
  }
  // The winner takes every occurrence counted so far, its own included
  // (its increment came before its exchange).
  *occurrences = pending_.exchange(0, std::memory_order_relaxed);
  return true;
}

}  // namespace base
