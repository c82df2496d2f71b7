/*
 * Reads the fixed blocks of one table file and gives the extent of each data block without opening
 * the table through the library. Load opens the file and lets the library's loader fill the
 * trailer, file info and data index objects in place. It also records the file size and the end of
 * the index. The size accessors are computed from the trailer offsets. ReadBlock checks that a
 * block's extent lies inside the data region before ReadRegion checks it against the file and
 * reads it. LoadBlock adds a codec check and parses the block into a view.
 */
#include "tools/table_layout.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "base/string_util.h"
#include "file/sstable/internal/table_loader.h"
#include "file/sstable/public/codec_table.h"

namespace varotable {

using file::FileBase;
using file::sstable::DataIndex;
using file::sstable::FileInfo;
using file::sstable::FileTrailer;

// The three block objects exist from construction on and are filled in place by LoadTableBlocks.
TableLayout::TableLayout()
    : file_size_(0),
      index_end_(0),
      trailer_(new FileTrailer()),
      file_info_(new FileInfo()),
      index_(new DataIndex()) {}

TableLayout::~TableLayout() {}

bool TableLayout::codec_valid() const {
  // The codec number is looked up in the codec table; an unknown number gives false rather than
  // failing when the file is loaded.
  return file::FindCodec(trailer_->get_compression_codec_number()) != nullptr;
}

int64 TableLayout::file_info_size() const {
  // The file info runs from its own offset up to the start of the data index.
  return trailer_->get_data_index_offset() - trailer_->get_file_info_offset();
}

int64 TableLayout::BlockSize(int i) const {
  int64 start = index_->GetOffset(i);
  // For example, with index offsets 0 and 100 and a data size of 250, block 0 has size 100 and
  // block 1 (the last) has size 150.
  int64 end = i + 1 < block_count() ? index_->GetOffset(i + 1) : data_size();
  // Offsets come from the file: one that is negative or that ends the block
  // before it starts gives -1 (and no difference that could overflow).
  if (start < 0 || end < start) return -1;
  return end - start;
}

bool TableLayout::ReadRegion(int64 offset, int64 length, const char* what,
                             std::string* bytes, std::string* error) {
  // The test is length > file_size_ - offset and not offset + length > file_size_, so huge values
  // from a damaged file cannot overflow. Offset 90 with length 20 in a 100-byte file fails.
  if (offset < 0 || length < 0 || offset > file_size_ || length > file_size_ - offset) {
    *error = StringPrintf("%s [%lld, +%lld) lies outside the file of %lld bytes", what,
                          static_cast<long long>(offset), static_cast<long long>(length),
                          static_cast<long long>(file_size_));
    return false;
  }
  file::Status status = file_->Seek(offset, FileBase::kSeekSet);
  if (status.ok()) status = file_->Read(length, bytes);
  // A short read counts as a failure, just like an error status.
  if (!status.ok() || static_cast<int64>(bytes->size()) != length) {
    *error = StringPrintf("cannot read %s at offset %lld", what, static_cast<long long>(offset));
    return false;
  }
  return true;
}

bool TableLayout::Load(const std::string& path, std::string* error) {
  path_ = path;
  // The system's reason in its own words ("No such file or directory").
  if (access(path.c_str(), R_OK) != 0) {
    *error = strerror(errno);
    return false;
  }
  FileBase* file = nullptr;
  file::Status status = FileBase::Open(path, FileBase::kRead, &file);
  file_.reset(file);
  if (!status.ok() || file_.get() == nullptr) {
    *error = status.message();
    return false;
  }
  file::sstable::TableExtents extents;
  status = file::sstable::LoadTableBlocks(file_.get(), trailer_.get(), file_info_.get(),
                                          index_.get(), &extents);
  // The extents are stored before the status is checked, so they hold whatever the loader recorded
  // even when loading fails.
  file_size_ = extents.file_size;
  index_end_ = extents.index_end;
  if (!status.ok()) {
    *error = status.message();
    return false;
  }
  return true;
}

bool TableLayout::ReadBlock(int i, std::string* bytes, std::string* error) {
  int64 offset = BlockOffset(i);
  int64 size = BlockSize(i);
  // The extent is checked against the data region (which ends at the file info), not only against
  // the file, so a block cannot take in the file info or the index.
  if (offset < 0 || size < 0 || offset > data_size() || size > data_size() - offset) {
    *error = StringPrintf("block %d: extent [%lld, +%lld) is not inside the data region "
                          "[0, %lld)",
                          i, static_cast<long long>(offset), static_cast<long long>(size),
                          static_cast<long long>(data_size()));
    return false;
  }
  std::string what = StringPrintf("block %d", i);
  return ReadRegion(offset, size, what.c_str(), bytes, error);
}

bool TableLayout::LoadBlock(int i, file::sstable::BlockView* view, std::string* error) {
  // An unknown codec is refused here, because the table's codec is needed to decompress the block.
  if (!codec_valid()) {
    *error = StringPrintf("block %d: unknown codec number %d", i,
                          trailer_->get_compression_codec_number());
    return false;
  }
  std::string bytes;
  if (!ReadBlock(i, &bytes, error)) return false;
  // No size bound from the index: the verifier reports a size that differs
  // from the recorded one in its own words.
  if (!file::sstable::ParseDiskBlock(file::sstable::ThreadCodec(trailer_->get_compression_codec()),
                                     bytes.data(), bytes.size(), 0, &bytes, view)) {
    *error = StringPrintf("block %d at offset %lld: cannot decompress or parse it", i,
                          static_cast<long long>(BlockOffset(i)));
    return false;
  }
  return true;
}

}  // namespace varotable
