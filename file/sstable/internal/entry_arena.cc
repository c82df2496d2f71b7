#include "file/sstable/internal/entry_arena.h"

#include <sys/mman.h>
#include <unistd.h>

#include "base/logging.h"

namespace file {
namespace sstable {

namespace {
const size_t kFirstChunkSize = 1 << 20;
const size_t kMaxChunkSize = 64 << 20;
// Transparent huge pages are 2 MiB on the machines we run on; a chunk that
// is a multiple of that can be backed by them entirely.
const size_t kHugePageSize = 2 << 20;

size_t RoundUp(size_t size, size_t unit) { return (size + unit - 1) / unit * unit; }
}  // namespace

EntryArena::EntryArena()
    : next_chunk_(0), ptr_(nullptr), left_(0), next_size_(kFirstChunkSize), mapped_(0) {}

EntryArena::~EntryArena() {
  for (const Chunk& chunk : chunks_) munmap(chunk.data, chunk.size);
  for (const Chunk& chunk : own_) munmap(chunk.data, chunk.size);
}

void EntryArena::Reset() {
  for (const Chunk& chunk : own_) {
    munmap(chunk.data, chunk.size);
    mapped_ -= chunk.size;
  }
  own_.clear();
  next_chunk_ = 0;
  ptr_ = nullptr;
  left_ = 0;
}

char* EntryArena::NewChunk(size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  CHECK(p != MAP_FAILED) << "cannot map " << size << " bytes for entries";
  // Only a hint: without huge pages the chunk is faulted page by page.
  if (size >= kHugePageSize) madvise(p, size, MADV_HUGEPAGE);
  mapped_ += size;
  return static_cast<char*>(p);
}

char* EntryArena::AllocateSlow(size_t size) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  if (size > next_size_ / 4) {
    // A large request gets a chunk of its own; the open chunk stays open.
    const size_t own_size = RoundUp(size == 0 ? 1 : size, page);
    char* data = NewChunk(own_size);
    own_.push_back(Chunk{data, own_size});
    return data;
  }
  // The chunks kept by Reset come first (one too small for the request is
  // passed over), then new ones.
  while (next_chunk_ < chunks_.size() && chunks_[next_chunk_].size < size) ++next_chunk_;
  if (next_chunk_ == chunks_.size()) {
    const size_t chunk_size = RoundUp(next_size_, page);
    if (next_size_ < kMaxChunkSize) next_size_ *= 2;
    chunks_.push_back(Chunk{NewChunk(chunk_size), chunk_size});
  }
  const Chunk& chunk = chunks_[next_chunk_++];
  ptr_ = chunk.data;
  left_ = chunk.size;
  char* result = ptr_;
  ptr_ += size;
  left_ -= size;
  return result;
}

}  // namespace sstable
}  // namespace file
