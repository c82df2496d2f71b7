// file::sstable::InMemorySSTable, the table kind SSTable::IN_MEMORY: while
// it is opened (Init) it reads every data block once and keeps all entries
// in memory, grouped by runs of equal keys; seeks and lookups are then
// answered without touching the file. Forward iteration only.
//
// Loading stops at the first data block that cannot be read or parsed, and
// blocks that parse but hold no entry contribute nothing, so the table holds
// exactly the entries that a forward scan of the same file as an on-disk
// table yields. Init cannot make Open fail; the failure is kept instead: an
// iterator that runs past the last entry loaded (or seeks beyond it) is done
// with that failure as its status(), where an on-disk iterator would have
// met the block, and GetStatus reports it.
//
// The library starts no thread of its own unless asked: with the flag
// in_memory_sstable_parallel_load on (default off; the varotable tool turns
// it on), opening decompresses the blocks of a mapped table on two threads,
// the calling one and one started for the purpose (each takes half of the
// block range and writes its entries to their final place); both stop
// quietly at a block they cannot load, and the calling thread then reads on
// from the first such block as a single thread would, so the entries
// loaded, the failure kept and its log lines are those of a one-thread
// load. (A codec that logs its own failures, such as zlib, may log a
// damaged block in the second half once more.) A table that is not mapped,
// or whose index gives implausible block sizes, is loaded by the calling
// thread alone.
//
// Memory: the entries in one buffer as the blocks hold them (a buffer of
// 8 MiB or more is placed on huge pages and rounded up to 2 MiB), plus 16.5
// bytes per distinct key for the search arrays.
//
// Thread safety: immutable once opened; any number of threads may seek and
// iterate at once, each with its own iterators.
#ifndef FILE_SSTABLE_INTERNAL_IN_MEMORY_SSTABLE_H_
#define FILE_SSTABLE_INTERNAL_IN_MEMORY_SSTABLE_H_

#include <stdlib.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/basictypes.h"
#include "base/flags.h"
#include "file/sstable/internal/in_place_entry.h"
#include "file/sstable/public/sstable.h"

DECLARE_bool(in_memory_sstable_parallel_load);

namespace file {
namespace sstable {

class BlockView;

class InMemorySSTable : public SSTable {
 public:
  InMemorySSTable();
  ~InMemorySSTable() override;

  // Loads every entry; called once by Open.
  void Init() override;
  // A new iterator on the first entry >= key, owned by the caller.
  Iterator* Seek(const std::string& key) const override;
  // Same result as an iterator from Seek(key), without making one.
  bool Lookup(const std::string& key, std::string* value) const override;
  // Lookup for a key held elsewhere than in a std::string: the caller's
  // bytes are searched as they are, without a copy.
  bool Find(std::string_view key, std::string* value) const;
  // Find for a caller that mostly asks for absent keys as well: a key
  // outside the range of the table's keys, or one the key filter rules out,
  // is answered without reading the search's arrays beyond their cached
  // samples. The filter's probes go out while the first reads of the search
  // are on their way from memory, so a present key pays for little more
  // than the probe's arithmetic. (Lookup, whose callers did not choose this,
  // searches every key.)
  bool FilteredFind(std::string_view key, std::string* value) const;

 private:
  friend class InMemoryIterator;
  struct Part;

  // Entries are kept in file order in one buffer exactly as the data
  // blocks frame them: key size and value size (big-endian uint32s), key
  // and value bytes. A group is a run of consecutive entries with equal
  // keys; groups_ holds the buffer offset of each group's first entry, and
  // a group ends where the next one starts (or at the buffer's end).
  static const size_t kEntryHeader = 8;
  // Every kTopInterval-th prefix is copied into top_.
  static const size_t kTopInterval = 16;

  // Loads blocks [begin, end) without logging into part; stops at the
  // first block it cannot load or that would not fit.
  void LoadRange(int begin, int end, Part* part) const;
  // Loads blocks from first on with the reporting block reader, appending
  // to the buffer, until the end or the first failure (kept in
  // load_status_).
  void LoadRest(int first);
  // Appends the entries of the uncompressed block data[0, size) to part
  // and records its groups; false, leaving part as it was, when the block
  // is damaged or (for a part of fixed room) does not fit.
  static bool AppendBlock(const char* data, size_t size, Part* part);
  // Builds prefixes_ and top_, or order_ when the groups do not ascend.
  void BuildSearch();

  // Decodes the entry at offset; returns the offset of the next entry.
  size_t Decode(size_t offset, const char** key, uint32* key_size, const char** value,
                uint32* value_size) const;
  // The key of group g.
  void GroupKey(size_t g, const char** key, uint32* key_size) const;
  // Buffer offset where group g ends.
  size_t GroupEnd(size_t g) const {
    return g + 1 < groups_.size() ? groups_[g + 1] : size_;
  }
  // Number of the first group whose key is >= key, or groups_.size() when
  // there is none.
  size_t LowerBound(std::string_view key) const;
  // With prefixes_: the range [*lo, *hi] of groups in which the first
  // group whose prefix is >= prefix lies, found from top_, with the
  // prefixes and offsets of those groups asked for from memory. Not empty.
  void SampleRange(uint64 prefix, size_t* lo, size_t* hi) const;
  // LowerBound within that range; prefix is the key's.
  size_t PrefixSearch(std::string_view key, uint64 prefix, size_t lo, size_t hi) const;
  // Find's answer once the search stands on group g.
  bool FoundAt(size_t g, std::string_view key, std::string* value) const;

  struct FreeDeleter {
    void operator()(char* p) const { free(p); }
  };
  std::unique_ptr<char, FreeDeleter> buffer_;
  size_t size_;      // bytes of entries in buffer_
  size_t capacity_;  // bytes allocated
  std::vector<uint64> groups_;
  // When the groups ascend (every table the builders write): the first 8
  // key bytes of each group as a big-endian number (zero-padded), and every
  // kTopInterval-th of those, so that a search touches little memory before
  // it compares whole keys.
  std::vector<uint64> prefixes_;
  std::vector<uint64> top_;
  // Otherwise: groups in key order, first group of each key only.
  std::vector<uint32> order_;
  // The failure of the block at which loading stopped, or OK.
  Status load_status_;

  DISALLOW_COPY_AND_ASSIGN(InMemorySSTable);
};

// Shows its entries in place too (InPlaceEntries): entry() points into the
// table's buffer.
class InMemoryIterator : public SSTable::Iterator, public InPlaceEntries {
 public:
  // Positions on the first entry >= key. sstable is not owned.
  InMemoryIterator(const InMemorySSTable* sstable, const std::string& key);
  ~InMemoryIterator() override;

  void Next() override;
  void SeekKey(const std::string& key) override;

 private:
  bool NextItem();
  void LoadItem();

  const InMemorySSTable* sstable_;
  size_t cur_it_;    // Number of the current group.
  size_t pos_;       // Buffer offset of the current entry.
  size_t next_pos_;  // Buffer offset of the entry after it.

  DISALLOW_COPY_AND_ASSIGN(InMemoryIterator);
};

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_IN_MEMORY_SSTABLE_H_
