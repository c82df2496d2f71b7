// file::sstable::BlockView, the reading side of a data block as the on-disk
// table uses it: the positions of the entries of one uncompressed data block
// ("DATABLK*" then key length, value length, key, value per entry), over
// bytes that the view either owns (a decompressed or read block) or only
// points at (a block read in place from the table's file mapping).
//
// Parsing accepts and rejects exactly what DataBlock does, with the same log
// lines. FindInBlock answers a lookup by walking the bytes in place without
// making a view: it compares keys only up to the first one >= the sought key
// but still checks the framing of the whole block, so a damaged block fails
// in full, as a parse would.
//
// Thread safety: a parsed view is read-only and may be read from any number
// of threads. The bytes of an in-place view must outlive it.
#ifndef FILE_SSTABLE_INTERNAL_BLOCK_VIEW_H_
#define FILE_SSTABLE_INTERNAL_BLOCK_VIEW_H_

#include <string.h>

#include <string>
#include <vector>

#include "base/basictypes.h"

namespace file {
namespace sstable {

class BlockView {
 public:
  BlockView();
  ~BlockView();

  // Parses the uncompressed form data[0, size) in place. False after one
  // log line when the block is damaged.
  bool ParseInPlace(const char* data, size_t size);
  // Takes over *bytes, an uncompressed form, and parses it. *bytes is left
  // unspecified.
  bool ParseOwned(std::string* bytes);

  int GetDataItemSize() const { return static_cast<int>(entries_.size()); }

  // Views of entry index, which must be below GetDataItemSize().
  const char* KeyData(int index) const { return data_ + entries_[index].key_offset; }
  size_t KeySize(int index) const { return entries_[index].key_size; }
  const char* ValueData(int index) const {
    return data_ + entries_[index].key_offset + entries_[index].key_size;
  }
  size_t ValueSize(int index) const { return entries_[index].value_size; }

  // The index of the first entry at or after from whose key is >= key in
  // byte order, or GetDataItemSize() when there is none. Binary when the
  // block's keys ascend (as every builder writes them), linear otherwise;
  // both give the same answer.
  int LowerBound(int from, const char* key, size_t size) const;

  // The outcome of FindInBlock.
  enum FindResult {
    kDamaged,  // the block does not parse (logged)
    kPastEnd,  // every key of the block is < the sought key
    kFound,    // the first key >= the sought key equals it; value set
    kAbsent,   // the first key >= the sought key differs from it
  };
  // Looks key up in the uncompressed form data[0, size), in place: the first
  // entry whose key is >= key decides. *value_data and *value_size are set
  // on kFound only. With framing_checked (an earlier call on these very
  // bytes did not return kDamaged) the walk stops at the deciding entry.
  static FindResult FindInBlock(const char* data, size_t size, const char* key,
                                size_t key_size, bool framing_checked,
                                const char** value_data, size_t* value_size);

 private:
  struct Entry {
    size_t key_offset;
    uint32 key_size;
    uint32 value_size;
  };

  bool Parse();
  int Compare(int index, const char* key, size_t size) const;

  std::string owned_;  // the bytes when the view owns them
  const char* data_;
  size_t size_;
  std::vector<Entry> entries_;
  bool sorted_;

  DISALLOW_COPY_AND_ASSIGN(BlockView);
};

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_BLOCK_VIEW_H_
