// file::sstable::InPlaceEntries: the side of a table iterator that shows its
// current entry where it lies, in the block the iterator holds, instead of
// copying it into key() and value() at every step. A merged iterator reads
// its per-table iterators this way, so each entry is copied once, into the
// merged iterator's own key() and value(), however many tables it merges.
//
// An iterator that offers it derives from both SSTable::Iterator and this
// class and, on every move that lands on an entry, sets entry() to that
// entry; it copies the entry into key() and value() as well unless copying
// has been turned off. Found with dynamic_cast; a kind that does not offer
// it (the in-memory table's iterator) is read through key() and value().
//
// Ownership: entry() points into bytes the iterator keeps alive while it
// stands on the entry; the pointers are valid until the iterator moves or
// is deleted, and are unspecified while it is done.
//
// Thread safety: as the iterator (one thread).
#ifndef FILE_SSTABLE_INTERNAL_IN_PLACE_ENTRY_H_
#define FILE_SSTABLE_INTERNAL_IN_PLACE_ENTRY_H_

#include <string>

#include "base/basictypes.h"

namespace file {
namespace sstable {

// An entry in place: key[0, key_size) and value[0, value_size).
struct EntryRef {
  EntryRef() : key(nullptr), value(nullptr), key_size(0), value_size(0) {}

  const char* key;
  const char* value;
  uint32 key_size;
  uint32 value_size;
};

class InPlaceEntries {
 public:
  InPlaceEntries() : copy_entries_(true) {}
  virtual ~InPlaceEntries() {}

  // With false, the moves that follow leave key() and value() unspecified
  // (their old contents or empty) and only entry() describes the entry.
  // The entry the iterator stands on now keeps its copy.
  void set_copy_entries(bool copy) { copy_entries_ = copy; }

  const EntryRef& entry() const { return entry_; }

 protected:
  // Copies entry_ into *key and *value.
  void CopyEntry(std::string* key, std::string* value) const {
    key->assign(entry_.key, entry_.key_size);
    value->assign(entry_.value, entry_.value_size);
  }


  EntryRef entry_;
  bool copy_entries_;
};

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_IN_PLACE_ENTRY_H_
