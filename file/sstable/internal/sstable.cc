/*
 * Implements the core of a table reader. Open picks an on-disk or in-memory subclass, then
 * LoadFile opens the file, loads the trailer, file info and data index, and checks the counts. It
 * then strips the library's extension items from the user metadata, refuses unknown codecs and
 * drops the single empty block of a table with no entries. Blocks are read either by seek and read
 * (ReadDataBlock) or in place from a read-only mapping made on first use (MappedDataBlock), and
 * both paths are checked by CheckBlock against stored CRC32C values. Every block failure passes
 * through BlockFailure, which keeps the latest one under a mutex for GetStatus.
 */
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
#include "file/sstable/internal/crc32c.h"
#include "file/sstable/internal/table_loader.h"
#include "file/sstable/public/codec_table.h"
#include "util/compression/compression.h"

// When false, ChecksumMatches passes every block, even one whose checksums item is damaged, and
// CheckMappedBlock records no flags.
DEFINE_bool(verify_block_checksums, true,
            "check each data block read from a table file against the block checksum the "
            "table carries (tables without checksums are read unchecked)");
// Read only by the header's MayContain; when false, MayContain returns true for every key.
DEFINE_bool(use_key_filters, true,
            "consult a table's key filter before a lookup reads a block; false reads the block "
            "for every key, as for a table without a filter");

namespace file {

using sstable::DataBlock;
using sstable::DataIndex;
using sstable::FileInfo;
using sstable::FileTrailer;


// One shared reason text, so TakeEmptyBlock and ParseFailed produce the same message tail for a
// block that fails to decompress or parse.
const char SSTable::Impl::kBlockDoesNotParse[] = "does not decompress or parse";

// The three fixed-block holders exist from construction, so loaders can fill them and accessors
// can read them. map_ stays null until MapFile succeeds.
SSTable::Impl::Impl()
    : file_trailer_(new FileTrailer()),
      data_index_(new DataIndex()),
      file_info_(new FileInfo()),
      buffer_size_(0),
      map_(NULL),
      map_size_(0) {}

SSTable::Impl::~Impl() {
  // Only a successful MapFile sets map_, and map_size_ is the exact length that was passed to
  // mmap.
  if (map_ != NULL) munmap(const_cast<char*>(map_), map_size_);
}

void SSTable::Impl::MapFile() const {
  // The descriptor the table was loaded from, so the mapping shows the very
  // file whose index was read even if the path has been replaced since.
  const FilePosix* posix = dynamic_cast<const FilePosix*>(file_base_.get());
  // A file that is not a FilePosix gives -1, and the table keeps reading through the file layer.
  const int fd = posix == NULL ? -1 : posix->ReadDescriptor();
  if (fd < 0) return;
  struct stat st;
  // Empty files and files that are not regular files are never mapped.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return;
  // Data blocks end at the file info, which LoadFileInfo bounded by the
  // size seen then; a file now shorter is left to the checked reads.
  if (st.st_size < file_trailer_->get_file_info_offset()) return;
  // The whole file is mapped from offset 0, so index offsets are used unchanged as offsets into
  // map_.
  void* p = mmap(NULL, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
  // A failed mapping leaves map_ null for good, because call_once never runs MapFile again, so
  // every later MappedDataBlock call returns false.
  if (p == MAP_FAILED) {
    VLOG(1) << "mmap failed, data blocks are read instead: " << path_;
    return;
  }
  map_size_ = static_cast<size_t>(st.st_size);
  map_ = static_cast<const char*>(p);
}

bool SSTable::Impl::MappedDataBlock(int block_id, const char** data, size_t* size) const {
  if (file_base_.get() == NULL) return false;
  // call_once makes the first caller map the file while concurrent callers wait. map_ and
  // map_size_ are therefore written once, before any thread reads them.
  std::call_once(map_once_, &SSTable::Impl::MapFile, this);
  if (map_ == NULL) return false;
  const int block_count = data_index_->GetBlockSize();
  CHECK(block_id >= 0 && block_id < block_count) << "invalid block_id: " << block_id;
  const int64 offset = data_index_->GetOffset(block_id);
  // A block ends where the next one starts, and the last block ends at the file info. Example:
  // offsets 0 and 4096 with the file info at 9000 give block 1 the extent 4096 to 9000, which is
  // 4904 bytes.
  const int64 end = block_id + 1 < block_count ? data_index_->GetOffset(block_id + 1)
                                               : file_trailer_->get_file_info_offset();
  const int64 limit = file_trailer_->get_file_info_offset();
  // The end is also compared with the mapping length, so no pointer past the mapping is returned.
  // A bad extent returns false silently, leaving ReadDataBlock to report it.
  if (offset < 0 || offset > end || end > limit ||
      static_cast<uint64>(end) > static_cast<uint64>(map_size_)) {
    return false;
  }
  *data = map_ + offset;
  *size = static_cast<size_t>(end - offset);
  return true;
}

bool SSTable::Impl::LoadFile(const std::string& path, Status* status) {
  // path_ is set before opening, so BlockFailure messages raised during the load can name the
  // file.
  CHECK(!file_base_.get()) << "the sstable is already opened.";
  path_ = path;
  Status result = OpenAndLoad(path);
  // The status is written on success and on failure alike.
  if (status != nullptr) *status = result;
  return result.ok();
}

Status SSTable::Impl::OpenAndLoad(const std::string& path) {
  FileBase* file = nullptr;
  Status status = FileBase::Open(path, FileBase::kRead, &file);
  // file_base_ takes whatever Open produced, even on failure, so the scoped pointer frees any
  // handle it returned.
  file_base_.reset(file);
  if (!status.ok() || file_base_.get() == nullptr) {
    LOG(ERROR) << "open sstable failed: " << path << " (" << status.message() << ")";
    // The open failure is rewrapped as an IOError carrying the OS errno, whatever code Open gave.
    return Status::IOError(status.message(), status.os_errno());
  }
  status = sstable::LoadTableBlocks(file_base_.get(), file_trailer_.get(), file_info_.get(),
                                    data_index_.get(), nullptr);
  // The counts are checked only when all three fixed blocks loaded.
  if (status.ok()) status = sstable::CheckTrailerCounts(*file_trailer_, *file_info_, *data_index_);
  if (!status.ok()) return status;
  // The library's own items: a damaged one is reported here, once (a
  // WARNING), and the table is read as if it had none, except block
  // checksums that fail their check, which make every block read report
  // damage (CheckBlock). They are taken out of the user items so that no
  // metadata view shows them.
  std::vector<std::string> problems;
  // Extensions are parsed from the still-complete item list, so this must run before the loop
  // below removes those items.
  sstable::LoadTableExtensions(file_info_->meta_items, data_index_->GetBlockSize(),
                               &extensions_, &problems);
  for (const std::string& problem : problems) LOG(WARNING) << path << ": " << problem;
  if (!extensions_.checksums.empty()) {
    const size_t blocks = extensions_.checksums.size();
    // One atomic flag per checksummed block, all starting false, lets CheckMappedBlock remember
    // passes without a lock. A table without checksums keeps the pointer null.
    mapped_block_checked_.reset(new std::atomic<bool>[blocks]);
    for (size_t i = 0; i < blocks; ++i) mapped_block_checked_[i].store(false);
  }
  std::vector<std::pair<std::string, std::string> >& items = file_info_->meta_items;
  size_t kept = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    // This compacts the list in place and keeps its order. Example: keys user, ext, user2 become
    // user, user2 with kept = 2, and resize drops the tail.
    if (!sstable::IsExtensionItem(items[i].first)) items[kept++].swap(items[i]);
  }
  items.resize(kept);
  // Data blocks are made with this number; an unknown one would stop the
  // process in the block constructor, so the table is refused here.
  const int32 codec = file_trailer_->get_compression_codec_number();
  // This check comes after the extension warnings, so those are logged even for a table refused
  // here.
  if (FindCodec(codec) == nullptr) {
    LOG(ERROR) << "unsupported compression codec in trailer: " << codec;
    return Status::Unsupported("trailer: unknown codec number " + std::to_string(codec));
  }
  // This is the last step because it reads block 0, which needs the open file, the index and a
  // known codec.
  return TakeEmptyBlock();
}

Status SSTable::Impl::TakeEmptyBlock() {
  // A table that stores no entry is written with one block holding nothing:
  // no bytes, the codec's output for empty input, recorded with an
  // uncompressed size of 0 (a block with anything in it has at least its
  // magic). No reader has a use for it once it has been checked here, so
  // the table is read as one without blocks.
  if (data_index_->GetBlockSize() != 1 || data_index_->GetDataSize(0) != 0 ||
      file_trailer_->get_total_uncompressed_bytes() != 0) {
    return Status::OK();
  }
  Status failure;
  std::string bytes;
  // The read goes through ReadDataBlock's extent and checksum checks, so a damaged empty block
  // fails the open.
  if (!ReadDataBlock(0, &bytes, &failure)) return failure;
  util::Compression* codec = sstable::ThreadCodec(file_trailer_->get_compression_codec());
  std::string content;
  // A limit of one byte is enough to tell empty from not.
  if (codec != nullptr && !codec->UncompressWithLimit(bytes.data(), bytes.size(), 1, &content)) {
    LOG(ERROR) << path_ << ": data block 0, recorded as empty, does not decompress to nothing";
    return BlockFailure(0, Status::kCorruption, kBlockDoesNotParse);
  }
  // Without a codec object, the stored bytes themselves must be empty.
  if (codec == nullptr) content.swap(bytes);
  if (!content.empty()) {
    LOG(ERROR) << path_ << ": data block 0 holds bytes, but the index records it as empty";
    return BlockFailure(0, Status::kCorruption, "holds bytes, but the index records it as empty");
  }
  // After Clear the index has no entries, so every later block_id fails the fatal range check.
  data_index_->Clear();
  return Status::OK();
}

bool SSTable::Impl::LoadFileInfo(FileBase* file_base, DataIndex* data_index,
                                 FileInfo* file_info, FileTrailer* file_trailer) {
  // Only whether LoadTableBlocks succeeded is kept. The static callers below pass null for the
  // parts they do not need.
  return sstable::LoadTableBlocks(file_base, file_trailer, file_info, data_index, nullptr).ok();
}

bool SSTable::Impl::ChecksumMatches(int block_id, const char* data, size_t size) const {
  // The order matters. The flag is tested first, so with verification off even damaged checksums
  // pass. Next, damage fails every block. Last, a table without checksums passes every block.
  if (!FLAGS_verify_block_checksums) return true;
  if (!extensions_.checksums_damage.empty()) return false;
  if (extensions_.checksums.empty()) return true;
  // block_id indexes the checksum list directly; its length follows the block count that was given
  // to LoadTableExtensions.
  return extensions_.checksums[block_id] == sstable::crc32c::Value(data, size);
}

bool SSTable::Impl::CheckBlock(int block_id, const char* data, size_t size,
                               Status* failure) const {
  if (ChecksumMatches(block_id, data, size)) return true;
  // Damaged checksums have no stored value to show, so the reason is the damage text alone, with
  // no per-block ERROR line.
  if (!extensions_.checksums_damage.empty()) {
    // Logged once, at open.
    const Status status =
        BlockFailure(block_id, Status::kCorruption, extensions_.checksums_damage);
    if (failure != nullptr) *failure = status;
    return false;
  }
  const uint32_t stored = extensions_.checksums[block_id];
  const uint32_t actual = sstable::crc32c::Value(data, size);
  // 96 bytes hold the fixed text plus two eight-digit hex values, and snprintf truncates rather
  // than overruns.
  char reason[96];
  snprintf(reason, sizeof(reason), "checksum mismatch, stored 0x%08x, computed 0x%08x", stored,
           actual);
  LOG(ERROR) << path_ << ": data block " << block_id << ": " << reason;
  const Status status = BlockFailure(block_id, Status::kCorruption, reason);
  if (failure != nullptr) *failure = status;
  return false;
}

bool SSTable::Impl::CheckMappedBlock(int block_id, const char* data, size_t size,
                                     Status* failure) const {
  if (mapped_block_checked_ == nullptr) return CheckBlock(block_id, data, size, failure);
  std::atomic<bool>& checked = mapped_block_checked_[block_id];
  // Relaxed order is enough, because the flag only skips a repeat check. A thread that misses the
  // store just checks again.
  if (checked.load(std::memory_order_relaxed)) return true;
  if (!CheckBlock(block_id, data, size, failure)) return false;
  // With the flag off nothing was checked, so nothing is remembered.
  if (FLAGS_verify_block_checksums) checked.store(true, std::memory_order_relaxed);
  return true;
}

bool SSTable::Impl::LoadDataBlock(int block_id, DataBlock* block, Status* failure) {
  std::string buffer;
  if (!ReadDataBlock(block_id, &buffer, failure)) return false;
  // The block may take the buffer over rather than copy it.
  if (block->FromStringSwap(&buffer, data_index_->GetDataSize(block_id))) return true;
  return ParseFailed(block_id, failure);
}

bool SSTable::Impl::LoadDataBlock(int block_id, sstable::BlockView* view, Status* failure) {
  std::string buffer;
  if (!ReadDataBlock(block_id, &buffer, failure)) return false;
  // The parse uses this thread's codec object and the index's uncompressed size for the block.
  if (sstable::ParseDiskBlock(sstable::ThreadCodec(file_trailer_->get_compression_codec()),
                              buffer.data(), buffer.size(),
                              data_index_->GetDataSize(block_id), &buffer, view)) {
    return true;
  }
  return ParseFailed(block_id, failure);
}

bool SSTable::Impl::ParseFailed(int block_id, Status* failure) const {
  const Status status = BlockFailure(block_id, Status::kCorruption, kBlockDoesNotParse);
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
  // offset > end would mean a negative length, and end > limit would reach into the file info.
  // Example: offsets 100 then 80 fail block 0 with "invalid extent, ending at 80".
  if (offset < 0 || offset > end || end > limit) {
    LOG(ERROR) << "invalid extent of data block " << block_id << ": " << offset << " to "
               << end;
    status = BlockFailure(block_id, Status::kCorruption, "invalid extent, ending at " +
                                                             std::to_string(end));
  } else {
    // Seek and Read move the shared file position, which is why callers serialise this method.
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
  // Only fully read bytes are checksummed, and CheckBlock fills *failure itself on a mismatch.
  if (status.ok()) return CheckBlock(block_id, bytes->data(), bytes->size(), failure);
  if (failure != nullptr) *failure = status;
  return false;
}

Status SSTable::Impl::BlockFailure(int block_id, Status::Code code,
                                   const std::string& reason) const {
  // Example: path /t, block 3 at offset 8192 and reason X give "/t: data block 3 at offset 8192:
  // X".
  const Status status(code, path_ + ": data block " + std::to_string(block_id) +
                                " at offset " +
                                std::to_string(data_index_->GetOffset(block_id)) + ": " +
                                reason);
  // The lock lets readers on any thread write status_; only the most recent failure is kept.
  std::lock_guard<std::mutex> lock(status_mu_);
  status_ = status;
  return status;
}

Status SSTable::Impl::GetStatus() const {
  std::lock_guard<std::mutex> lock(status_mu_);
  return status_;
}

const std::string SSTable::Impl::GetMetaData(const std::string& key) const {
  // Extension items were removed at open, and FindValue also refuses their keys.
  return FindValue(key, file_info_->meta_items);
}

void SSTable::Impl::IterMetaData(
    base::ResultCallback2<bool, const std::string&, const std::string&>* callback) const {
  const std::vector<std::pair<std::string, std::string> >& items = file_info_->meta_items;
  for (size_t i = 0; i < items.size(); ++i) {
    // Returning false from the callback stops the walk early.
    if (!callback->Run(items[i].first, items[i].second)) break;
  }
}

int SSTable::Impl::EntryCount() const { return file_trailer_->get_entry_count(); }

const std::string SSTable::Impl::FindValue(
    const std::string& key, const std::vector<std::pair<std::string, std::string> >& items) {
  // Extension keys always yield empty. This matters for the static GetMetaData, which reads the
  // unfiltered item list.
  if (sstable::IsExtensionItem(key)) return std::string();
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].first == key) return items[i].second;
  }
  return std::string();
}

// SSTable

SSTable::SSTable() : impl_(new Impl()) {}

SSTable::~SSTable() {}

SSTable* SSTable::Open(const std::string& path, Type type) {
  return Open(path, type, nullptr);
}

SSTable* SSTable::Open(const std::string& path, Type type, Status* status) {
  scoped_ptr<SSTable> table;
  switch (type) {
    case ON_DISK:
      table.reset(new sstable::OnDiskSSTable());
      break;
    case IN_MEMORY:
      table.reset(new sstable::InMemorySSTable());
      break;
    default:
      // CHECK(false) ends the process, so the return is never reached.
      CHECK(false) << "invalid sstable type: " << static_cast<int>(type);
      return NULL;
  }
  // On failure the scoped pointer deletes the partly loaded table. Init runs only once impl_ holds
  // a loaded table.
  if (!table->impl_->LoadFile(path, status)) return nullptr;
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
  // Passing a null index stops LoadTableBlocks after the file info.
  if (!Impl::LoadFileInfo(file_base.get(), NULL, &file_info, &file_trailer)) return false;
  *value = Impl::FindValue(key, file_info.meta_items);
  // A key stored with an empty value reads as absent, because empty is also FindValue's not-found
  // result.
  return !value->empty();
}

bool SSTable::GetEntryCount(const std::string& path, int* count) {
  scoped_ptr<FileBase> file_base(FileBase::Open(path, FileBase::kRead));
  if (file_base.get() == NULL) {
    LOG(ERROR) << "open sstable failed: " << path;
    return false;
  }
  FileTrailer file_trailer;
  // With null file info and index, only the trailer is read.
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
  // LOG(FATAL) ends the process, so the return is never reached.
  LOG(FATAL) << "NewReverseIterator not supported!";
  return NULL;
}

bool SSTable::Lookup(const std::string& key, std::string* value) const {
  scoped_ptr<Iterator> it(Seek(key));
  // Only an entry whose key equals key exactly counts. Landing on any other key, or on none,
  // returns false and leaves *value untouched.
  if (!it->done() && it->key() == key) {
    *value = it->value();
    return true;
  }
  return false;
}

bool SSTable::MayContain(const std::string& key) const { return impl_->MayContain(key); }

std::string SSTable::GetPath() const { return impl_->path(); }

Status SSTable::GetStatus() const { return impl_->GetStatus(); }

}  // namespace file
