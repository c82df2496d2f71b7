// file::sstable::OnDiskSSTable, the table kind SSTable::ON_DISK: after
// opening it holds only the trailer, the file info and the data index, and
// reads data blocks when an iterator or a lookup needs them, keeping the most
// recently used parsed blocks in a per-table cache of
// --on_disk_sstable_block_cache blocks (read when the table is made; a
// negative value means practically unbounded, 0 keeps nothing). While the
// cache keeps missing (fewer than one lookup in eight hits), it takes only
// every eighth block read instead of each one: see ThreadSafeLRUCache::Get.
//
// The file is mapped read-only on first use (see SSTable::Impl), so it must
// not be truncated or rewritten while the table is open: a read of a page
// that a truncation by someone else has cut off raises SIGBUS, which ends
// the process. With --on_disk_sstable_mmap=false (read when the table is
// made) the file is not mapped: every block is read with pread into the
// block cache, and a truncated file gives a short read, reported as a
// failed block. Compressed blocks are otherwise decompressed straight from
// the mapping. Uncompressed blocks are
// read in place and never enter the cache: the first read of such a block
// checks its framing and keeps its BlockLayout (the entry count and every
// sixteenth entry's offset, about a quarter of a byte per entry) for as long
// as the table is open, so later reads of it search without walking it.
// When the file cannot be mapped, blocks are read with the file layer and
// cached.
//
// Iterators share parsed blocks with the cache through base::shared_ptr, so
// a block evicted while an iterator stands in it stays readable. A block
// that cannot be read or parsed, or whose first key is not the one the index
// records for it (a damaged index, which could send a search to the wrong
// block), ends an iteration there (the iterator is done, and its status()
// names the table and the block) and makes Lookup report the key absent,
// every time it is read; the table's GetStatus then reports it too. A block that parses but holds no entry is passed over by
// both iterators.
//
// Thread safety: any number of threads may use one table at once, each with
// its own iterators. File reads are serialised by the table's file mutex
// (held for the read only, not for decompression or parsing), the cache has
// its own mutex (never held together with the file mutex), and parsed blocks
// and layouts are read-only once made. An iterator is not synchronised.
#ifndef FILE_SSTABLE_INTERNAL_ON_DISK_SSTABLE_H_
#define FILE_SSTABLE_INTERNAL_ON_DISK_SSTABLE_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/basictypes.h"
#include "base/flags.h"
#include "base/mutex.h"
#include "base/scoped_ptr.h"
#include "base/shared_ptr.h"
#include "file/sstable/internal/block_view.h"
#include "file/sstable/internal/in_place_entry.h"
#include "file/sstable/internal/read_settings.h"
#include "file/sstable/internal/sstable.h"
#include "file/sstable/internal/sstable_internal.h"
#include "file/sstable/public/sstable.h"
#include "util/cache/lru_cache.h"

DECLARE_int32(on_disk_sstable_block_cache);
DECLARE_bool(on_disk_sstable_mmap);

namespace file {
namespace sstable {

// A data block ready for reading: its uncompressed bytes and their layout,
// kept alive by holder when they are not the table's own mapping.
struct BlockRef {
  BlockRef() : data(nullptr), size(0), layout(nullptr) {}
  void Clear() {
    data = nullptr;
    size = 0;
    layout = nullptr;
    holder.reset();
  }

  const char* data;
  size_t size;
  const BlockLayout* layout;
  base::shared_ptr<BlockView> holder;
};

class OnDiskSSTable : public SSTable {
 public:
  // Takes the read settings in force for this thread (read_settings.h).
  OnDiskSSTable();
  explicit OnDiskSSTable(const ReadSettings& settings);
  ~OnDiskSSTable() override;

  // A new forward iterator on the first entry >= key, owned by the caller.
  Iterator* Seek(const std::string& key) const override;
  // A new backward iterator on the last entry, owned by the caller.
  Iterator* NewReverseIterator() const override;
  // Same result as a forward iterator from Seek(key), without making one.
  bool Lookup(const std::string& key, std::string* value) const override;
  // The same, and when it returns false, *failure (not null) is OK for an
  // absent key or the failure of the block that would hold it: one search
  // tells absent from damaged.
  // The key is searched as the caller holds it, without a copy.
  bool Lookup(std::string_view key, std::string* value, Status* failure) const;
  // Whether the key filter lets key through (SSTable::MayContain).
  bool MayContain(std::string_view key) const { return impl()->MayContain(key); }
  // Lookup for a key that MayContain has let through: the search, without
  // asking the filter again.
  bool Search(std::string_view key, std::string* value, Status* failure) const;

  // Parsed block block_id, shared with the cache, or an empty pointer when
  // it cannot be read or parsed: the failure (SSTable::Impl::BlockFailure)
  // is then in *failure when that is not null. block_id must be below
  // GetBlockSize(). Safe to call from any thread.
  base::shared_ptr<BlockView> LoadDiskDataBlock(int block_id,
                                                Status* failure = nullptr) const;
  // Block block_id for reading into *ref: in place when it is uncompressed
  // in the mapping, otherwise through LoadDiskDataBlock. False (ref
  // cleared), with the failure in *failure when that is not null, when it
  // cannot be read or parsed.
  bool GetBlock(int block_id, BlockRef* ref, Status* failure = nullptr) const;

  // The number of data-index entries.
  int GetBlockSize() const;
  // The block in which a search for key starts (DataIndex::FindMinimalBlock).
  int FindMinimalBlock(std::string_view key) const;

 private:
  // Reads (mapped or not) and parses block_id without the cache.
  base::shared_ptr<BlockView> ReadBlock(int block_id, Status* failure) const;
  // The layout of the uncompressed mapped block data[0, size), block_id,
  // made on first use (its checksum checked then); null, with the failure in
  // *failure (may be null) and the table status, when it is damaged.
  const BlockLayout* InPlaceLayout(int block_id, const char* data, size_t size,
                                   Status* failure) const;

  // Whether the first key of the parsed block data[0, size), block_id, is
  // the one the index records for it; false, with a corruption in *failure
  // (may be null) and the table status, when it is not: a search through
  // that index cannot be trusted.
  bool FirstKeyMatches(int block_id, const char* data, size_t size, Status* failure) const;

  // Makes block_prefixes_.
  void MakeBlockPrefixes() const;

  // The first 8 bytes of each block's first key as big-endian numbers
  // (zero-padded), made on the first search when the first keys ascend:
  // searched before whole keys are compared, they keep an index search in
  // a few cache lines. Empty otherwise; the index then searches alone.
  mutable std::once_flag prefixes_once_;
  mutable std::vector<uint64> block_prefixes_;
  scoped_ptr<cache::ThreadSafeLRUCache<int, BlockView> > block_cache_;
  // Per block, the layout of an uncompressed mapped block once read (the
  // file does not change while open); allocated on first use.
  mutable std::once_flag layouts_once_;
  mutable std::unique_ptr<std::atomic<BlockLayout*>[]> layouts_;
  mutable base::Mutex file_mu_;
  // --on_disk_sstable_mmap when the table was made.
  const bool use_mapping_;

  DISALLOW_COPY_AND_ASSIGN(OnDiskSSTable);
};

// Forward iterator of an on-disk table. Shows its entry in place
// (InPlaceEntries): entry() points into the data block it holds.
class OnDiskIterator : public SSTable::Iterator, public InPlaceEntries {
 public:
  // Positions on the first entry >= key. sstable is not owned.
  OnDiskIterator(const OnDiskSSTable* sstable, const std::string& key);
  ~OnDiskIterator() override;

  void Next() override;
  // Repositions; the status is OK again unless a block fails on the way.
  void SeekKey(const std::string& key) override;

  // Next() for a reader that has turned copying off and steps many
  // iterators, inline and without a virtual call: moves to the next entry
  // of the block held and returns true, or returns false, moving nothing,
  // when the current entry is the block's last (Next() then goes on). Not
  // done; copying must be off.
  bool NextInBlock() {
    if (next_offset_ >= block_.size) return false;
    offset_ = next_offset_;
    LoadInPlace();
    return true;
  }
  // The key of the entry NextInBlock() would move to, in place; false when
  // it would return false. Asks for the entry after that one, whose key
  // the next look ahead reads. Not done.
  bool PeekNextInBlock(const char** key, uint32* key_size) const {
    if (next_offset_ >= block_.size) return false;
    const char* p = block_.data + next_offset_;
    *key_size = coding::LoadBigEndian32(p);
    *key = p + 8;
    const char* after = p + 8 + *key_size + coding::LoadBigEndian32(p + 4);
    Prefetch(after);
    Prefetch(after + 192);
    return true;
  }

 private:
  // Makes the entry at offset_ current: entry_, and a copy in key_ and
  // value_ unless copying is off.
  void LoadItem();
  // Sets entry_ to the entry at offset_ and asks for the one after it.
  void LoadInPlace() {
    next_offset_ = BlockLayout::Decode(block_.data, offset_, &entry_.key, &entry_.key_size,
                                       &entry_.value_size);
    entry_.value = entry_.key + entry_.key_size;
    Prefetch(block_.data + next_offset_);
  }
  // Makes block_id the current block; false, with the failure in status_,
  // when it cannot be loaded.
  bool LoadBlock(int block_id);
  // From offset_ in the current block on, the first entry at or after it
  // in a block with entries; false (done) when there is none.
  bool SkipEmptyBlocks();

  const OnDiskSSTable* sstable_;
  BlockRef block_;
  int block_idx_;
  uint32 offset_;       // the current entry in block_
  uint32 next_offset_;  // the entry after it

  DISALLOW_COPY_AND_ASSIGN(OnDiskIterator);
};

// Backward iterator of an on-disk table, from the last entry to the first.
// Shows its entry in place as the forward iterator does.
class OnDiskReverseIterator : public SSTable::Iterator, public InPlaceEntries {
 public:
  explicit OnDiskReverseIterator(const OnDiskSSTable* sstable);
  ~OnDiskReverseIterator() override;

  // Moves to the previous entry.
  void Next() override;
  // Not supported: stops the process.
  void SeekKey(const std::string& key) override;

  // As OnDiskIterator::NextInBlock, backward: false when the current entry
  // is the block's first.
  bool NextInBlock() {
    if (data_idx_ <= 0) return false;
    --data_idx_;
    LoadInPlace();
    return true;
  }
  bool PeekNextInBlock(const char** key, uint32* key_size) const {
    if (data_idx_ <= 0) return false;
    const uint32 offset = offsets_[data_idx_ - 1];
    *key_size = coding::LoadBigEndian32(block_.data + offset);
    *key = block_.data + offset + 8;
    if (data_idx_ > 1) Prefetch(block_.data + offsets_[data_idx_ - 2]);
    return true;
  }

 private:
  bool NextItem();
  void LoadItem();
  // Sets entry_ to the entry at data_idx_ and asks for the one before it.
  void LoadInPlace() {
    BlockLayout::Decode(block_.data, offsets_[data_idx_], &entry_.key, &entry_.key_size,
                        &entry_.value_size);
    entry_.value = entry_.key + entry_.key_size;
    if (data_idx_ > 0) Prefetch(block_.data + offsets_[data_idx_ - 1]);
  }
  // Makes block_id, or the nearest block before it that has entries, the
  // current block standing on its last entry; false when a block cannot be
  // loaded (the failure is then in status_) or none is left.
  bool LoadBlockBackward(int block_id);

  const OnDiskSSTable* sstable_;
  BlockRef block_;
  std::vector<uint32> offsets_;  // the entries of block_
  int block_idx_;
  int data_idx_;  // the current entry, an index into offsets_

  DISALLOW_COPY_AND_ASSIGN(OnDiskReverseIterator);
};

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_ON_DISK_SSTABLE_H_
