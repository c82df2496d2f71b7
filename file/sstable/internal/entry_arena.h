// file::sstable::EntryArena holds the bytes of the entries a builder keeps in
// memory: Allocate hands out room that never moves and lives as long as the
// arena, with no allocation per entry.
//
// Room comes from chunks that grow geometrically (1 MiB doubling up to
// 64 MiB, or one of its own for a request larger than a quarter of the
// current chunk size), mapped straight from the system and marked for huge
// pages, so filling 100 MB costs a few dozen page faults instead of tens of
// thousands, and pages a chunk never reaches are never resident. The tail of
// a chunk too short for a request is left unused.
//
// Reset forgets every allocation but keeps the chunks, with their resident
// pages, to hand out again in the same order: a builder that fills batch
// after batch faults its memory in once.
//
// Errors: the system refusing memory is a fatal check, as an allocation
// failure is everywhere else in the library. Thread safety: one thread at a
// time.
#ifndef FILE_SSTABLE_INTERNAL_ENTRY_ARENA_H_
#define FILE_SSTABLE_INTERNAL_ENTRY_ARENA_H_

#include <stddef.h>

#include <vector>

namespace file {
namespace sstable {

class EntryArena {
 public:
  EntryArena();
  ~EntryArena();
  EntryArena(const EntryArena&) = delete;
  EntryArena& operator=(const EntryArena&) = delete;

  // size bytes of room, not aligned (size 0 may give null).
  char* Allocate(size_t size) {
    if (size > left_) return AllocateSlow(size);
    char* result = ptr_;
    ptr_ += size;
    left_ -= size;
    return result;
  }

  // Makes all the room handed out free again (what was allocated must no
  // longer be used). The chunks stay mapped, except those of single large
  // requests, which are unmapped.
  void Reset();

  // Bytes mapped for chunks now.
  size_t mapped_bytes() const { return mapped_; }

 private:
  struct Chunk {
    char* data;
    size_t size;
  };

  char* AllocateSlow(size_t size);
  // Maps a chunk of size bytes (a multiple of the page size).
  char* NewChunk(size_t size);

  std::vector<Chunk> chunks_;  // shared chunks, in the order they are opened
  size_t next_chunk_;          // the next of chunks_ to open
  std::vector<Chunk> own_;     // chunks of single large requests
  char* ptr_;         // next free byte of the open chunk
  size_t left_;       // bytes left in the open chunk
  size_t next_size_;  // size of the next chunk opened
  size_t mapped_;
};

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_ENTRY_ARENA_H_
