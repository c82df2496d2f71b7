#include "file/sstable/internal/on_disk_sstable.h"

#include <limits>

#include <string.h>

#include "base/logging.h"
#include "util/compression/compression.h"

DEFINE_int32(on_disk_sstable_block_cache, 128,
             "max # of item in the block cache for one on disk sstable");

namespace file {
namespace sstable {

namespace {

// The name util::Compression knows a codec by; null for kUnCompress (and for
// numbers LoadFile has refused already).
const char* CodecName(Compression_Codec::CompressionCodec codec) {
  switch (codec) {
    case Compression_Codec::kLzo: return "lzo";
    case Compression_Codec::kZlib: return "zlib";
    case Compression_Codec::kGzip: return "gzip";
    case Compression_Codec::kSnappy: return "snappy";
    default: return NULL;
  }
}

// Parses the on-disk bytes data[0, size) of a block in the table's codec
// into *view, decompressing them first when the codec compresses; with
// owned, data is *owned and may be taken over. The log lines are those of
// DataBlock::FromString.
// data_size is the block's uncompressed size recorded in the index; a block
// that decompresses to more is refused before more is allocated.
bool ParseBlock(Compression_Codec::CompressionCodec codec, const char* data, size_t size,
                int32 data_size, std::string* owned, BlockView* view) {
  const char* name = CodecName(codec);
  if (name == NULL) {
    if (owned != NULL) return view->ParseOwned(owned);
    std::string copy(data, size);
    return view->ParseOwned(&copy);
  }
  scoped_ptr<util::Compression> compression(util::Compression::GetCompressionAlgorithm(name));
  CHECK(compression.get()) << "invalid compression algorithm: " << name;
  std::string out;
  const int64 max_size = data_size > 0 ? data_size : DataBlock::kMaxUncompressedSize;
  if (!compression->UncompressWithLimit(data, size, max_size, &out)) {
    LOG(ERROR) << "uncompress failed!";
    return false;
  }
  return view->ParseOwned(&out);
}

}  // namespace

// OnDiskSSTable

OnDiskSSTable::OnDiskSSTable()
    : block_cache_(new cache::ThreadSafeLRUCache<int, BlockView>(
          static_cast<uint32>(FLAGS_on_disk_sstable_block_cache))) {}

OnDiskSSTable::~OnDiskSSTable() {}

void OnDiskSSTable::Init() {
  const int count = GetBlockSize();
  framing_checked_.reset(new std::atomic<bool>[count > 0 ? count : 1]);
  for (int i = 0; i < count; ++i) framing_checked_[i].store(false, std::memory_order_relaxed);
}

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
    switch (FindInBlock(b, key, value)) {
      case BlockView::kFound: return true;
      case BlockView::kPastEnd: break;
      default: return false;
    }
  }
  return false;
}

BlockView::FindResult OnDiskSSTable::FindInBlock(int block_id, const std::string& key,
                                                 std::string* value) const {
  const char* data;
  size_t size;
  if (impl()->file_trailer()->get_compression_codec() == Compression_Codec::kUnCompress &&
      impl()->MappedDataBlock(block_id, &data, &size)) {
    // Walked in place: cheaper than parsing it and any cache access.
    const bool checked = framing_checked_.get() != NULL &&
                         framing_checked_[block_id].load(std::memory_order_relaxed);
    const char* value_data = NULL;
    size_t value_size = 0;
    BlockView::FindResult r = BlockView::FindInBlock(data, size, key.data(), key.size(),
                                                     checked, &value_data, &value_size);
    if (!checked && r != BlockView::kDamaged && framing_checked_.get() != NULL) {
      framing_checked_[block_id].store(true, std::memory_order_relaxed);
    }
    if (r == BlockView::kFound) value->assign(value_data, value_size);
    return r;
  }
  base::shared_ptr<BlockView> block = LoadDiskDataBlock(block_id);
  if (block.get() == NULL) return BlockView::kDamaged;
  const int i = block->LowerBound(0, key.data(), key.size());
  if (i >= block->GetDataItemSize()) return BlockView::kPastEnd;
  if (block->KeySize(i) != key.size() ||
      memcmp(block->KeyData(i), key.data(), key.size()) != 0) {
    return BlockView::kAbsent;
  }
  value->assign(block->ValueData(i), block->ValueSize(i));
  return BlockView::kFound;
}

base::shared_ptr<BlockView> OnDiskSSTable::ReadBlock(int block_id) const {
  const Compression_Codec::CompressionCodec codec =
      impl()->file_trailer()->get_compression_codec();
  const int32 data_size = impl()->data_index()->GetDataSize(block_id);
  base::shared_ptr<BlockView> block(new BlockView());
  const char* data;
  size_t size;
  if (impl()->MappedDataBlock(block_id, &data, &size)) {
    const bool in_place = codec == Compression_Codec::kUnCompress;
    if (in_place ? block->ParseInPlace(data, size)
                 : ParseBlock(codec, data, size, data_size, NULL, block.get())) {
      return block;
    }
    return base::shared_ptr<BlockView>();
  }
  // Only the read needs the file mutex; decompression and parsing of
  // different blocks proceed in parallel.
  std::string bytes;
  {
    base::MutexLock lock(&file_mu_);
    if (!impl()->ReadDataBlock(block_id, &bytes)) return base::shared_ptr<BlockView>();
  }
  if (!ParseBlock(codec, bytes.data(), bytes.size(), data_size, &bytes, block.get())) {
    return base::shared_ptr<BlockView>();
  }
  return block;
}

base::shared_ptr<BlockView> OnDiskSSTable::LoadDiskDataBlock(int block_id) const {
  base::shared_ptr<BlockView> block;
  if (block_cache_->Get(block_id, &block)) return block;
  // Two threads that miss on the same block both load it, and the second
  // Put replaces the first.
  block = ReadBlock(block_id);
  if (block.get() != NULL) block_cache_->Put(block_id, block);
  return block;
}

base::shared_ptr<BlockView> OnDiskSSTable::LoadBlockForRead(int block_id) const {
  const char* data;
  size_t size;
  if (impl()->file_trailer()->get_compression_codec() == Compression_Codec::kUnCompress &&
      impl()->MappedDataBlock(block_id, &data, &size) && size <= kInPlaceBlockLimit) {
    return ReadBlock(block_id);
  }
  return LoadDiskDataBlock(block_id);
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
  cached_block_ = sstable_->LoadBlockForRead(block_id);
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
  data_idx_ = cached_block_->LowerBound(0, key.data(), key.size());
  while (data_idx_ >= cached_block_->GetDataItemSize()) {
    if (block_idx_ + 1 >= block_count) return;
    if (!LoadBlock(block_idx_ + 1)) return;
    data_idx_ = cached_block_->LowerBound(0, key.data(), key.size());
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
    cached_block_ = sstable_->LoadBlockForRead(block_id);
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
