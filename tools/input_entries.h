// varotable::InputEntries hands out the entries of one input of `build`,
// decoded from KEY<TAB>VALUE lines in the tool's text form, in input order
// with the number of each one's line.
//
// A regular file read with more than one thread is cut into byte ranges at
// line boundaries that are read and decoded on that many threads
// (file/sstable/internal/parallel_text_reader.h); standard input, a pipe or
// any other file that is not regular, and every file with one thread, are
// read by the calling thread (tools/line_reader.h). The entries, their
// order and the line numbers are the same either way, so a build holds the
// same table whatever the thread count.
//
// Errors: Next returns false at the end of the input, at the first line
// that does not decode (malformed(), reason(), line_number() name it) and
// when the input cannot be read (read_error() says why, naming the input).
// Nothing is reported or logged here. Not thread-safe: one calling thread.
#ifndef TOOLS_INPUT_ENTRIES_H_
#define TOOLS_INPUT_ENTRIES_H_

#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <string>

#include "base/string_piece.h"
#include "file/sstable/internal/parallel_text_reader.h"
#include "tools/line_reader.h"
#include "tools/text_form.h"

namespace varotable {

// The input threads --threads asks for: requested, or the number of cores
// when it is 0 (at least 1).
int InputThreads(int64_t requested);

class InputEntries {
 public:
  // Reads in (open, not owned, read from its current position), whose path
  // is path ("-": standard input), on threads threads (at least 1).
  InputEntries(FILE* in, const std::string& path, TextFormat format, int threads);
  ~InputEntries();
  InputEntries(const InputEntries&) = delete;
  InputEntries& operator=(const InputEntries&) = delete;

  // The next entry into *key and *value, which point into this reader's
  // buffers and stay valid until the next call; false at the end or on an
  // error.
  bool Next(base::StringPiece* key, base::StringPiece* value);

  // The number (from 1) of the line of the entry Next gave last, or of the
  // malformed line once Next stopped at it.
  int64_t line_number() const;
  // Bytes of the input read so far (for progress).
  int64_t bytes() const;
  bool malformed() const { return malformed_; }
  // Why the malformed line does not decode.
  const std::string& reason() const { return reason_; }
  // Why the input could not be read ("cannot read NAME: REASON"); empty
  // when it could.
  const std::string& read_error() const { return read_error_; }
  // Whether the input is read on several threads.
  bool parallel() const { return parallel_ != nullptr; }

 private:
  const std::string name_;  // for messages: the path, or <stdin>
  const TextFormat format_;
  std::unique_ptr<LineReader> lines_;                           // one thread
  std::unique_ptr<file::sstable::ParallelTextReader> parallel_;  // several
  int64_t bytes_;  // read by lines_
  bool malformed_;
  std::string reason_;
  std::string read_error_;
};

}  // namespace varotable

#endif  // TOOLS_INPUT_ENTRIES_H_
