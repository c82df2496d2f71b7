// varotable::LineReader reads the lines of an open file descriptor in large
// chunks (256 KiB reads) and hands each line out in place, without its
// terminating newline and without a copy or an allocation per line.
//
// Lines are binary-safe: any byte but '\n' belongs to the line, NUL and '\r'
// included. A last line without a newline is a line too; an input that ends
// with a newline has no empty line after it. A line longer than the buffer
// grows the buffer to hold it (its memory stays until the reader goes).
//
// Ownership: the descriptor is the caller's, never closed here; the reader
// reads it from its current position and must be its only reader. A view
// that Next hands out stays valid until the next call of Next or the
// reader's destruction. Thread safety: one thread at a time.
//
// Errors: a failed read ends the lines (Next returns false, even with part
// of a line read) and error_number() holds the system's errno for it; an
// interrupted read is retried.
#ifndef TOOLS_LINE_READER_H_
#define TOOLS_LINE_READER_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

namespace varotable {

class LineReader {
 public:
  // chunk_size is the size of each read (the default outside tests): few
  // system calls, and a chunk still in the core's cache while it is parsed.
  explicit LineReader(int fd, size_t chunk_size = 1 << 18);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line in [*data, *data + *size); false at the end of the input
  // or on a read error (see error_number()). The caller may rewrite the
  // line's bytes in place (a parse that decodes escapes over them).
  bool Next(char** data, size_t* size);
  bool Next(const char** data, size_t* size);
  // The same, copied into *line (whose memory is reused).
  bool Next(std::string* line);

  // Whether a read failed, and its errno (0: none).
  bool error() const { return error_ != 0; }
  int error_number() const { return error_; }
  // Lines handed out so far: the number of the last one, counting from 1.
  int64_t line_number() const { return line_number_; }

 private:
  // Moves the unread bytes to the front, grows the buffer when they fill it,
  // and reads once more; false at the end of the input or on error.
  bool Fill();

  const int fd_;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_;
  const size_t chunk_size_;
  size_t begin_;    // first unread byte
  size_t scanned_;  // bytes from begin_ known to hold no newline
  size_t end_;      // end of the bytes read
  bool eof_;
  int error_;
  int64_t line_number_;
};

}  // namespace varotable

#endif  // TOOLS_LINE_READER_H_
