#include "tools/progress.h"

#include <unistd.h>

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

Progress::Progress(FILE* out, const std::string& what, bool enabled)
    : out_(out),
      what_(what),
      enabled_(enabled),
      shown_(false),
      start_ms_(enabled ? base::GetTimeInMs() : 0),
      last_ms_(start_ms_),
      calls_(0) {}

Progress::~Progress() { Done(); }

bool Progress::WantedOn(FILE* stream) { return isatty(fileno(stream)) == 1; }

void Progress::Update(int64 entries, int64 bytes) {
  if (!enabled_ || ++calls_ % kCallsPerClockRead != 0) return;
  int64 now = base::GetTimeInMs();
  if (now - last_ms_ < kRedrawMs) return;
  last_ms_ = now;
  Show(entries, bytes);
}

void Progress::Show(int64 entries, int64 bytes) {
  double seconds = (last_ms_ - start_ms_) / 1000.0;
  double rate = seconds > 0 ? bytes / seconds : 0;
  // "\r" returns to the start of the line and "\033[K" clears what a longer
  // earlier line left behind.
  fprintf(out_, "\r%s: %lld entries, %s, %s/s\033[K", what_.c_str(),
          static_cast<long long>(entries), HumanBytes(bytes).c_str(),
          HumanBytes(static_cast<int64>(rate)).c_str());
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
