// varotable::TableLayout reads the fixed blocks of one table file (trailer,
// file info, data index) with the library's loader (LoadTableBlocks) and
// gives the extent of every block, for the commands that look at a table's structure
// (info, index, verify) rather than at its entries.
//
// Unlike SSTable::Open it accepts a trailer whose codec number names no
// codec (so that info and verify can report it), and reads data blocks only
// on request.
// Every offset and length taken from the file is checked against the file's
// size before it is used; a damaged file gives a false result and a reason,
// never a read outside the file.
//
// Not thread-safe: one thread uses one layout.
#ifndef TOOLS_TABLE_LAYOUT_H_
#define TOOLS_TABLE_LAYOUT_H_

#include <string>

#include "base/basictypes.h"
#include "base/scoped_ptr.h"
#include "file/file_base.h"
#include "file/sstable/internal/block_view.h"
#include "file/sstable/internal/sstable_internal.h"

namespace varotable {

class TableLayout {
 public:
  TableLayout();
  ~TableLayout();

  // Opens path and reads its trailer, file info and data index. False with
  // a one-line reason in *error when the file cannot be opened or read, or
  // a fixed block lies outside the file or does not parse. Call once.
  bool Load(const std::string& path, std::string* error);

  const std::string& path() const { return path_; }
  int64 file_size() const { return file_size_; }
  const file::sstable::FileTrailer& trailer() const { return *trailer_; }
  const file::sstable::FileInfo& file_info() const { return *file_info_; }
  const file::sstable::DataIndex& index() const { return *index_; }

  // Whether the trailer's codec number is one that data blocks can use.
  bool codec_valid() const;

  // Sizes of the regions, in bytes on disk.
  int64 data_size() const { return trailer_->get_file_info_offset(); }
  int64 file_info_size() const;
  int64 index_size() const { return index_end_ - trailer_->get_data_index_offset(); }

  // Number of data blocks, as listed by the index.
  int block_count() const { return index_->GetBlockSize(); }
  // Extent of data block i (0 <= i < block_count()): it starts at the
  // index entry's offset and ends where the next block starts, or at the
  // file info for the last block. The size is -1 when the index of a
  // damaged file gives no such extent.
  int64 BlockOffset(int i) const { return index_->GetOffset(i); }
  int64 BlockSize(int i) const;

  // Reads the on-disk bytes of data block i. False with a reason when its
  // extent is not inside the data region or the read fails.
  bool ReadBlock(int i, std::string* bytes, std::string* error);

  // Reads data block i and parses it (decompressing with the table's codec)
  // into *view. False with a reason when the codec is invalid or the block
  // cannot be read or parsed.
  bool LoadBlock(int i, file::sstable::BlockView* view, std::string* error);

 private:
  // Reads length bytes at offset; false with a reason naming what.
  bool ReadRegion(int64 offset, int64 length, const char* what, std::string* bytes,
                  std::string* error);

  std::string path_;
  scoped_ptr<file::FileBase> file_;
  int64 file_size_;
  int64 index_end_;
  scoped_ptr<file::sstable::FileTrailer> trailer_;
  scoped_ptr<file::sstable::FileInfo> file_info_;
  scoped_ptr<file::sstable::DataIndex> index_;

  DISALLOW_COPY_AND_ASSIGN(TableLayout);
};

}  // namespace varotable

#endif  // TOOLS_TABLE_LAYOUT_H_
