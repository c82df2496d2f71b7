#include "file/sstable/internal/data_index.h"

#include <stdio.h>
#include <string.h>

#include "base/logging.h"

namespace file {
namespace sstable {

DataIndex::DataIndex() : last_offset_(0) {}

DataIndex::~DataIndex() {}

void DataIndex::AddDataBlockInfo(int compress_data_size, int uncompress_data_size,
                                 const std::string& first_key) {
  if (buffer_.empty()) buffer_.append(BlockInfo::kIndexBlockMagic, BlockInfo::kMagicSize);
  AppendInt64(last_offset_, &buffer_);
  AppendInt32(uncompress_data_size, &buffer_);
  AppendVint(static_cast<int32>(first_key.size()), &buffer_);
  buffer_.append(first_key);
  last_offset_ += static_cast<int64>(compress_data_size);
}

const std::string DataIndex::ToString() const { return buffer_; }

const std::string* DataIndex::SerializeForWrite(std::string* scratch) const {
  return &buffer_;
}

namespace {

// Reads the entry at *cursor (its key offset relative to begin) and
// advances *cursor past it; false when the entry does not fit before end.
bool ParseEntry(const char* begin, const char* end, const char** cursor, int64* offset,
                int32* data_size, uint64* key_offset, uint32* key_size) {
  if (end - *cursor < 12) return false;
  const char* p = *cursor;
  *offset = Block::ReadInt64(&p);
  *data_size = Block::ReadInt32(&p);
  int32 size;
  if (!Block::ReadVintChecked(&p, end, &size)) return false;
  if (size < 0 || end - p < size) return false;
  *key_offset = p - begin;
  *key_size = size;
  *cursor = p + size;
  return true;
}

}  // namespace

// The entries are parsed from str in place, recording where each key lies;
// str is then copied once into keys_, so the key offsets hold there too. A
// first pass counts the entries so that the array is allocated once.
bool DataIndex::FromString(const std::string& str) {
  if (!BlockInfo::MatchMagic(str.data(), str.size(), BlockInfo::kIndexBlockMagic)) {
    LOG(ERROR) << "invalid data index header";
    return false;
  }
  const char* const begin = str.data();
  const char* const end = begin + str.size();
  // The counting pass reads only the key lengths.
  size_t count = 0;
  for (const char* p = begin + BlockInfo::kMagicSize; end - p >= 12; ++count) {
    p += 12;
    int32 key_size;
    if (!ReadVintChecked(&p, end, &key_size) || key_size < 0 || end - p < key_size) break;
    p += key_size;
  }
  DataBlockInfo info;
  block_info_.clear();
  block_info_.reserve(count);
  const char* cursor = begin + BlockInfo::kMagicSize;
  while (cursor < end && ParseEntry(begin, end, &cursor, &info.offset_, &info.data_size_,
                                    &info.key_offset_, &info.key_size_)) {
    block_info_.push_back(info);
  }
  keys_ = str;
  if (cursor != end) {
    char buf[64];
    snprintf(buf, sizeof(buf), "begin: %p, end: %p", static_cast<const void*>(cursor),
             static_cast<const void*>(end));
    LOG(ERROR) << "incomplete file, " << buf;
    return false;
  }
  return true;
}

int64 DataIndex::GetOffset(size_t index) const {
  CHECK(index < block_info_.size());
  return block_info_[index].offset_;
}

int32 DataIndex::GetDataSize(size_t index) const {
  CHECK(index < block_info_.size());
  return block_info_[index].data_size_;
}

const std::string DataIndex::GetKey(size_t index) const {
  return std::string(KeyData(index), KeySize(index));
}

const char* DataIndex::KeyData(size_t index) const {
  CHECK(index < block_info_.size());
  return keys_.data() + block_info_[index].key_offset_;
}

size_t DataIndex::KeySize(size_t index) const {
  CHECK(index < block_info_.size());
  return block_info_[index].key_size_;
}

// Byte order of Key order: memcmp, then the shorter first.
bool DataIndex::KeyLess(size_t index, const char* key, size_t size) const {
  const DataBlockInfo& info = block_info_[index];
  size_t n = info.key_size_ < size ? info.key_size_ : size;
  int r = n == 0 ? 0 : memcmp(keys_.data() + info.key_offset_, key, n);
  return r < 0 || (r == 0 && info.key_size_ < size);
}

int DataIndex::FindMinimalBlock(const std::string& key) const {
  return FindMinimalBlock(key.data(), key.size());
}

int DataIndex::FindMinimalBlock(const char* key, size_t size) const {
  CHECK(!block_info_.empty());
  int begin = 0;
  int end = static_cast<int>(block_info_.size()) - 1;
  int mid = 0;
  while (end >= begin) {
    mid = (begin + end) / 2;
    VLOG(6) << "begin: " << begin << "; mid: " << mid << "; end: " << end;
    if (KeyLess(mid, key, size)) {
      begin = mid + 1;
    } else {
      end = mid - 1;
    }
  }
  if (!KeyLess(mid, key, size) && mid > 0) --mid;
  return mid;
}

}  // namespace sstable
}  // namespace file
