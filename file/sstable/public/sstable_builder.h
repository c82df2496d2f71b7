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
// output path's fingerprint plus ".sstmp". The temporary file is created
// exclusively (whatever stood at the name is removed first and never written
// through), so a planted file or symbolic link makes the flush fail instead
// of redirecting the table.
//
// Ownership: a builder owns its entries, its open file and its blocks until
// it is destroyed. Destroying a builder without Flush writes nothing.
//
// Thread safety: a builder is used by one thread at a time. Options records
// are plain values.
#ifndef FILE_SSTABLE_PUBLIC_SSTABLE_BUILDER_H_
#define FILE_SSTABLE_PUBLIC_SSTABLE_BUILDER_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "file/sstable/public/compression_codec.h"

namespace file {

namespace sstable {
class DataBlock;
class DataIndex;
class SyncedFile;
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

 private:
  int32_t codec_;
  int64_t min_block_size_;
  std::string path_;
  std::string sharding_policy_;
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
  // false, leaving the temporary file, when the rename fails.
  bool MoveToRealPath(const std::string& path);

  SSTableBuildOption option_;
};

// Builds one table from entries given in any order. Every entry is kept in
// memory; Flush sorts them by key (a stable sort: equal keys keep their
// insertion order and all are written), cuts them into data blocks once a
// block's uncompressed content reaches the block size, and writes the data
// blocks, the file info, the data index and the trailer.
//
// Add never fails for an entry the format can hold; it returns false, after
// one ERROR line and counting nothing, only for an entry whose key and value
// are both empty (a data block cannot store it), a key or value longer than
// 2^31 - 1 bytes, or beyond 2^31 - 1 entries.
// AddMetaData keeps the first value of a repeated key; user items are written
// in ascending key order. Flush returns false, after one log line and with no
// file left at the temporary path, when there are no entries or the file
// cannot be created, written or synced; a failed final rename leaves the
// complete temporary file. A second Flush is a fatal check, and so is an
// empty output path at construction.
class SingleSSTableBuilder : public SSTableBuilder {
 public:
  explicit SingleSSTableBuilder(const SSTableBuildOption& option);
  ~SingleSSTableBuilder() override;

  bool Add(const std::string& key, const std::string& value) override;
  void AddMetaData(const std::string& key, const std::string& value) override;
  bool Flush() override;

 private:
  // An entry held in the arena: its key bytes at data, its value right after.
  // prefix is the first 8 key bytes, big-endian and zero-padded, so that most
  // comparisons of the sort touch no key memory.
  struct EntryRef {
    const char* data;
    uint32_t key_size;
    uint32_t value_size;
    uint64_t prefix;
  };
  struct EntryLess {
    bool operator()(const EntryRef& a, const EntryRef& b) const;
  };

  // Copies key and value into the arena; the copy never moves afterwards.
  char* Allocate(size_t size);
  // Writes the current block and indexes it; false after logging.
  bool WriteBlock();
  // Closes and removes the temporary file; returns false.
  bool FailFlush(const std::string& temp_path);

  std::vector<EntryRef> data_index_;  // sorted references, filled by Flush
  std::vector<char*> arena_;          // owned chunks holding entry bytes
  char* arena_ptr_;
  size_t arena_left_;
  std::map<std::string, std::string> file_info_meta_;
  std::unique_ptr<sstable::SyncedFile> file_base_;
  std::unique_ptr<sstable::DataBlock> block_;
  std::unique_ptr<sstable::DataIndex> index_;
  std::string first_key_;
  int32_t entry_count_;
  int64_t total_bytes_;
  int64_t index_offset_;
  int32_t index_count_;
  int64_t key_length_;
  int64_t value_length_;
  int64_t file_info_offset_;
  std::string last_key_;
  bool flushed_;
};

}  // namespace file

#endif  // FILE_SSTABLE_PUBLIC_SSTABLE_BUILDER_H_
