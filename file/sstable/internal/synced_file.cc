#include "file/sstable/internal/synced_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

namespace file {
namespace sstable {

namespace {

// Large enough that small blocks are written in few system calls.
const size_t kStreamBufferSize = 1 << 20;

std::string ErrnoText(const std::string& what, int err) {
  char buf[256];
  // GNU strerror_r returns the text, which may not be buf.
  const char* text = strerror_r(err, buf, sizeof(buf));
  return what + ": " + text;
}

}  // namespace

SyncedFile::SyncedFile(FILE* file) : file_(file), buffer_(nullptr) {
  buffer_ = new char[kStreamBufferSize];
  setvbuf(file_, buffer_, _IOFBF, kStreamBufferSize);
}

SyncedFile::~SyncedFile() {
  if (file_ != nullptr) fclose(file_);
  delete[] buffer_;
}

SyncedFile* SyncedFile::CreateExclusive(const std::string& path, Status* status) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    *status = Status::IOError(ErrnoText(path, errno));
    return nullptr;
  }
  FILE* file = fdopen(fd, "w");
  if (file == nullptr) {
    *status = Status::IOError(ErrnoText(path, errno));
    close(fd);
    return nullptr;
  }
  *status = Status::OK();
  return new SyncedFile(file);
}

Status SyncedFile::Fail(const char* what, int err) {
  last_error_ = Status::IOError(ErrnoText(what, err));
  return last_error_;
}

Status SyncedFile::Write(const void* buffer, size_type length) {
  if (file_ == nullptr || length < 0) return Fail("write fail", EINVAL);
  if (length == 0) return Status::OK();
  if (fwrite(buffer, 1, length, file_) != static_cast<size_t>(length)) {
    return Fail("write fail", errno);
  }
  return Status::OK();
}

Status SyncedFile::Read(size_type length, std::string* result) {
  result->clear();
  return Fail("read faile", EBADF);
}

Status SyncedFile::Seek(size_type offset, SeekPos whence) {
  if (file_ == nullptr) return Fail("file seek error!", EBADF);
  if (fseeko(file_, offset, whence) != 0) return Fail("file seek error!", errno);
  return Status::OK();
}

Status SyncedFile::Flush() {
  if (file_ == nullptr) return Fail("flush fail", EBADF);
  if (fflush(file_) != 0) return Fail("flush fail", errno);
  return Status::OK();
}

FileBase::size_type SyncedFile::Position() const {
  return file_ == nullptr ? -1 : ftello(file_);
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
