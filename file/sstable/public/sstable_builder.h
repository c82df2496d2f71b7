// Building tables.
//
// A caller fills a SSTableBuildOption (output path, codec, block size),
// creates a builder from it, hands it entries with Add (or AddOrDie) and
// metadata with AddMetaData, and calls Flush once. Only Flush produces a
// file: the table is written under a temporary path, synced to disk and then
// renamed onto the output path, so a reader never sees a half-written table
// under the output path.
//
// Temporary path: the output path plus ".sstmp" (flag
// output_path_as_temp_sstable_dir, default true), or else a name in the
// directory of flag temp_sstable_dir made of the 16 hexadecimal digits of the
// output path's fingerprint plus ".sstmp". The name is a function of the
// output path, so a builder owns it while it writes: it holds an exclusive
// lock on the file from creating it until the rename, and a second builder
// of the same output (in this or another process) fails its Flush with
// "another build is writing OUT" and leaves the first one's file alone.
// A file an ended build left at the name is reused; anything else there (a
// symbolic link, a directory, a second hard link of another file) is removed
// first and never written through. A builder whose Flush fails, or that is
// destroyed without Flush, removes its temporary file.
//
// Ownership: a builder owns its entries, its open file and its blocks until
// it is destroyed. Destroying a builder without Flush writes nothing at the
// output path and removes what it wrote (its temporary file, the
// intermediate tables of an external sort).
//
// Thread safety: a builder is used by one thread at a time. Options records
// are plain values.
#ifndef FILE_SSTABLE_PUBLIC_SSTABLE_BUILDER_H_
#define FILE_SSTABLE_PUBLIC_SSTABLE_BUILDER_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "file/sstable/public/compression_codec.h"

namespace util {
class KeySample;
class ShardingPolicy;
}  // namespace util

namespace file {

namespace sstable {
class EntryArena;
class ShardSetStage;
template <typename T>
class MappedVector;
class SyncedFile;
class TableWriter;
}  // namespace sstable

class SSTableBuildOption {
 public:
  // Codec kUnCompress, block size 65536, empty path and sharding policy.
  SSTableBuildOption();

  void SetPath(const std::string& path) { path_ = path; }
  std::string GetPath() const { return path_; }

  // The block-cutting threshold: a data block is closed once its
  // uncompressed content has reached it. A negative value reads back as the
  // largest size_t, so all entries go into one block.
  void SetBlockSize(int block_size) { min_block_size_ = block_size; }
  size_t GetBlockSize() const { return static_cast<size_t>(min_block_size_); }

  // A value of kUnknown or more, or a negative one, is a fatal check.
  void SetCompressionCodec(int codec);
  int GetCompressionCodec() const { return codec_; }

  // Registered name of the sharding policy; used by the sharding builder.
  const std::string& ShardingPolicy() const { return sharding_policy_; }
  void SetShardingPolicy(const std::string& policy) { sharding_policy_ = policy; }

  // Whether the table carries a CRC-32C of every data block, checked by
  // readers when they load a block. Off by default.
  void SetBlockChecksums(bool on) { block_checksums_ = on; }
  bool GetBlockChecksums() const { return block_checksums_; }

  // Bits per key of the table's key filter, which lets a lookup of a missing
  // key answer without reading a block; 0 or less (the default) writes none.
  // 10 gives about 1% false positives. The single builder sizes the filter
  // from the number of entries it holds, which costs no memory per key. The
  // streaming builder keeps an 8-byte hash of every key until Flush (8 MB
  // per million keys) unless told the number of entries before the first
  // (UnsortedSSTableBuilder::ExpectEntries).
  void SetFilterBitsPerKey(int bits) { filter_bits_per_key_ = bits; }
  int GetFilterBitsPerKey() const { return filter_bits_per_key_; }

  // Whether the table is synced to the disk before it is renamed into
  // place (on by default). Off only for tables worth nothing after a crash,
  // such as a distributed build's runs, which are read once and removed
  // with their build: a write error is still reported when the file closes.
  void SetSyncOnFlush(bool on) { sync_on_flush_ = on; }
  bool GetSyncOnFlush() const { return sync_on_flush_; }

  // The composited builder's intermediate tables (also the sharding
  // builder's, which sorts through one): the directory and name prefix
  // their paths start with, and their codec (kLzo, kZlib or kUnCompress;
  // another value is a fatal check). Left unset (empty, -1), the flags
  // tmp_dir_and_prefix and codec give them as each table is made.
  void SetIntermediatePrefix(const std::string& prefix) { intermediate_prefix_ = prefix; }
  const std::string& GetIntermediatePrefix() const { return intermediate_prefix_; }
  void SetIntermediateCodec(int codec);
  int GetIntermediateCodec() const { return intermediate_codec_; }

 private:
  int32_t codec_;
  int64_t min_block_size_;
  std::string path_;
  std::string sharding_policy_;
  bool block_checksums_;
  int filter_bits_per_key_;
  bool sync_on_flush_;
  std::string intermediate_prefix_;
  int intermediate_codec_;
};

// How far a long Flush of the external-sort or sharding builder has got,
// for a caller that shows it (set with their SetProgress). The builder calls
// OnProgress from inside Flush: for kMerging at most once per 65536 entries
// merged into the output and once when the merge ends (done == total), for
// kShardsFlushed once per shard table written. Calls never overlap, although
// a sharding builder flushing on several threads makes them from more than
// one thread (one at a time). A builder with no progress object set makes
// no call and pays nothing. The object is not owned and must outlive Flush.
class BuildProgress {
 public:
  enum Phase {
    kMerging,        // done of total entries merged (all shards together)
    kShardsFlushed,  // done of total shard tables flushed (written or failed)
  };
  virtual ~BuildProgress() {}
  virtual void OnProgress(Phase phase, int64_t done, int64_t total) = 0;
};

// The builder interface. The base class builds nothing: Add and Flush return
// false and AddMetaData does nothing.
class SSTableBuilder {
 public:
  explicit SSTableBuilder(const SSTableBuildOption& option);
  virtual ~SSTableBuilder();
  SSTableBuilder(const SSTableBuilder&) = delete;
  SSTableBuilder& operator=(const SSTableBuilder&) = delete;

  // Hands over one entry; keys and values are arbitrary byte strings, empty
  // ones included. What false means depends on the builder.
  virtual bool Add(const std::string& key, const std::string& value);
  // Records one user metadata item for the table's file info.
  virtual void AddMetaData(const std::string& key, const std::string& value);
  // Writes the table; true when it is complete under the output path.
  virtual bool Flush();

  // Add, with a refused entry as a fatal check.
  void AddOrDie(const std::string& key, const std::string& value);

 protected:
  // The temporary path of the output path (see the file comment).
  std::string GetTempSSTablePath(const std::string& path);
  // Renames the temporary file of path onto path (replacing what is there);
  // false, after one ERROR line with the system's reason, when the rename
  // fails (the builders then remove the temporary file).
  bool MoveToRealPath(const std::string& path);

  SSTableBuildOption option_;
};

// Builds one table from entries given in any order. Every entry is kept in
// memory; Flush sorts them by key (a stable sort: equal keys keep their
// insertion order and all are written; on as many threads as the flag
// sstable_sort_threads says, default 1, for the same order), cuts them into
// data blocks once a block's uncompressed content reaches the block size, and
// writes the data blocks, the file info, the data index and the trailer.
//
// Add never fails for an entry the format can hold; it returns false, after
// one ERROR line and counting nothing, only for an entry whose key and value
// are both empty (a data block cannot store it), a key or value longer than
// 2^31 - 1 bytes, or beyond 2^31 - 1 entries.
// AddMetaData keeps the first value of a repeated key; user items are written
// in ascending key order. Flush returns false, after one log line (carrying
// the system's reason for a failed file operation, e.g. "No space left on
// device", or "another build is writing OUT"), when there are no entries or
// the file cannot be created, written, synced or renamed; it leaves no file
// of its own at the temporary path then. A second Flush is a fatal check,
// and so is an empty output path at construction.
class SingleSSTableBuilder : public SSTableBuilder {
 public:
  explicit SingleSSTableBuilder(const SSTableBuildOption& option);
  ~SingleSSTableBuilder() override;

  bool Add(const std::string& key, const std::string& value) override;
  // Add of the key made of head[0, head_size) followed by key[0, key_size),
  // and of value[0, value_size): bytes that need only last for the call,
  // so that a caller with a key in two parts makes no string of it.
  bool Add(const char* head, size_t head_size, const char* key, size_t key_size,
           const char* value, size_t value_size);
  void AddMetaData(const std::string& key, const std::string& value) override;
  bool Flush() override;

  // Makes a builder whose Flush succeeded ready to build a new table at
  // path (same options otherwise) from no entries and no metadata. The
  // memory the old entries took stays mapped and is handed out again, so a
  // caller writing batch after batch does not fault it in anew for each.
  // Calling it before a successful Flush is a fatal check.
  void Reuse(const std::string& path);

  // The bytes of memory the builder holds for an entry of these sizes: its
  // reference and its bytes in the arena.
  static size_t HeldBytes(size_t key_size, size_t value_size);

 private:
  // An entry held in the arena. prefix is the key's first 8 bytes,
  // big-endian and zero-padded, so that most comparisons of the sort touch
  // no arena memory; those bytes are kept here only. At data: the key's
  // bytes past its first 8 (none for a key of 8 bytes or fewer), then the
  // value's length as a vint, then the value. number is the entry's place
  // in the order added, which breaks ties between equal keys.
  struct EntryRef {
    const char* data;
    uint32_t key_size;
    uint32_t number;
    uint64_t prefix;
  };
  struct EntryLess {
    bool operator()(const EntryRef& a, const EntryRef& b) const;
  };

  // The steps of Flush: sorts the references (unless they came in order),
  // writes the sorted entries and the closing blocks into the temporary
  // file; false after logging.
  void SortEntries();
  // The sort of a part of the references, by digits of 8 key bytes (see
  // the .cc): SortDigits for references whose prefix fields hold digit
  // level, SortRest for ones that share digits [0, level) and go on.
  static void SortDigits(EntryRef* begin, EntryRef* end, uint32_t level);
  static void SortRest(EntryRef* begin, EntryRef* end, uint32_t level);
  bool WriteTable(const std::string& temp_path);

  // References to the entries, in the order added, then sorted by Flush.
  std::unique_ptr<sstable::MappedVector<EntryRef> > data_index_;
  std::unique_ptr<sstable::EntryArena> arena_;  // the entry bytes; never move
  bool sorted_;  // every entry added so far is in key order
  std::map<std::string, std::string> file_info_meta_;
  std::unique_ptr<sstable::SyncedFile> file_base_;
  std::unique_ptr<sstable::TableWriter> writer_;  // blocks, index, counters
  bool flushed_;
  bool flush_ok_;  // the Flush succeeded (Reuse is allowed)
};

// Writes one table from entries given in ascending key order, as they
// arrive. Entries are written in the order given (the builder neither
// checks nor repairs the order: a caller feeding it outside input must check
// the order itself); the blocks, file info, index and trailer are those the
// single builder writes for the same entries, byte for byte.
//
// Memory: the builder holds the blocks it has cut until they reach about
// 1 MiB, then compresses and writes them (and the current block, the index
// and the metadata, plus, with a key filter, 8 bytes per key until Flush, or
// only the filter's bits when ExpectEntries announced the count).
// With the flag sstable_writer_thread on, a thread of the builder's own
// writes them while the next are cut: up to 3 such batches are then held.
//
// The constructor creates the temporary file at once and holds its name
// (see the file comment). When that fails (the directory cannot be
// written, another build is writing the same output) the builder is failed:
// every Add and Flush returns false, and the first of them logs "open file
// error: " plus the output path and the reason.
//
// Add returns false after one ERROR line for an entry the format cannot hold
// (as the single builder refuses it; the builder stays usable), and when a
// data block cannot be written: the builder is then failed as above.
// AddMetaData keeps the first value of a repeated key. Flush writes the last
// block (one holding nothing when no entry was added, so an empty build
// gives a table of 0 entries), the file info, index and trailer, flushes,
// syncs and closes the file with each result checked ("sync error: " plus
// the temporary path), and renames it onto the output path. When Flush
// fails, and when the builder is destroyed without Flush, its temporary file
// is removed; nothing ever appears at the output path but a complete table.
// A Flush after a failed one returns false with one ERROR line and writes
// nothing; a Flush after a successful one is a fatal check, and so is an
// empty output path.
class UnsortedSSTableBuilder : public SSTableBuilder {
 public:
  explicit UnsortedSSTableBuilder(const SSTableBuildOption& option);
  ~UnsortedSSTableBuilder() override;

  // Announces that exactly count entries (0 or more) will be added: the key
  // filter is then filled as they arrive, instead of 8 bytes per key being
  // held until Flush; the file's bytes are the same. Call before the first
  // Add, at most once (else a fatal check). Flush fails, after one ERROR line
  // naming both counts, when another number was added.
  void ExpectEntries(int64_t count);

  bool Add(const std::string& key, const std::string& value) override;
  // Add of the bytes [key, key + key_size) and [value, value + value_size),
  // for a caller whose entries are not strings (views of a parsed buffer).
  bool Add(const char* key, size_t key_size, const char* value, size_t value_size);
  void AddMetaData(const std::string& key, const std::string& value) override;
  bool Flush() override;

 private:
  // Logs the failure to create the file, once; returns false.
  bool ReportLatchedFailure();

  std::unique_ptr<sstable::SyncedFile> file_base_;  // open from construction to Flush
  bool failed_;        // the file could not be created or a block written
  std::string open_error_;  // why the file could not be created, until logged
  bool flush_failed_;  // a Flush returned false
  std::unique_ptr<sstable::TableWriter> writer_;
  std::map<std::string, std::string> file_info_meta_;
};

// Builds one table from entries in any order that need not fit in memory:
// an external sort. Entries are collected in a single builder until their key
// and value bytes reach the batch budget; the batch is then written, sorted,
// as an intermediate table, and the next batch starts. Flush writes the last
// batch, merges all intermediate tables in key order into a streaming builder
// that writes the output (with the caller's path, codec and block size), and
// deletes the intermediate tables.
//
// A merge reads at most a bounded number of tables at once (the fan-in): as
// many as the process's open-file limit leaves room for beside the
// descriptors already open, at most 64, shared among the threads of flag
// sharding_builder_flush_threads (flag sstable_merge_fan_in sets it). With
// more tables than that, the soft open-file limit is first raised to the hard
// one (once per process; it stays raised), and what still exceeds the
// fan-in is merged in passes: each run of fan-in consecutive tables becomes
// one new intermediate table (named and written as the batches are, its
// inputs deleted once it is complete) until one merge can read them all. The
// output is the same, byte for byte, however many passes it takes. A limit
// that leaves no room for two tables (one, when there is one) fails Flush
// with a line naming it.
//
// Intermediate tables: named by File::MakeTempFile from the flag
// tmp_dir_and_prefix followed by the output path with every "/" replaced by
// "_" (the defaults put /data/out.sst's under /tmp/tmp_sstable_data_out.sst_
// plus a timestamp and the process id), written with the codec the flag
// codec names ("lzo", "zlib" or "none"; any other name: uncompressed) and the
// default block size, and not synced to the disk (SetSyncOnFlush(false)). They are deleted when Flush ends, when Add fails and
// when a builder is destroyed without Flush.
//
// Add returns false after one ERROR line for an entry the format cannot hold
// (the builder stays usable), and when a full batch cannot be written: the
// builder is then spent, its intermediate tables deleted, and every later
// Add and Flush returns false at once. AddMetaData keeps the last value of a
// repeated key; the items go only into the output. Flush returns true only
// when the output is complete at its path: false when no entry was added
// (no output is written) or when a batch, the merge or the output fails. A
// batch that holds no entry when Flush begins (the last Add filled a batch
// exactly) is dropped. Entries with equal keys are all written. Any use after
// Flush returns false with one ERROR line.
//
// Memory: one batch, its budget counting key and value bytes only (holding an
// entry costs about 24 bytes more; SetCountHeldBytes counts that cost too),
// and the merge's read buffers (one block per table read). Progress
// (SetProgress) covers the final merge only. With
// SetBackgroundBatchWrites a full batch is sorted and written on a second
// thread while the next one is collected: two batches are then held at
// once, so a caller that keeps the same memory halves the budget.
class CompositedSingleSSTableBuilder : public SSTableBuilder {
 public:
  // A batch budget of 512 MiB.
  explicit CompositedSingleSSTableBuilder(const SSTableBuildOption& option);
  // A batch budget of total_in_memory bytes of keys and values.
  CompositedSingleSSTableBuilder(const SSTableBuildOption& option, int64_t total_in_memory);
  ~CompositedSingleSSTableBuilder() override;

  bool Add(const std::string& key, const std::string& value) override;
  // Add of the bytes [key, key + key_size) and [value, value + value_size),
  // for a caller whose entries are not strings.
  bool Add(const char* key, size_t key_size, const char* value, size_t value_size);
  void AddMetaData(const std::string& key, const std::string& value) override;
  bool Flush() override;

  // Whether full batches are sorted and written on a thread of their own
  // (one at a time: Add waits for the previous batch before it hands over
  // the next). Off by default: batches are written inside Add. The tables
  // written are the same either way. Call before the first Add.
  void SetBackgroundBatchWrites(bool on) { background_writes_ = on; }
  // Whether the batch budget counts what holding an entry costs
  // (SingleSSTableBuilder::HeldBytes) instead of its key and value bytes, so
  // that a batch's memory stays within the budget whatever the entry size.
  // Off by default. Call before the first Add.
  void SetCountHeldBytes(bool on) { count_held_bytes_ = on; }
  // Reports the merge of Flush to progress (see BuildProgress); null stops.
  void SetProgress(BuildProgress* progress) { progress_ = progress; }

 private:
  enum State { kCollecting, kFailed, kFlushed };

  // Writes the current batch (inside the call, or hands it to the writer
  // thread) and starts the next; false when a batch failed.
  bool WriteBatch();
  // Waits for the batch on the writer thread; false when it failed.
  bool WaitForWriter();

  // A name for a new intermediate table.
  std::string NewIntermediatePath() const;
  // The options of the intermediate table at path.
  SSTableBuildOption IntermediateOption(const std::string& path) const;
  // Names the next intermediate table and starts its single builder (the
  // written batch's, whose memory it reuses, when there is one).
  void GetNewBuilder();
  // Add of the key head + key (head: the sharding builder's shard number).
  bool AddParts(const char* head, size_t head_size, const char* key, size_t key_size,
                const char* value, size_t value_size);
  // How many intermediate tables one merge may read at once (at least 2),
  // or 0 after one ERROR line naming the open-file limit when it leaves no
  // room for the merge.
  int MergeFanIn() const;
  // Merges every run of fan_in consecutive tables of paths_ into one new
  // intermediate table, replacing them in paths_; false after logging.
  bool MergePass(int fan_in);
  // Adds the entries of tables, merged in key order, to output, reporting
  // to progress (may be null); false after logging.
  bool MergeTables(const std::vector<std::string>& tables, SSTableBuilder* output,
                   BuildProgress* progress);
  // Names one more intermediate table for a batch kept elsewhere (a lane
  // of the sharding builder) and lists it before the current batch's;
  // RemoveRun takes back such a name whose table was never written. Both
  // may be called from any thread.
  std::string AddRun();
  void RemoveRun(const std::string& path);
  // Removes every intermediate table written so far.
  void DeleteTmpFiles();
  // Deletes the intermediate tables and spends the builder; returns false.
  bool Fail();
  // The first steps of Flush: writes the last batch and merges in passes
  // until one merge can read every table left in paths_ (each sorted);
  // false after logging (the caller then deletes the tables).
  bool SortRuns();

  // The sharding builder sorts the entries of all its shards in one
  // builder of this kind, keys prefixed by their shard, and writes the
  // shard tables from its sorted runs.
  friend class ShardingSSTableBuilder;

  int64_t total_byte_;  // key and value bytes of all entries
  int64_t curr_byte_;   // key and value bytes of the current batch
  int64_t entry_count_;
  std::mutex paths_mutex_;          // guards paths_ while lanes add runs
  std::vector<std::string> paths_;  // intermediate tables, the current last
  std::map<std::string, std::string> file_info_meta_;
  std::unique_ptr<SingleSSTableBuilder> builder_;  // the current batch
  // A batch the writer thread has written, kept for its memory until the
  // next batch starts (so at most two batches are ever held).
  std::unique_ptr<SingleSSTableBuilder> written_;
  const int64_t batch_write_size_;
  State state_;
  bool background_writes_;
  bool count_held_bytes_;
  std::unique_ptr<std::thread> writer_;  // flushing the previous batch
  bool writer_ok_;                       // its result, read after join
  BuildProgress* progress_;              // not owned; may be null
  // For the sharding builder: the bytes of each key's shard prefix, which
  // the batch budget does not count, and with which the total entry count
  // is not limited (each shard's is); -1 otherwise.
  int uncounted_key_bytes_;
};

// Splits one logical table into a fixed number of shard tables, named by
// GetShardingPath. The sharding policy named in the options (registered
// under "ShardingPolicy") places each entry in a shard through its
// ShardIndex, the same mapping merged reading uses to look a key up. Every
// shard table carries the caller's metadata and then "ShardID" (its
// number), "NumShard", "ShardingPolicy" and "SSTableSetID" (shared by all
// shards of this output), plus the policy's own item if it names one
// (util::ShardingPolicy::MetadataKey), which replace caller items of the
// same keys.
//
// How the shards are sorted: all shards share one external sort (a
// CompositedSingleSSTableBuilder), so the input may be in any order and
// larger than memory, and the cost of a build hardly depends on the shard
// count. Each key is sorted with its shard number in front (big-endian, as
// few bytes as the count needs, which the batch budget does not count), so
// a batch is one intermediate table holding every shard's entries in
// (shard, key) order, and Flush writes each shard table from its range of
// the merged runs, the prefix removed. The shard tables are those separate
// external sorts of each shard would write, byte for byte, except that
// entries with equal keys may come in another order.
//
// A policy with a metadata item, the key range policy
// (util/sharding/key_range_sharding.h), has its boundaries chosen from the
// data: its keys are sorted without a prefix, a sample of them that
// depends only on the entries, not their order (util/sharding/key_sample.h,
// max(65536, 64 x shards) keys, at most 1048576) is kept while they are
// added, and the boundaries
// are chosen from it when EmptyShards or Flush is first called; each shard
// table is then one contiguous stretch of the sorted keys. Shards that
// receive no sampled key are the empty ones (only when the input has fewer
// distinct keys than shards, most likely).
//
// The set is published as one unit. The constructor makes a private staging
// directory beside the output (StagingDir(), a ".varotable-tmp-XXXXXX"
// directory; abandoned ones of dead processes are removed then), and every
// shard is written and synced there. Flush first finishes a commit of the
// same set that a crash interrupted, then writes every shard, and only when
// all of them were written publishes them together through a commit record
// (file/sstable/internal/shard_set_commit.h): a crash at any instant leaves
// the old set or, once recovered, the new one, never a mix. When anything
// fails nothing at the final names changes and the staged files are
// removed.
//
// Add returns false for an entry a table cannot hold (one ERROR line; the
// builder stays usable) and when a batch cannot be written (the builder is
// then spent). Flush returns true only when the new set is published. It
// returns false, after one ERROR line and before writing anything, when the
// staging directory could not be made (the reason), when no entry was
// added, or when some shard received no entry: "N of M shards would receive
// no entry (list); nothing built", unless SetAllowEmptyShards(true), with
// which such shards are not written and their old files, if any, are
// removed by the commit. Shards are written in order, or on as many threads
// as the flag sharding_builder_flush_threads says (default 1); the files are
// the same. Destroying the builder removes its staging directory and the
// intermediate tables.
//
// Memory: one batch of the budget (two with SetBackgroundBatchWrites; a
// written batch's memory is reused by the next), the merge's read buffers
// (one block per intermediate table read, per flush thread), one shard
// table's writer per flush thread with its key filter (sized from the
// shard's entry count; for the key range policy, whose shards are counted
// only as they are written, 8 bytes per entry of the shard until it is
// complete), 8 bytes per shard, and for the key range policy the sample.
//
// A shard count of 0 or less, and a policy name that is not registered, are
// fatal checks in the constructor.
class ShardingSSTableBuilder : public SSTableBuilder {
 public:
  // A batch budget of 512 MiB.
  ShardingSSTableBuilder(int shard_num, const SSTableBuildOption& option);
  // A batch budget of total_in_memory bytes of keys and values (at least
  // 1 MiB), shared by all shards.
  ShardingSSTableBuilder(int shard_num, const SSTableBuildOption& option,
                         int64_t total_in_memory);
  ~ShardingSSTableBuilder() override;

  // path + "-" + shard index + "-of-" + shard count, each number at least
  // five digits, zero-padded: shard 3 of 16 of /data/out is
  // /data/out-00003-of-00016.
  static std::string GetShardingPath(const std::string& path, int shard_index, int shard_num);

  bool Add(const std::string& key, const std::string& value) override;
  // Add of the bytes [key, key + key_size) and [value, value + value_size),
  // for a caller whose entries are not strings.
  bool Add(const char* key, size_t key_size, const char* value, size_t value_size);
  void AddMetaData(const std::string& key, const std::string& value) override;
  bool Flush() override;

  // Replaces the set id written into every shard by Flush (by default the
  // fingerprint of the output path and the construction time).
  void SetSetID(int64_t set_id) { set_id_ = set_id; }

  // Whether a shard that receives no entry is left out of the set (its old
  // file removed) instead of failing Flush. Off by default.
  void SetAllowEmptyShards(bool allow) { allow_empty_shards_ = allow; }
  // The shards that have received no entry so far, in ascending order (for
  // the key range policy: that receive none under the boundaries, which
  // the first call chooses).
  std::vector<int> EmptyShards();
  // The directory the shards are written in before they are published
  // (removed with everything in it when the builder is destroyed or the
  // set published); empty when it could not be made. A program's signal
  // handler may remove it, except while its "commit" file has more than one
  // link: a commit record then names the shards in it, which the set's
  // recovery renames into place.
  const std::string& StagingDir() const { return staging_dir_; }

  // Passed on to the shared external sort (see
  // CompositedSingleSSTableBuilder).
  void SetBackgroundBatchWrites(bool on);
  void SetCountHeldBytes(bool on);
  // Reports the merge into the shard tables (entries of all shards) and
  // each shard flushed (see BuildProgress); null stops.
  void SetProgress(BuildProgress* progress) { progress_ = progress; }

  // A way in for one more thread. A lane routes its entries as Add does,
  // into a batch of its own that is sorted and written as one more
  // intermediate table (a run) on the lane's thread whenever what it holds
  // (SingleSSTableBuilder::HeldBytes of each entry with its shard prefix)
  // reaches its budget, and once more by Finish. So several threads each
  // with a lane parse, route, sort and write at once, and Flush merges
  // every run into the shards. Entries of equal keys that reach different
  // runs come out of the merge by value (as those of separate batches do):
  // the shards hold the same entries whichever lane took which, and the
  // same bytes where no key repeats.
  //
  // Each lane serves one thread at a time; different lanes, and Add on the
  // builder's own batch, may run at the same time. Every lane must be
  // finished or destroyed before EmptyShards or Flush (a fatal check) and
  // destroyed before the builder. A lane destroyed without Finish while it
  // held entries makes Flush fail: its entries were never written.
  //
  // Memory: the budget of each lane, on top of the builder's own batch
  // (which holds nothing when all entries come through lanes).
  class Lane {
   public:
    ~Lane();
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

    // As the builder's Add. False after one ERROR line for an entry a
    // table cannot hold (the lane stays usable) and when a batch cannot be
    // written (the lane is then failed, and so is the builder's Flush).
    bool Add(const char* key, size_t key_size, const char* value, size_t value_size);
    // Writes what the lane still holds and hands its counts to the
    // builder; the lane takes no more entries and frees its batch. False
    // after one ERROR line when the batch cannot be written, or when the
    // lane failed before. Call at most once.
    bool Finish();

    int64_t entries() const { return entries_; }
    // Batches written so far.
    int64_t runs() const { return runs_; }

   private:
    friend class ShardingSSTableBuilder;
    Lane(ShardingSSTableBuilder* owner, int64_t batch_bytes);
    // Writes the batch; false (the lane failed) after its ERROR line.
    bool WriteBatch();

    ShardingSSTableBuilder* const owner_;
    const int64_t budget_;
    int64_t held_;          // what the batch holds, counted as the budget is
    int64_t batch_entries_;
    int64_t entries_;
    int64_t runs_;
    std::string key_;    // the key being routed
    std::string value_;  // the value being sampled (key range policy)
    std::string path_;   // the batch's run, named (and listed) in advance
    std::unique_ptr<SingleSSTableBuilder> batch_;
    std::vector<int64_t> shard_entries_;
    std::unique_ptr<util::KeySample> sample_;  // key range policy only
    bool failed_;
    bool finished_;
  };
  // A new lane with a batch budget of batch_bytes (at least 1).
  std::unique_ptr<Lane> NewLane(int64_t batch_bytes);

 private:
  class ShardWriter;

  // Creates the policy and the shared sort with the given batch budget.
  void Init(int64_t batch_budget);
  // The key range policy's boundaries, from the sample, once; counts the
  // sample keys per shard into shard_entries_.
  void PlanRanges();
  // The metadata of shard i's table.
  std::map<std::string, std::string> ShardMetaData(int shard) const;
  // Writes the shards listed in shards from the sorted runs on threads
  // threads; true when all were written.
  bool WriteShards(const std::vector<int>& shards, int threads);
  // The checks before anything is written; false after one ERROR line.
  bool ReadyToFlush();

  int32_t shard_num_;
  int64_t set_id_;
  std::unique_ptr<util::ShardingPolicy> sharding_policy_;
  std::map<std::string, std::string> file_info_meta_;
  // Declared before the sort, so that it is destroyed first.
  std::unique_ptr<sstable::ShardSetStage> stage_;
  std::string stage_error_;  // why the staging directory could not be made
  std::string staging_dir_;
  std::unique_ptr<CompositedSingleSSTableBuilder> sorter_;  // every shard's entries
  int prefix_bytes_;  // of the shard number before each sorted key; 0: ranges
  std::vector<int64_t> shard_entries_;  // entries added to each shard
  int64_t entry_count_;       // entries added, for the merge's total
  std::string key_;           // the key being routed (the policy takes a string)
  // The key range policy's sample of the keys; ranges_planned_ once the
  // boundaries are chosen.
  std::unique_ptr<util::KeySample> sample_;
  bool ranges_planned_;
  bool allow_empty_shards_;
  BuildProgress* progress_;  // not owned; may be null
  // Adds what the finished lanes counted and sampled to the builder's own
  // counts and sample; a lane still open is a fatal check.
  void CollectLanes();

  // What the lanes hand over as they finish on their threads, guarded by
  // lanes_mutex_, until CollectLanes.
  std::mutex lanes_mutex_;
  int open_lanes_;
  bool lane_lost_;  // a lane was dropped, or failed, holding entries
  int64_t lane_entries_;
  std::vector<int64_t> lane_shard_entries_;
  std::vector<std::pair<uint64_t, std::string> > lane_sample_;
};

}  // namespace file

#endif  // FILE_SSTABLE_PUBLIC_SSTABLE_BUILDER_H_
