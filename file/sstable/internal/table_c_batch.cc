// The batch functions of the key/value C interface, for bindings whose
// calls into the library cost far more than one entry or one lookup ruled
// out by a key filter: many entries per call, laid out for slicing, and a
// lookup that answers "absent" without building a message or a copy.
#include <string.h>

#include <string>

#include "base/logging.h"
#include "file/sstable/internal/c_api.h"
#include "file/sstable/internal/c_api_entry_point.h"
#include "file/sstable/internal/in_place_entry.h"
#include "file/sstable/internal/table_c_handles.h"
#include "file/sstable/public/sstable.h"
#include "file/sstable/public/table_c.h"

namespace {

// Byte-wise comparison of a key with a bound, as std::string::compare.
int CompareKey(const char* key, size_t key_size, const char* bound, size_t bound_size) {
  const size_t common = key_size < bound_size ? key_size : bound_size;
  const int c = common == 0 ? 0 : memcmp(key, bound, common);
  if (c != 0) return c;
  return key_size < bound_size ? -1 : (key_size > bound_size ? 1 : 0);
}

// Reach for an iterator's own copy of its entry (protected members: a
// pointer to them, formed in a derived class, applies to every iterator).
struct EntryFields : public file::SSTable::Iterator {
  static std::string file::SSTable::Iterator::*Key() { return &EntryFields::key_; }
  static std::string file::SSTable::Iterator::*Value() { return &EntryFields::value_; }
};

// The entries of one batch, read where the iterator holds them when it
// offers that (file::sstable::InPlaceEntries), so that each is copied once,
// into the caller's buffer; otherwise through key() and value(). When the
// batch is over, the entry the iterator stands on is copied back into its
// key() and value(), so that it reads on through them as if never read in
// place.
class BatchEntries {
 public:
  explicit BatchEntries(file::SSTable::Iterator* it)
      : it_(it), in_place_(dynamic_cast<file::sstable::InPlaceEntries*>(it)) {
    if (in_place_ != nullptr) in_place_->set_copy_entries(false);
  }
  ~BatchEntries() {
    if (in_place_ == nullptr) return;
    in_place_->set_copy_entries(true);
    if (!it_->done()) {
      file::sstable::InPlaceEntries::CopyEntry(in_place_->entry(), &(it_->*EntryFields::Key()),
                                               &(it_->*EntryFields::Value()));
    }
  }
  BatchEntries(const BatchEntries&) = delete;
  BatchEntries& operator=(const BatchEntries&) = delete;

  // The current entry; the iterator must not be done.
  void Get(file::sstable::EntryRef* entry) const {
    if (in_place_ != nullptr) {
      *entry = in_place_->entry();
      return;
    }
    entry->key = it_->key().data();
    entry->key_size = static_cast<uint32>(it_->key().size());
    entry->value = it_->value().data();
    entry->value_size = static_cast<uint32>(it_->value().size());
  }

 private:
  file::SSTable::Iterator* const it_;
  file::sstable::InPlaceEntries* const in_place_;
};

// Writes n in decimal and then 's' at out; returns the end.
char* AppendPieceLength(size_t n, char* out) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (count > 0) *out++ = digits[--count];
  *out++ = 's';
  return out;
}

}  // namespace

extern "C" {

size_t varotable_iter_next_range(varotable_iterator_t* it, const char* lower, size_t lowerlen,
                                 const char* upper, size_t upperlen, char* buf, size_t bufsize,
                                 size_t* offsets, char* layout, size_t max_entries,
                                 size_t* used) {
  CHECK(it != nullptr);
  CHECK(used != nullptr);
  CHECK(offsets != nullptr);
  CHECK(buf != nullptr || bufsize == 0);
  CHECK(lower != nullptr || lowerlen == 0);
  CHECK(upper != nullptr || upperlen == 0);
  // The copies read the library iterator directly: one call per entry.
  file::SSTable::Iterator* iter = file::c_api::EntryPoint::Raw(it->it.get());
  const bool backward = file::c_api::EntryPoint::Reverse(*it->it);
  // Going forward the range starts at lower and ends at upper; backward the
  // other way round.
  const char* skip_bound = backward ? upper : lower;
  const size_t skip_size = backward ? upperlen : lowerlen;
  const char* end_bound = backward ? lower : upper;
  const size_t end_size = backward ? lowerlen : upperlen;
  BatchEntries entries(iter);
  file::sstable::EntryRef entry;
  if (skip_bound != nullptr) {
    while (!iter->done()) {
      entries.Get(&entry);
      const int c = CompareKey(entry.key, entry.key_size, skip_bound, skip_size);
      if (backward ? c < 0 : c >= 0) break;
      iter->Next();
    }
  }
  size_t count = 0;
  size_t at = 0;
  offsets[0] = 0;
  while (count < max_entries && !iter->done()) {
    entries.Get(&entry);
    if (end_bound != nullptr) {
      const int c = CompareKey(entry.key, entry.key_size, end_bound, end_size);
      if (backward ? c < 0 : c >= 0) break;
    }
    const size_t size = static_cast<size_t>(entry.key_size) + entry.value_size;
    if (size > bufsize - at) {
      if (count == 0) at = size;  // tell the caller what one entry needs
      break;
    }
    if (entry.value == entry.key + entry.key_size) {
      // Blocks keep an entry's value right after its key, as the batch
      // does: one copy.
      if (size != 0) memcpy(buf + at, entry.key, size);
    } else {
      if (entry.key_size != 0) memcpy(buf + at, entry.key, entry.key_size);
      if (entry.value_size != 0) memcpy(buf + at + entry.key_size, entry.value, entry.value_size);
    }
    offsets[2 * count + 1] = at + entry.key_size;
    at += size;
    offsets[2 * count + 2] = at;
    if (layout != nullptr) {
      layout = AppendPieceLength(entry.key_size, layout);
      layout = AppendPieceLength(entry.value_size, layout);
    }
    ++count;
    iter->Next();
  }
  if (layout != nullptr) *layout = '\0';
  *used = at;
  return count;
}

int64_t varotable_get_or_absent(const varotable_t* table, const char* key, size_t keylen,
                                char* buf, size_t bufsize) {
  CHECK(table != nullptr);
  CHECK(key != nullptr || keylen == 0);
  CHECK(buf != nullptr || bufsize == 0);
  // A per-thread scratch value keeps the call free of allocations once it
  // has grown to the table's values; a key the filter rules out costs no
  // block read in Get.
  thread_local std::string value;
  const varotable::Status status =
      table->table->Get(file::c_api::View(key, keylen), &value);
  if (!status.ok()) return status.IsNotFound() ? -1 : -2;
  if (value.size() <= bufsize && !value.empty()) memcpy(buf, value.data(), value.size());
  return static_cast<int64_t>(value.size());
}

}  // extern "C"
