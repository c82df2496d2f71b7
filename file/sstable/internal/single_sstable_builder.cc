#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <limits>

#include "base/logging.h"
#include "file/sstable/internal/data_block.h"
#include "file/sstable/internal/data_index.h"
#include "file/sstable/internal/file_info.h"
#include "file/sstable/internal/file_trailer.h"
#include "file/sstable/internal/sstable_builder.h"
#include "file/sstable/internal/synced_file.h"

namespace file {

namespace {

// Entries are copied into chunks of this size (or one of their own when
// larger), so adding costs no allocation per entry.
const size_t kArenaChunkSize = 1 << 20;
const uint32 kMaxLength = std::numeric_limits<int32>::max();

uint64 KeyPrefix(const char* key, size_t size) {
  unsigned char buf[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  memcpy(buf, key, size < 8 ? size : 8);
  uint64 prefix = 0;
  for (int i = 0; i < 8; ++i) prefix = (prefix << 8) | buf[i];
  return prefix;
}

}  // namespace

bool SingleSSTableBuilder::EntryLess::operator()(const EntryRef& a,
                                                 const EntryRef& b) const {
  // Byte order: unsigned bytes from the first, a proper prefix first. Equal
  // zero-padded prefixes leave the decision to the whole keys.
  if (a.prefix != b.prefix) return a.prefix < b.prefix;
  size_t n = a.key_size < b.key_size ? a.key_size : b.key_size;
  int r = n <= 8 ? 0 : memcmp(a.data + 8, b.data + 8, n - 8);
  if (r != 0) return r < 0;
  return a.key_size < b.key_size;
}

SingleSSTableBuilder::SingleSSTableBuilder(const SSTableBuildOption& option)
    : SSTableBuilder(option),
      arena_ptr_(NULL),
      arena_left_(0),
      block_(new sstable::DataBlock(
          static_cast<Compression_Codec::CompressionCodec>(option.GetCompressionCodec()))),
      index_(new sstable::DataIndex),
      entry_count_(0),
      total_bytes_(0),
      index_offset_(0),
      index_count_(0),
      key_length_(0),
      value_length_(0),
      file_info_offset_(0),
      flushed_(false) {
  CHECK(!option_.GetPath().empty());
}

SingleSSTableBuilder::~SingleSSTableBuilder() {
  for (size_t i = 0; i < arena_.size(); ++i) delete[] arena_[i];
}

char* SingleSSTableBuilder::Allocate(size_t size) {
  if (size > arena_left_) {
    if (size > kArenaChunkSize / 4) {
      // A large entry gets a chunk of its own; the current chunk stays open.
      char* chunk = new char[size];
      arena_.push_back(chunk);
      return chunk;
    }
    arena_ptr_ = new char[kArenaChunkSize];
    arena_.push_back(arena_ptr_);
    arena_left_ = kArenaChunkSize;
  }
  char* result = arena_ptr_;
  arena_ptr_ += size;
  arena_left_ -= size;
  return result;
}

bool SingleSSTableBuilder::Add(const std::string& key, const std::string& value) {
  // The data block drops such an entry, so counting it would make the
  // entry count, first key and averages disagree with the blocks (and a
  // table of only that entry would have an empty block).
  if (key.empty() && value.empty()) {
    LOG(ERROR) << "entry with an empty key and an empty value refused";
    return false;
  }
  // The format stores lengths and the entry count as signed 32-bit numbers;
  // an entry beyond them could only be written as a corrupt table.
  if (key.size() > kMaxLength || value.size() > kMaxLength ||
      data_index_.size() >= kMaxLength) {
    LOG(ERROR) << "entry too large for a table, key size: " << key.size()
               << ", value size: " << value.size() << ", entries: " << data_index_.size();
    return false;
  }
  EntryRef ref;
  char* data = Allocate(key.size() + value.size());
  if (!key.empty()) memcpy(data, key.data(), key.size());
  if (!value.empty()) memcpy(data + key.size(), value.data(), value.size());
  ref.data = data;
  ref.key_size = static_cast<uint32>(key.size());
  ref.value_size = static_cast<uint32>(value.size());
  ref.prefix = KeyPrefix(key.data(), key.size());
  data_index_.push_back(ref);
  return true;
}

void SingleSSTableBuilder::AddMetaData(const std::string& key, const std::string& value) {
  file_info_meta_.insert(std::make_pair(key, value));  // the first value stays
}

bool SingleSSTableBuilder::WriteBlock() {
  if (!block_.get()->WriteToFile(file_base_.get())) {
    LOG(ERROR) << "fwrite error.";
    return false;
  }
  const int64 compressed = block_.get()->GetCompressedBufferSize();
  const int64 uncompressed = block_.get()->GetUncompressedBufferSize();
  // The index stores both sizes as signed 32-bit numbers.
  if (compressed > static_cast<int64>(kMaxLength) ||
      uncompressed > static_cast<int64>(kMaxLength)) {
    LOG(ERROR) << "data block too large: " << uncompressed;
    return false;
  }
  index_.get()->AddDataBlockInfo(static_cast<int>(compressed), static_cast<int>(uncompressed),
                           first_key_);
  total_bytes_ += uncompressed;
  index_offset_ += compressed;
  ++index_count_;
  return true;
}

bool SingleSSTableBuilder::FailFlush(const std::string& temp_path) {
  file_base_.reset();
  remove(temp_path.c_str());
  return false;
}

bool SingleSSTableBuilder::Flush() {
  CHECK(!flushed_) << "do not flush twice!";
  flushed_ = true;

  const size_t entries = data_index_.size();
  std::stable_sort(data_index_.begin(), data_index_.end(), EntryLess());

  const std::string path = option_.GetPath();
  const std::string temp_path = GetTempSSTablePath(path);
  if (entries == 0) {
    LOG(WARNING) << "SingleSSTableBuilder flush with no data, just ignore.";
    return FailFlush(temp_path);
  }

  // Remove whatever stands at the temporary name (a file left by an earlier
  // run, or something planted there), then create it exclusively.
  remove(temp_path.c_str());
  Status status;
  file_base_.reset(sstable::SyncedFile::CreateExclusive(temp_path, &status));
  if (file_base_.get() == NULL) {
    LOG(ERROR) << "open file error: " << temp_path;
    return FailFlush(temp_path);
  }

  const EntryRef& first = data_index_[0];
  const EntryRef& last = data_index_[entries - 1];
  first_key_.assign(first.data, first.key_size);
  last_key_.assign(last.data, last.key_size);

  const size_t threshold = option_.GetBlockSize();
  for (size_t i = 0; i < entries; ++i) {
    const EntryRef& e = data_index_[i];
    if (static_cast<uint64>(block_.get()->GetUncompressedBufferSize()) >= threshold) {
      // A block that holds nothing (threshold 0) is not written.
      if (block_.get()->GetUncompressedBufferSize() > 0) {
        if (!WriteBlock()) return FailFlush(temp_path);
        block_.get()->ClearItems();
      }
      first_key_.assign(e.data, e.key_size);
    }
    key_length_ += e.key_size;
    value_length_ += e.value_size;
    block_.get()->AddItem(e.data, e.key_size, e.data + e.key_size, e.value_size);
    ++entry_count_;
  }

  sstable::FileInfo file_info;
  for (std::map<std::string, std::string>::const_iterator it = file_info_meta_.begin();
       it != file_info_meta_.end(); ++it) {
    file_info.AddItem(it->first, it->second);
  }

  if (!WriteBlock()) return FailFlush(temp_path);

  file_info.set_last_key(last_key_);
  if (entry_count_ != 0) {
    file_info.set_avg_key_len(static_cast<int32>(key_length_ / entry_count_));
    file_info.set_avg_value_len(static_cast<int32>(value_length_ / entry_count_));
  }

  file_info_offset_ = index_offset_;
  const std::string file_info_bytes = file_info.ToString();
  index_offset_ += file_info_bytes.size();

  if (!file_info.WriteToFile(file_base_.get())) {
    LOG(ERROR) << "fwrite error.";
    return FailFlush(temp_path);
  }
  if (!index_.get()->WriteToFile(file_base_.get())) {
    LOG(ERROR) << "fwrite error, size: " << index_.get()->ToString().size();
    return FailFlush(temp_path);
  }

  sstable::FileTrailer trailer;
  trailer.set_file_info_offset(file_info_offset_);
  trailer.set_data_index_offset(index_offset_);
  trailer.set_data_index_count(index_count_);
  trailer.set_total_uncompressed_bytes(total_bytes_);
  trailer.set_entry_count(entry_count_);
  trailer.set_compression_codec(option_.GetCompressionCodec());
  if (!trailer.WriteToFile(file_base_.get())) {
    LOG(ERROR) << "fwrite error.";
    return FailFlush(temp_path);
  }

  // The table becomes visible only once every byte is on the disk.
  status = file_base_.get()->Sync();
  if (status.ok()) status = file_base_.get()->Close();
  if (!status.ok()) {
    LOG(ERROR) << "sync error: " << temp_path << " (" << status.ToString() << ")";
    return FailFlush(temp_path);
  }
  file_base_.reset();
  return MoveToRealPath(path);
}

}  // namespace file
