/*
 * Cuts a text file into fixed-size byte pieces that several threads claim through one atomic
 * counter, each thread decoding the lines of its pieces and handing the entries to its own sink. A
 * failing piece is recorded under a mutex, which keeps only the earliest failure in piece order
 * and sets stop_piece_ to that piece. stop_piece_ makes later pieces be skipped and cuts short the
 * ones already under way. Run joins every thread before turning the kept failure into the outcome,
 * so the failing line's number is counted once, from its file offset. Sinks are finished only when
 * no piece failed.
 */
#include "file/sstable/internal/parallel_text_scan.h"

#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "base/logging.h"
#include "base/safe_strerror_posix.h"
#include "file/sstable/internal/line_range_reader.h"

namespace file {
namespace sstable {

namespace {

// Bounds for PieceBytesFor: no piece under 64 KiB or over 4 MiB.
const uint64_t kMinScanPieceBytes = 64 << 10;
const uint64_t kMaxScanPieceBytes = 4 << 20;

}  // namespace

ParallelTextScan::ParallelTextScan(const std::string& path, TextFormat format,
                                   uint64_t piece_bytes)
    : path_(path),
      format_(format),
      piece_bytes_(piece_bytes),
      piece_count_(0),
      next_piece_(0),
      stop_piece_(UINT64_MAX),
      entries_(0),
      bytes_(0),
      outcome_(kDone),
      line_number_(0) {}

uint64_t ParallelTextScan::PieceBytesFor(uint64_t file_size, int threads) {
  // The file split into 16 pieces per thread, with threads below 1 taken as 1. Example: 10 MiB and
  // 4 threads gives 10485760 / 64 = 163840 bytes, which is within bounds and kept. 1 GiB and 4
  // threads gives 16 MiB, which is clamped to 4 MiB.
  const uint64_t even = file_size / (16 * static_cast<uint64_t>(std::max(threads, 1)));
  return std::max(kMinScanPieceBytes, std::min(kMaxScanPieceBytes, even));
}

ParallelTextScan::Outcome ParallelTextScan::Run(
    const std::vector<TextEntrySink*>& sinks,
    const std::function<void(int64_t, uint64_t)>& progress) {
  CHECK(!sinks.empty()) << "ParallelTextScan needs a sink";
  struct stat st;
  if (stat(path_.c_str(), &st) != 0) {
    const int err = errno;
    const std::string message = "cannot read " + path_ + ": " + safe_strerror(err);
    status_ = err == ENOENT ? Status::NotFound(message) : Status::IOError(message);
    return outcome_ = kReadError;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (piece_bytes_ == 0) piece_bytes_ = PieceBytesFor(size, static_cast<int>(sinks.size()));
  // Ceiling division, e.g. 10 bytes in pieces of 4 gives 3 pieces. An empty file gives 0 pieces,
  // so no thread reads anything and every sink is still finished.
  piece_count_ = (size + piece_bytes_ - 1) / piece_bytes_;
  std::vector<std::thread> threads;
  // Threads for sinks 1 to n-1. They hold sinks and progress by reference, which holds only
  // because Run joins them before it returns.
  for (size_t t = 1; t < sinks.size(); ++t) {
    threads.emplace_back([this, &sinks, &progress, t] { Work(sinks[t], false, progress); });
  }
  // The calling thread takes sinks[0] and is the only one that calls progress.
  Work(sinks[0], true, progress);
  for (std::thread& thread : threads) thread.join();

  // Only now are the lines before the failing one all counted, so its
  // number is found from its offset, once.
  outcome_ = first_.outcome;
  if (outcome_ == kMalformed || outcome_ == kRefused) {
    reason_ = first_.reason;
    // The offset is turned into a line number only here, after the join. If counting fails, the
    // outcome becomes a read error.
    const Status counted = LineNumberAt(path_, first_.offset, &line_number_);
    if (!counted.ok()) {
      outcome_ = kReadError;
      status_ = counted;
    }
  } else if (outcome_ == kReadError) {
    status_ = first_.status;
  } else if (!finish_error_.empty()) {
    outcome_ = kFinishFailed;
    reason_ = finish_error_;
  }
  return outcome_;
}

void ParallelTextScan::Work(TextEntrySink* sink, bool calling_thread,
                            const std::function<void(int64_t, uint64_t)>& progress) {
  std::string reason;
  bool failed = false;
  for (;;) {
    // fetch_add hands each piece to exactly one thread, and each thread's claims ascend.
    const uint64_t piece = next_piece_.fetch_add(1);
    // Pieces at or after a failed one are skipped. Pieces before it are still read, since an
    // earlier line may fail too.
    if (piece >= piece_count_ || piece >= stop_piece_.load(std::memory_order_relaxed)) break;
    LineRangeReader reader;
    const uint64_t begin = piece * piece_bytes_;
    Failure failure;
    failure.piece = piece;
    // The reader yields only the lines that start in [begin, begin + piece_bytes_).
    failure.status = reader.Open(path_, begin, begin + piece_bytes_);
    int64_t entries = 0;
    uint64_t bytes = 0;
    if (failure.status.ok()) {
      char* data;
      size_t line_size;
      uint64_t offset;
      base::StringPiece key, value;
      while (reader.Next(&data, &line_size, &offset)) {
        // The +1 counts a newline, even for a last line that has none, so bytes can exceed the
        // file size by one.
        bytes += line_size + 1;
        // Decoding is done in the reader's buffer, so key and value point into it and are valid
        // only until the next Next.
        if (!DecodeLineInPlace(data, line_size, format_, &key, &value, &reason)) {
          failure.outcome = kMalformed;
        } else if (!sink->Add(key.data(), key.size(), value.data(), value.size(), &reason)) {
          failure.outcome = kRefused;
        } else {
          ++entries;
          // A failure in an earlier piece makes the rest of this one moot.
          if ((entries & 1023) == 0 && piece > stop_piece_.load(std::memory_order_relaxed)) {
            break;
          }
          continue;
        }
        failure.offset = offset;
        failure.reason = reason;
        break;
      }
      // A read error is recorded only when no line has failed first.
      if (failure.outcome == kDone && !reader.status().ok()) {
        failure.outcome = kReadError;
        failure.status = reader.status();
      }
    } else {
      failure.outcome = kReadError;
    }
    // Counts are added even for a failed or abandoned piece.
    entries_.fetch_add(entries);
    bytes_.fetch_add(bytes);
    if (failure.outcome != kDone) {
      Fail(failure);
      failed = true;
      break;
    }
    if (calling_thread && progress) progress(entries_.load(), bytes_.load());
  }
  // A failed scan writes nothing more.
  if (failed || stop_piece_.load() != UINT64_MAX) return;
  if (!sink->Finish(&reason)) {
    std::lock_guard<std::mutex> lock(mu_);
    // Only the first Finish error to arrive is kept.
    if (finish_error_.empty()) finish_error_ = reason;
  }
}

void ParallelTextScan::Fail(const Failure& failure) {
  std::lock_guard<std::mutex> lock(mu_);
  // Example: piece 7's failure is kept; piece 3's then replaces it; a later one for piece 9 is
  // ignored. So stop_piece_ only moves down.
  if (first_.outcome != kDone && first_.piece <= failure.piece) return;
  first_ = failure;
  stop_piece_.store(failure.piece);
}

}  // namespace sstable
}  // namespace file
