// VaroTable's C++ entry point: open, read and build tables with settings
// passed as values and results returned as Status, beside the classes of
// sstable.h, sstable_builder.h and merged_sstable.h, which it is built on.
//
//   varotable::Options options;
//   std::unique_ptr<varotable::Table> table;
//   varotable::Status s = varotable::Table::Open(options, "/data/t.sst", &table);
//   std::string value;
//   if (s.ok()) s = table->Get("key", &value);
//   if (s.IsNotFound()) ...      // absent, as opposed to damaged or unreadable
//
// Ownership: every object is returned through std::unique_ptr and owned by
// the caller. An iterator must not outlive the table it came from.
//
// Errors: no call throws. A failure is a Status whose kind says what went
// wrong (absent, damaged, misuse, system failure) and whose message says
// why, naming the file; ToString() gives "Kind: reason", the same text the
// C interface hands back. The lines the library logs on the way to a
// returned failure are logged at WARNING, not ERROR: the failure is the
// caller's to report.
//
// Settings: everything is given in the option values; no process-wide flag
// has to be set. Where a setting also has a flag (the intermediate tables'
// directory and codec: tmp_dir_and_prefix, codec), the flag only gives the
// default used when the option is left empty.
//
// Thread safety: a Table or TableSet may be read from any number of threads
// at once, each with its own iterators. An Iterator and a TableBuilder are
// used by one thread at a time. Status is a value.
#ifndef FILE_SSTABLE_PUBLIC_VAROTABLE_H_
#define FILE_SSTABLE_PUBLIC_VAROTABLE_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace file {
namespace c_api {
struct EntryPoint;  // the C interface's access to what these wrap
}  // namespace c_api
class MergedSSTable;
class SSTable;
namespace sstable {
class InMemorySSTable;
class OnDiskSSTable;
}  // namespace sstable
class SSTableBuilder;
class ShardingSSTableBuilder;
}  // namespace file

namespace varotable {

class Status {
 public:
  enum Code { kOk, kNotFound, kCorruption, kInvalidArgument, kIOError, kNotSupported };

  // OK. An OK status holds nothing: making, returning and dropping one
  // costs a few stores.
  Status() noexcept : code_(kOk), os_errno_(0), owned_(false), message_(nullptr) {}
  ~Status() {
    if (owned_) delete message_;
  }
  Status(const Status& other);
  Status& operator=(const Status& other);
  Status(Status&& other) noexcept
      : code_(other.code_), os_errno_(other.os_errno_), owned_(other.owned_),
        message_(other.message_) {
    other.code_ = kOk;
    other.owned_ = false;
    other.message_ = nullptr;
  }
  Status& operator=(Status&& other) noexcept;

  static Status OK() { return Status(); }
  // The key, table or file asked for is not there.
  static Status NotFound(std::string message) { return Status(kNotFound, std::move(message)); }
  // A table is damaged, or the tables of a set do not fit together.
  static Status Corruption(std::string message) {
    return Status(kCorruption, std::move(message));
  }
  // The caller's request cannot be carried out as asked (bad option, key
  // out of order, builder already finished).
  static Status InvalidArgument(std::string message) {
    return Status(kInvalidArgument, std::move(message));
  }
  // The system refused: the message carries its reason (strerror).
  static Status IOError(std::string message) { return Status(kIOError, std::move(message)); }
  static Status NotSupported(std::string message) {
    return Status(kNotSupported, std::move(message));
  }
  // This status with os_errno() = error: the system's error number behind
  // an IOError or NotFound (e.g. ENOENT for a missing file).
  Status WithOsErrno(int error) && {
    os_errno_ = error;
    return std::move(*this);
  }

  bool ok() const { return code_ == kOk; }
  bool IsNotFound() const { return code_ == kNotFound; }
  bool IsCorruption() const { return code_ == kCorruption; }
  bool IsInvalidArgument() const { return code_ == kInvalidArgument; }
  bool IsIOError() const { return code_ == kIOError; }
  bool IsNotSupported() const { return code_ == kNotSupported; }
  Code code() const { return code_; }
  // Why, without the kind; empty for OK.
  const std::string& message() const;
  // The system's error number (errno) when the failure was reported by the
  // system (a file that is missing, unreadable, or cannot be written), as
  // its message's reason says; 0 otherwise and for OK.
  int os_errno() const { return os_errno_; }
  // "OK", or "Kind: message" (e.g. "NotFound: ...").
  std::string ToString() const;

 private:
  friend class Table;
  Status(Code code, std::string message);
  // A status whose message is text, a string that outlives every status
  // (the fixed texts of frequent results such as an absent key): nothing
  // is allocated or copied for it. A NotFound whose text is null reads
  // "key not found".
  Status(Code code, const std::string* text) noexcept
      : code_(code), os_errno_(0), owned_(false), message_(text) {}

  Code code_;
  int os_errno_;
  bool owned_;  // whether message_ was allocated for this status
  // Null when there is no message (OK); else owned (owned_) or fixed.
  const std::string* message_;
};

// How tables are opened.
struct Options {
  // Read every entry into memory at open (forward iteration only), instead
  // of reading data blocks from the file as they are needed.
  bool in_memory = false;
  // On-disk tables: read blocks from a mapping of the file (true) or with
  // pread (false). A mapped file must not be truncated while it is open.
  bool use_mmap = true;
  // On-disk tables: how many parsed blocks each table keeps in its cache;
  // negative means practically unbounded, 0 keeps none.
  int32_t cache_blocks = 128;
  // TableSet: read a set of shards that is not whole (some shards missing
  // or damaged) instead of refusing it; Table ignores this.
  bool allow_incomplete = false;
  // In-memory tables: Get asks the key filter before it searches. An absent
  // key is then answered in about two thirds of the time, a present one
  // costs about a quarter more (the filter's probes). Off, Get searches as
  // SSTable::Lookup does. On-disk tables always ask the filter first: it
  // saves a block read.
  bool filter_in_memory = false;
};

// How one read is done.
struct ReadOptions {
  // Iterators: from the last entry toward the first. On-disk tables only;
  // an iterator of an in-memory table asked for this reports NotSupported.
  bool reverse = false;
};

// How a table is written. The defaults are those of the tool, the C
// interface and the Python package.
struct BuildOptions {
  // "snappy", "lzo", "zlib", "gzip" or "none" (or an enumerator name such as
  // "kSnappy").
  std::string codec = "snappy";
  size_t block_size = 65536;
  bool checksums = true;
  // Bits per key of the key filter; 0 writes none.
  int filter_bits = 10;
  // External-sort and sharded builds: bytes of keys and values held before
  // a batch is written out. 0: the builder's default (512 MiB per shard,
  // and required to be non-zero for an external sort).
  uint64_t memory_budget = 0;
  // Sharded builds: the number of shard tables and the policy that picks a
  // key's shard (FingerprintSharding, DocIDSharding, DocIDRangeSharding or
  // SerowWordIDSharding).
  uint32_t shards = 1;
  std::string policy = "FingerprintSharding";
  // Sharded builds: the set id recorded in every shard; 0 lets the builder
  // make one from the path.
  int64_t set_id = 0;
  // External-sort and sharded builds: the existing directory that holds the
  // intermediate tables (sorted batches) until they are merged. Empty: the
  // flag tmp_dir_and_prefix ("/tmp/tmp_sstable" unless set).
  std::string temp_dir;
  // The codec of those intermediate tables: "none", "lzo" or "zlib". Empty:
  // the flag codec (lzo unless set).
  std::string intermediate_codec;
};

class Iterator {
 public:
  ~Iterator();
  Iterator(const Iterator&) = delete;
  Iterator& operator=(const Iterator&) = delete;

  // Whether the iterator stands on an entry. False at the end and after a
  // failure: status() tells which.
  bool Valid() const;
  // Forward iterators: stands on the first entry whose key is >= key.
  // Refused (InvalidArgument in status()) for a reverse iterator.
  void Seek(std::string_view key);
  // The next entry (toward the first for a reverse iterator). Valid() only.
  void Next();
  // The current entry; valid until the iterator moves. Valid() only.
  std::string_view key() const;
  std::string_view value() const;
  // OK while every block read was sound; else Corruption (or IOError)
  // naming the table, the block and its offset.
  Status status() const;

 private:
  friend class Table;
  friend struct file::c_api::EntryPoint;
  struct Rep;
  explicit Iterator(std::unique_ptr<Rep> rep);
  std::unique_ptr<Rep> rep_;
};

class Table {
 public:
  virtual ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // Opens the table file at path into *table. NotFound (with the system's
  // reason, "No such file or directory") for a missing file, IOError for
  // one that cannot be read, Corruption for one that is not a sound table.
  static Status Open(const Options& options, std::string_view path,
                     std::unique_ptr<Table>* table);

  // The value of the first entry whose key equals key into *value: OK,
  // NotFound when there is none, Corruption (or IOError) when the block
  // that would hold it cannot be read; *value is unchanged unless OK. One
  // search, of the caller's bytes as they are; an absent key that the
  // table's key filter rules out is answered without reading a block (or,
  // in memory with Options::filter_in_memory, without the search), and its
  // NotFound builds no message.
  Status Get(std::string_view key, std::string* value) const {
    // A table read into memory whole is answered here, in the caller's
    // code: its lookups cannot fail, so the result needs no more than a
    // bool, and the caller's test of it folds into this one.
    if (loaded_ != nullptr) {
      if (FindInMemory(key, value)) return Status();
      return Status(Status::kNotFound, nullptr);
    }
    return Search(key, value);
  }
  Status Get(const ReadOptions&, std::string_view key, std::string* value) const {
    return Get(key, value);
  }

  // A new iterator on the first entry (the last with options.reverse).
  std::unique_ptr<Iterator> NewIterator(const ReadOptions& options = ReadOptions()) const;

  // The user metadata item key, NotFound when there is none.
  Status GetMetadata(std::string_view key, std::string* value) const;
  // Entries recorded in the table (in every table of a set).
  uint64_t EntryCount() const;
  // OK while every block read so far was sound, else the last failure.
  Status status() const;

 protected:
  Table(std::unique_ptr<file::SSTable> table, const Options& options);
  const file::SSTable& table() const { return *table_; }

 private:
  // Get of a table read into memory whole (loaded_): whether key is there.
  bool FindInMemory(std::string_view key, std::string* value) const;
  // Get of every other table.
  Status Search(std::string_view key, std::string* value) const;

  std::unique_ptr<file::SSTable> table_;
  file::MergedSSTable* merged_;  // table_, when it is a set; else null
  const bool in_memory_;
  const bool filter_in_memory_;  // Options::filter_in_memory
  const bool load_failed_;  // in memory: loading stopped at a damaged block
  // table_, when it is one table read into memory whole (no block failed):
  // its lookups cannot fail. Else null.
  const file::sstable::InMemorySSTable* loaded_;
  // table_, when it is one table read from disk; else null.
  const file::sstable::OnDiskSSTable* on_disk_;
  friend class TableSet;
  friend struct file::c_api::EntryPoint;
};

// Several tables read as one (keys of all, none dropped): for each set of
// shards (the tables of one sharded build) a lookup asks only the shard the
// set's policy names. A set is read only when it is whole (shards 0..N-1
// each present once, sound, agreeing), unless options.allow_incomplete.
class TableSet : public Table {
 public:
  // paths: table files, at least one. NotFound/IOError/Corruption as
  // Table::Open for the first file that cannot be opened; Corruption with
  // the problems found for a set that is not whole.
  static Status Open(const Options& options, const std::vector<std::string>& paths,
                     std::unique_ptr<TableSet>* set);
  // Every file matching patterns (comma-separated globs); NotFound when none
  // does. Commits of shard sets that were interrupted are finished first.
  static Status OpenPattern(const Options& options, std::string_view patterns,
                            std::unique_ptr<TableSet>* set);

  // With allow_incomplete: what is missing or damaged in the sets read
  // anyway; empty when every set is whole.
  const std::string& problems() const;

 private:
  using Table::Table;
};

class TableBuilder {
 public:
  enum Kind {
    kInMemory,      // entries in any order, all held in memory until Finish
    kSorted,        // entries in ascending key order, written as they come
    kExternalSort,  // any order, in batches of memory_budget bytes, merged
    kSharded,       // any order, split into shards tables by the policy
  };

  ~TableBuilder();
  TableBuilder(const TableBuilder&) = delete;
  TableBuilder& operator=(const TableBuilder&) = delete;

  // A builder of the table at path (for kSharded, of shards tables named by
  // ShardPath). InvalidArgument for an empty path, an unknown codec or
  // policy, a block size of 0 or above 2^31-1, a shard count of 0, or an
  // external sort without a memory budget.
  static Status Open(const BuildOptions& options, Kind kind, std::string_view path,
                     std::unique_ptr<TableBuilder>* builder);

  // Adds an entry (equal keys are kept). InvalidArgument for a key below
  // the previous one in a kSorted build, an entry no table can hold (key
  // and value both empty, or either above 2^31-1 bytes), and once
  // finished; IOError (with the system's reason) when a batch of an
  // external-sort or sharded build cannot be written out.
  Status Add(std::string_view key, std::string_view value);
  // A user metadata item written into the table (every shard).
  void AddMetadata(std::string_view key, std::string_view value);
  // Writes the table(s). InvalidArgument when nothing was added or a shard
  // got no entry, IOError (with the system's reason) when writing fails.
  // Once only.
  Status Finish();
  uint64_t entries() const { return entries_; }

  // The path of shard shard of shards for a sharded build at path.
  static std::string ShardPath(std::string_view path, uint32_t shard, uint32_t shards);

 private:
  TableBuilder(std::unique_ptr<file::SSTableBuilder> builder, std::string path, Kind kind,
               file::ShardingSSTableBuilder* sharded);

  std::unique_ptr<file::SSTableBuilder> builder_;
  file::ShardingSSTableBuilder* sharded_;  // builder_, when kSharded
  const std::string path_;
  const Kind kind_;
  uint64_t entries_ = 0;
  std::string last_key_;
  bool finished_ = false;
  friend struct file::c_api::EntryPoint;
};

}  // namespace varotable

#endif  // FILE_SSTABLE_PUBLIC_VAROTABLE_H_
