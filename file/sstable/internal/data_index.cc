#include "file/sstable/internal/data_index.h"

#include <stdio.h>
#include <string.h>

#include "base/logging.h"
#include "file/sstable/internal/coding.h"

namespace file {
namespace sstable {

DataIndex::DataIndex() : keys_size_(0), last_offset_(0) {}

DataIndex::~DataIndex() {}

void DataIndex::AddDataBlockInfo(int compress_data_size, int uncompress_data_size,
                                 const std::string& first_key) {
  if (buffer_.empty()) buffer_.append(BlockInfo::kIndexBlockMagic, BlockInfo::kMagicSize);
  coding::AppendBigEndian64(last_offset_, &buffer_);
  coding::AppendBigEndian32(uncompress_data_size, &buffer_);
  coding::AppendVint(static_cast<int32>(first_key.size()), &buffer_);
  buffer_.append(first_key);
  last_offset_ += static_cast<int64>(compress_data_size);
}

const std::string DataIndex::ToString() const { return buffer_; }

const std::string* DataIndex::SerializeForWrite(std::string* scratch) const {
  return &buffer_;
}

namespace {

// The fixed head of an entry: the offset and the uncompressed size.
const ptrdiff_t kEntryHead = 12;

}  // namespace

bool DataIndex::FromString(const std::string& str) {
  if (!BlockInfo::MatchMagic(str.data(), str.size(), BlockInfo::kIndexBlockMagic)) {
    LOG(ERROR) << "invalid data index header";
    return false;
  }
  keys_.reset(new char[str.size()]);
  memcpy(keys_.get(), str.data(), str.size());
  keys_size_ = str.size();
  return Parse(0, 0);
}

bool DataIndex::FromBuffer(std::unique_ptr<char[]>* buffer, size_t size, size_t begin,
                           size_t expected_count) {
  CHECK(begin <= size);
  if (!BlockInfo::MatchMagic(buffer->get() + begin, size - begin,
                             BlockInfo::kIndexBlockMagic)) {
    LOG(ERROR) << "invalid data index header";
    return false;
  }
  keys_.swap(*buffer);
  keys_size_ = size;
  return Parse(begin, expected_count);
}

// One pass checks and records each entry. Its cost is the chain of
// dependent loads (each entry starts where the previous key ends), so the
// entries are not counted in a pass of their own when the caller expects a
// count: the array is sized from it, capped by the most entries the bytes
// can hold.
bool DataIndex::Parse(size_t begin, size_t expected_count) {
  const char* const base = keys_.get();
  const char* const end = base + keys_size_;
  const char* const first = base + begin + BlockInfo::kMagicSize;
  const size_t most = static_cast<size_t>(end - first) / (kEntryHead + 1);
  size_t reserve = expected_count < most ? expected_count : most;
  if (expected_count == 0) {
    reserve = 0;
    for (const char* p = first; end - p > kEntryHead; ++reserve) {
      const char* q = p + kEntryHead;
      int32 key_size;
      if (!coding::ReadVintChecked(&q, end, &key_size) || key_size < 0 || end - q < key_size) {
        break;
      }
      p = q + key_size;
    }
  }
  // The entries are written through a plain pointer into an array sized
  // ahead (DataBlockInfo leaves its fields unset), which grows only when
  // the expectation was short.
  block_info_.clear();
  block_info_.resize(reserve);
  DataBlockInfo* out = block_info_.data();
  size_t capacity = reserve;
  size_t count = 0;
  // The next entry is first looked for after a key of the previous key's
  // length: with keys of equal lengths (the common case) each position is
  // then known without waiting for the load of a length. That guess is an
  // offset, not a pointer, as it may lie past the end until it is checked.
  int32 predicted = -1;
  const char* p = first;
  while (end - p > kEntryHead) {
    const char* q = p + kEntryHead + 1;
    size_t next = static_cast<size_t>(q - base) + static_cast<size_t>(predicted);
    int32 key_size = predicted;
    const int32 head = static_cast<int8>(q[-1]);
    if (head != predicted) {
      // Most keys are shorter than 128 bytes: their length is its own byte.
      if (head >= -112) {
        key_size = head;
      } else {
        const char* r = q - 1;
        if (!coding::ReadVintChecked(&r, end, &key_size)) break;
        q = r;
      }
      predicted = key_size;
      next = static_cast<size_t>(q - base) + static_cast<size_t>(key_size);
    }
    if (key_size < 0 || end - q < key_size) break;
    if (count == capacity) {
      capacity = count < 16 ? 16 : 2 * count;
      block_info_.resize(capacity);
      out = block_info_.data();
    }
    DataBlockInfo* info = out + count++;
    info->offset_ = static_cast<int64>(coding::LoadBigEndian64(p));
    info->key_offset_ = static_cast<uint64>(q - base);
    info->data_size_ = static_cast<int32>(coding::LoadBigEndian32(p + 8));
    info->key_size_ = static_cast<uint32>(key_size);
    p = base + next;
  }
  block_info_.resize(count);
  if (p != end) {
    char buf[64];
    snprintf(buf, sizeof(buf), "begin: %p, end: %p", static_cast<const void*>(p),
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
  return keys_.get() + block_info_[index].key_offset_;
}

size_t DataIndex::KeySize(size_t index) const {
  CHECK(index < block_info_.size());
  return block_info_[index].key_size_;
}

// Byte order of Key order: memcmp, then the shorter first.
bool DataIndex::KeyLess(size_t index, const char* key, size_t size) const {
  const DataBlockInfo& info = block_info_[index];
  return coding::CompareBytes(keys_.get() + info.key_offset_, info.key_size_, key, size) < 0;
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
