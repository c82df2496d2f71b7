#include "file/sstable/internal/synced_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace file {
namespace sstable {

namespace {

// Large enough that small blocks are written in few system calls, small
// enough that the bytes are still in the core's cache when the kernel copies
// them out: a 1 MiB buffer made every write() cost about three times the
// system time per byte of 256 KiB ones.
const size_t kStreamBufferSize = 1 << 18;
// The unit in which write-behind sends bytes to the disk.
const off_t kPageBytes = 4096;
// Attempts of CreateLocked to take a name that changes under it.
const int kCreateRounds = 100;

std::string ErrnoText(const std::string& what, int err) {
  char buf[256];
  // GNU strerror_r returns the text, which may not be buf.
  const char* text = strerror_r(err, buf, sizeof(buf));
  return what + ": " + text;
}

}  // namespace

SyncedFile::SyncedFile(FILE* file, int lock_fd, const std::string& path, dev_t dev, ino_t ino)
    : file_(file),
      buffer_(nullptr),
      lock_fd_(lock_fd),
      path_(path),
      dev_(dev),
      ino_(ino),
      write_behind_(false),
      unstarted_(0),
      started_until_(0) {
  buffer_ = new char[kStreamBufferSize];
  setvbuf(file_, buffer_, _IOFBF, kStreamBufferSize);
}

SyncedFile::~SyncedFile() {
  if (file_ != nullptr) fclose(file_);
  delete[] buffer_;
  // Still under the lock: no other builder can have put a file of its own
  // at the name since this one checked it.
  struct stat st;
  if (lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) {
    unlink(path_.c_str());
  }
  close(lock_fd_);
}

SyncedFile* SyncedFile::CreateLocked(const std::string& path, const std::string& output,
                                     Status* status) {
  // Each round either returns or has seen the name change under it (a
  // holder renamed its table away, something was removed): a few rounds
  // suffice unless the name is being fought over.
  int last_error = 0;  // why the last round started over, if it failed
  for (int round = 0; round < kCreateRounds; ++round) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_nlink != 1)) {
      // Not a file of a build: a link to somewhere else, a directory, a
      // device, a name of another file. Never written through.
      remove(path.c_str());
    }
    // O_NONBLOCK: a FIFO planted at the name must not block the open.
    const int fd =
        open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd < 0) {
      last_error = errno;
      // A link or a FIFO planted again after the removal: once more.
      if (last_error == ELOOP || last_error == ENXIO) continue;
      *status = Status::IOError(ErrnoText(path, last_error));
      return nullptr;
    }
    struct stat opened;
    if (fstat(fd, &opened) != 0) {
      *status = Status::IOError(ErrnoText(path, errno));
      close(fd);
      return nullptr;
    }
    if (!S_ISREG(opened.st_mode)) {
      close(fd);
      continue;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      close(fd);
      *status = Status::IOError(err == EWOULDBLOCK ? "another build is writing " + output
                                                   : ErrnoText(path, err));
      return nullptr;
    }
    // Between the open and the lock, the builder that held the file may
    // have renamed it onto its output, and a third one made a new file at
    // the name: the lock is then on a file that is no longer the name's.
    if (fstat(fd, &opened) != 0 || lstat(path.c_str(), &st) != 0 || st.st_dev != opened.st_dev ||
        st.st_ino != opened.st_ino || opened.st_nlink != 1) {
      close(fd);
      continue;
    }
    // The file is this builder's now; what an ended build left goes.
    const int flags = fcntl(fd, F_GETFL);
    const int lock_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (ftruncate(fd, 0) != 0 || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        lock_fd < 0) {
      *status = Status::IOError(ErrnoText(path, errno));
      if (lock_fd >= 0) close(lock_fd);
      close(fd);
      return nullptr;
    }
    FILE* file = fdopen(fd, "w");
    if (file == nullptr) {
      *status = Status::IOError(ErrnoText(path, errno));
      close(lock_fd);
      close(fd);
      return nullptr;
    }
    *status = Status::OK();
    return new SyncedFile(file, lock_fd, path, opened.st_dev, opened.st_ino);
  }
  *status = Status::IOError(last_error != 0
                                ? ErrnoText(path, last_error)
                                : path + ": the name keeps changing while the build takes it");
  return nullptr;
}

Status SyncedFile::Fail(const char* what, int err) {
  last_error_ = Status::IOError(ErrnoText(what, err));
  return last_error_;
}

Status SyncedFile::Write(const void* buffer, size_type length) {
  if (file_ == nullptr || length < 0) return Fail("write fail", EINVAL);
  if (length == 0) return Status::OK();
  if (static_cast<size_t>(length) < kStreamBufferSize) {
    if (fwrite(buffer, 1, length, file_) != static_cast<size_t>(length)) {
      return Fail("write fail", errno);
    }
    WriteBehind(length);
    return Status::OK();
  }
  // A run of whole blocks goes to the kernel straight from where it lies:
  // through the stream, part of it would first be copied into the stream's
  // buffer.
  if (fflush(file_) != 0) return Fail("write fail", errno);
  const char* p = static_cast<const char*>(buffer);
  size_t left = static_cast<size_t>(length);
  while (left > 0) {
    const ssize_t n = write(fileno(file_), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("write fail", errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  WriteBehind(length);
  return Status::OK();
}

void SyncedFile::WriteBehind(size_type length) {
  if (!write_behind_) return;
  unstarted_ += length;
  if (unstarted_ < kWriteBehindBytes) return;
  unstarted_ = 0;
  // Only what left the stream's buffer (the descriptor's position), and
  // whole pages: a page sent to the disk and then written again may make
  // that write wait for the disk.
  const off_t at = lseek(fileno(file_), 0, SEEK_CUR) & ~static_cast<off_t>(kPageBytes - 1);
  if (at < 0) return;
  if (at < started_until_) started_until_ = 0;  // a seek back
  // Advice only: a failure here is one the disk also gives the final fsync,
  // which reports it, so none is reported twice or lost.
  (void)sync_file_range(fileno(file_), started_until_, at - started_until_, SYNC_FILE_RANGE_WRITE);
  started_until_ = at;
}

Status SyncedFile::Read(size_type length, std::string* result) {
  result->clear();
  return Fail("read faile", EBADF);
}

Status SyncedFile::Seek(size_type offset, SeekPos whence) {
  if (file_ == nullptr) return Fail("file seek error!", EBADF);
  // Large writes bypass the stream (see Write), so the stream's own idea of
  // the position is not trusted: a relative seek starts from the
  // descriptor's.
  if (fflush(file_) != 0) return Fail("file seek error!", errno);
  if (whence == kSeekCur) {
    const off_t at = lseek(fileno(file_), 0, SEEK_CUR);
    if (at < 0) return Fail("file seek error!", errno);
    offset += at;
    whence = kSeekSet;
  }
  if (fseeko(file_, offset, whence) != 0) return Fail("file seek error!", errno);
  return Status::OK();
}

Status SyncedFile::Flush() {
  if (file_ == nullptr) return Fail("flush fail", EBADF);
  if (fflush(file_) != 0) return Fail("flush fail", errno);
  return Status::OK();
}

FileBase::size_type SyncedFile::Position() const {
  // The descriptor's position after the stream's buffer: large writes
  // bypass the stream (see Write).
  if (file_ == nullptr || fflush(file_) != 0) return -1;
  return lseek(fileno(file_), 0, SEEK_CUR);
}

Status SyncedFile::Sync() {
  Status status = Flush();
  if (!status.ok()) return status;
  if (fsync(fileno(file_)) != 0) return Fail("fsync", errno);
  return Status::OK();
}

Status SyncedFile::Close() {
  if (file_ == nullptr) return Status::OK();
  int r = fclose(file_);
  file_ = nullptr;
  if (r != 0) return Fail("close", errno);
  return Status::OK();
}

Status SyncedFile::OpenInternal(const std::string& path, Mode mode) {
  return Status::Unsupported(path);
}

}  // namespace sstable
}  // namespace file
