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
// Thread safety: immutable once opened; any number of threads may seek and
// iterate at once, each with its own iterators.
#ifndef FILE_SSTABLE_INTERNAL_IN_MEMORY_SSTABLE_H_
#define FILE_SSTABLE_INTERNAL_IN_MEMORY_SSTABLE_H_

#include <string>
#include <utility>
#include <vector>

#include "base/basictypes.h"
#include "file/sstable/public/sstable.h"

namespace file {
namespace sstable {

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

 private:
  friend class InMemoryIterator;

  // Entries are kept in file order in one buffer, each as its key size and
  // value size (native uint32s) followed by its key and value bytes. A
  // group is a run of consecutive entries with equal keys; groups_ holds the
  // buffer offset of each group's first entry, and a group ends where the
  // next one starts (or at the buffer's end).
  static const size_t kEntryHeader = 8;

  // Decodes the entry at offset; returns the offset of the next entry.
  size_t Decode(size_t offset, const char** key, uint32* key_size, const char** value,
                uint32* value_size) const;
  // The key of group g.
  void GroupKey(size_t g, const char** key, uint32* key_size) const;
  // Buffer offset where group g ends.
  size_t GroupEnd(size_t g) const {
    return g + 1 < groups_.size() ? groups_[g + 1] : buffer_.size();
  }
  // Number of the first group whose key is >= key, or groups_.size() when
  // there is none.
  size_t LowerBound(const std::string& key) const;

  std::string buffer_;
  std::vector<uint64> groups_;
  // Groups in key order, first group of each key only; empty when the
  // groups are strictly ascending already (every table the builders write).
  std::vector<uint32> order_;
  // The failure of the block at which loading stopped, or OK.
  Status load_status_;

  DISALLOW_COPY_AND_ASSIGN(InMemorySSTable);
};

class InMemoryIterator : public SSTable::Iterator {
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
  size_t cur_it_;  // Number of the current group.
  size_t pos_;     // Buffer offset of the current entry.

  DISALLOW_COPY_AND_ASSIGN(InMemoryIterator);
};

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_IN_MEMORY_SSTABLE_H_
