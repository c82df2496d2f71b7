#include "tools/progress.h"

#include <unistd.h>

#include <algorithm>

#include "base/string_util.h"
#include "base/time.h"

namespace varotable {

namespace {

// Time is looked at once per this many updates, and the line redrawn at
// most once per kRedrawMs.
const uint32 kCallsPerClockRead = 64;
const int64 kRedrawMs = 250;

}  // namespace

std::string HumanBytes(int64 bytes) {
  static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < sizeof(kUnits) / sizeof(kUnits[0])) {
    value /= 1024.0;
    ++unit;
  }
  if (unit == 0) return StringPrintf("%lld B", static_cast<long long>(bytes));
  return StringPrintf("%.1f %s", value, kUnits[unit]);
}

std::string HumanDuration(int64 seconds) {
  if (seconds < 0) seconds = 0;
  if (seconds >= 3600) {
    return StringPrintf("%lld:%02d:%02d", static_cast<long long>(seconds / 3600),
                        static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  }
  return StringPrintf("%d:%02d", static_cast<int>(seconds / 60), static_cast<int>(seconds % 60));
}

Progress::Progress(FILE* out, const std::string& what, bool enabled)
    : out_(out),
      what_(what),
      total_(0),
      total_bytes_(0),
      enabled_(enabled),
      shown_(false),
      start_ms_(enabled ? base::GetTimeInMs() : 0),
      // The first report is drawn at once: a phase shows that it has begun.
      last_ms_(start_ms_ - kRedrawMs),
      calls_(0) {}

Progress::~Progress() { Done(); }

bool Progress::WantedOn(FILE* stream) { return isatty(fileno(stream)) == 1; }

void Progress::Update(int64 entries, int64 bytes) {
  if (!enabled_) return;
  if (++calls_ % kCallsPerClockRead != 0 && !Complete(entries)) return;
  Report(entries, bytes);
}

void Progress::Report(int64 entries, int64 bytes) {
  if (!enabled_) return;
  int64 now = base::GetTimeInMs();
  // The line that reaches the total is always drawn: the user sees the
  // phase end, not a stale percent.
  if (now - last_ms_ < kRedrawMs && !Complete(entries)) return;
  last_ms_ = now;
  Show(entries, bytes);
}

void Progress::Show(int64 entries, int64 bytes) {
  std::string line = what_ + ": ";
  const bool byte_total = total_bytes_ > 0 && bytes >= 0;
  if (byte_total) {
    StringAppendF(&line, "%d%%, ",
                  static_cast<int>(100.0 * std::min(bytes, total_bytes_) / total_bytes_));
  }
  if (total_ > 0) {
    StringAppendF(&line, "%d%% (%lld of %lld entries)",
                  static_cast<int>(100.0 * entries / total_), static_cast<long long>(entries),
                  static_cast<long long>(total_));
  } else {
    StringAppendF(&line, "%lld entries", static_cast<long long>(entries));
  }
  if (bytes >= 0) {
    double seconds = (last_ms_ - start_ms_) / 1000.0;
    double rate = seconds > 0 ? bytes / seconds : 0;
    StringAppendF(&line, ", %s", HumanBytes(bytes).c_str());
    if (byte_total) StringAppendF(&line, " of %s", HumanBytes(total_bytes_).c_str());
    StringAppendF(&line, ", %s/s", HumanBytes(static_cast<int64>(rate)).c_str());
    if (byte_total && rate > 0) {
      const double left = std::max<int64>(total_bytes_ - bytes, 0) / rate;
      StringAppendF(&line, ", %s left", HumanDuration(static_cast<int64>(left + 0.5)).c_str());
    }
  }
  if (!detail_.empty()) line += ", " + detail_;
  // "\r" returns to the start of the line and "\033[K" clears what a longer
  // earlier line left behind.
  fprintf(out_, "\r%s\033[K", line.c_str());
  fflush(out_);
  shown_ = true;
}

void Progress::Done() {
  if (!shown_) return;
  fputs("\r\033[K", out_);
  fflush(out_);
  shown_ = false;
}

}  // namespace varotable
