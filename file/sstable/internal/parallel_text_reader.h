// Reads the entries of a text file of KEY<TAB>VALUE lines (in one of the
// text forms of text_form.h) on several threads, and hands them out in the
// order of the file, exactly as one reader going from the first line to the
// last would.
//
// The file is cut into pieces of a fixed number of bytes; each piece owns
// the lines that start in it (line_range_reader.h), so every line is read
// once whatever the cut points. Threads claim the pieces in file order, read
// and decode them; Next hands out the entries of piece 0, then those of
// piece 1, and so on. Only a few pieces are ahead of the one being handed
// out (twice the thread count), so the memory held is about
// 2 x threads x (the decoded entries of a piece, about its bytes) plus one
// read buffer (a piece and 64 KiB, more for a longer line) per thread:
// about 2 MiB a thread with the largest pieces PieceBytesFor chooses.
//
// Line numbers: a piece counts its lines, and the number of a line is known
// once the pieces before it are counted, so line_number() is exact, as is
// the line named for a malformed line (the first one in the file: entries
// after it are never handed out).
//
// Errors: Next returns false at the end of the file, at the first line
// that does not decode (malformed(), reason(), line_number()) and when the
// file cannot be read (status() names the file and the system's reason).
// Nothing is logged. The file must not change while it is read.
//
// Thread safety: the reader's own threads are internal; Next and the
// accessors are for one calling thread. Destroying the reader stops and
// joins its threads, also before the end of the file.
#ifndef FILE_SSTABLE_INTERNAL_PARALLEL_TEXT_READER_H_
#define FILE_SSTABLE_INTERNAL_PARALLEL_TEXT_READER_H_

#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "file/sstable/internal/text_form.h"
#include "file/status.h"

namespace file {
namespace sstable {

class ParallelTextReader {
 public:
  ParallelTextReader();
  ~ParallelTextReader();
  ParallelTextReader(const ParallelTextReader&) = delete;
  ParallelTextReader& operator=(const ParallelTextReader&) = delete;

  // The piece size Start uses for a file of file_size bytes read on threads
  // threads when it is given 0: enough pieces to keep every thread busy,
  // each between 4 KiB and 512 KiB.
  static uint64_t PieceBytesFor(uint64_t file_size, int threads);

  // Starts reading the file at path in pieces of piece_bytes (0: chosen by
  // PieceBytesFor) on threads threads (fewer when there are fewer pieces).
  // An error (the file cannot be opened) is also kept in status(). Call
  // once; threads < 1 is a fatal check.
  Status Start(const std::string& path, TextFormat format, int threads, uint64_t piece_bytes);

  // The next entry of the file: the bytes of its key and value, valid until
  // the next call. False at the end or on an error (see above).
  bool Next(const char** key, size_t* key_size, const char** value, size_t* value_size);

  // The number (from 1) of the line of the entry Next gave last, or of the
  // malformed line once Next stopped at it.
  int64_t line_number() const { return line_number_; }
  // The bytes (newlines counted) of the pieces handed out so far, including
  // the one the last entry came from: for showing progress.
  uint64_t bytes() const { return bytes_; }
  bool malformed() const { return malformed_; }
  // Why the malformed line does not decode (from DecodeLine).
  const std::string& reason() const { return reason_; }
  const Status& status() const { return status_; }

 private:
  // One piece as a thread read it: its entries packed as 32-bit key size,
  // 32-bit value size, key bytes, value bytes.
  struct Piece {
    Piece() : index(0), ready(false), lines(0), line_bytes(0), malformed(false) {}
    uint64_t index;      // which piece the slot holds
    bool ready;          // read and not yet handed out
    std::string entries;
    int64_t lines;       // lines that start in the piece and were read
    uint64_t line_bytes;
    bool malformed;      // reading stopped at the line after the entries
    std::string reason;
    Status status;
  };

  void Work();
  void ReadPiece(uint64_t index, Piece* piece) const;

  std::string path_;
  TextFormat format_;
  uint64_t file_size_;
  uint64_t piece_bytes_;
  uint64_t piece_count_;

  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Piece> slots_;  // piece i is in slot i % slots_.size()
  uint64_t next_piece_;       // the next piece a thread claims
  uint64_t consumed_;         // pieces handed out whole
  bool stop_;
  std::vector<std::thread> threads_;

  // The calling thread's side.
  Piece* current_;            // the piece being handed out, or null
  size_t pos_;                // next entry in current_->entries
  int64_t lines_before_;      // lines of the pieces before current_
  int64_t entry_in_piece_;    // entries of current_ handed out
  int64_t line_number_;
  uint64_t bytes_;
  bool done_;
  bool malformed_;
  std::string reason_;
  Status status_;
};

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_PARALLEL_TEXT_READER_H_
