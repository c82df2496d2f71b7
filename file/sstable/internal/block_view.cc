#include "file/sstable/internal/block_view.h"

#include <stdio.h>

#include "base/logging.h"
#include "file/sstable/internal/block.h"

namespace file {
namespace sstable {

namespace {

// Compares a[0, a_size) with b[0, b_size) in byte order, as memcmp.
inline int CompareBytes(const char* a, size_t a_size, const char* b, size_t b_size) {
  const size_t n = a_size < b_size ? a_size : b_size;
  const int r = n == 0 ? 0 : memcmp(a, b, n);
  if (r != 0) return r;
  return a_size < b_size ? -1 : (a_size > b_size ? 1 : 0);
}

bool MatchHeader(const char* data, size_t size) {
  if (!BlockInfo::MatchMagic(data, size, BlockInfo::kDataBlockMagic)) {
    LOG(INFO) << "invalid data block header.";
    return false;
  }
  return true;
}

// Reads the framing of the entry at *cursor: false when it does not fit
// before end (the walk then stops there). Otherwise *key points at the key
// and *cursor moves past the entry.
inline bool NextEntry(const char** cursor, const char* end, const char** key,
                      int32* key_size, int32* value_size) {
  if (end - *cursor < 8) return false;
  const char* p = *cursor;
  *key_size = Block::ReadInt32(&p);
  *value_size = Block::ReadInt32(&p);
  if (*key_size < 0 || *value_size < 0) return false;
  // Both lengths are below 2^31, so their sum cannot overflow here.
  const uint64 need = static_cast<uint64>(*key_size) + static_cast<uint64>(*value_size);
  if (static_cast<uint64>(end - p) < need) return false;
  *key = p;
  *cursor = p + need;
  return true;
}

// The walk stopped at cursor before end: the same line as DataBlock's.
void ReportIncomplete(const char* cursor, const char* end) {
  char buf[64];
  snprintf(buf, sizeof(buf), "begin: %p, end: %p", static_cast<const void*>(cursor),
           static_cast<const void*>(end));
  LOG(ERROR) << "not a complete data block, " << buf;
}

}  // namespace

BlockView::BlockView() : data_(NULL), size_(0), sorted_(false) {}

BlockView::~BlockView() {}

bool BlockView::ParseInPlace(const char* data, size_t size) {
  if (!MatchHeader(data, size)) return false;
  data_ = data;
  size_ = size;
  return Parse();
}

bool BlockView::ParseOwned(std::string* bytes) {
  if (!MatchHeader(bytes->data(), bytes->size())) return false;
  owned_.swap(*bytes);
  data_ = owned_.data();
  size_ = owned_.size();
  return Parse();
}

bool BlockView::Parse() {
  entries_.clear();
  const char* const end = data_ + size_;
  const char* cursor = data_ + BlockInfo::kMagicSize;
  const char* key;
  int32 key_size, value_size;
  const char* prev_key = NULL;
  size_t prev_size = 0;
  sorted_ = true;
  while (cursor < end && NextEntry(&cursor, end, &key, &key_size, &value_size)) {
    Entry e;
    e.key_offset = key - data_;
    e.key_size = key_size;
    e.value_size = value_size;
    entries_.push_back(e);
    if (sorted_ && prev_key != NULL && CompareBytes(key, key_size, prev_key, prev_size) < 0) {
      sorted_ = false;
    }
    prev_key = key;
    prev_size = key_size;
  }
  if (cursor != end) {
    ReportIncomplete(cursor, end);
    return false;
  }
  return true;
}

int BlockView::Compare(int index, const char* key, size_t size) const {
  const Entry& e = entries_[index];
  return CompareBytes(data_ + e.key_offset, e.key_size, key, size);
}

int BlockView::LowerBound(int from, const char* key, size_t size) const {
  const int count = GetDataItemSize();
  if (sorted_) {
    int lo = from, hi = count;
    while (lo < hi) {
      const int mid = lo + (hi - lo) / 2;
      if (Compare(mid, key, size) < 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  }
  int i = from;
  while (i < count && Compare(i, key, size) < 0) ++i;
  return i;
}

BlockView::FindResult BlockView::FindInBlock(const char* data, size_t size, const char* key,
                                             size_t key_size, bool framing_checked,
                                             const char** value_data, size_t* value_size) {
  if (!MatchHeader(data, size)) return kDamaged;
  const char* const end = data + size;
  const char* cursor = data + BlockInfo::kMagicSize;
  const char* entry_key;
  int32 entry_key_size, entry_value_size;
  FindResult result = kPastEnd;
  // Compare until the first key >= key, then only check the framing.
  while (cursor < end &&
         NextEntry(&cursor, end, &entry_key, &entry_key_size, &entry_value_size)) {
    if (result != kPastEnd) continue;
    const int c = CompareBytes(entry_key, entry_key_size, key, key_size);
    if (c < 0) continue;
    if (c == 0) {
      *value_data = entry_key + entry_key_size;
      *value_size = entry_value_size;
      result = kFound;
    } else {
      result = kAbsent;
    }
    if (framing_checked) return result;
  }
  if (cursor != end) {
    ReportIncomplete(cursor, end);
    return kDamaged;
  }
  return result;
}

}  // namespace sstable
}  // namespace file
