/*
 * Walks an on-disk table's entries from last to first. The constructor starts at the last entry,
 * or at the last one before an end key. Prev steps back through the current block's entry offsets
 * and, past its first entry, loads the nearest earlier block that has any.
 */
#include "tools/backward_scan.h"

#include "base/string_piece.h"

namespace varotable {

using file::sstable::BlockLayout;

BackwardCursor::BackwardCursor(const file::sstable::OnDiskSSTable* table,
                               const std::string* end)
    : table_(table), block_id_(-1), entry_(-1) {
  const int blocks = table_->GetBlockSize();
  if (blocks == 0) return;
  if (end == nullptr) {
    LoadBackward(blocks - 1);
    return;
  }
  // Every block after this one starts at or after *end, so its entries are
  // all at or after *end.
  LoadBackward(table_->FindMinimalBlock(*end));
  while (!done() && base::StringPiece(key()).compare(*end) >= 0) Prev();
}

BackwardCursor::~BackwardCursor() {}

void BackwardCursor::LoadBackward(int block_id) {
  for (; block_id >= 0; --block_id) {
    if (!table_->GetBlock(block_id, &block_, &status_)) return;
    block_id_ = block_id;
    block_.layout->Offsets(block_.data, block_.size, &offsets_);
    // An empty block gives -1, so the loop tries the block before it.
    entry_ = static_cast<int>(offsets_.size()) - 1;
    if (entry_ >= 0) return;
  }
  // Reached only when every earlier block is empty; the block is cleared.
  block_.Clear();
}

std::string BackwardCursor::key() const {
  const char* key;
  uint32 key_size, value_size;
  BlockLayout::Decode(block_.data, offsets_[entry_], &key, &key_size, &value_size);
  return std::string(key, key_size);
}

std::string BackwardCursor::value() const {
  const char* key;
  uint32 key_size, value_size;
  BlockLayout::Decode(block_.data, offsets_[entry_], &key, &key_size, &value_size);
  return std::string(key + key_size, value_size);
}

void BackwardCursor::Prev() {
  if (done()) return;
  if (entry_ > 0) {
    --entry_;
  } else {
    LoadBackward(block_id_ - 1);
  }
}

}  // namespace varotable
