#include "file/sstable/internal/data_index.h"

#include <stdio.h>
#include <string.h>

#include "base/logging.h"

namespace file {
namespace sstable {

namespace {

// Byte order of Key order: memcmp, then the shorter first.
bool KeyLess(const std::string& a, const char* b, size_t b_size) {
  size_t n = a.size() < b_size ? a.size() : b_size;
  int r = n == 0 ? 0 : memcmp(a.data(), b, n);
  return r < 0 || (r == 0 && a.size() < b_size);
}

}  // namespace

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

bool DataIndex::FromString(const std::string& str) {
  if (!BlockInfo::MatchMagic(str.data(), str.size(), BlockInfo::kIndexBlockMagic)) {
    LOG(ERROR) << "invalid data index header";
    return false;
  }
  block_info_.clear();
  const char* const end = str.data() + str.size();
  const char* cursor = str.data() + BlockInfo::kMagicSize;
  while (cursor < end) {
    if (end - cursor < 12) break;
    const char* p = cursor;
    DataBlockInfo info;
    info.offset_ = ReadInt64(&p);
    info.data_size_ = ReadInt32(&p);
    int32 key_size;
    if (!ReadVintChecked(&p, end, &key_size)) break;
    if (key_size < 0 || end - p < key_size) break;
    info.key_.assign(p, key_size);
    block_info_.push_back(info);
    cursor = p + key_size;
  }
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

const std::string& DataIndex::GetKey(size_t index) const {
  CHECK(index < block_info_.size());
  return block_info_[index].key_;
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
    if (KeyLess(block_info_[mid].key_, key, size)) {
      begin = mid + 1;
    } else {
      end = mid - 1;
    }
  }
  if (!KeyLess(block_info_[mid].key_, key, size) && mid > 0) --mid;
  return mid;
}

}  // namespace sstable
}  // namespace file
