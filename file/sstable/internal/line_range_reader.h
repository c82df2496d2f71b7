// Reads the lines of one byte range of a text file, so that several tasks
// (or threads) can share one large input without reading each other's
// lines twice or missing any.
//
// A range [begin, end) owns the lines that START inside it. A range that
// begins inside a line skips to the next line start (the line belongs to
// the range before); a line that runs past end belongs to this range and is
// read whole, however long. The ranges [0, a), [a, b), ..., [z, size) of a
// file therefore read every line exactly once, whatever the cut points.
//
// A line ends at '\n' (not part of the line). A '\r' before it stays in the
// line, as the tool's text form takes it (a value's last byte). The last
// line of a file counts even without a '\n'; an empty line is a line. The
// reader never reads before begin - 1, and past end only the line that
// starts last in the range and at most one read beyond it (64 KiB, or as
// long as that line once it is longer).
//
// Errors (a file that cannot be opened or read, a line longer than
// kMaxLineBytes) end the reading: Next returns false and status() says why,
// naming the file; nothing is logged here. Not thread-safe; one reader per
// thread.
#ifndef FILE_SSTABLE_INTERNAL_LINE_RANGE_READER_H_
#define FILE_SSTABLE_INTERNAL_LINE_RANGE_READER_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "file/status.h"

namespace file {
namespace sstable {

class LineRangeReader {
 public:
  // The longest line read; a longer one is an error (no entry it could
  // hold fits in a table).
  static const uint64_t kMaxLineBytes = uint64_t{1} << 32;

  LineRangeReader();
  ~LineRangeReader();
  LineRangeReader(const LineRangeReader&) = delete;
  LineRangeReader& operator=(const LineRangeReader&) = delete;

  // Opens path and finds the first line of [begin, end) (see the file
  // comment). A range past the end of the file, or empty, has no lines.
  // Returns the status also kept in status().
  Status Open(const std::string& path, uint64_t begin, uint64_t end);

  // The next line of the range: *data and *size (valid until the next
  // call), and the byte offset of its first byte in the file. False at the
  // end of the range, or on an error (status() is then not OK).
  bool Next(const char** data, size_t* size, uint64_t* offset);
  // The same; the caller may rewrite the line's bytes in place (a parse
  // that decodes escapes over them, DecodeLineInPlace).
  bool Next(char** data, size_t* size, uint64_t* offset);

  const Status& status() const { return status_; }

 private:
  // Reads more of the file after what the buffer holds, keeping the bytes
  // from pos_ on; false at the end of the file or on an error.
  bool Fill();

  std::string path_;
  int fd_;
  uint64_t file_size_;
  uint64_t end_;
  std::vector<char> buffer_;
  uint64_t buffer_offset_;  // file offset of buffer_[0]
  size_t pos_;              // start of the next line in buffer_
  size_t filled_;           // bytes of buffer_ holding file data
  bool at_eof_;
  bool done_;
  Status status_;
};

// The 1-based number of the line that starts at offset in the file at path:
// one more than the count of '\n' bytes before it. Reads the file up to
// offset, so it is meant for reporting a line (an error), not for every one.
Status LineNumberAt(const std::string& path, uint64_t offset, int64_t* number);

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_LINE_RANGE_READER_H_
