#include "file/sstable/internal/in_memory_sstable.h"

#include <algorithm>

#include "base/logging.h"
#include "file/sstable/internal/block_view.h"
#include "file/sstable/internal/coding.h"
#include "file/sstable/internal/sstable.h"
#include "file/sstable/internal/sstable_internal.h"

namespace file {
namespace sstable {

namespace {

// Orders group positions by the key of their group, ties by position so the
// first group of a repeated key comes first.
class GroupLess {
 public:
  explicit GroupLess(const InMemoryDataVector* data) : data_(data) {}
  bool operator()(int a, int b) const {
    int c = (*data_)[a].first.compare((*data_)[b].first);
    return c < 0 || (c == 0 && a < b);
  }

 private:
  const InMemoryDataVector* data_;
};

}  // namespace

InMemorySSTable::InMemorySSTable() {}

InMemorySSTable::~InMemorySSTable() {}

void InMemorySSTable::Init() {
  Impl* impl = this->impl();
  // The walk covers the index entries, whatever the trailer's block count
  // says, and stops at the first block that fails: from there on the file
  // cannot be trusted, and a forward scan of the on-disk table ends there.
  const int block_count = impl->data_index()->GetBlockSize();
  for (int b = 0; b < block_count; ++b) {
    BlockView block;
    if (!impl->LoadDataBlock(b, &block, &load_status_)) break;
    const char* const data = block.data();
    const uint32 end = static_cast<uint32>(block.size());
    for (uint32 offset = BlockLayout::FirstOffset(); offset < end;) {
      const char* key;
      uint32 key_size, value_size;
      offset = BlockLayout::Decode(data, offset, &key, &key_size, &value_size);
      if (data_.empty() || coding::CompareBytes(key, key_size, data_.back().first.data(),
                                                data_.back().first.size()) != 0) {
        data_.push_back(std::make_pair(std::string(key, key_size), std::vector<std::string>()));
      }
      data_.back().second.push_back(std::string(key + key_size, value_size));
    }
  }

  // Tables written by the builders have strictly ascending groups, so the
  // index is the identity; only a damaged file needs the sort.
  index_.resize(data_.size());
  bool ascending = true;
  for (size_t i = 0; i < data_.size(); ++i) {
    index_[i] = static_cast<int>(i);
    if (i > 0 && !(data_[i - 1].first < data_[i].first)) ascending = false;
  }
  if (!ascending) {
    std::sort(index_.begin(), index_.end(), GroupLess(&data_));
    // Keep the first group of each key.
    size_t kept = 0;
    for (size_t i = 0; i < index_.size(); ++i) {
      if (kept > 0 && data_[index_[kept - 1]].first == data_[index_[i]].first) continue;
      index_[kept++] = index_[i];
    }
    index_.resize(kept);
  }
}

int InMemorySSTable::LowerBound(const std::string& key) const {
  size_t lo = 0, hi = index_.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (data_[index_[mid]].first < key) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo < index_.size() ? index_[lo] : static_cast<int>(data_.size());
}

SSTable::Iterator* InMemorySSTable::Seek(const std::string& key) const {
  return new InMemoryIterator(this, key);
}

bool InMemorySSTable::Lookup(const std::string& key, std::string* value) const {
  size_t g = LowerBound(key);
  if (g >= data_.size() || data_[g].first != key) return false;
  *value = data_[g].second[0];
  return true;
}

// InMemoryIterator

InMemoryIterator::InMemoryIterator(const InMemorySSTable* sstable, const std::string& key)
    : sstable_(sstable), cur_it_(0), pos_(0) {
  SeekKey(key);
}

InMemoryIterator::~InMemoryIterator() {}

void InMemoryIterator::SeekKey(const std::string& key) {
  cur_it_ = sstable_->LowerBound(key);
  pos_ = 0;
  done_ = cur_it_ >= sstable_->data_.size();
  // Past the last entry loaded lies the block that failed, if one did.
  status_ = done_ ? sstable_->load_status_ : Status::OK();
  if (!done_) LoadItem();
}

bool InMemoryIterator::NextItem() {
  const InMemoryDataVector& data = sstable_->data_;
  if (pos_ + 1 < static_cast<int>(data[cur_it_].second.size())) {
    ++pos_;
    return true;
  }
  ++cur_it_;
  pos_ = 0;
  if (cur_it_ >= data.size()) {
    done_ = true;
    status_ = sstable_->load_status_;
    return false;
  }
  return true;
}

void InMemoryIterator::Next() {
  if (done_) return;
  if (NextItem()) LoadItem();
}

void InMemoryIterator::LoadItem() {
  const InMemoryDataVector::value_type& group = sstable_->data_[cur_it_];
  key_ = group.first;
  value_ = group.second[pos_];
}

}  // namespace sstable
}  // namespace file
