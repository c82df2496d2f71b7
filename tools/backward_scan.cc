#include "tools/backward_scan.h"

#include "base/string_piece.h"

namespace varotable {

using file::sstable::BlockView;

BackwardCursor::BackwardCursor(const file::sstable::OnDiskSSTable* table,
                               const std::string* end)
    : table_(table), block_id_(-1), entry_(-1) {
  const int blocks = table_->GetBlockSize();
  if (blocks == 0) return;
  if (end == NULL) {
    LoadBackward(blocks - 1);
    return;
  }
  // Every block after this one starts at or after *end, so its entries are
  // all at or after *end.
  LoadBackward(table_->FindMinimalBlock(*end));
  while (!done() && base::StringPiece(block_->KeyData(entry_), block_->KeySize(entry_)).compare(*end) >= 0) Prev();
}

BackwardCursor::~BackwardCursor() {}

void BackwardCursor::LoadBackward(int block_id) {
  for (; block_id >= 0; --block_id) {
    block_ = table_->LoadDiskDataBlock(block_id);
    if (block_.get() == NULL) return;
    block_id_ = block_id;
    entry_ = block_->GetDataItemSize() - 1;
    if (entry_ >= 0) return;
  }
  block_.reset();
}

std::string BackwardCursor::key() const {
  return std::string(block_->KeyData(entry_), block_->KeySize(entry_));
}

std::string BackwardCursor::value() const {
  return std::string(block_->ValueData(entry_), block_->ValueSize(entry_));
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
