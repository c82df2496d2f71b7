// varotable::OutputLock keeps two runs of the tool from writing one output
// at the same time.
//
// A build or merge of OUT (one table, or the shard set OUT-*-of-NNNNN) holds
// an exclusive flock on the lock file DIR/.NAME.lock, where DIR and NAME are
// OUT's directory and file name (so "data/out" is locked through
// "data/.out.lock"), from before it writes anything until its output is
// published. A second run finds the lock taken and fails at once instead of
// waiting; two runs can therefore never both report that they wrote OUT.
//
// The holder removes the lock file when it releases the lock, so no lock
// file stays beside a finished output. Removing a lock file that another
// process has just opened is safe: a process that takes the lock checks that
// the file it locked is still the one at the path, and starts again when it
// is not. A process that dies holding the lock loses it with its open files;
// its lock file stays until the next run of OUT removes it.
//
// Errors: Acquire says whether another process holds the lock, or gives the
// system's reason when the lock file cannot be made or locked.
// Not thread-safe; one object per output.
#ifndef TOOLS_OUTPUT_LOCK_H_
#define TOOLS_OUTPUT_LOCK_H_

#include <string>

#include "base/basictypes.h"

namespace varotable {

class OutputLock {
 public:
  OutputLock();
  // Releases the lock, if held.
  ~OutputLock();

  // The lock file of the output out_path: DIR/.NAME.lock.
  static std::string LockPath(const std::string& out_path);

  enum Result { kLocked, kBusy, kFailed };

  // Takes the lock of out_path without waiting: kLocked, kBusy when another
  // process holds it, or kFailed with the reason in *error (e.g. "cannot
  // make the lock file DIR/.NAME.lock: No such file or directory").
  Result Acquire(const std::string& out_path, std::string* error);

  // Removes the lock file and lets the lock go. Nothing when not held.
  void Release();

  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
  std::string path_;

  DISALLOW_COPY_AND_ASSIGN(OutputLock);
};

}  // namespace varotable

#endif  // TOOLS_OUTPUT_LOCK_H_
