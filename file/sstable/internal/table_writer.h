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
// Blocks are cut into batches of about 1 MiB (256 KiB when the flag below is
// off as the writer is made: each batch is then written as soon as it is
// cut, while still in the core's cache). The library starts no thread
// of its own unless asked: with the flag sstable_writer_thread on (default
// off; the varotable tool turns it on), once a table outgrows its first
// batch (and the machine has a second core), a thread of the writer's own
// compresses and writes the batches, in file order, while the caller's
// thread cuts the next ones; at most kBatches batches are in flight. When
// the writing thread falls behind, the caller's thread, instead of waiting,
// compresses blocks of the queued batches itself (with a codec object of
// its own; only the writing thread writes, in file order), and so it does
// in Finish, which also fills the key filter while the last batches are
// written. A smaller table never starts the thread: its blocks are written
// by Finish on the caller's thread. The file's bytes are the same either
// way. A table that Finish syncs is sent to the disk while it is written
// (SyncedFile::SetWriteBehind), so the sync waits for little.
//
// Ownership: the writer owns its blocks, index, counters and thread; the file
// is the caller's, written at its current position and never closed here
// except by Finish; it must be the same file on every call and stay open
// until Finish or the writer's destruction (which stops the thread, writing
// nothing more). Thread safety: one thread at a time calls the writer.
//
// Errors: Add and Finish return false after one ERROR line, logged on the
// caller's thread in that call. A block that the writing thread cannot
// compress or write is reported (its reason, e.g. "fwrite error: write fail:
// No space left on device") by the Add that hands over the next batch, or
// by Finish; every later Add, and Finish, then return false. After a failure
// the file holds a partial table and the writer must not be used again.
#ifndef FILE_SSTABLE_INTERNAL_TABLE_WRITER_H_
#define FILE_SSTABLE_INTERNAL_TABLE_WRITER_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/flags.h"
#include "file/sstable/public/compression_codec.h"
#include "file/status.h"

namespace util {
class Compression;
}

DECLARE_bool(sstable_writer_thread);

namespace file {
namespace sstable {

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

  // Creates the file at path that a table of the output path output is
  // written into, owning the name (SyncedFile::CreateLocked: a second
  // builder of the same output fails with "another build is writing
  // OUTPUT"). Null, with the reason in *status and no log line (the caller
  // names the path it reports), when it cannot be created.
  static SyncedFile* CreateTableFile(const std::string& path, const std::string& output,
                                     Status* status);

  // Whether a table can hold one more entry of these sizes after entries
  // entries: false, after one ERROR line, for an entry whose key and value
  // are both empty (a data block cannot store it), for a key or value longer
  // than 2^31 - 1 bytes and beyond 2^31 - 1 entries (the format's widths).
  static bool EntryFits(size_t key_size, size_t value_size, int64_t entries) {
    const uint64_t kMax = 0x7fffffff;
    if ((key_size != 0 || value_size != 0) && key_size <= kMax && value_size <= kMax &&
        entries < static_cast<int64_t>(kMax)) {
      return true;
    }
    return EntryRefused(key_size, value_size, entries);
  }

  // Appends one entry to the table written into file, cutting the current
  // block first when it has reached the block size. false when a block
  // could not be written (see Errors above); the entry is then not added.
  bool Add(SyncedFile* file, const char* key, size_t key_size, const char* value,
           size_t value_size);

  // Writes the last block, the file info (meta in ascending key order, the
  // last key and the average lengths), the data index and the trailer, then
  // flushes and syncs file (unless SetSync(false)) and closes it, its close
  // checked. temp_path names
  // the file in the "sync error: " line. false after one ERROR line.
  bool Finish(SyncedFile* file, const std::map<std::string, std::string>& meta,
              const std::string& temp_path);

  // Makes Finish also write the block checksums and, for bits_per_key of 1
  // or more, a key filter (see table_extensions.h). Call before the first
  // Add.
  void EnableExtensions(bool block_checksums, int filter_bits_per_key);

  // Whether Finish syncs the file (on by default).
  void SetSync(bool on) { sync_ = on; }

  // Announces that exactly count entries will be added (call after
  // EnableExtensions, before the first Add). With a key filter, its bits are
  // then set as entries arrive, instead of 8 bytes per entry being held
  // until Finish; the file's bytes are the same. Finish fails, after one
  // ERROR line naming both counts, when another number was added.
  void ExpectEntries(int64_t count);

  // Entries added so far.
  int64_t entry_count() const { return entry_count_; }

 private:
  struct Batch;
  class BlockThread;

  // EntryFits for an entry it refuses: logs why and returns false (true
  // should the caller's entry fit after all).
  static bool EntryRefused(size_t key_size, size_t value_size, int64_t entries);

  // Ends the current block: records where it ends and its first key, and
  // keeps its last key.
  void CutBlock();
  // Hands the current batch over to be written and takes an empty one;
  // false when a block could not be written.
  bool SubmitBatch(SyncedFile* file);
  // Compresses and writes the blocks of batch and indexes them; false, with
  // why in *error (not logged), on failure. Runs on the writing thread once
  // it exists, which passes itself as shared: the blocks are then
  // compressed by whichever thread claims them.
  bool WriteBatch(SyncedFile* file, Batch* batch, BlockThread* shared, std::string* error);

  const int codec_;
  const size_t block_size_;
  const size_t batch_bytes_;  // a batch is handed over at this size
  std::unique_ptr<util::Compression> compression_;  // null: kUnCompress
  std::unique_ptr<Batch> batch_;  // the batch being cut
  size_t block_start_;            // where the current block starts in batch_
  size_t last_entry_;             // where the most recent entry starts in batch_
  std::string last_key_;          // key of the last entry of the last cut block
  bool failed_;                   // a block could not be written
  std::unique_ptr<BlockThread> thread_;  // null until a second batch exists
  int64_t entry_count_;
  int64_t key_length_;
  int64_t value_length_;
  int64_t expected_entries_;  // -1: not announced
  std::unique_ptr<KeyFilterBuilder> filter_;  // null: no filter

  // Written by WriteBatch only (on the writing thread while it runs).
  std::unique_ptr<DataIndex> index_;
  std::string compressed_;  // one block's compressed form
  std::string first_key_;   // one block's first key
  int64_t total_bytes_;     // uncompressed sizes of the written blocks
  int64_t index_offset_;    // end of the written data, later the index offset
  int32_t index_count_;
  bool checksums_on_;
  bool sync_;
  std::vector<uint32_t> checksums_;  // one per written block
};

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_TABLE_WRITER_H_
