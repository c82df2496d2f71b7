// file::sstable::TableWriter writes the bytes of one table file as a stream:
// entries in the order given, cut into data blocks, then the file info, the
// data index and the trailer. Every builder writes its tables through it, so
// a table's bytes depend only on its entries, metadata, codec, block size
// and extensions, never on which builder wrote it.
//
// Cutting rule: before an entry is added, a block whose uncompressed content
// has reached the block size is written and indexed, and the entry opens the
// next block. A block that holds nothing is never cut (a block size of 0
// thus writes one entry per block, with no empty block in front). Finish
// writes the last block even when it holds nothing, so a table without
// entries has one index entry with an empty first key.
//
// The writer does not sort, check the order, or refuse entries: callers check
// an entry with EntryFits before they add it.
//
// Ownership: the writer owns its block, index and counters; the file is the
// caller's, written at its current position and never closed here except by
// Finish. Thread safety: one thread at a time.
//
// Errors: Add and Finish return false after one ERROR line. After a failure
// the file holds a partial table and the writer must not be used again.
#ifndef FILE_SSTABLE_INTERNAL_TABLE_WRITER_H_
#define FILE_SSTABLE_INTERNAL_TABLE_WRITER_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "file/sstable/public/compression_codec.h"
#include "file/status.h"

namespace file {
namespace sstable {

class DataBlock;
class DataIndex;
class KeyFilterBuilder;
class SyncedFile;

class TableWriter {
 public:
  // A codec outside 0..4 is a fatal check (in the data block).
  TableWriter(Compression_Codec::CompressionCodec codec, size_t block_size);
  ~TableWriter();
  TableWriter(const TableWriter&) = delete;
  TableWriter& operator=(const TableWriter&) = delete;

  // Creates the file a table is written into: whatever stands at path is
  // removed first, then the file is created exclusively, never through a
  // symbolic link. Null, with the reason in *status and no log line (the
  // caller names the path it reports), when it cannot be created.
  static SyncedFile* CreateTableFile(const std::string& path, Status* status);

  // Whether a table can hold one more entry of these sizes after entries
  // entries: false, after one ERROR line, for an entry whose key and value
  // are both empty (a data block cannot store it), for a key or value longer
  // than 2^31 - 1 bytes and beyond 2^31 - 1 entries (the format's widths).
  static bool EntryFits(size_t key_size, size_t value_size, int64_t entries);

  // Appends one entry to the table written into file, writing the current
  // block first when it has reached the block size. false after one ERROR
  // line when that block cannot be written; the entry is then not added.
  bool Add(SyncedFile* file, const char* key, size_t key_size, const char* value,
           size_t value_size);

  // Writes the last block, the file info (meta in ascending key order, the
  // last key and the average lengths), the data index and the trailer, then
  // flushes and syncs file and closes it, its close checked. temp_path names
  // the file in the "sync error: " line. false after one ERROR line.
  bool Finish(SyncedFile* file, const std::map<std::string, std::string>& meta,
              const std::string& temp_path);

  // Makes Finish also write the block checksums and, for bits_per_key of 1
  // or more, a key filter (see table_extensions.h). Call before the first
  // Add.
  void EnableExtensions(bool block_checksums, int filter_bits_per_key);

  // Entries added so far.
  int64_t entry_count() const { return entry_count_; }

 private:
  // Writes the current block, indexes it and empties it; false after logging.
  bool WriteBlock(SyncedFile* file);

  const int codec_;
  const size_t block_size_;
  std::unique_ptr<DataBlock> block_;
  std::unique_ptr<DataIndex> index_;
  std::string first_key_;  // key of the first entry of the block written last
  std::string last_key_;   // key of the last entry of the block written last
  int64_t last_entry_;     // offset of the most recent entry in the block
  int64_t entry_count_;
  int64_t total_bytes_;    // uncompressed sizes of the written blocks
  int64_t index_offset_;   // end of the written data, later the index offset
  int32_t index_count_;
  int64_t key_length_;
  int64_t value_length_;
  bool checksums_on_;
  std::vector<uint32_t> checksums_;            // one per written block
  std::unique_ptr<KeyFilterBuilder> filter_;  // null: no filter
};

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_TABLE_WRITER_H_
