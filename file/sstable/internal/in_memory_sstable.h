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

// One group per run of consecutive entries with equal keys, in file order,
// each with its values in file order. Every group holds at least one value.
typedef std::vector<std::pair<std::string, std::vector<std::string> > > InMemoryDataVector;

// The groups ordered by key: positions in the InMemoryDataVector, one per
// distinct key (the first group of a key when a damaged file repeats it).
// It stands for an ordered map from key to position without a second copy
// of every key.
typedef std::vector<int> InMemoryDataIndex;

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

  // Position in data_ of the first group whose key is >= key, or
  // data_.size() when there is none.
  int LowerBound(const std::string& key) const;

  InMemoryDataIndex index_;
  InMemoryDataVector data_;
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
  size_t cur_it_;  // Position of the current group in the table's data.
  int pos_;        // Index of the current value within the group.

  DISALLOW_COPY_AND_ASSIGN(InMemoryIterator);
};

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_IN_MEMORY_SSTABLE_H_
