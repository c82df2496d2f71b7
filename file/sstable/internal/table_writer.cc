#include "file/sstable/internal/table_writer.h"

#include <stdio.h>

#include <limits>

#include "base/logging.h"
#include "file/sstable/internal/data_block.h"
#include "file/sstable/internal/data_index.h"
#include "file/sstable/internal/file_info.h"
#include "file/sstable/internal/file_trailer.h"
#include "file/sstable/internal/synced_file.h"
#include "file/sstable/internal/table_extensions.h"
#include "file/sstable/internal/coding.h"

namespace file {
namespace sstable {

namespace {
const int64_t kMaxLength = std::numeric_limits<int32_t>::max();
}  // namespace

TableWriter::TableWriter(Compression_Codec::CompressionCodec codec, size_t block_size)
    : codec_(codec),
      block_size_(block_size),
      block_(new DataBlock(codec)),
      index_(new DataIndex),
      last_entry_(0),
      entry_count_(0),
      total_bytes_(0),
      index_offset_(0),
      index_count_(0),
      key_length_(0),
      value_length_(0),
      checksums_on_(false) {}

TableWriter::~TableWriter() {}

void TableWriter::EnableExtensions(bool block_checksums, int filter_bits_per_key) {
  checksums_on_ = block_checksums;
  filter_.reset(filter_bits_per_key > 0 ? new KeyFilterBuilder(filter_bits_per_key) : nullptr);
}

SyncedFile* TableWriter::CreateTableFile(const std::string& path, Status* status) {
  // A file left by an earlier run, or something planted at a predictable
  // name, is removed; the exclusive create then refuses anything that
  // reappears there in between.
  remove(path.c_str());
  return SyncedFile::CreateExclusive(path, status);
}

bool TableWriter::EntryFits(size_t key_size, size_t value_size, int64_t entries) {
  // A data block drops such an entry, so counting it would make the entry
  // count, first key and averages disagree with the blocks.
  if (key_size == 0 && value_size == 0) {
    LOG(ERROR) << "entry with an empty key and an empty value refused";
    return false;
  }
  // Lengths and the entry count are stored as signed 32-bit numbers; an
  // entry beyond them could only be written as a corrupt table.
  if (key_size > static_cast<uint64_t>(kMaxLength) ||
      value_size > static_cast<uint64_t>(kMaxLength) || entries >= kMaxLength) {
    LOG(ERROR) << "entry too large for a table, key size: " << key_size
               << ", value size: " << value_size << ", entries: " << entries;
    return false;
  }
  return true;
}

bool TableWriter::WriteBlock(SyncedFile* file) {
  const int64_t uncompressed = block_->GetUncompressedBufferSize();
  // The block's first and last keys are read back from it once per block
  // rather than copied for every entry.
  if (uncompressed > 0) {
    first_key_.assign(block_->BuiltKeyData(DataBlock::kFirstEntryOffset),
                      block_->BuiltKeySize(DataBlock::kFirstEntryOffset));
    last_key_.assign(block_->BuiltKeyData(last_entry_), block_->BuiltKeySize(last_entry_));
  } else {
    first_key_.clear();
  }
  uint32_t crc = 0;
  if (!block_->WriteToFile(file, checksums_on_ ? &crc : nullptr)) {
    LOG(ERROR) << "fwrite error: " << file->last_error().message();
    return false;
  }
  // A block holding nothing (only the last one of a table without entries)
  // is the codec's output for empty input: no byte at all uncompressed.
  const int64_t compressed = block_->GetCompressedBufferSize();
  // A failed compression has logged "compress failed!" and written nothing.
  if (uncompressed > 0 && compressed == 0) return false;
  // The index stores both sizes as signed 32-bit numbers.
  if (compressed > kMaxLength || uncompressed > kMaxLength) {
    LOG(ERROR) << "data block too large: " << uncompressed;
    return false;
  }
  index_->AddDataBlockInfo(static_cast<int>(compressed), static_cast<int>(uncompressed),
                           first_key_);
  if (checksums_on_) checksums_.push_back(crc);
  total_bytes_ += uncompressed;
  index_offset_ += compressed;
  ++index_count_;
  block_->ClearItems();
  return true;
}

bool TableWriter::Add(SyncedFile* file, const char* key, size_t key_size, const char* value,
                      size_t value_size) {
  int64_t size = block_->GetUncompressedBufferSize();
  if (size > 0 && static_cast<uint64_t>(size) >= block_size_) {
    if (!WriteBlock(file)) return false;
    size = 0;
  }
  // The block does not store an entry whose key and value are both empty.
  if (key_size != 0 || value_size != 0) {
    last_entry_ = size == 0 ? DataBlock::kFirstEntryOffset : size;
  }
  block_->AddItem(key, key_size, value, value_size);
  if (filter_ != nullptr) filter_->AddKey(key, key_size);
  key_length_ += key_size;
  value_length_ += value_size;
  ++entry_count_;
  return true;
}

bool TableWriter::Finish(SyncedFile* file, const std::map<std::string, std::string>& meta,
                         const std::string& temp_path) {
  if (!WriteBlock(file)) return false;

  FileInfo file_info;
  for (const auto& item : meta) {
    // The library's own names would be taken for its items by readers.
    if (IsExtensionItem(item.first)) {
      LOG(WARNING) << "metadata item with the reserved prefix dropped: " << item.first;
      continue;
    }
    file_info.AddItem(item.first, item.second);
  }
  if (checksums_on_) {
    std::string value;
    for (uint32_t crc : checksums_) coding::AppendBigEndian32(crc, &value);
    file_info.AddItem(kBlockChecksumsItem, value);
  }
  if (filter_ != nullptr) file_info.AddItem(kKeyFilterItem, filter_->Finish());
  file_info.set_last_key(last_key_);
  if (entry_count_ != 0) {
    file_info.set_avg_key_len(static_cast<int32_t>(key_length_ / entry_count_));
    file_info.set_avg_value_len(static_cast<int32_t>(value_length_ / entry_count_));
  }
  const int64_t file_info_offset = index_offset_;
  index_offset_ += file_info.ToString().size();
  if (!file_info.WriteToFile(file)) {
    LOG(ERROR) << "fwrite error: " << file->last_error().message();
    return false;
  }
  if (!index_->WriteToFile(file)) {
    LOG(ERROR) << "fwrite error, size: " << index_->ToString().size() << ": "
               << file->last_error().message();
    return false;
  }

  FileTrailer trailer;
  trailer.set_file_info_offset(file_info_offset);
  trailer.set_data_index_offset(index_offset_);
  trailer.set_data_index_count(index_count_);
  trailer.set_total_uncompressed_bytes(total_bytes_);
  trailer.set_entry_count(static_cast<int32_t>(entry_count_));
  trailer.set_compression_codec(codec_);
  if (!trailer.WriteToFile(file)) {
    LOG(ERROR) << "fwrite error: " << file->last_error().message();
    return false;
  }

  // The table may become visible only once every byte is on the disk: a
  // failed flush of the stream's buffer (a full disk) or close must not read
  // as success.
  Status status = file->Sync();
  if (status.ok()) status = file->Close();
  if (!status.ok()) {
    LOG(ERROR) << "sync error: " << temp_path << " (" << status.ToString() << ")";
    return false;
  }
  return true;
}

}  // namespace sstable
}  // namespace file
