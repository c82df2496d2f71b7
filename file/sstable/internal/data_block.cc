/*
 * DataBlock builds a block's uncompressed form in buffer_ and turns it into on-disk bytes with the
 * codec chosen at construction. Separately, it parses on-disk bytes into a BlockView plus the
 * offset of each entry. The magic is written only before the first stored entry, so a block with
 * no entries stays empty and serialises to the empty string. ToString and SerializeForWrite record
 * compressed_size_ as they go. All three FromString variants pass their parse result to Adopt,
 * which decides whether the new view replaces the previous one.
 */
#include "file/sstable/internal/data_block.h"

#include <utility>

#include "base/logging.h"
#include "file/sstable/public/codec_table.h"
#include "util/compression/compression.h"

namespace file {
namespace sstable {

namespace {

// Algorithm name of a codec number; null for kUnCompress. Any other number
// outside the table is a fatal check.
const char* AlgorithmName(Compression_Codec::CompressionCodec codec) {
  // A null result ends in the fatal check, so no caller ever gets a null name from a failed
  // lookup.
  const CodecInfo* info = FindCodec(codec);
  if (info == nullptr) {
    CHECK(false) << "not supported yet!";
    return nullptr;
  }
  return info->algorithm;
}

}  // namespace

util::Compression* DataBlock::NewCodec(Compression_Codec::CompressionCodec codec) {
  const char* name = AlgorithmName(codec);
  // With no name there is no codec: compression_ stays null, and ToString and SerializeForWrite
  // test for exactly that.
  if (name == nullptr) return nullptr;
  util::Compression* compression = util::Compression::GetCompressionAlgorithm(name);
  CHECK(compression != nullptr) << "invalid compression algorithm: " << name;
  VLOG(5) << "compression algorithm for the data block: " << name;
  return compression;
}

DataBlock::DataBlock(Compression_Codec::CompressionCodec codec)
    : compression_(NewCodec(codec)), compressed_size_(0) {}

DataBlock::~DataBlock() {}

void DataBlock::AddItem(const std::string& key, const std::string& value) {
  AddItem(key.data(), key.size(), value.data(), value.size());
}

void DataBlock::AppendEntry(const char* key, size_t key_size, const char* value,
                            size_t value_size, std::string* out) {
  const size_t size = EntrySize(key_size, value_size);
  // A size of 0 marks an entry whose key and value are both empty; it adds no bytes, matching
  // EncodeEntry.
  if (size == 0) return;
  const size_t at = out->size();
  // Growing once to the exact entry size lets EncodeEntry write every field in place at the old
  // end.
  out->resize(at + size);
  EncodeEntry(key, key_size, value, value_size, &(*out)[at]);
}

void DataBlock::AddItem(const char* key, size_t key_size, const char* value,
                        size_t value_size) {
  // This check comes before the magic, so a block given only empty entries keeps size 0 rather
  // than 8.
  if (key_size == 0 && value_size == 0) return;
  // Only the first entry of a block writes the magic; after ClearItems the next AddItem writes it
  // again.
  if (buffer_.empty()) AppendMagic(&buffer_);
  AppendEntry(key, key_size, value, value_size, &buffer_);
}

void DataBlock::ClearItems() {
  buffer_.clear();  // keeps the capacity for the next block
  compressed_size_ = 0;
}

bool DataBlock::CompressInto(std::string* out) const {
  out->clear();
  // Cleared first, out holds only this block's codec output.
  if (!compression_.get()->Compress(buffer_.data(), buffer_.size(), out)) {
    LOG(ERROR) << "compress failed!";
    return false;
  }
  // compressed_size_ is mutable so these const methods can record it; on failure it keeps its
  // earlier value.
  compressed_size_ = out->size();
  return true;
}

const std::string DataBlock::ToString() const {
  // Uncompressed, the on-disk bytes are buffer_ itself, so the recorded size equals the
  // uncompressed one: 19 for the single entry "a", "bc".
  if (compression_.get() == NULL) {
    compressed_size_ = buffer_.size();
    return buffer_;
  }
  std::string out;
  if (!CompressInto(&out)) return std::string();
  return out;
}

const std::string* DataBlock::SerializeForWrite(std::string* scratch) const {
  // This returns the member itself rather than a copy, so what it points at changes with the next
  // AddItem or ClearItems.
  if (compression_.get() == NULL) {
    compressed_size_ = buffer_.size();
    return &buffer_;
  }
  // A failed compression leaves scratch empty, the same result ToString gives.
  if (!CompressInto(scratch)) scratch->clear();
  return scratch;
}

bool DataBlock::FromString(const std::string& str) {
  std::unique_ptr<BlockView> view(new BlockView());
  // A data_size of 0 stands for kMaxUncompressedSize; the null argument offers no storage to take
  // over.
  const bool parsed =
      ParseDiskBlock(compression_.get(), str.data(), str.size(), 0, nullptr, view.get());
  return Adopt(std::move(view), parsed);
}

bool DataBlock::FromStringSwap(std::string* str, int32 data_size) {
  std::unique_ptr<BlockView> view(new BlockView());
  const bool parsed = ParseDiskBlock(compression_.get(), str->data(), str->size(), data_size,
                                     str, view.get());
  return Adopt(std::move(view), parsed);
}

bool DataBlock::FromStringInternal(const std::string& str) {
  std::unique_ptr<BlockView> view(new BlockView());
  // The null codec makes the bytes parse as an uncompressed form, whatever codec this block was
  // made with.
  const bool parsed = ParseDiskBlock(nullptr, str.data(), str.size(), 0, nullptr, view.get());
  return Adopt(std::move(view), parsed);
}

bool DataBlock::Adopt(std::unique_ptr<BlockView> view, bool parsed) {
  if (parsed) {
    // When the magic matched but an entry is damaged, the whole entries before complete_end are
    // kept, and false is still returned.
    view->layout()->Offsets(view->data(), view->size(), &data_items_);
  } else if (view->complete_end() >= BlockLayout::FirstOffset()) {
    // The magic matched: the entries before the damage are this block's now.
    BlockLayout::OffsetsBefore(view->data(), view->complete_end(), &data_items_);
  } else {
    // Without the magic, view_ and data_items_ keep the previous parse, as
    // MissingMagicKeepsPreviousEntries checks.
    return false;
  }
  // The old view is freed here, so in-place pointers from KeyData or ValueData on the previous
  // parse are no longer valid.
  view_ = std::move(view);
  return parsed;
}

const std::string DataBlock::GetKey(size_t index) const {
  return std::string(KeyData(index), KeySize(index));
}

const std::string DataBlock::GetValue(size_t index) const {
  return std::string(ValueData(index), ValueSize(index));
}

}  // namespace sstable
}  // namespace file
