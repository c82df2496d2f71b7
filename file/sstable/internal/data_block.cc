#include "file/sstable/internal/data_block.h"

#include <stdio.h>

#include "base/logging.h"
#include "util/compression/compression.h"

namespace file {
namespace sstable {

namespace {

// Algorithm name of a codec number; null for kUnCompress. Any other number
// outside the table is a fatal check.
const char* AlgorithmName(Compression_Codec::CompressionCodec codec) {
  switch (codec) {
    case Compression_Codec::kLzo: return "lzo";
    case Compression_Codec::kZlib: return "zlib";
    case Compression_Codec::kUnCompress: return NULL;
    case Compression_Codec::kGzip: return "gzip";
    case Compression_Codec::kSnappy: return "snappy";
    default: break;
  }
  CHECK(false) << "not supported yet!";
  return NULL;
}

std::string PositionText(const char* begin, const char* end) {
  char buf[64];
  snprintf(buf, sizeof(buf), "begin: %p, end: %p", static_cast<const void*>(begin),
           static_cast<const void*>(end));
  return buf;
}

}  // namespace

DataBlock::DataBlock(Compression_Codec::CompressionCodec codec) : compressed_size_(0) {
  const char* name = AlgorithmName(codec);
  if (name != NULL) {
    compression_.reset(util::Compression::GetCompressionAlgorithm(name));
    CHECK(compression_.get()) << "invalid compression algorithm: " << name;
    VLOG(5) << "compression algorithm for the data block: " << name;
  }
}

DataBlock::~DataBlock() {}

void DataBlock::AddItem(const std::string& key, const std::string& value) {
  AddItem(key.data(), key.size(), value.data(), value.size());
}

void DataBlock::AddItem(const char* key, size_t key_size, const char* value,
                        size_t value_size) {
  if (key_size == 0 && value_size == 0) return;
  if (buffer_.empty()) buffer_.append(BlockInfo::kDataBlockMagic, BlockInfo::kMagicSize);
  const uint32 k = static_cast<uint32>(key_size);
  const uint32 v = static_cast<uint32>(value_size);
  const char header[8] = {
      static_cast<char>(k >> 24), static_cast<char>(k >> 16), static_cast<char>(k >> 8),
      static_cast<char>(k),       static_cast<char>(v >> 24), static_cast<char>(v >> 16),
      static_cast<char>(v >> 8),  static_cast<char>(v)};
  buffer_.append(header, sizeof(header));
  buffer_.append(key, key_size);
  buffer_.append(value, value_size);
}

void DataBlock::ClearItems() {
  buffer_.clear();  // keeps the capacity for the next block
  compressed_size_ = 0;
}

bool DataBlock::CompressInto(std::string* out) const {
  out->clear();
  if (!compression_.get()->Compress(buffer_.data(), buffer_.size(), out)) {
    LOG(ERROR) << "compress failed!";
    return false;
  }
  compressed_size_ = out->size();
  return true;
}

const std::string DataBlock::ToString() const {
  if (compression_.get() == NULL) {
    compressed_size_ = buffer_.size();
    return buffer_;
  }
  std::string out;
  if (!CompressInto(&out)) return std::string();
  return out;
}

const std::string* DataBlock::SerializeForWrite(std::string* scratch) const {
  if (compression_.get() == NULL) {
    compressed_size_ = buffer_.size();
    return &buffer_;
  }
  if (!CompressInto(scratch)) scratch->clear();
  return scratch;
}

bool DataBlock::FromString(const std::string& str) {
  if (compression_.get() == NULL) return FromStringInternal(str);
  return Decompress(str, kMaxUncompressedSize);
}

bool DataBlock::FromStringSwap(std::string* str, int32 data_size) {
  if (compression_.get() == NULL) return AdoptUncompressed(str);
  return Decompress(*str, data_size > 0 ? data_size : kMaxUncompressedSize);
}

// A valid block decompresses to exactly the size its writer recorded, so a
// larger output (a hostile "zip bomb") is cut off at that size instead of
// growing until the stream ends.
bool DataBlock::Decompress(const std::string& str, int64 max_size) {
  std::string out;
  if (!compression_.get()->UncompressWithLimit(str.data(), str.size(), max_size, &out)) {
    LOG(ERROR) << "uncompress failed!";
    return false;
  }
  return AdoptUncompressed(&out);
}

bool DataBlock::AdoptUncompressed(std::string* str) {
  if (!BlockInfo::MatchMagic(str->data(), str->size(), BlockInfo::kDataBlockMagic)) {
    LOG(INFO) << "invalid data block header.";
    return false;
  }
  bytes_.swap(*str);
  return ParseEntries();
}

bool DataBlock::FromStringInternal(const std::string& str) {
  if (!BlockInfo::MatchMagic(str.data(), str.size(), BlockInfo::kDataBlockMagic)) {
    LOG(INFO) << "invalid data block header.";
    return false;
  }
  bytes_ = str;
  return ParseEntries();
}

bool DataBlock::ParseEntries() {
  data_items_.clear();
  const char* const begin = bytes_.data();
  const char* const end = begin + bytes_.size();
  const char* cursor = begin + BlockInfo::kMagicSize;
  while (cursor < end) {
    if (end - cursor < 8) break;
    const char* p = cursor;
    int32 key_size = ReadInt32(&p);
    int32 value_size = ReadInt32(&p);
    if (key_size < 0 || value_size < 0) break;
    // Both lengths are below 2^31, so their sum cannot overflow here.
    uint64 need = static_cast<uint64>(key_size) + static_cast<uint64>(value_size);
    if (static_cast<uint64>(end - p) < need) break;
    Entry e;
    e.key_offset = p - begin;
    e.key_size = key_size;
    e.value_size = value_size;
    data_items_.push_back(e);
    cursor = p + need;
  }
  if (cursor != end) {
    LOG(ERROR) << "not a complete data block, " << PositionText(cursor, end);
    return false;
  }
  return true;
}

const std::string DataBlock::GetKey(size_t index) const {
  CheckIndex(index);
  const Entry& e = data_items_[index];
  return std::string(bytes_.data() + e.key_offset, e.key_size);
}

const std::string DataBlock::GetValue(size_t index) const {
  CheckIndex(index);
  const Entry& e = data_items_[index];
  return std::string(bytes_.data() + e.key_offset + e.key_size, e.value_size);
}

}  // namespace sstable
}  // namespace file
