// varotable::Progress shows how far a long operation has got, as one line
// on a terminal that it rewrites in place: what is being done, the entries
// and bytes so far and the rate, e.g.
//   "build: 420000 entries, 18.2 MB, 36.4 MB/s".
// It writes only when enabled (the tool enables it when standard error is a
// terminal), at most a few times a second, and Done() clears the line so
// that later output starts on a clean line. Disabled, it writes nothing.
//
// Not thread-safe: one thread reports through one object.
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

  // Reports the totals so far. Cheap enough to call for every entry.
  void Update(int64 entries, int64 bytes);
  // Clears the progress line, if one was shown.
  void Done();

  // Whether progress should be shown on stream: it is a terminal.
  static bool WantedOn(FILE* stream);

 private:
  void Show(int64 entries, int64 bytes);

  FILE* out_;
  std::string what_;
  bool enabled_;
  bool shown_;
  int64 start_ms_;
  int64 last_ms_;
  uint32 calls_;

  DISALLOW_COPY_AND_ASSIGN(Progress);
};

// "512 B", "18.2 KB", "3.4 MB", "1.2 GB" (powers of 1024).
std::string HumanBytes(int64 bytes);

}  // namespace varotable

#endif  // TOOLS_PROGRESS_H_
