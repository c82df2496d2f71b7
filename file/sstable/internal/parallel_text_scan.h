// Reads the entries of a text file of KEY<TAB>VALUE lines (in one of the
// text forms of text_form.h) on several threads, each thread handing the
// entries it decodes straight to a sink of its own: nothing is funnelled
// through one thread, and no entry is copied between threads. For a caller
// whose sinks need not see the entries in file order (each sink sorts what
// it gets), unlike ParallelTextReader (parallel_text_reader.h), which hands
// them out in order on the calling thread.
//
// The file is cut into pieces of a fixed number of bytes; each piece owns
// the lines that start in it (line_range_reader.h), so every line is read
// once whatever the cut points. The threads claim the pieces in file order,
// one at a time, so they stay busy until the last piece whatever each costs;
// a thread gives its sink the entries of a piece in the order of its lines,
// and the pieces it claims in ascending order. Lines are decoded in place in
// the reader's buffer (DecodeLineInPlace).
//
// Errors: the scan stops at the first line, in file order, that does not
// decode (kMalformed) or that a sink refuses (kRefused, with the sink's
// reason), or at a piece that cannot be read (kReadError); line_number()
// then names that line exactly (counted once, after the threads have
// stopped), and reason() or status() says why. Pieces after the failing one
// are not read; the ones before it are, since an earlier line may fail too.
// After the last piece each thread calls its sink's Finish (not when the
// scan failed); a Finish that fails gives kFinishFailed with its reason.
// Nothing is logged here.
//
// Thread safety: Run starts sinks.size() - 1 threads and uses the calling
// thread as the first; it returns once all of them are joined. Each sink is
// called from its thread only. The file must not change while it is read.
#ifndef FILE_SSTABLE_INTERNAL_PARALLEL_TEXT_SCAN_H_
#define FILE_SSTABLE_INTERNAL_PARALLEL_TEXT_SCAN_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "file/sstable/internal/text_form.h"
#include "file/status.h"

namespace file {
namespace sstable {

// Where the entries read by one thread go.
class TextEntrySink {
 public:
  virtual ~TextEntrySink() {}
  // One entry, its bytes valid for the call only. False refuses it, with
  // why in *reason, and stops the scan.
  virtual bool Add(const char* key, size_t key_size, const char* value, size_t value_size,
                   std::string* reason) = 0;
  // After the thread's last entry; false with why in *reason.
  virtual bool Finish(std::string* reason) = 0;
};

class ParallelTextScan {
 public:
  enum Outcome { kDone, kMalformed, kRefused, kReadError, kFinishFailed };

  // The scan of the file at path in format, in pieces of piece_bytes (0:
  // chosen by PieceBytesFor).
  ParallelTextScan(const std::string& path, TextFormat format, uint64_t piece_bytes);
  ParallelTextScan(const ParallelTextScan&) = delete;
  ParallelTextScan& operator=(const ParallelTextScan&) = delete;

  // Pieces of a few MiB: large enough that starting a piece (opening the
  // file, a read buffer) costs nothing next to reading it, small enough
  // that at least 16 of them go to every thread.
  static uint64_t PieceBytesFor(uint64_t file_size, int threads);

  // Reads the whole file, thread t giving its entries to sinks[t] (not
  // owned; at least one, else a fatal check). progress, when set, is called
  // on the calling thread after each piece it read, with the entries and
  // line bytes (newlines counted) read so far by all threads. Call once.
  // Returns the outcome, also kept in outcome().
  Outcome Run(const std::vector<TextEntrySink*>& sinks,
              const std::function<void(int64_t entries, uint64_t bytes)>& progress);

  Outcome outcome() const { return outcome_; }
  // The entries given to sinks (all of them when the outcome is kDone).
  int64_t entries() const { return entries_.load(); }
  // With kMalformed or kRefused: the number (from 1) of the line at fault.
  int64_t line_number() const { return line_number_; }
  // With kMalformed, kRefused or kFinishFailed: why.
  const std::string& reason() const { return reason_; }
  // With kReadError: why, naming the file.
  const Status& status() const { return status_; }

 private:
  // What stopped a thread: the piece and the line's offset in the file.
  struct Failure {
    Outcome outcome = kDone;
    uint64_t piece = 0;
    uint64_t offset = 0;
    std::string reason;
    Status status;
  };

  // One thread's share: pieces claimed until none is left or one failed.
  void Work(TextEntrySink* sink, bool calling_thread,
            const std::function<void(int64_t, uint64_t)>& progress);
  // Keeps failure when it comes before the one kept so far in file order.
  void Fail(const Failure& failure);

  const std::string path_;
  const TextFormat format_;
  uint64_t piece_bytes_;
  uint64_t piece_count_;
  std::atomic<uint64_t> next_piece_;
  // Pieces from this one on are not read: one before it failed.
  std::atomic<uint64_t> stop_piece_;
  std::atomic<int64_t> entries_;
  std::atomic<uint64_t> bytes_;
  std::mutex mu_;  // guards first_ and finish_error_
  Failure first_;
  std::string finish_error_;

  Outcome outcome_;
  int64_t line_number_;
  std::string reason_;
  Status status_;
};

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_PARALLEL_TEXT_SCAN_H_
