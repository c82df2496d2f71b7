#include "tools/table_layout.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "base/string_util.h"
#include "file/sstable/public/compression_codec.h"

namespace varotable {

using file::Compression_Codec;
using file::FileBase;
using file::sstable::DataBlock;
using file::sstable::DataIndex;
using file::sstable::FileInfo;
using file::sstable::FileTrailer;

namespace {

struct CodecEntry {
  const char* name;
  int codec;
};

const CodecEntry kCodecs[] = {
    {"lzo", Compression_Codec::kLzo},     {"zlib", Compression_Codec::kZlib},
    {"none", Compression_Codec::kUnCompress}, {"gzip", Compression_Codec::kGzip},
    {"snappy", Compression_Codec::kSnappy},
};

}  // namespace

std::string CodecName(int codec) {
  for (size_t i = 0; i < sizeof(kCodecs) / sizeof(kCodecs[0]); ++i) {
    if (kCodecs[i].codec == codec) return kCodecs[i].name;
  }
  return "unknown";
}

bool CodecFromName(const std::string& name, int* codec) {
  for (size_t i = 0; i < sizeof(kCodecs) / sizeof(kCodecs[0]); ++i) {
    if (name == kCodecs[i].name) {
      *codec = kCodecs[i].codec;
      return true;
    }
  }
  return false;
}

TableLayout::TableLayout()
    : file_size_(0),
      index_end_(0),
      trailer_(new FileTrailer()),
      file_info_(new FileInfo()),
      index_(new DataIndex()) {}

TableLayout::~TableLayout() {}

bool TableLayout::codec_valid() const {
  int codec = trailer_->get_compression_codec_number();
  return codec >= 0 && codec <= static_cast<int>(Compression_Codec::kSnappy);
}

int64 TableLayout::file_info_size() const {
  return trailer_->get_data_index_offset() - trailer_->get_file_info_offset();
}

int64 TableLayout::BlockSize(int i) const {
  int64 start = index_->GetOffset(i);
  int64 end = i + 1 < block_count() ? index_->GetOffset(i + 1) : data_size();
  // Offsets come from the file: one that is negative or that ends the block
  // before it starts gives -1 (and no difference that could overflow).
  if (start < 0 || end < start) return -1;
  return end - start;
}

bool TableLayout::ReadRegion(int64 offset, int64 length, const char* what,
                             std::string* bytes, std::string* error) {
  if (offset < 0 || length < 0 || offset > file_size_ || length > file_size_ - offset) {
    *error = StringPrintf("%s [%lld, +%lld) lies outside the file of %lld bytes", what,
                          static_cast<long long>(offset), static_cast<long long>(length),
                          static_cast<long long>(file_size_));
    return false;
  }
  file::Status status = file_->Seek(offset, FileBase::kSeekSet);
  if (status.ok()) status = file_->Read(length, bytes);
  if (!status.ok() || static_cast<int64>(bytes->size()) != length) {
    *error = StringPrintf("cannot read %s at offset %lld", what, static_cast<long long>(offset));
    return false;
  }
  return true;
}

bool TableLayout::Load(const std::string& path, std::string* error) {
  path_ = path;
  if (access(path.c_str(), R_OK) != 0) {
    *error = strerror(errno);
    return false;
  }
  file_.reset(FileBase::Open(path, FileBase::kRead));
  if (file_.get() == NULL) {
    *error = "cannot open the file";
    return false;
  }
  file::Status status = file_->Seek(0, FileBase::kSeekEnd);
  file_size_ = status.ok() ? file_->Position() : -1;
  if (file_size_ < 0) {
    *error = "cannot tell the file's size";
    return false;
  }
  const int64 trailer_size = FileTrailer::TrailerSize();
  if (file_size_ < trailer_size) {
    *error = StringPrintf("file of %lld bytes is shorter than the %lld-byte trailer",
                          static_cast<long long>(file_size_), static_cast<long long>(trailer_size));
    return false;
  }
  std::string bytes;
  if (!ReadRegion(file_size_ - trailer_size, trailer_size, "trailer", &bytes, error)) {
    return false;
  }
  if (!trailer_->FromString(bytes)) {
    *error = "trailer: no trailer magic in the last 60 bytes";
    return false;
  }

  const int64 data_end = file_size_ - trailer_size;
  const int64 info_offset = trailer_->get_file_info_offset();
  const int64 index_offset = trailer_->get_data_index_offset();
  const int64 meta_offset = trailer_->get_meta_index_offset();
  index_end_ = meta_offset > 0 ? meta_offset : data_end;
  if (info_offset < 0 || info_offset > index_offset || index_offset > index_end_ ||
      index_end_ > data_end) {
    *error = StringPrintf(
        "trailer: block offsets out of order or outside the file (file info %lld, "
        "index %lld, index end %lld, trailer %lld)",
        static_cast<long long>(info_offset), static_cast<long long>(index_offset),
        static_cast<long long>(index_end_), static_cast<long long>(data_end));
    return false;
  }

  if (!ReadRegion(info_offset, index_offset - info_offset, "file info", &bytes, error)) {
    return false;
  }
  if (!file_info_->FromString(bytes)) {
    *error = StringPrintf("file info at offset %lld does not parse",
                          static_cast<long long>(info_offset));
    return false;
  }
  if (!ReadRegion(index_offset, index_end_ - index_offset, "data index", &bytes, error)) {
    return false;
  }
  // An empty index region is an index without entries (a table the
  // builders never write, but one the format can describe).
  if (!bytes.empty() && !index_->FromString(bytes)) {
    *error = StringPrintf("data index at offset %lld does not parse",
                          static_cast<long long>(index_offset));
    return false;
  }
  return true;
}

bool TableLayout::ReadBlock(int i, std::string* bytes, std::string* error) {
  int64 offset = BlockOffset(i);
  int64 size = BlockSize(i);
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

bool TableLayout::LoadBlock(int i, DataBlock* block, std::string* error) {
  if (!codec_valid()) {
    *error = StringPrintf("block %d: unknown codec number %d", i,
                          trailer_->get_compression_codec_number());
    return false;
  }
  std::string bytes;
  if (!ReadBlock(i, &bytes, error)) return false;
  if (!block->FromStringSwap(&bytes)) {
    *error = StringPrintf("block %d at offset %lld: cannot decompress or parse it", i,
                          static_cast<long long>(BlockOffset(i)));
    return false;
  }
  return true;
}

}  // namespace varotable
