/*
 * Writes and reads the fixed-size trailer. ToString emits the magic and then the nine fields as
 * big-endian integers. FromString checks the size and the magic, then reads the fields back in the
 * same order. The order and widths must match on both sides and must add up to TrailerSize.
 */
#include "file/sstable/internal/file_trailer.h"

#include "base/logging.h"
#include "file/sstable/internal/coding.h"

namespace file {
namespace sstable {

// The two offsets start at -1 until the builder sets them. The meta-index fields have no setter
// and stay 0.
FileTrailer::FileTrailer()
    : file_info_offset_(-1),
      data_index_offset_(-1),
      data_index_count_(0),
      meta_index_offset_(0),
      meta_index_count_(0),
      total_uncompressed_bytes_(0),
      entry_count_(0),
      compression_codec_(Compression_Codec::kUnCompress),
      version_(kCurrentVersion) {}

FileTrailer::~FileTrailer() {}

const std::string FileTrailer::ToString() const {
  // The trailer's length is 8 (magic) + 8 + 8 + 4 + 8 + 4 + 8 + 4 + 4 + 4 = 60, the value of
  // TrailerSize, so a single reserve covers every append.
  std::string out(BlockInfo::kTrailerBlockMagic, BlockInfo::kMagicSize);
  out.reserve(TrailerSize());
  coding::AppendBigEndian64(file_info_offset_, &out);
  coding::AppendBigEndian64(data_index_offset_, &out);
  coding::AppendBigEndian32(data_index_count_, &out);
  coding::AppendBigEndian64(meta_index_offset_, &out);
  coding::AppendBigEndian32(meta_index_count_, &out);
  coding::AppendBigEndian64(total_uncompressed_bytes_, &out);
  coding::AppendBigEndian32(entry_count_, &out);
  coding::AppendBigEndian32(compression_codec_, &out);
  coding::AppendBigEndian32(version_, &out);
  return out;
}

bool FileTrailer::FromString(const std::string& str) {
  // The exact-size check comes first, so the fixed run of reads below never goes past the end of
  // str.
  if (str.size() != static_cast<size_t>(TrailerSize())) {
    LOG(ERROR) << "error size: " << str.size();
    return false;
  }
  if (!BlockInfo::MatchMagic(str.data(), str.size(), BlockInfo::kTrailerBlockMagic)) {
    LOG(ERROR) << "invalid block magic.";
    return false;
  }
  // No field is checked for range. Offsets, counts and the codec number are taken as stored.
  const char* p = str.data() + BlockInfo::kMagicSize;
  file_info_offset_ = ReadInt64(&p);
  data_index_offset_ = ReadInt64(&p);
  data_index_count_ = ReadInt32(&p);
  meta_index_offset_ = ReadInt64(&p);
  meta_index_count_ = ReadInt32(&p);
  total_uncompressed_bytes_ = ReadInt64(&p);
  entry_count_ = ReadInt32(&p);
  compression_codec_ = ReadInt32(&p);
  version_ = ReadInt32(&p);
  VLOG(6) << "trailer size: " << str.size() << ", file info offset: " << file_info_offset_
          << ", data index offset: " << data_index_offset_
          << ", data index count: " << data_index_count_;
  return true;
}

}  // namespace sstable
}  // namespace file
