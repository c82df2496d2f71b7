#include "tools/input_entries.h"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace varotable {

int InputThreads(int64_t requested) {
  if (requested > 0) return static_cast<int>(requested);
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  return static_cast<int>(std::max(1L, cores));
}

InputEntries::InputEntries(FILE* in, const std::string& path, TextFormat format, int threads)
    : name_(path == "-" ? std::string("<stdin>") : path),
      format_(format),
      bytes_(0),
      malformed_(false) {
  struct stat st;
  // Byte ranges need a file that can be read at any offset, by name, as a
  // whole: a regular file named by its path (never standard input, which
  // may be one read from the middle).
  const bool ranges = threads > 1 && path != "-" && fstat(fileno(in), &st) == 0 &&
                      S_ISREG(st.st_mode) && st.st_size > 0;
  if (ranges) {
    parallel_.reset(new file::sstable::ParallelTextReader);
    const file::Status status = parallel_->Start(path, format, threads, 0);
    if (!status.ok()) read_error_ = status.message();
  } else {
    lines_.reset(new LineReader(fileno(in)));
  }
}

InputEntries::~InputEntries() {}

bool InputEntries::Next(base::StringPiece* key, base::StringPiece* value) {
  if (malformed_ || !read_error_.empty()) return false;
  if (parallel_ != nullptr) {
    const char *k, *v;
    size_t k_size, v_size;
    if (parallel_->Next(&k, &k_size, &v, &v_size)) {
      key->set(k, k_size);
      value->set(v, v_size);
      return true;
    }
    if (parallel_->malformed()) {
      malformed_ = true;
      reason_ = parallel_->reason();
    } else if (!parallel_->status().ok()) {
      read_error_ = parallel_->status().message();
    }
    return false;
  }
  // A line is parsed where the reader holds it, its escapes decoded over its
  // own bytes.
  char* data;
  size_t size;
  if (!lines_->Next(&data, &size)) {
    if (lines_->error()) {
      read_error_ = "cannot read " + name_ + ": " + strerror(lines_->error_number());
    }
    return false;
  }
  bytes_ += static_cast<int64_t>(size) + 1;
  if (!DecodeLineInPlace(data, size, format_, key, value, &reason_)) {
    malformed_ = true;
    return false;
  }
  return true;
}

int64_t InputEntries::line_number() const {
  return parallel_ != nullptr ? parallel_->line_number() : lines_->line_number();
}

int64_t InputEntries::bytes() const {
  return parallel_ != nullptr ? static_cast<int64_t>(parallel_->bytes()) : bytes_;
}

}  // namespace varotable
