#include "tools/output_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/string_util.h"

namespace varotable {

OutputLock::OutputLock() : fd_(-1) {}

OutputLock::~OutputLock() { Release(); }

std::string OutputLock::LockPath(const std::string& out_path) {
  const size_t slash = out_path.rfind('/');
  if (slash == std::string::npos) return "." + out_path + ".lock";
  return out_path.substr(0, slash + 1) + "." + out_path.substr(slash + 1) + ".lock";
}

OutputLock::Result OutputLock::Acquire(const std::string& out_path, std::string* error) {
  Release();
  const std::string path = LockPath(out_path);
  // The holder unlinks the file before it lets the lock go, so the file
  // locked here may have been unlinked between the open and the flock: the
  // lock is ours only when the path still names the file we locked.
  for (;;) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
      *error = StringPrintf("cannot make the lock file %s: %s", path.c_str(), strerror(errno));
      return kFailed;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int saved = errno;
      close(fd);
      if (saved == EWOULDBLOCK) return kBusy;
      *error = StringPrintf("cannot lock %s: %s", path.c_str(), strerror(saved));
      return kFailed;
    }
    struct stat locked, named;
    if (fstat(fd, &locked) != 0) {
      const int saved = errno;
      close(fd);
      *error = StringPrintf("cannot lock %s: %s", path.c_str(), strerror(saved));
      return kFailed;
    }
    if (stat(path.c_str(), &named) == 0 && named.st_dev == locked.st_dev &&
        named.st_ino == locked.st_ino) {
      fd_ = fd;
      path_ = path;
      return kLocked;
    }
    close(fd);  // unlinked by the holder we waited behind: try the new file
  }
}

void OutputLock::Release() {
  if (fd_ < 0) return;
  // Unlinked while still locked: whoever opens the path afterwards makes a
  // new file and locks that one.
  unlink(path_.c_str());
  close(fd_);
  fd_ = -1;
  path_.clear();
}

}  // namespace varotable
