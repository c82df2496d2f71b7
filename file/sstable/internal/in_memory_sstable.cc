#include "file/sstable/internal/in_memory_sstable.h"

#include <string.h>

#include <algorithm>

#include "base/logging.h"
#include "file/sstable/internal/block_view.h"
#include "file/sstable/internal/coding.h"
#include "file/sstable/internal/sstable.h"
#include "file/sstable/internal/sstable_internal.h"

namespace file {
namespace sstable {

InMemorySSTable::InMemorySSTable() {}

InMemorySSTable::~InMemorySSTable() {}

void InMemorySSTable::Init() {
  Impl* impl = this->impl();
  // The walk covers the index entries, whatever the trailer's block count
  // says, and stops at the first block that fails: from there on the file
  // cannot be trusted, and a forward scan of the on-disk table ends there.
  const int block_count = impl->data_index()->GetBlockSize();
  uint32 last_key_size = 0;
  size_t last_key_offset = 0;
  for (int b = 0; b < block_count; ++b) {
    BlockView block;
    if (!impl->LoadDataBlock(b, &block, &load_status_)) break;
    const char* const data = block.data();
    const uint32 end = static_cast<uint32>(block.size());
    if (b == 0) {
      // A first guess at the size, from the first block's share of the
      // file, saves most of the regrowing. Both factors come from the file,
      // so the guess is capped: a hostile index must not reserve terabytes.
      const size_t kMaxGuess = size_t{1} << 30;
      const size_t guess = static_cast<size_t>(end) * (static_cast<size_t>(block_count) + 1);
      buffer_.reserve(std::min(guess, kMaxGuess));
    }
    for (uint32 offset = BlockLayout::FirstOffset(); offset < end;) {
      const char* key;
      uint32 key_size, value_size;
      offset = BlockLayout::Decode(data, offset, &key, &key_size, &value_size);
      const size_t entry = buffer_.size();
      if (groups_.empty() ||
          coding::CompareBytes(key, key_size, buffer_.data() + last_key_offset, last_key_size) !=
              0) {
        groups_.push_back(entry);
        last_key_size = key_size;
        last_key_offset = entry + kEntryHeader;
      }
      char header[kEntryHeader];
      memcpy(header, &key_size, 4);
      memcpy(header + 4, &value_size, 4);
      buffer_.append(header, kEntryHeader);
      buffer_.append(key, key_size + static_cast<size_t>(value_size));
    }
  }
  groups_.shrink_to_fit();
  // A guess that fell short left the buffer up to twice its size.
  if (buffer_.capacity() > buffer_.size() + buffer_.size() / 8) buffer_.shrink_to_fit();

  // Tables written by the builders have strictly ascending groups, so no
  // order is needed; only a damaged file needs the sort.
  bool ascending = true;
  for (size_t g = 1; g < groups_.size() && ascending; ++g) {
    const char *a, *b;
    uint32 a_size, b_size;
    GroupKey(g - 1, &a, &a_size);
    GroupKey(g, &b, &b_size);
    if (coding::CompareBytes(a, a_size, b, b_size) >= 0) ascending = false;
  }
  if (!ascending) {
    order_.resize(groups_.size());
    for (size_t g = 0; g < groups_.size(); ++g) order_[g] = static_cast<uint32>(g);
    // Ties by group number, so the first group of a repeated key comes first.
    auto less = [this](uint32 x, uint32 y) {
      const char *a, *b;
      uint32 a_size, b_size;
      GroupKey(x, &a, &a_size);
      GroupKey(y, &b, &b_size);
      int c = coding::CompareBytes(a, a_size, b, b_size);
      return c < 0 || (c == 0 && x < y);
    };
    std::sort(order_.begin(), order_.end(), less);
    // Keep the first group of each key.
    size_t kept = 0;
    for (size_t i = 0; i < order_.size(); ++i) {
      if (kept > 0) {
        const char *a, *b;
        uint32 a_size, b_size;
        GroupKey(order_[kept - 1], &a, &a_size);
        GroupKey(order_[i], &b, &b_size);
        if (coding::CompareBytes(a, a_size, b, b_size) == 0) continue;
      }
      order_[kept++] = order_[i];
    }
    order_.resize(kept);
  }
}

size_t InMemorySSTable::Decode(size_t offset, const char** key, uint32* key_size,
                               const char** value, uint32* value_size) const {
  const char* p = buffer_.data() + offset;
  memcpy(key_size, p, 4);
  memcpy(value_size, p + 4, 4);
  *key = p + kEntryHeader;
  *value = *key + *key_size;
  return offset + kEntryHeader + *key_size + *value_size;
}

void InMemorySSTable::GroupKey(size_t g, const char** key, uint32* key_size) const {
  const char* p = buffer_.data() + groups_[g];
  memcpy(key_size, p, 4);
  *key = p + kEntryHeader;
}

size_t InMemorySSTable::LowerBound(const std::string& key) const {
  const bool ordered = !order_.empty() || groups_.empty();
  const size_t count = ordered ? order_.size() : groups_.size();
  size_t lo = 0, hi = count;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    const char* k;
    uint32 k_size;
    GroupKey(ordered ? order_[mid] : mid, &k, &k_size);
    if (coding::CompareBytes(k, k_size, key.data(), key.size()) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo >= count) return groups_.size();
  return ordered ? order_[lo] : lo;
}

SSTable::Iterator* InMemorySSTable::Seek(const std::string& key) const {
  return new InMemoryIterator(this, key);
}

bool InMemorySSTable::Lookup(const std::string& key, std::string* value) const {
  size_t g = LowerBound(key);
  if (g >= groups_.size()) return false;
  const char *k, *v;
  uint32 k_size, v_size;
  Decode(groups_[g], &k, &k_size, &v, &v_size);
  if (coding::CompareBytes(k, k_size, key.data(), key.size()) != 0) return false;
  value->assign(v, v_size);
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
  done_ = cur_it_ >= sstable_->groups_.size();
  // Past the last entry loaded lies the block that failed, if one did.
  status_ = done_ ? sstable_->load_status_ : Status::OK();
  if (!done_) {
    pos_ = sstable_->groups_[cur_it_];
    LoadItem();
  }
}

bool InMemoryIterator::NextItem() {
  const char *k, *v;
  uint32 k_size, v_size;
  const size_t next = sstable_->Decode(pos_, &k, &k_size, &v, &v_size);
  if (next < sstable_->GroupEnd(cur_it_)) {
    pos_ = next;
    return true;
  }
  ++cur_it_;
  if (cur_it_ >= sstable_->groups_.size()) {
    done_ = true;
    status_ = sstable_->load_status_;
    return false;
  }
  pos_ = sstable_->groups_[cur_it_];
  return true;
}

void InMemoryIterator::Next() {
  if (done_) return;
  if (NextItem()) LoadItem();
}

void InMemoryIterator::LoadItem() {
  const char *k, *v;
  uint32 k_size, v_size;
  sstable_->Decode(pos_, &k, &k_size, &v, &v_size);
  key_.assign(k, k_size);
  value_.assign(v, v_size);
}

}  // namespace sstable
}  // namespace file
