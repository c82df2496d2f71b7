#include "file/sstable/internal/line_range_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/safe_strerror_posix.h"
#include "base/string_util.h"

namespace file {
namespace sstable {

namespace {

// Bytes asked of the file per read; a buffer grows beyond it only for a
// longer line.
const size_t kReadBytes = 1 << 20;
// Bytes read past the end of a range for the line that runs past it.
const size_t kTailBytes = 64 << 10;

Status ReadError(const std::string& what, const std::string& path, int err) {
  Status s = err == ENOENT ? Status::NotFound(what + " " + path + ": " + safe_strerror(err))
                           : Status::IOError(what + " " + path + ": " + safe_strerror(err));
  return s;
}

// pread until size bytes or the end of the file; the count read, or -1.
ssize_t ReadAt(int fd, char* buf, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, buf + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

LineRangeReader::LineRangeReader()
    : fd_(-1),
      file_size_(0),
      end_(0),
      buffer_offset_(0),
      pos_(0),
      filled_(0),
      at_eof_(false),
      done_(true) {}

LineRangeReader::~LineRangeReader() {
  if (fd_ >= 0) close(fd_);
}

Status LineRangeReader::Open(const std::string& path, uint64_t begin, uint64_t end) {
  path_ = path;
  done_ = true;
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return status_ = ReadError("cannot open", path, errno);
  struct stat st;
  if (fstat(fd_, &st) != 0) return status_ = ReadError("cannot stat", path, errno);
  file_size_ = static_cast<uint64_t>(st.st_size);
  end_ = std::min(end, file_size_);
  if (begin >= end_) return status_ = Status::OK();
  buffer_offset_ = begin;
  pos_ = filled_ = 0;
  at_eof_ = false;
  done_ = false;
  if (begin == 0) return status_ = Status::OK();
  // Begins at a line start only when the byte before it ends a line.
  char before;
  if (ReadAt(fd_, &before, 1, begin - 1) != 1) {
    done_ = true;
    return status_ = ReadError("cannot read", path, errno == 0 ? EIO : errno);
  }
  if (before == '\n') return status_ = Status::OK();
  // Skips the rest of the line the range begins in (it belongs to the
  // range before), even when that line runs past end.
  while (true) {
    const char* newline =
        filled_ > pos_ ? static_cast<const char*>(memchr(buffer_.data() + pos_, '\n', filled_ - pos_))
                       : nullptr;
    if (newline != nullptr) {
      pos_ = static_cast<size_t>(newline - buffer_.data()) + 1;
      return status_ = Status::OK();
    }
    pos_ = filled_;
    if (!Fill()) {
      done_ = true;
      return status_;
    }
  }
}

bool LineRangeReader::Fill() {
  if (at_eof_) return false;
  // Keeps the unread bytes at the front.
  if (pos_ > 0) {
    std::copy(buffer_.begin() + pos_, buffer_.begin() + filled_, buffer_.begin());
    buffer_offset_ += pos_;
    filled_ -= pos_;
    pos_ = 0;
  }
  if (filled_ >= kMaxLineBytes) {
    status_ = Status::Corruption(StringPrintf("%s: the line at byte %llu is longer than %llu bytes",
                                              path_.c_str(),
                                              static_cast<unsigned long long>(buffer_offset_),
                                              static_cast<unsigned long long>(kMaxLineBytes)));
    return false;
  }
  // Up to the end of the range and a little past it, where the last line
  // most likely ends; past the end, as much again as the line read so far
  // (a long line takes few reads), never more than kReadBytes at once. A
  // small range is then read with little more than its own bytes.
  const uint64_t at = buffer_offset_ + filled_;
  const size_t want =
      at < end_ ? static_cast<size_t>(std::min<uint64_t>(kReadBytes, end_ - at + kTailBytes))
                : std::min(kReadBytes, std::max(kTailBytes, filled_));
  if (buffer_.size() - filled_ < want) buffer_.resize(filled_ + want);
  const ssize_t n = ReadAt(fd_, buffer_.data() + filled_, want, at);
  if (n < 0) {
    status_ = ReadError("cannot read", path_, errno);
    return false;
  }
  if (n == 0) {
    at_eof_ = true;
    return false;
  }
  filled_ += static_cast<size_t>(n);
  return true;
}

bool LineRangeReader::Next(const char** data, size_t* size, uint64_t* offset) {
  char* line;
  if (!Next(&line, size, offset)) return false;
  *data = line;
  return true;
}

bool LineRangeReader::Next(char** data, size_t* size, uint64_t* offset) {
  if (done_) return false;
  size_t searched = pos_;
  while (true) {
    if (buffer_offset_ + pos_ >= end_) {
      done_ = true;
      return false;
    }
    const char* newline =
        filled_ > searched
            ? static_cast<const char*>(memchr(buffer_.data() + searched, '\n', filled_ - searched))
            : nullptr;
    if (newline != nullptr) {
      const size_t at = static_cast<size_t>(newline - buffer_.data());
      *data = buffer_.data() + pos_;
      *size = at - pos_;
      *offset = buffer_offset_ + pos_;
      pos_ = at + 1;
      return true;
    }
    const size_t unsearched = filled_ - pos_;
    if (!Fill()) {
      done_ = true;
      if (!status_.ok() || filled_ == pos_) return false;
      // The last line of the file, without a newline.
      *data = buffer_.data() + pos_;
      *size = filled_ - pos_;
      *offset = buffer_offset_ + pos_;
      pos_ = filled_;
      return true;
    }
    searched = pos_ + unsearched;
  }
}

Status LineNumberAt(const std::string& path, uint64_t offset, int64_t* number) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ReadError("cannot open", path, errno);
  std::vector<char> buffer(kReadBytes);
  int64_t newlines = 0;
  uint64_t done = 0;
  Status s;
  while (done < offset) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), offset - done));
    const ssize_t n = ReadAt(fd, buffer.data(), want, done);
    if (n < 0) {
      s = ReadError("cannot read", path, errno);
      break;
    }
    if (n == 0) {
      s = Status::IOError(StringPrintf("%s is shorter than %llu bytes", path.c_str(),
                                       static_cast<unsigned long long>(offset)));
      break;
    }
    newlines += std::count(buffer.data(), buffer.data() + n, '\n');
    done += static_cast<uint64_t>(n);
  }
  close(fd);
  if (s.ok()) *number = newlines + 1;
  return s;
}

}  // namespace sstable
}  // namespace file
