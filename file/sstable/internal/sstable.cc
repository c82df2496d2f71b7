#include "file/sstable/internal/sstable.h"

#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <memory>
#include <new>

#include "base/logging.h"
#include "file/file_posix.h"
#include "file/sstable/internal/in_memory_sstable.h"
#include "file/sstable/internal/on_disk_sstable.h"

namespace file {

using sstable::DataBlock;
using sstable::DataIndex;
using sstable::FileInfo;
using sstable::FileTrailer;

namespace {

// A failed seek is logged with the file layer's status; every read below is
// followed by a length check as well, since a file may end early.
bool SeekTo(FileBase* file_base, FileBase::size_type offset) {
  Status status = file_base->Seek(offset, FileBase::kSeekSet);
  if (!status.ok()) {
    LOG(ERROR) << status.ToString();
    return false;
  }
  return true;
}

// Reads length bytes at offset, where file_base is positioned, into buffer,
// leaving the position after them; *got tells how many arrived. Regular
// files are read straight into buffer, without a string in between.
Status ReadInto(FileBase* file_base, int64 offset, int64 length, char* buffer, int64* got) {
  FilePosix* posix = dynamic_cast<FilePosix*>(file_base);
  if (posix != NULL && posix->ReadDescriptor() >= 0) {
    FileBase::size_type read = 0;
    Status status = posix->ReadAt(offset, length, buffer, &read);
    *got = read;
    posix->Seek(offset + read, FileBase::kSeekSet);
    return status;
  }
  std::string bytes;
  Status status = file_base->Read(length, &bytes);
  *got = static_cast<int64>(bytes.size());
  if (!bytes.empty()) memcpy(buffer, bytes.data(), bytes.size());
  return status;
}

}  // namespace

const char SSTable::Impl::kBlockDoesNotParse[] = "does not decompress or parse";

SSTable::Impl::Impl()
    : file_trailer_(new FileTrailer()),
      data_index_(new DataIndex()),
      file_info_(new FileInfo()),
      buffer_size_(0),
      map_(NULL),
      map_size_(0) {}

SSTable::Impl::~Impl() {
  if (map_ != NULL) munmap(const_cast<char*>(map_), map_size_);
}

void SSTable::Impl::MapFile() const {
  // The descriptor the table was loaded from, so the mapping shows the very
  // file whose index was read even if the path has been replaced since.
  const FilePosix* posix = dynamic_cast<const FilePosix*>(file_base_.get());
  const int fd = posix == NULL ? -1 : posix->ReadDescriptor();
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return;
  // Data blocks end at the file info, which LoadFileInfo bounded by the
  // size seen then; a file now shorter is left to the checked reads.
  if (st.st_size < file_trailer_->get_file_info_offset()) return;
  void* p = mmap(NULL, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    VLOG(1) << "mmap failed, data blocks are read instead: " << path_;
    return;
  }
  map_size_ = static_cast<size_t>(st.st_size);
  map_ = static_cast<const char*>(p);
}

bool SSTable::Impl::MappedDataBlock(int block_id, const char** data, size_t* size) const {
  if (file_base_.get() == NULL) return false;
  std::call_once(map_once_, &SSTable::Impl::MapFile, this);
  if (map_ == NULL) return false;
  const int block_count = data_index_->GetBlockSize();
  CHECK(block_id >= 0 && block_id < block_count) << "invalid block_id: " << block_id;
  const int64 offset = data_index_->GetOffset(block_id);
  const int64 end = block_id + 1 < block_count ? data_index_->GetOffset(block_id + 1)
                                               : file_trailer_->get_file_info_offset();
  const int64 limit = file_trailer_->get_file_info_offset();
  if (offset < 0 || offset > end || end > limit ||
      static_cast<uint64>(end) > static_cast<uint64>(map_size_)) {
    return false;
  }
  *data = map_ + offset;
  *size = static_cast<size_t>(end - offset);
  return true;
}

bool SSTable::Impl::LoadFile(const std::string& path) {
  CHECK(!file_base_.get()) << "the sstable is already opened.";
  path_ = path;
  file_base_.reset(FileBase::Open(path, FileBase::kRead));
  if (file_base_.get() == NULL) {
    LOG(ERROR) << "open sstable failed: " << path;
    return false;
  }
  if (!LoadFileInfo(file_base_.get(), data_index_.get(), file_info_.get(),
                    file_trailer_.get())) {
    return false;
  }
  // Data blocks are made with this number; an unknown one would stop the
  // process in the block constructor, so the table is refused here.
  const int32 codec = file_trailer_->get_compression_codec_number();
  if (codec < 0 || codec > static_cast<int>(Compression_Codec::kSnappy)) {
    LOG(ERROR) << "unsupported compression codec in trailer: " << codec;
    return false;
  }
  return true;
}

bool SSTable::Impl::LoadFileInfo(FileBase* file_base, DataIndex* data_index,
                                 FileInfo* file_info, FileTrailer* file_trailer) {
  const int trailer_size = FileTrailer::TrailerSize();
  // A file shorter than the trailer may fail this seek or the read below,
  // depending on the file layer; both mean the trailer cannot be read.
  Status status = file_base->Seek(-trailer_size, FileBase::kSeekEnd);
  if (!status.ok()) {
    LOG(ERROR) << "Read file trailer failed.";
    return false;
  }
  std::string buffer;
  status = file_base->Read(trailer_size, &buffer);
  if (!status.ok() || buffer.size() != static_cast<size_t>(trailer_size)) {
    LOG(ERROR) << "Read file trailer failed.";
    return false;
  }
  if (!file_trailer->FromString(buffer)) {
    LOG(ERROR) << "parse file trailer failed, invalid format!";
    return false;
  }
  if (file_info == NULL) return true;

  // The trailer was the last thing read, so the position is the file size.
  // Everything before the trailer must lie in [0, data_end].
  const int64 data_end = file_base->Position() - trailer_size;
  if (data_end < 0) {
    LOG(ERROR) << "Read file trailer failed.";
    return false;
  }
  const int64 info_offset = file_trailer->get_file_info_offset();
  const int64 index_offset = file_trailer->get_data_index_offset();
  if (info_offset < 0 || info_offset > data_end || index_offset < 0 ||
      index_offset > data_end) {
    LOG(ERROR) << "file info or data index offset outside the file: " << info_offset
               << ", " << index_offset << " (data ends at " << data_end << ")";
    return false;
  }
  const int64 info_length = index_offset - info_offset;
  if (info_length < 0) {
    LOG(ERROR) << "get invalid file info length: " << info_length;
    return false;
  }
  // The data index directly follows the file info, so when its extent is
  // valid both come in one read, and the index keeps that buffer. Its
  // extent errors are still reported after the file info is parsed.
  int64 index_end = file_trailer->get_meta_index_offset();
  if (index_end <= 0) index_end = data_end;
  const bool index_valid =
      data_index != NULL && index_end <= data_end && index_end >= index_offset;
  const int64 read_length = index_valid ? index_end - info_offset : info_length;
  if (!SeekTo(file_base, info_offset)) return false;
  // The length is bounded by the file's size; an allocation that fails
  // anyway is a read that failed.
  std::unique_ptr<char[]> bytes(new (std::nothrow) char[read_length]);
  int64 got = 0;
  if (bytes.get() == NULL) {
    status = Status::IOError("out of memory");
  } else {
    status = ReadInto(file_base, info_offset, read_length, bytes.get(), &got);
  }
  // A failed or short read may still hold the whole file info.
  if ((!status.ok() && !index_valid) || got < info_length) {
    LOG(ERROR) << "read file info failed";
    return false;
  }
  if (!file_info->FromBytes(bytes.get(), static_cast<size_t>(info_length))) {
    LOG(ERROR) << "parse file info failed, invalid format!";
    return false;
  }
  if (data_index == NULL) return true;

  if (file_trailer->get_meta_index_offset() <= 0) {
    VLOG(4) << "data index offset: " << index_offset;
  } else if (index_end > data_end) {
    LOG(ERROR) << "meta index offset outside the file: " << index_end << " (data ends at "
               << data_end << ")";
    return false;
  }
  const int64 index_length = index_end - index_offset;
  VLOG(2) << "index_length: " << index_length;
  if (index_length < 0) {
    LOG(ERROR) << "get invalid data index length: " << index_length;
    return false;
  }
  if (!status.ok() || got != read_length) {
    LOG(ERROR) << "fread failed.";
    return false;
  }
  // The trailer's count only sizes the entry array; a wrong one is harmless.
  const int32 count = file_trailer->get_data_index_count();
  if (!data_index->FromBuffer(&bytes, static_cast<size_t>(read_length),
                              static_cast<size_t>(info_length),
                              count > 0 ? static_cast<size_t>(count) : 0)) {
    LOG(ERROR) << "parse data index failed, invalid format.";
    return false;
  }
  return true;
}

bool SSTable::Impl::LoadDataBlock(int block_id, DataBlock* block, Status* failure) {
  std::string buffer;
  if (!ReadDataBlock(block_id, &buffer, failure)) return false;
  // The block may take the buffer over rather than copy it.
  if (block->FromStringSwap(&buffer, data_index_->GetDataSize(block_id))) return true;
  Status status = BlockFailure(block_id, Status::kCorruption, kBlockDoesNotParse);
  if (failure != nullptr) *failure = status;
  return false;
}

bool SSTable::Impl::ReadDataBlock(int block_id, std::string* bytes, Status* failure) {
  const int block_count = data_index_->GetBlockSize();
  CHECK(block_id >= 0 && block_id < data_index_->GetBlockSize())
      << "invalid block_id: " << block_id;
  // Data blocks lie before the file info; LoadFileInfo has bounded its
  // offset by the file size, so a valid extent is a valid read unless the
  // file has shrunk since.
  const int64 offset = data_index_->GetOffset(block_id);
  const int64 end = block_id + 1 < block_count ? data_index_->GetOffset(block_id + 1)
                                               : file_trailer_->get_file_info_offset();
  const int64 limit = file_trailer_->get_file_info_offset();
  Status status;
  if (offset < 0 || offset > end || end > limit) {
    LOG(ERROR) << "invalid extent of data block " << block_id << ": " << offset << " to "
               << end;
    status = BlockFailure(block_id, Status::kCorruption, "invalid extent, ending at " +
                                                             std::to_string(end));
  } else {
    status = file_base_->Seek(offset, FileBase::kSeekSet);
    if (status.ok()) status = file_base_->Read(end - offset, bytes);
    if (!status.ok()) {
      status = BlockFailure(block_id, Status::kIOError, status.ToString());
    } else if (static_cast<int64>(bytes->size()) != end - offset) {
      status = BlockFailure(block_id, Status::kIOError,
                            "short read, " + std::to_string(bytes->size()) + " of " +
                                std::to_string(end - offset) + " bytes (file truncated?)");
    }
  }
  if (status.ok()) return true;
  if (failure != nullptr) *failure = status;
  return false;
}

Status SSTable::Impl::BlockFailure(int block_id, Status::Code code,
                                   const std::string& reason) const {
  const Status status(code, path_ + ": data block " + std::to_string(block_id) +
                                " at offset " +
                                std::to_string(data_index_->GetOffset(block_id)) + ": " +
                                reason);
  std::lock_guard<std::mutex> lock(status_mu_);
  status_ = status;
  return status;
}

Status SSTable::Impl::GetStatus() const {
  std::lock_guard<std::mutex> lock(status_mu_);
  return status_;
}

const std::string SSTable::Impl::GetMetaData(const std::string& key) const {
  return FindValue(key, file_info_->meta_items);
}

void SSTable::Impl::IterMetaData(
    base::ResultCallback2<bool, const std::string&, const std::string&>* callback) const {
  const std::vector<std::pair<std::string, std::string> >& items = file_info_->meta_items;
  for (size_t i = 0; i < items.size(); ++i) {
    if (!callback->Run(items[i].first, items[i].second)) break;
  }
}

int SSTable::Impl::EntryCount() const { return file_trailer_->get_entry_count(); }

const std::string SSTable::Impl::FindValue(
    const std::string& key, const std::vector<std::pair<std::string, std::string> >& items) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].first == key) return items[i].second;
  }
  return std::string();
}

// SSTable

SSTable::SSTable() : impl_(new Impl()) {}

SSTable::~SSTable() {}

SSTable* SSTable::Open(const std::string& path, Type type) {
  scoped_ptr<SSTable> table;
  switch (type) {
    case ON_DISK:
      table.reset(new sstable::OnDiskSSTable());
      break;
    case IN_MEMORY:
      table.reset(new sstable::InMemorySSTable());
      break;
    default:
      CHECK(false) << "invalid sstable type: " << static_cast<int>(type);
      return NULL;
  }
  if (!table->impl_->LoadFile(path)) return NULL;
  table->Init();
  return table.release();
}

bool SSTable::GetMetaData(const std::string& path, const std::string& key,
                          std::string* value) {
  scoped_ptr<FileBase> file_base(FileBase::Open(path, FileBase::kRead));
  if (file_base.get() == NULL) {
    LOG(ERROR) << "open sstable failed: " << path;
    return false;
  }
  FileInfo file_info;
  FileTrailer file_trailer;
  if (!Impl::LoadFileInfo(file_base.get(), NULL, &file_info, &file_trailer)) return false;
  *value = Impl::FindValue(key, file_info.meta_items);
  return !value->empty();
}

bool SSTable::GetEntryCount(const std::string& path, int* count) {
  scoped_ptr<FileBase> file_base(FileBase::Open(path, FileBase::kRead));
  if (file_base.get() == NULL) {
    LOG(ERROR) << "open sstable failed: " << path;
    return false;
  }
  FileTrailer file_trailer;
  if (!Impl::LoadFileInfo(file_base.get(), NULL, NULL, &file_trailer)) return false;
  *count = file_trailer.get_entry_count();
  return true;
}

void SSTable::Init() {}

const std::string SSTable::GetMetaData(const std::string& key) const {
  return impl_->GetMetaData(key);
}

void SSTable::IterMetaData(
    base::ResultCallback2<bool, const std::string&, const std::string&>* callback) const {
  impl_->IterMetaData(callback);
}

int SSTable::EntryCount() const { return impl_->EntryCount(); }

SSTable::Iterator* SSTable::NewIterator() const { return Seek(std::string()); }

SSTable::Iterator* SSTable::NewReverseIterator() const {
  LOG(FATAL) << "NewReverseIterator not supported!";
  return NULL;
}

bool SSTable::Lookup(const std::string& key, std::string* value) const {
  scoped_ptr<Iterator> it(Seek(key));
  if (!it->done() && it->key() == key) {
    *value = it->value();
    return true;
  }
  return false;
}

std::string SSTable::GetPath() const { return impl_->path(); }

Status SSTable::GetStatus() const { return impl_->GetStatus(); }

}  // namespace file
