#include "file/sstable/internal/parallel_text_reader.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/logging.h"
#include "base/safe_strerror_posix.h"
#include "file/sstable/internal/line_range_reader.h"

namespace file {
namespace sstable {

namespace {

const uint64_t kMinPieceBytes = 4 << 10;
const uint64_t kMaxPieceBytes = 512 << 10;

void AppendSize(std::string* out, size_t size) {
  const uint32_t n = static_cast<uint32_t>(size);
  out->append(reinterpret_cast<const char*>(&n), sizeof(n));
}

uint32_t LoadSize(const char* p) {
  uint32_t n;
  memcpy(&n, p, sizeof(n));
  return n;
}

}  // namespace

ParallelTextReader::ParallelTextReader()
    : format_(kEscaped),
      file_size_(0),
      piece_bytes_(0),
      piece_count_(0),
      next_piece_(0),
      consumed_(0),
      stop_(false),
      current_(nullptr),
      pos_(0),
      lines_before_(0),
      entry_in_piece_(0),
      line_number_(0),
      bytes_(0),
      done_(true),
      malformed_(false) {}

ParallelTextReader::~ParallelTextReader() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  changed_.notify_all();
  for (size_t i = 0; i < threads_.size(); ++i) threads_[i].join();
}

uint64_t ParallelTextReader::PieceBytesFor(uint64_t file_size, int threads) {
  // Eight pieces a thread at least, so that the threads stay even to the end
  // of a small file; at most 512 KiB, so that the pieces held ahead of the
  // one handed out stay a few MiB.
  const uint64_t even = file_size / (8 * static_cast<uint64_t>(std::max(threads, 1)));
  return std::max(kMinPieceBytes, std::min(kMaxPieceBytes, even));
}

Status ParallelTextReader::Start(const std::string& path, TextFormat format, int threads,
                                 uint64_t piece_bytes) {
  CHECK_GE(threads, 1) << "ParallelTextReader needs a thread";
  CHECK(threads_.empty()) << "ParallelTextReader started twice";
  path_ = path;
  format_ = format;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    const int err = errno;
    const std::string message = "cannot read " + path + ": " + safe_strerror(err);
    status_ = err == ENOENT ? Status::NotFound(message) : Status::IOError(message);
    return status_;
  }
  file_size_ = static_cast<uint64_t>(st.st_size);
  piece_bytes_ = piece_bytes > 0 ? piece_bytes : PieceBytesFor(file_size_, threads);
  piece_count_ = (file_size_ + piece_bytes_ - 1) / piece_bytes_;
  done_ = false;
  const uint64_t workers = std::min<uint64_t>(threads, piece_count_);
  slots_.resize(std::max<uint64_t>(2 * workers, 1));
  for (uint64_t i = 0; i < workers; ++i) threads_.emplace_back(&ParallelTextReader::Work, this);
  return status_;
}

void ParallelTextReader::Work() {
  for (;;) {
    uint64_t index;
    Piece* piece;
    {
      std::unique_lock<std::mutex> lock(mu_);
      // A piece goes into its slot only once the piece before in that slot
      // has been handed out.
      changed_.wait(lock, [this] {
        return stop_ || next_piece_ >= piece_count_ || next_piece_ < consumed_ + slots_.size();
      });
      if (stop_ || next_piece_ >= piece_count_) return;
      index = next_piece_++;
      piece = &slots_[index % slots_.size()];
    }
    // The slot is this thread's until ready is set.
    ReadPiece(index, piece);
    {
      std::lock_guard<std::mutex> lock(mu_);
      piece->ready = true;
    }
    changed_.notify_all();
  }
}

void ParallelTextReader::ReadPiece(uint64_t index, Piece* piece) const {
  piece->index = index;
  piece->entries.clear();
  // Decoded entries take about the bytes of their lines (a little more for
  // short lines): room for them at once, instead of doubling the buffer.
  piece->entries.reserve(piece_bytes_ + piece_bytes_ / 4);
  piece->lines = 0;
  piece->line_bytes = 0;
  piece->malformed = false;
  piece->reason.clear();
  LineRangeReader reader;
  const uint64_t begin = index * piece_bytes_;
  piece->status = reader.Open(path_, begin, begin + piece_bytes_);
  if (!piece->status.ok()) return;
  const char* data;
  size_t size;
  uint64_t offset;
  std::string key, value;
  while (reader.Next(&data, &size, &offset)) {
    ++piece->lines;
    piece->line_bytes += size + 1;
    if (!DecodeLine(data, size, format_, &key, &value, &piece->reason)) {
      piece->malformed = true;
      return;
    }
    AppendSize(&piece->entries, key.size());
    AppendSize(&piece->entries, value.size());
    piece->entries.append(key);
    piece->entries.append(value);
  }
  piece->status = reader.status();
}

bool ParallelTextReader::Next(const char** key, size_t* key_size, const char** value,
                              size_t* value_size) {
  while (!done_) {
    if (current_ != nullptr) {
      const std::string& entries = current_->entries;
      if (pos_ < entries.size()) {
        const uint32_t k = LoadSize(entries.data() + pos_);
        const uint32_t v = LoadSize(entries.data() + pos_ + 4);
        *key = entries.data() + pos_ + 8;
        *key_size = k;
        *value = *key + k;
        *value_size = v;
        pos_ += 8 + static_cast<size_t>(k) + v;
        ++entry_in_piece_;
        line_number_ = lines_before_ + entry_in_piece_;
        return true;
      }
      // The piece is handed out: it stopped reading, or the next one follows.
      if (current_->malformed) {
        malformed_ = true;
        reason_ = current_->reason;
        line_number_ = lines_before_ + entry_in_piece_ + 1;
        done_ = true;
        return false;
      }
      if (!current_->status.ok()) {
        status_ = current_->status;
        done_ = true;
        return false;
      }
      lines_before_ += current_->lines;
      {
        std::lock_guard<std::mutex> lock(mu_);
        current_->ready = false;
        // The slot's buffer is kept for the next piece (no page faults for
        // a new one each time), unless a long line made it large.
        if (current_->entries.capacity() > 4 * piece_bytes_) std::string().swap(current_->entries);
        ++consumed_;
      }
      changed_.notify_all();
      current_ = nullptr;
    }
    if (consumed_ >= piece_count_) {
      done_ = true;
      return false;
    }
    Piece* next = &slots_[consumed_ % slots_.size()];
    {
      std::unique_lock<std::mutex> lock(mu_);
      changed_.wait(lock, [next] { return next->ready; });
    }
    current_ = next;
    pos_ = 0;
    entry_in_piece_ = 0;
    bytes_ += current_->line_bytes;
  }
  return false;
}

}  // namespace sstable
}  // namespace file
