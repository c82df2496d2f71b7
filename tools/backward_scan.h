// varotable::BackwardCursor walks an on-disk table from the last entry whose
// key is before a given key toward the first entry, in reverse file order
// (so equal keys come last-added first, as from the table's backward
// iterator). Unlike that iterator it starts near the given key: the block
// index names the block where the key would be, and no block after it is
// read, so "the ten entries before K" costs a block read or two whatever
// the table's size.
//
// A block that cannot be read or parsed ends the walk there (done, with the
// failure in status()), as it ends the library's iterators; blocks without
// entries are passed over.
//
// Not thread-safe; the table must outlive the cursor.
#ifndef TOOLS_BACKWARD_SCAN_H_
#define TOOLS_BACKWARD_SCAN_H_

#include <string>
#include <vector>

#include "base/basictypes.h"
#include "file/sstable/internal/on_disk_sstable.h"

namespace varotable {

class BackwardCursor {
 public:
  // Stands on the last entry whose key is less than *end, or on the last
  // entry of the table when end is null; done when there is none.
  BackwardCursor(const file::sstable::OnDiskSSTable* table, const std::string* end);
  ~BackwardCursor();

  bool done() const { return block_.layout == nullptr; }
  // OK, or the failure of the block that ended the walk.
  const file::Status& status() const { return status_; }
  // The current entry; only while !done().
  std::string key() const;
  std::string value() const;
  // Moves to the entry before the current one.
  void Prev();

 private:
  // Makes block_id, or the nearest block before it with entries, current,
  // standing on its last entry; done when none can be loaded.
  void LoadBackward(int block_id);

  const file::sstable::OnDiskSSTable* table_;
  file::sstable::BlockRef block_;
  std::vector<uint32> offsets_;  // the entries of block_
  int block_id_;
  int entry_;  // an index into offsets_
  file::Status status_;

  DISALLOW_COPY_AND_ASSIGN(BackwardCursor);
};

}  // namespace varotable

#endif  // TOOLS_BACKWARD_SCAN_H_
