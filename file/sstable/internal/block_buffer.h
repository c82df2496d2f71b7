// file::sstable::BlockBuffer: the buffer a compressed data block is
// decompressed into, either plain heap memory or one recycled through a
// small per-thread list of spare buffers.
//
// Why recycled: the blocks of an on-disk table's cache are allocated by the
// thread that misses and freed by whichever thread evicts them, often
// another one. The allocator then returns each block to the arena of the
// thread that allocated it, under that arena's lock, and two threads
// looking up one table spend much of their time waiting for each other's
// arenas. A recycled buffer goes back to the spares of the thread that
// releases it, without a lock, and that thread's next block reuses it.
//
// Ownership: a BlockBuffer owns its bytes; releasing one either frees it
// or keeps it among the releasing thread's spares, which are freed when the
// thread ends. A thread keeps at most kMaxSpares spares of at most
// kMaxRecycledSize bytes each.
//
// Thread safety: a BlockBuffer may be taken on one thread and released on
// another; each thread's spares are its own.
#ifndef FILE_SSTABLE_INTERNAL_BLOCK_BUFFER_H_
#define FILE_SSTABLE_INTERNAL_BLOCK_BUFFER_H_

#include <stddef.h>

#include <memory>

namespace file {
namespace sstable {

struct BlockBufferRelease {
  // 0 for plain heap memory; otherwise the buffer's size, which may exceed
  // what its taker asked for, and the buffer may be recycled.
  size_t capacity = 0;
  void operator()(char* buffer) const;
};

typedef std::unique_ptr<char[], BlockBufferRelease> BlockBuffer;

const int kMaxSpares = 8;
const size_t kMaxRecycledSize = 256 << 10;

// A buffer of exactly size bytes (at least 1), not recycled.
BlockBuffer NewBlockBuffer(size_t size);

// A buffer of at least size bytes: a spare of this thread's that fits it
// (not much larger), or a new recyclable one. Sizes above kMaxRecycledSize
// get a plain buffer.
BlockBuffer TakeRecycledBlockBuffer(size_t size);

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_BLOCK_BUFFER_H_
