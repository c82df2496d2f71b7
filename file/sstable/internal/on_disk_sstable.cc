#include "file/sstable/internal/on_disk_sstable.h"

#include <limits>
#include <memory>
#include <utility>

#include <string.h>

#include "base/logging.h"
#include "file/sstable/internal/coding.h"
#include "file/sstable/internal/data_index.h"
#include "file/sstable/internal/prefix_search.h"
#include "file/sstable/internal/read_settings.h"

DEFINE_int32(on_disk_sstable_block_cache, 128,
             "max # of item in the block cache for one on disk sstable");
DEFINE_bool(on_disk_sstable_mmap, true,
            "read the data blocks of on-disk sstables from a mapping of the file; false "
            "reads them with pread into the block cache, so that a file truncated while "
            "open gives a read error instead of SIGBUS");

namespace file {
namespace sstable {

// OnDiskSSTable

OnDiskSSTable::OnDiskSSTable() : OnDiskSSTable(CurrentReadSettings()) {}

OnDiskSSTable::OnDiskSSTable(const ReadSettings& settings)
    : block_cache_(new cache::ThreadSafeLRUCache<int, BlockView>(
          static_cast<uint32>(settings.block_cache_blocks))),
      use_mapping_(settings.use_mapping) {}

OnDiskSSTable::~OnDiskSSTable() {
  if (layouts_ == nullptr) return;
  const int count = GetBlockSize();
  for (int i = 0; i < count; ++i) {
    BlockLayout::Delete(layouts_[i].load(std::memory_order_relaxed));
  }
}

SSTable::Iterator* OnDiskSSTable::Seek(const std::string& key) const {
  return new OnDiskIterator(this, key);
}

SSTable::Iterator* OnDiskSSTable::NewReverseIterator() const {
  return new OnDiskReverseIterator(this);
}

bool OnDiskSSTable::Lookup(const std::string& key, std::string* value) const {
  Status ignored;
  return Lookup(key, value, &ignored);
}

bool OnDiskSSTable::Lookup(std::string_view key, std::string* value, Status* failure) const {
  // A key the filter rules out needs no block at all.
  if (!impl()->MayContain(key)) {
    *failure = Status::OK();
    return false;
  }
  return Search(key, value, failure);
}

bool OnDiskSSTable::Search(std::string_view key, std::string* value, Status* failure) const {
  *failure = Status::OK();
  const int block_count = GetBlockSize();
  if (block_count == 0) return false;
  // The walk of a forward iterator's SeekKey, without copying entries.
  BlockRef block;
  for (int b = FindMinimalBlock(key); b < block_count; ++b) {
    if (!GetBlock(b, &block, failure)) return false;
    const uint32 offset = block.layout->LowerBound(block.data, block.size, key.data(), key.size());
    if (offset >= block.size) continue;
    const char* entry_key;
    uint32 key_size, value_size;
    BlockLayout::Decode(block.data, offset, &entry_key, &key_size, &value_size);
    // An empty key may come as a null pointer, which memcmp must not see.
    if (key_size != key.size() || (key_size > 0 && memcmp(entry_key, key.data(), key_size) != 0)) {
      return false;
    }
    value->assign(entry_key + key_size, value_size);
    return true;
  }
  return false;
}

const BlockLayout* OnDiskSSTable::InPlaceLayout(int block_id, const char* data, size_t size,
                                                Status* failure) const {
  std::call_once(layouts_once_, [this] {
    const int count = GetBlockSize();
    layouts_.reset(new std::atomic<BlockLayout*>[count]);
    for (int i = 0; i < count; ++i) layouts_[i].store(nullptr, std::memory_order_relaxed);
  });
  std::atomic<BlockLayout*>& slot = layouts_[block_id];
  BlockLayout* layout = slot.load(std::memory_order_acquire);
  if (layout != nullptr) return layout;
  // A damaged block is not remembered: each read walks it again and logs.
  // The checksum is checked once, when the block is first taken from the
  // mapping, as a block read is checked before it enters the cache.
  if (!impl()->CheckBlock(block_id, data, size, failure)) return nullptr;
  layout = BlockLayout::Make(data, size);
  if (layout == nullptr) {
    const Status status =
        impl()->BlockFailure(block_id, Status::kCorruption, Impl::kBlockDoesNotParse);
    if (failure != nullptr) *failure = status;
    return nullptr;
  }
  if (!FirstKeyMatches(block_id, data, size, failure)) {
    BlockLayout::Delete(layout);
    return nullptr;
  }
  BlockLayout* expected = nullptr;
  if (!slot.compare_exchange_strong(expected, layout, std::memory_order_acq_rel)) {
    // Another thread made the same layout first.
    BlockLayout::Delete(layout);
    layout = expected;
  }
  return layout;
}

bool OnDiskSSTable::FirstKeyMatches(int block_id, const char* data, size_t size,
                                    Status* failure) const {
  // A block without entries has no first key to compare.
  if (size <= BlockLayout::FirstOffset()) return true;
  const char* key;
  uint32 key_size, value_size;
  BlockLayout::Decode(data, BlockLayout::FirstOffset(), &key, &key_size, &value_size);
  const DataIndex* index = impl()->data_index();
  if (coding::CompareBytes(key, key_size, index->KeyData(block_id), index->KeySize(block_id)) ==
      0) {
    return true;
  }
  // The index sent the search here for keys this block does not start
  // with: an answer found through it could be wrong.
  LOG(ERROR) << impl()->path() << ": data block " << block_id
             << ": first key differs from the one the index records (damaged index)";
  const Status status = impl()->BlockFailure(
      block_id, Status::kCorruption, "first key differs from the one the index records");
  if (failure != nullptr) *failure = status;
  return false;
}

bool OnDiskSSTable::GetBlock(int block_id, BlockRef* ref, Status* failure) const {
  const char* data;
  size_t size;
  if (use_mapping_ &&
      impl()->file_trailer()->get_compression_codec() == Compression_Codec::kUnCompress &&
      impl()->MappedDataBlock(block_id, &data, &size)) {
    const BlockLayout* layout = InPlaceLayout(block_id, data, size, failure);
    if (layout == nullptr) {
      ref->Clear();
      return false;
    }
    ref->holder.reset();
    ref->data = data;
    ref->size = size;
    ref->layout = layout;
    return true;
  }
  ref->holder = LoadDiskDataBlock(block_id, failure);
  if (ref->holder.get() == nullptr) {
    ref->Clear();
    return false;
  }
  ref->data = ref->holder->data();
  ref->size = ref->holder->size();
  ref->layout = ref->holder->layout();
  return true;
}

base::shared_ptr<BlockView> OnDiskSSTable::ReadBlock(int block_id, Status* failure) const {
  const Compression_Codec::CompressionCodec codec =
      impl()->file_trailer()->get_compression_codec();
  const int32 data_size = impl()->data_index()->GetDataSize(block_id);
  base::shared_ptr<BlockView> block(new BlockView());
  const char* data;
  size_t size;
  bool parsed;
  if (use_mapping_ && impl()->MappedDataBlock(block_id, &data, &size)) {
    // The checksum is taken after decompression, which has just brought the
    // bytes from the file into the processor's cache: taken before, it
    // would wait on that transfer itself. A decompressor reads damaged
    // bytes safely, and a mismatch outranks a parse failure.
    parsed = codec == Compression_Codec::kUnCompress
                 ? block->ParseInPlace(data, size)
                 : ParseDiskBlock(ThreadCodec(codec), data, size, data_size, nullptr, block.get(),
                                  true);
    if (!impl()->CheckMappedBlock(block_id, data, size, failure)) {
      return base::shared_ptr<BlockView>();
    }
  } else {
    // Only the read needs the file mutex; decompression and parsing of
    // different blocks proceed in parallel.
    std::string bytes;
    {
      base::MutexLock lock(&file_mu_);
      if (!impl()->ReadDataBlock(block_id, &bytes, failure)) {
        return base::shared_ptr<BlockView>();
      }
    }
    parsed = ParseDiskBlock(ThreadCodec(codec), bytes.data(), bytes.size(), data_size, &bytes,
                            block.get(), true);
  }
  if (parsed) {
    if (!FirstKeyMatches(block_id, block->data(), block->size(), failure)) {
      return base::shared_ptr<BlockView>();
    }
    return block;
  }
  const Status status =
      impl()->BlockFailure(block_id, Status::kCorruption, Impl::kBlockDoesNotParse);
  if (failure != nullptr) *failure = status;
  return base::shared_ptr<BlockView>();
}

base::shared_ptr<BlockView> OnDiskSSTable::LoadDiskDataBlock(int block_id,
                                                             Status* failure) const {
  base::shared_ptr<BlockView> block;
  bool admit = true;
  if (block_cache_->Get(block_id, &block, &admit)) return block;
  // Two threads that miss on the same block both load it, and the second
  // Put replaces the first. A cache that keeps missing takes only some of
  // the blocks (ThreadSafeLRUCache::Get).
  block = ReadBlock(block_id, failure);
  if (block.get() != nullptr && admit) block_cache_->Put(block_id, block);
  return block;
}

int OnDiskSSTable::GetBlockSize() const { return impl()->data_index()->GetBlockSize(); }

void OnDiskSSTable::MakeBlockPrefixes() const {
  const DataIndex* index = impl()->data_index();
  const int count = index->GetBlockSize();
  block_prefixes_.resize(count);
  for (int b = 0; b < count; ++b) {
    block_prefixes_[b] = coding::BigEndianPrefix64(index->KeyData(b), index->KeySize(b));
    if (b == 0 || block_prefixes_[b - 1] < block_prefixes_[b]) continue;
    // Out of order (a damaged index): the index's own search, whose answer
    // on such an index this one would not reproduce.
    if (block_prefixes_[b - 1] > block_prefixes_[b] ||
        coding::CompareBytes(index->KeyData(b - 1), index->KeySize(b - 1), index->KeyData(b),
                             index->KeySize(b)) > 0) {
      std::vector<uint64>().swap(block_prefixes_);
      return;
    }
  }
}

int OnDiskSSTable::FindMinimalBlock(std::string_view key) const {
  const DataIndex* index = impl()->data_index();
  std::call_once(prefixes_once_, &OnDiskSSTable::MakeBlockPrefixes, this);
  if (block_prefixes_.empty()) return index->FindMinimalBlock(key.data(), key.size());
  // DataIndex::FindMinimalBlock's answer on ascending first keys: the block
  // before the first whose first key is >= key, or 0.
  const size_t b = PrefixLowerBound(
      block_prefixes_, 0, block_prefixes_.size(),
      coding::BigEndianPrefix64(key.data(), key.size()), [&](size_t i) {
        return coding::CompareBytes(index->KeyData(i), index->KeySize(i), key.data(),
                                    key.size()) < 0;
      });
  return b > 0 ? static_cast<int>(b - 1) : 0;
}

// OnDiskIterator

OnDiskIterator::OnDiskIterator(const OnDiskSSTable* sstable, const std::string& key)
    : sstable_(sstable),
      block_idx_(std::numeric_limits<int>::min()),
      offset_(0),
      next_offset_(0) {
  SeekKey(key);
}

OnDiskIterator::~OnDiskIterator() {}

bool OnDiskIterator::LoadBlock(int block_id) {
  block_idx_ = block_id;
  return sstable_->GetBlock(block_id, &block_, &status_);
}

bool OnDiskIterator::SkipEmptyBlocks() {
  const int block_count = sstable_->GetBlockSize();
  while (offset_ >= block_.size) {
    if (block_idx_ + 1 >= block_count) return false;
    if (!LoadBlock(block_idx_ + 1)) return false;
    offset_ = BlockLayout::FirstOffset();
  }
  return true;
}

void OnDiskIterator::SeekKey(const std::string& key) {
  done_ = true;
  status_ = Status::OK();
  const int block_count = sstable_->GetBlockSize();
  if (block_count == 0) return;
  const int b = sstable_->FindMinimalBlock(key);
  // A seek inside the block already held needs no cache access.
  if (b != block_idx_ || block_.layout == nullptr) {
    if (!LoadBlock(b)) return;
  }
  // Entries before the sought key are compared in place and never copied.
  offset_ = block_.layout->LowerBound(block_.data, block_.size, key.data(), key.size());
  while (offset_ >= block_.size) {
    if (block_idx_ + 1 >= block_count) return;
    if (!LoadBlock(block_idx_ + 1)) return;
    offset_ = block_.layout->LowerBound(block_.data, block_.size, key.data(), key.size());
  }
  done_ = false;
  LoadItem();
}

void OnDiskIterator::Next() {
  if (done_) return;
  done_ = true;
  offset_ = next_offset_;
  if (offset_ >= block_.size && !SkipEmptyBlocks()) return;
  done_ = false;
  LoadItem();
}

void OnDiskIterator::LoadItem() {
  if (!copy_entries_) {
    LoadInPlace();
    return;
  }
  next_offset_ = BlockLayout::Decode(block_.data, offset_, &entry_.key, &entry_.key_size,
                                     &entry_.value_size);
  entry_.value = entry_.key + entry_.key_size;
  CopyEntry(entry_, &key_, &value_);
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
    if (!sstable_->GetBlock(block_id, &block_, &status_)) return false;
    block_.layout->Offsets(block_.data, block_.size, &offsets_);
    data_idx_ = static_cast<int>(offsets_.size()) - 1;
    if (data_idx_ >= 0) return true;
  }
  return false;
}

bool OnDiskReverseIterator::NextItem() {
  done_ = true;
  if (block_.layout == nullptr) return false;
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
  if (!copy_entries_) {
    LoadInPlace();
    return;
  }
  BlockLayout::Decode(block_.data, offsets_[data_idx_], &entry_.key, &entry_.key_size,
                      &entry_.value_size);
  entry_.value = entry_.key + entry_.key_size;
  CopyEntry(entry_, &key_, &value_);
}

}  // namespace sstable
}  // namespace file
