#include "file/sstable/internal/block_buffer.h"

namespace file {
namespace sstable {

namespace {

// Recyclable sizes are rounded up to this, so that blocks of one table,
// whose sizes differ by an entry or two, share the spares.
const size_t kGranule = 1024;

struct Spares {
  Spares() : count(0) {}
  ~Spares();

  int count;
  char* buffers[kMaxSpares];
  size_t capacities[kMaxSpares];
};

// Set once the thread's spares are gone: a block released by a later
// destructor of the ending thread is then simply freed. Trivially
// destructible, so it can be read at any point of the thread's end.
thread_local bool spares_gone = false;
thread_local Spares spares;

Spares::~Spares() {
  spares_gone = true;
  for (int i = 0; i < count; ++i) delete[] buffers[i];
  count = 0;
}

}  // namespace

void BlockBufferRelease::operator()(char* buffer) const {
  if (capacity == 0 || spares_gone) {
    delete[] buffer;
    return;
  }
  Spares& mine = spares;
  if (mine.count == kMaxSpares) {
    // Full: the oldest spare makes room, so the spares follow the sizes
    // this thread sees now.
    delete[] mine.buffers[0];
    for (int i = 1; i < kMaxSpares; ++i) {
      mine.buffers[i - 1] = mine.buffers[i];
      mine.capacities[i - 1] = mine.capacities[i];
    }
    --mine.count;
  }
  mine.buffers[mine.count] = buffer;
  mine.capacities[mine.count] = capacity;
  ++mine.count;
}

BlockBuffer NewBlockBuffer(size_t size) { return BlockBuffer(new char[size > 0 ? size : 1]); }

BlockBuffer TakeRecycledBlockBuffer(size_t size) {
  if (size == 0 || size > kMaxRecycledSize) return NewBlockBuffer(size);
  const size_t capacity = (size + kGranule - 1) / kGranule * kGranule;
  BlockBufferRelease release;
  if (!spares_gone) {
    Spares& mine = spares;
    // The newest fitting spare, at most a quarter larger than needed.
    for (int i = mine.count - 1; i >= 0; --i) {
      if (mine.capacities[i] < capacity || mine.capacities[i] > capacity + capacity / 4) continue;
      char* const buffer = mine.buffers[i];
      release.capacity = mine.capacities[i];
      --mine.count;
      mine.buffers[i] = mine.buffers[mine.count];
      mine.capacities[i] = mine.capacities[mine.count];
      return BlockBuffer(buffer, release);
    }
  }
  release.capacity = capacity;
  return BlockBuffer(new char[capacity], release);
}

}  // namespace sstable
}  // namespace file
