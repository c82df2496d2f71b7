// file::SSTable::Impl, the object behind every table: it opens the table
// file, reads the trailer, the file info and the data index, answers
// metadata queries and loads single data blocks.
//
// Every offset and length taken from the file is checked against the file's
// size before it is used, so a damaged or hostile file makes LoadFile fail
// (after one ERROR line) or a block load fail, never read outside the file
// or allocate more than the file holds.
//
// Data blocks may also be read in place from a read-only shared mapping of
// the whole file (MappedDataBlock), made on first use. Table files are
// immutable once in place: a file truncated by someone else after it was
// mapped makes the next read of a page past the new end raise SIGBUS, which
// ends the process. Readers that must survive that read with the file layer
// instead (the on-disk table does so under --on_disk_sstable_mmap=false):
// a truncated file then gives a short read, reported like any other.
//
// A data block that cannot be read or parsed is reported through a Status
// (BlockFailure) naming the table's path, the block and its offset; the
// last such failure is kept for GetStatus.
//
// Thread safety: after LoadFile the trailer, file info and index are
// read-only and may be read from any thread. LoadDataBlock and
// ReadDataBlock move the shared file position: callers serialise them (the
// on-disk table holds its file mutex around them; the in-memory table calls
// them only while it is being opened). MappedDataBlock, BlockFailure and
// GetStatus may be called from any thread without a lock.
#ifndef FILE_SSTABLE_INTERNAL_SSTABLE_H_
#define FILE_SSTABLE_INTERNAL_SSTABLE_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/basictypes.h"
#include "base/flags.h"
#include "base/callback_spec.h"
#include "base/scoped_ptr.h"
#include "file/file_base.h"
#include "file/sstable/internal/block_view.h"
#include "file/sstable/internal/sstable_internal.h"
#include "file/sstable/internal/table_extensions.h"
#include "file/sstable/public/sstable.h"

DECLARE_bool(use_key_filters);

namespace file {

class SSTable::Impl {
 public:
  Impl();
  ~Impl();

  // Opens path for reading and loads its trailer, file info and index.
  // False after one ERROR line when the file cannot be opened, a fixed
  // block is unreadable or malformed, the trailer's counts cannot be the
  // table's (sstable::CheckTrailerCounts, and the integrity item's facts),
  // or the trailer names a codec other than 0 to 4. A table that stores no
  // entry, written with one block holding nothing, is checked here and then
  // read as a table without blocks. The path is kept, and the file stays
  // open, either way. Loading twice is a fatal check.
  bool LoadFile(const std::string& path, Status* status = nullptr);

  // Reads the trailer of file_base into file_trailer; then, when file_info
  // is not null, the file info; then, when data_index is not null too, the
  // data index (sstable::LoadTableBlocks). False after one ERROR line at the
  // first failure, in that order.
  static bool LoadFileInfo(FileBase* file_base, sstable::DataIndex* data_index,
                           sstable::FileInfo* file_info, sstable::FileTrailer* file_trailer);

  // Reads data block block_id into block, which must have been made with
  // the trailer's codec. False when the block's extent lies outside the
  // data region, the read fails or comes back short, or the block does not
  // parse; the failure (BlockFailure) is then in *failure when that is not
  // null. block_id must be below the number of index entries (fatal check).
  bool LoadDataBlock(int block_id, sstable::DataBlock* block, Status* failure = nullptr);
  // The same into a block view, parsed with this thread's codec object.
  bool LoadDataBlock(int block_id, sstable::BlockView* view, Status* failure = nullptr);
  // The first half of LoadDataBlock: the on-disk bytes of block block_id in
  // *bytes, with the same checks, failures and serialisation needs. Parsing
  // them touches neither the file nor this object, so it may run outside
  // the caller's lock.
  bool ReadDataBlock(int block_id, std::string* bytes, Status* failure = nullptr);
  // The on-disk bytes of block block_id in place in the file mapping:
  // *data and *size, valid as long as this object. False, touching neither
  // the log nor status_, when the file is not mapped or the block's extent
  // is invalid; ReadDataBlock then reads (or reports) it. block_id must be
  // below the number of index entries.
  bool MappedDataBlock(int block_id, const char** data, size_t* size) const;

  const std::string GetMetaData(const std::string& key) const;
  void IterMetaData(
      base::ResultCallback2<bool, const std::string&, const std::string&>* callback) const;
  int EntryCount() const;
  // The failure of block block_id, for reason: a status of code whose
  // message is "PATH: data block N at offset OFFSET: " and reason. It
  // becomes what GetStatus reports. Logs nothing (the caller or the block
  // parser has).
  Status BlockFailure(int block_id, Status::Code code, const std::string& reason) const;
  // The reason BlockFailure is given for a block that does not decompress or
  // parse (the block parser has logged the details).
  static const char kBlockDoesNotParse[];
  // The last BlockFailure, or OK when no data block has failed.
  Status GetStatus() const;
  const std::string& path() const { return path_; }

  // The value of the first pair of items whose key equals key, or "".
  static const std::string FindValue(
      const std::string& key, const std::vector<std::pair<std::string, std::string> >& items);

  const sstable::FileTrailer* file_trailer() const { return file_trailer_.get(); }
  const sstable::DataIndex* data_index() const { return data_index_.get(); }
  const sstable::FileInfo* file_info() const { return file_info_.get(); }

  // The table's block checksums and key filter (empty when it has none or
  // they cannot be trusted; checksums_damage says when the checksums failed
  // their check), taken out of the file info at open.
  const sstable::TableExtensions& extensions() const { return extensions_; }
  // false when the key filter rules key out of the table; always true
  // while the flag use_key_filters is off.
  bool MayContain(std::string_view key) const {
    return !FLAGS_use_key_filters || extensions_.filter.MayContain(key.data(), key.size());
  }
  // Checks the on-disk bytes of block block_id, just loaded from the file,
  // against its stored checksum (when the table has checksums and the flag
  // verify_block_checksums is on). false, after recording a corruption that
  // names the path, the block and both values in *failure (may be null)
  // and the table's status, on a mismatch; also false, with the reason,
  // for every block while the flag is on when the table's checksums item
  // is damaged (extensions().checksums_damage).
  bool CheckBlock(int block_id, const char* data, size_t size, Status* failure) const;
  // CheckBlock for bytes taken from the file's mapping (MappedDataBlock).
  // Mapped bytes are those the first check saw, so a block that passed once
  // is not checked again when it is decompressed anew after leaving a block
  // cache: a mapped block is checked once, as an in-place one is.
  bool CheckMappedBlock(int block_id, const char* data, size_t size, Status* failure) const;

  // CheckBlock's test alone: touches neither the log nor any status.
  bool ChecksumMatches(int block_id, const char* data, size_t size) const;

 private:
  // LoadFile after its check: opens path and loads the fixed blocks.
  Status OpenAndLoad(const std::string& path);
  // Checks the one block of a table that stores no entry and drops it from
  // the index; the block's failure when it is not empty after all.
  Status TakeEmptyBlock();
  // Records that block block_id does not parse (BlockFailure) in *failure,
  // when that is not null; returns false.
  bool ParseFailed(int block_id, Status* failure) const;

  scoped_ptr<sstable::FileTrailer> file_trailer_;
  scoped_ptr<sstable::DataIndex> data_index_;
  std::string path_;
  scoped_ptr<sstable::FileInfo> file_info_;
  sstable::TableExtensions extensions_;
  // One flag per data block when the table has checksums: its mapped bytes
  // passed CheckMappedBlock.
  std::unique_ptr<std::atomic<bool>[]> mapped_block_checked_;
  uint32 buffer_size_;
  scoped_ptr<FileBase> file_base_;
  // The last data-block failure, written by readers on any thread.
  mutable std::mutex status_mu_;
  mutable Status status_;
  // The mapping of the file, made once by MapFile; map_ is null when the
  // file could not be mapped.
  void MapFile() const;
  mutable std::once_flag map_once_;
  mutable const char* map_;
  mutable size_t map_size_;

  DISALLOW_COPY_AND_ASSIGN(Impl);
};

}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_SSTABLE_H_
