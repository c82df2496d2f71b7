#include "file/sstable/internal/on_disk_sstable.h"

#include <limits>

#include "base/logging.h"

DEFINE_int32(on_disk_sstable_block_cache, 128,
             "max # of item in the block cache for one on disk sstable");

namespace file {
namespace sstable {

namespace {

// A cached block remembers whether its keys ascend, which every block a
// builder writes does. Searches in such a block are binary; in any other
// block they are the plain linear scan. Both give the first entry whose key
// is >= the sought key, so the result never depends on the choice.
class CachedBlock : public DataBlock {
 public:
  explicit CachedBlock(Compression_Codec::CompressionCodec codec)
      : DataBlock(codec), sorted_(false) {}

  void CheckSorted() {
    const int count = GetDataItemSize();
    for (int i = 1; i < count; ++i) {
      if (CompareKey(i, KeyData(i - 1), KeySize(i - 1)) < 0) return;
    }
    sorted_ = true;
  }
  bool sorted() const { return sorted_; }

 private:
  bool sorted_;
};

// Index of the first entry of block at or after from whose key is >= key,
// or the entry count when there is none.
int LowerBound(const DataBlock* block, int from, const std::string& key) {
  const int count = block->GetDataItemSize();
  if (static_cast<const CachedBlock*>(block)->sorted()) {
    int lo = from, hi = count;
    while (lo < hi) {
      int mid = lo + (hi - lo) / 2;
      if (block->CompareKey(mid, key.data(), key.size()) < 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  }
  int i = from;
  while (i < count && block->CompareKey(i, key.data(), key.size()) < 0) ++i;
  return i;
}

}  // namespace

// OnDiskSSTable

OnDiskSSTable::OnDiskSSTable()
    : block_cache_(new cache::ThreadSafeLRUCache<int, DataBlock>(
          static_cast<uint32>(FLAGS_on_disk_sstable_block_cache))) {}

OnDiskSSTable::~OnDiskSSTable() {}

SSTable::Iterator* OnDiskSSTable::Seek(const std::string& key) const {
  return new OnDiskIterator(this, key);
}

SSTable::Iterator* OnDiskSSTable::NewReverseIterator() const {
  return new OnDiskReverseIterator(this);
}

bool OnDiskSSTable::Lookup(const std::string& key, std::string* value) const {
  const int block_count = GetBlockSize();
  if (block_count == 0) return false;
  // The walk of a forward iterator's SeekKey, without copying entries.
  for (int b = FindMinimalBlock(key); b < block_count; ++b) {
    base::shared_ptr<DataBlock> block = LoadDiskDataBlock(b);
    if (block.get() == NULL) return false;
    const int i = LowerBound(block.get(), 0, key);
    if (i < block->GetDataItemSize()) {
      if (block->CompareKey(i, key.data(), key.size()) != 0) return false;
      value->assign(block->ValueData(i), block->ValueSize(i));
      return true;
    }
  }
  return false;
}

base::shared_ptr<DataBlock> OnDiskSSTable::LoadDiskDataBlock(int block_id) const {
  base::shared_ptr<DataBlock> block;
  if (block_cache_->Get(block_id, &block)) return block;
  // Only the read needs the file mutex; decompression and parsing of
  // different blocks proceed in parallel. Two threads that miss on the same
  // block both load it, and the second Put replaces the first.
  std::string bytes;
  {
    base::MutexLock lock(&file_mu_);
    if (!impl()->ReadDataBlock(block_id, &bytes)) return block;
  }
  CachedBlock* loaded = new CachedBlock(impl()->file_trailer()->get_compression_codec());
  block.reset(loaded);
  if (!loaded->FromStringSwap(&bytes, impl()->data_index()->GetDataSize(block_id))) {
    return base::shared_ptr<DataBlock>();
  }
  loaded->CheckSorted();
  block_cache_->Put(block_id, block);
  return block;
}

int OnDiskSSTable::GetBlockSize() const { return impl()->data_index()->GetBlockSize(); }

int OnDiskSSTable::FindMinimalBlock(const std::string& key) const {
  return impl()->data_index()->FindMinimalBlock(key.data(), key.size());
}

// OnDiskIterator

OnDiskIterator::OnDiskIterator(const OnDiskSSTable* sstable, const std::string& key)
    : sstable_(sstable), block_idx_(std::numeric_limits<int>::min()), data_idx_(-1) {
  SeekKey(key);
}

OnDiskIterator::~OnDiskIterator() {}

bool OnDiskIterator::LoadBlock(int block_id) {
  block_idx_ = block_id;
  cached_block_ = sstable_->LoadDiskDataBlock(block_id);
  return cached_block_.get() != NULL;
}

bool OnDiskIterator::SkipEmptyBlocks() {
  const int block_count = sstable_->GetBlockSize();
  while (data_idx_ >= cached_block_->GetDataItemSize()) {
    if (block_idx_ + 1 >= block_count) return false;
    if (!LoadBlock(block_idx_ + 1)) return false;
    data_idx_ = 0;
  }
  return true;
}

void OnDiskIterator::SeekKey(const std::string& key) {
  done_ = true;
  const int block_count = sstable_->GetBlockSize();
  if (block_count == 0) return;
  const int b = sstable_->FindMinimalBlock(key);
  // A seek inside the block already held needs no cache access.
  if (b != block_idx_ || cached_block_.get() == NULL) {
    if (!LoadBlock(b)) return;
  }
  CHECK(cached_block_.get());
  // Entries before the sought key are compared in place and never copied.
  data_idx_ = LowerBound(cached_block_.get(), 0, key);
  while (data_idx_ >= cached_block_->GetDataItemSize()) {
    if (block_idx_ + 1 >= block_count) return;
    if (!LoadBlock(block_idx_ + 1)) return;
    data_idx_ = LowerBound(cached_block_.get(), 0, key);
  }
  done_ = false;
  LoadItem();
}

bool OnDiskIterator::NextItem() {
  done_ = true;
  if (cached_block_.get() == NULL) return false;
  ++data_idx_;
  if (!SkipEmptyBlocks()) return false;
  done_ = false;
  return true;
}

void OnDiskIterator::Next() {
  if (done_) return;
  if (NextItem()) LoadItem();
}

void OnDiskIterator::LoadItem() {
  key_.assign(cached_block_->KeyData(data_idx_), cached_block_->KeySize(data_idx_));
  value_.assign(cached_block_->ValueData(data_idx_), cached_block_->ValueSize(data_idx_));
}

// OnDiskReverseIterator

OnDiskReverseIterator::OnDiskReverseIterator(const OnDiskSSTable* sstable)
    : sstable_(sstable), block_idx_(std::numeric_limits<int>::min()), data_idx_(-1) {
  const int block_count = sstable_->GetBlockSize();
  if (block_count > 0 && LoadBlockBackward(block_count - 1)) {
    done_ = false;
    LoadItem();
  }
}

OnDiskReverseIterator::~OnDiskReverseIterator() {}

bool OnDiskReverseIterator::LoadBlockBackward(int block_id) {
  for (; block_id >= 0; --block_id) {
    block_idx_ = block_id;
    cached_block_ = sstable_->LoadDiskDataBlock(block_id);
    if (cached_block_.get() == NULL) return false;
    data_idx_ = cached_block_->GetDataItemSize() - 1;
    if (data_idx_ >= 0) return true;
  }
  return false;
}

bool OnDiskReverseIterator::NextItem() {
  done_ = true;
  if (cached_block_.get() == NULL) return false;
  if (data_idx_ > 0) {
    --data_idx_;
  } else if (!LoadBlockBackward(block_idx_ - 1)) {
    return false;
  }
  done_ = false;
  return true;
}

void OnDiskReverseIterator::Next() {
  if (done_) return;
  if (NextItem()) LoadItem();
}

void OnDiskReverseIterator::SeekKey(const std::string& key) {
  LOG(FATAL) << "Not supported!";
}

void OnDiskReverseIterator::LoadItem() {
  key_.assign(cached_block_->KeyData(data_idx_), cached_block_->KeySize(data_idx_));
  value_.assign(cached_block_->ValueData(data_idx_), cached_block_->ValueSize(data_idx_));
}

}  // namespace sstable
}  // namespace file
