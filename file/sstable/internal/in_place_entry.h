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
// it (a merged iterator) is read through key() and value().
//
// Ownership: entry() points into bytes the iterator keeps alive while it
// stands on the entry; the pointers are valid until the iterator moves or
// is deleted, and are unspecified while it is done.
//
// Thread safety: as the iterator (one thread).
#ifndef FILE_SSTABLE_INTERNAL_IN_PLACE_ENTRY_H_
#define FILE_SSTABLE_INTERNAL_IN_PLACE_ENTRY_H_

#include <string.h>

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
  // The entry the iterator stands on now keeps its copy. A reader that
  // takes entries in place usually interleaves many iterators, one step of
  // each at a time, which the processor's own prefetching does not follow:
  // so with false each move also asks for the entry after the new one to be
  // brought into the cache (Prefetch), ready for the iterator's next turn.
  void set_copy_entries(bool copy) { copy_entries_ = copy; }

  const EntryRef& entry() const { return entry_; }

  // Copies entry into *key and *value, which must not hold its bytes.
  // Entries of a table often have one size, and then only the bytes are
  // copied: std::string::assign would first check whether they overlap
  // and how the size changes.
  static void CopyEntry(const EntryRef& entry, std::string* key, std::string* value) {
    AssignBytes(entry.key, entry.key_size, key);
    AssignBytes(entry.value, entry.value_size, value);
  }

 protected:
  // Asks for the cache lines of an entry that starts at p: the first
  // three, which hold a small entry whole. A prefetch never faults, so p
  // may lie past the end of the bytes.
  static void Prefetch(const char* p) {
    __builtin_prefetch(p);
    __builtin_prefetch(p + 64);
    __builtin_prefetch(p + 128);
  }

  EntryRef entry_;
  bool copy_entries_;

 private:
  static void AssignBytes(const char* data, size_t size, std::string* out) {
    if (out->size() == size) {
      if (size > 0) memcpy(&(*out)[0], data, size);
    } else {
      out->assign(data, size);
    }
  }
};

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_IN_PLACE_ENTRY_H_
