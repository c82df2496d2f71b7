// file::sstable::OnDiskSSTable, the table kind SSTable::ON_DISK: after
// opening it holds only the trailer, the file info and the data index, and
// reads data blocks when an iterator or a lookup needs them, keeping the most
// recently used parsed blocks in a per-table cache of
// --on_disk_sstable_block_cache blocks (read when the table is made; a
// negative value means practically unbounded, 0 keeps nothing).
//
// The file is mapped read-only on first use (see SSTable::Impl), so it must
// not be truncated or rewritten while the table is open. Blocks are then
// decompressed straight from the mapping. Lookup walks uncompressed blocks
// in place without the cache (checking the framing of a whole block once,
// then stopping at the deciding entry), and iterators index small ones (at
// most kInPlaceBlockLimit bytes) in place without caching them. When the
// file cannot be mapped, blocks are read with the file layer and cached.
//
// Iterators share parsed blocks with the cache through base::shared_ptr, so
// a block evicted while an iterator stands in it stays readable. A block
// that cannot be read or parsed ends an iteration there (the iterator is
// done) and makes Lookup report the key absent, after its log line, whether
// it was read in place or not; a block that parses but holds no entry is
// passed over by both iterators.
//
// Thread safety: any number of threads may use one table at once, each with
// its own iterators. File reads are serialised by the table's file mutex
// (held for the read only, not for decompression or parsing), the cache has
// its own mutex (never held together with the file mutex), and a parsed
// block is read-only once made. An iterator is not synchronised.
#ifndef FILE_SSTABLE_INTERNAL_ON_DISK_SSTABLE_H_
#define FILE_SSTABLE_INTERNAL_ON_DISK_SSTABLE_H_

#include <atomic>
#include <memory>
#include <string>

#include "base/basictypes.h"
#include "base/flags.h"
#include "base/mutex.h"
#include "base/scoped_ptr.h"
#include "base/shared_ptr.h"
#include "file/sstable/internal/block_view.h"
#include "file/sstable/internal/sstable.h"
#include "file/sstable/internal/sstable_internal.h"
#include "file/sstable/public/sstable.h"
#include "util/cache/lru_cache.h"

DECLARE_int32(on_disk_sstable_block_cache);

namespace file {
namespace sstable {

class OnDiskSSTable : public SSTable {
 public:
  OnDiskSSTable();
  virtual ~OnDiskSSTable();

  // Sizes the per-block record of framing checks.
  virtual void Init();

  // A new forward iterator on the first entry >= key, owned by the caller.
  virtual Iterator* Seek(const std::string& key) const;
  // A new backward iterator on the last entry, owned by the caller.
  virtual Iterator* NewReverseIterator() const;
  // Same result as a forward iterator from Seek(key), without making one.
  virtual bool Lookup(const std::string& key, std::string* value) const;

  // Uncompressed blocks up to this size in the mapping are not cached.
  static const size_t kInPlaceBlockLimit = 16 * 1024;

  // Parsed block block_id, shared with the cache, or an empty pointer after
  // the failure has been reported (see SSTable::Impl::LoadDataBlock).
  // block_id must be below GetBlockSize(). Safe to call from any thread.
  base::shared_ptr<BlockView> LoadDiskDataBlock(int block_id) const;
  // As LoadDiskDataBlock, except that a small uncompressed block in the
  // mapping is indexed in place and not cached.
  base::shared_ptr<BlockView> LoadBlockForRead(int block_id) const;

  // The number of data-index entries.
  int GetBlockSize() const;
  // The block in which a search for key starts (DataIndex::FindMinimalBlock).
  int FindMinimalBlock(const std::string& key) const;

 private:
  // Reads (mapped or not) and parses block_id without the cache.
  base::shared_ptr<BlockView> ReadBlock(int block_id) const;
  // Lookup's work in one block; kDamaged after the failure was logged.
  BlockView::FindResult FindInBlock(int block_id, const std::string& key,
                                    std::string* value) const;

  scoped_ptr<cache::ThreadSafeLRUCache<int, BlockView> > block_cache_;
  // Per block: whether Lookup has walked the whole mapped block and found
  // its framing sound (the file does not change while open).
  std::unique_ptr<std::atomic<bool>[]> framing_checked_;
  mutable base::Mutex file_mu_;

  DISALLOW_COPY_AND_ASSIGN(OnDiskSSTable);
};

// Forward iterator of an on-disk table.
class OnDiskIterator : public SSTable::Iterator {
 public:
  // Positions on the first entry >= key. sstable is not owned.
  OnDiskIterator(const OnDiskSSTable* sstable, const std::string& key);
  virtual ~OnDiskIterator();

  virtual void Next();
  virtual void SeekKey(const std::string& key);

 private:
  // Moves to the next entry, crossing into following blocks; false (and
  // done) at the end of the table or at a block that cannot be loaded.
  bool NextItem();
  // Copies the current entry into key_ and value_.
  void LoadItem();
  // Makes block_id the current block; false when it cannot be loaded.
  bool LoadBlock(int block_id);
  // From entry data_idx_ of the current block on, the first entry at or
  // after it in a block with entries; false (done) when there is none.
  bool SkipEmptyBlocks();

  const OnDiskSSTable* sstable_;
  base::shared_ptr<BlockView> cached_block_;
  int block_idx_;
  int data_idx_;

  DISALLOW_COPY_AND_ASSIGN(OnDiskIterator);
};

// Backward iterator of an on-disk table, from the last entry to the first.
class OnDiskReverseIterator : public SSTable::Iterator {
 public:
  explicit OnDiskReverseIterator(const OnDiskSSTable* sstable);
  virtual ~OnDiskReverseIterator();

  // Moves to the previous entry.
  virtual void Next();
  // Not supported: stops the process.
  virtual void SeekKey(const std::string& key);

 private:
  bool NextItem();
  void LoadItem();
  // Makes block_id, or the nearest block before it that has entries, the
  // current block standing on its last entry; false when a block cannot be
  // loaded or none is left.
  bool LoadBlockBackward(int block_id);

  const OnDiskSSTable* sstable_;
  base::shared_ptr<BlockView> cached_block_;
  int block_idx_;
  int data_idx_;

  DISALLOW_COPY_AND_ASSIGN(OnDiskReverseIterator);
};

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_ON_DISK_SSTABLE_H_
