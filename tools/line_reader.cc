/*
 * Reads fd_ into one buffer whose bytes [begin_, end_) are unread. Next searches them for a
 * newline and hands out a view into the buffer, calling Fill when none is found. Fill slides the
 * unread tail to the front, doubles the buffer when less than half a chunk is free, then reads
 * once. scanned_ carries over how much of that tail was already searched, so a long line is not
 * rescanned after each refill.
 */
#include "tools/line_reader.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

namespace varotable {

LineReader::LineReader(int fd, size_t chunk_size)
    : fd_(fd),
      buffer_(new char[chunk_size > 0 ? chunk_size : 1]),
      capacity_(chunk_size > 0 ? chunk_size : 1),
      chunk_size_(capacity_),
      begin_(0),
      scanned_(0),
      end_(0),
      eof_(false),
      error_(0),
      line_number_(0) {}

LineReader::~LineReader() {}

bool LineReader::Fill() {
  if (eof_ || error_ != 0) return false;
  if (begin_ > 0) {
    // The start of a line left over from the last chunk goes to the front.
    memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // With chunk_size 7 the threshold is (7+1)/2 = 4, so a 7-byte partial line filling a 7-byte
  // buffer leaves 0 free and grows it to 14.
  if (capacity_ - end_ < (chunk_size_ + 1) / 2) {
    // A line about as long as the buffer: room for it, read in large chunks
    // still.
    const size_t capacity = capacity_ * 2;
    std::unique_ptr<char[]> grown(new char[capacity]);
    memcpy(grown.get(), buffer_.get(), end_);
    buffer_.swap(grown);
    capacity_ = capacity;
  }
  for (;;) {
    const ssize_t n = read(fd_, buffer_.get() + end_, capacity_ - end_);
    if (n > 0) {
      end_ += static_cast<size_t>(n);
      return true;
    }
    if (n == 0) {
      eof_ = true;
      return false;
    }
    if (errno != EINTR) {
      error_ = errno;
      return false;
    }
  }
}

bool LineReader::Next(char** data, size_t* size) {
  for (;;) {
    char* start = buffer_.get() + begin_;
    const size_t unread = end_ - begin_;
    const char* newline =
        static_cast<const char*>(memchr(start + scanned_, '\n', unread - scanned_));
    if (newline != nullptr) {
      *data = start;
      *size = static_cast<size_t>(newline - start);
      begin_ += *size + 1;
      scanned_ = 0;
      ++line_number_;
      return true;
    }
    // scanned_ counts from begin_, so it stays valid when Fill moves the tail to the front, and
    // the next memchr starts past the bytes already searched.
    scanned_ = unread;
    if (!Fill()) {
      if (error_ != 0 || end_ == begin_) return false;
      // The last line has no newline.
      *data = buffer_.get() + begin_;
      *size = end_ - begin_;
      begin_ = end_;
      scanned_ = 0;
      ++line_number_;
      return true;
    }
  }
}

bool LineReader::Next(const char** data, size_t* size) {
  char* line;
  if (!Next(&line, size)) return false;
  *data = line;
  return true;
}

bool LineReader::Next(std::string* line) {
  const char* data;
  size_t size;
  if (!Next(&data, &size)) return false;
  line->assign(data, size);
  return true;
}

}  // namespace varotable
