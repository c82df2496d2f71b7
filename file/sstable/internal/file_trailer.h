// file::sstable::FileTrailer is the fixed 60-byte record at the end of every
// table file and the reader's entry point.
//
// On disk, big-endian: the magic "TRABLK\"$", file-info offset (int64),
// data-index offset (int64), data-index count (int32), meta-index offset
// (int64, always 0), meta-index count (int32, always 0), total uncompressed
// bytes of the data blocks (int64), entry count (int32), codec number (int32),
// version (int32, kCurrentVersion).
//
// A table file is: the data blocks from offset 0, the file-info block at the
// file-info offset, the data index at the data-index offset, the trailer in
// the last 60 bytes.
//
// Errors: FromString refuses bytes that are not 60 long or lack the magic,
// logging one ERROR line and changing nothing. The fields themselves are not
// validated; readers check offsets and the codec before use.
//
// Thread safety: a parsed trailer is read-only.
#ifndef FILE_SSTABLE_INTERNAL_FILE_TRAILER_H_
#define FILE_SSTABLE_INTERNAL_FILE_TRAILER_H_

#include <string>

#include "base/basictypes.h"
#include "file/sstable/internal/block.h"
#include "file/sstable/public/compression_codec.h"

namespace file {
namespace sstable {

class FileTrailer : public Block {
 public:
  static const int kCurrentVersion = 1;
  static int TrailerSize() { return 60; }

  FileTrailer();
  virtual ~FileTrailer();

  void set_file_info_offset(int64 offset) { file_info_offset_ = offset; }
  void set_data_index_offset(int64 offset) { data_index_offset_ = offset; }
  void set_data_index_count(int32 count) { data_index_count_ = count; }
  void set_total_uncompressed_bytes(int64 bytes) { total_uncompressed_bytes_ = bytes; }
  void set_entry_count(int32 count) { entry_count_ = count; }
  void set_compression_codec(int codec) {
    compression_codec_ = codec;
  }

  int64 get_file_info_offset() const { return file_info_offset_; }
  int64 get_data_index_offset() const { return data_index_offset_; }
  int64 get_meta_index_offset() const { return meta_index_offset_; }
  int32 get_data_index_count() const { return data_index_count_; }
  int32 get_meta_index_count() const { return meta_index_count_; }
  int32 get_entry_count() const { return entry_count_; }
  int64 get_total_uncompressed_bytes() const { return total_uncompressed_bytes_; }
  int32 get_version() const { return version_; }
  // The codec of the data blocks. Only meaningful when
  // get_compression_codec_number() names a codec (0 to 4).
  Compression_Codec::CompressionCodec get_compression_codec() const {
    return static_cast<Compression_Codec::CompressionCodec>(compression_codec_);
  }
  // The number as stored; it may name no codec in a damaged file. Held as a
  // plain integer because an enumeration cannot carry any 32-bit value.
  int32 get_compression_codec_number() const { return compression_codec_; }

  virtual const std::string ToString() const;
  virtual bool FromString(const std::string& str);

 private:
  int64 file_info_offset_;
  int64 data_index_offset_;
  int32 data_index_count_;
  int64 meta_index_offset_;
  int32 meta_index_count_;
  int64 total_uncompressed_bytes_;
  int32 entry_count_;
  int32 compression_codec_;
  int32 version_;

  DISALLOW_COPY_AND_ASSIGN(FileTrailer);
};

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_FILE_TRAILER_H_
