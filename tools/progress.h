// varotable::Progress shows how far a long operation has got, as one line
// on a terminal that it rewrites in place: what is being done, the percent
// done when the total is known, the entries and bytes so far, the rate and
// a detail, e.g.
//   "build: reading in.tsv: 420000 entries, 18.2 MB, 36.4 MB/s, 3 batches"
//   "build: merging into out.sst: 42% (900000 of 2140000 entries)",
//   "build: reading in.tsv: 37%, 420000 entries, 18.2 MB of 49.1 MB, 36.4 MB/s,
//    0:01 left" (a regular file, whose size is known).
// It writes only when enabled (the tool enables it when standard error is a
// terminal), at most a few times a second, and Done() clears the line so
// that later output starts on a clean line. Disabled, it writes nothing.
//
// Not thread-safe: one thread at a time reports through one object.
#ifndef TOOLS_PROGRESS_H_
#define TOOLS_PROGRESS_H_

#include <stdio.h>

#include <string>

#include "base/basictypes.h"

namespace varotable {

class Progress {
 public:
  // out is not owned and must outlive the object.
  Progress(FILE* out, const std::string& what, bool enabled);
  ~Progress();

  // Reports the totals so far (bytes < 0: not shown). Cheap enough to call
  // for every entry.
  void Update(int64 entries, int64 bytes);
  // As Update, for a caller that reports seldom (every call looks at the
  // clock, so the line is redrawn whenever it is due).
  void Report(int64 entries, int64 bytes);
  // The entries expected in all: the line then starts with the percent
  // done, and a report that reaches the total is drawn whenever it comes.
  // 0 (the default): unknown.
  void SetTotal(int64 entries) { total_ = entries; }
  // The bytes expected in all (the size of a regular input file): the line
  // then shows the percent of them done and the time left at the rate so
  // far. 0 (the default): unknown.
  void SetTotalBytes(int64 bytes) { total_bytes_ = bytes; }
  // Text shown at the end of the line, e.g. "3 batches"; "" for none.
  void SetDetail(const std::string& detail) { detail_ = detail; }
  // Clears the progress line, if one was shown.
  void Done();

  // Whether progress should be shown on stream: it is a terminal.
  static bool WantedOn(FILE* stream);

 private:
  void Show(int64 entries, int64 bytes);
  bool Complete(int64 entries) const { return total_ > 0 && entries >= total_; }

  FILE* out_;
  std::string what_;
  std::string detail_;
  int64 total_;
  int64 total_bytes_;
  bool enabled_;
  bool shown_;
  int64 start_ms_;
  int64 last_ms_;
  uint32 calls_;

  DISALLOW_COPY_AND_ASSIGN(Progress);
};

// "512 B", "18.2 KB", "3.4 MB", "1.2 GB" (powers of 1024).
std::string HumanBytes(int64 bytes);

// "0:07", "12:34", "1:02:03": a duration of seconds (at least 0).
std::string HumanDuration(int64 seconds);

}  // namespace varotable

#endif  // TOOLS_PROGRESS_H_
