// Reading side of the key/value C interface: tables, lookups, iterators,
// metadata and the version. The handles wrap the C++ entry point's tables
// and iterators, whose failures are handed on as they are: the same kind and
// text in C as in C++.
#include "file/sstable/public/table_c.h"

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/callback_spec.h"
#include "base/logging.h"
#include "base/scoped_ptr.h"
#include "file/sstable/internal/c_api.h"
#include "file/sstable/internal/c_api_entry_point.h"
#include "file/sstable/internal/table_c_handles.h"
#include "file/sstable/public/merged_sstable.h"
#include "file/sstable/public/sstable.h"
#include "file/sstable/public/varotable.h"

using file::c_api::Bytes;
using file::c_api::CallErrors;
using file::c_api::View;

namespace {

// The two levels make each version macro expand to its number before # turns it into text; a
// single level would stringify the macro names instead.
#define VAROTABLE_STRINGIFY_(x) #x
#define VAROTABLE_STRINGIFY(x) VAROTABLE_STRINGIFY_(x)
// kVersion is the major, minor and patch numbers joined with dots at compile time; it has static
// storage, so varotable_version returns it as is and the caller must not free it.
const char kVersion[] = VAROTABLE_STRINGIFY(VAROTABLE_VERSION_MAJOR) "." VAROTABLE_STRINGIFY(
    VAROTABLE_VERSION_MINOR) "." VAROTABLE_STRINGIFY(VAROTABLE_VERSION_PATCH);

// A malloc'd copy of bytes that is never null, even when empty, so that
// callers can tell "found, empty" from "absent".
char* CopyOut(const std::string& bytes, size_t* length) {
  // An empty value still gets a 1-byte block, because malloc(0) may return null, which would read
  // as "absent". For example, an empty value gives a non-null pointer with *length 0.
  char* copy = static_cast<char*>(malloc(bytes.empty() ? 1 : bytes.size()));
  // Running out of memory aborts the process; it is not reported through errptr.
  CHECK(copy != nullptr) << "out of memory copying " << bytes.size() << " bytes";
  if (!bytes.empty()) memcpy(copy, bytes.data(), bytes.size());
  *length = bytes.size();
  return copy;
}

// This is the IterMetaData callback for varotable_metadata. Each item is appended in visit order,
// and items with the same key are all kept. Returning true asks the visit to go on.
bool CollectItem(const std::string& key, const std::string& value, varotable_metadata_t* list) {
  list->items.push_back(std::make_pair(key, value));
  return true;
}

// This holds the state shared between varotable_metadata_get and FindItem across the callback: the
// key to find, and the value and found flag the visit fills in.
struct ItemSearch {
  std::string key;
  std::string value;
  bool found = false;
};

// Finds the first user item named search->key; stops the visit there.
bool FindItem(const std::string& key, const std::string& value, ItemSearch* search) {
  // A non-matching item returns true, so the visit goes on to the next item.
  if (key != search->key) return true;
  search->value = value;
  search->found = true;
  // Returning false ends the visit, so the first item with the key wins and any later item with
  // the same key is not seen.
  return false;
}

// The handle owns the table, and varotable_close's delete releases it. A TableSet is passed in as
// well, so single and merged tables share one handle type.
varotable_t* Wrap(std::unique_ptr<varotable::Table> table) {
  varotable_t* handle = new varotable_t;
  handle->table = std::move(table);
  return handle;
}

// This reaches the library table under the entry point's wrapper, which is needed for the metadata
// visits.
const file::SSTable& TableOf(const varotable_t* table) {
  return file::c_api::EntryPoint::TableOf(*table->table);
}

// Bits are mapped here without checking. Callers run KnownFlags first, so only the bits allowed
// for the kind of open can be set.
varotable::Options OptionsOf(unsigned char in_memory, unsigned int flags) {
  varotable::Options options = file::c_api::OpenOptions(in_memory);
  // After KnownFlags, this is always false for a single-table open and filter_in_memory is always
  // false for a merged open, because each kind refuses the other's flag.
  options.allow_incomplete = (flags & VAROTABLE_ALLOW_INCOMPLETE_SETS) != 0;
  options.filter_in_memory = (flags & VAROTABLE_FILTER_IN_MEMORY) != 0;
  return options;
}

// The flags each kind of open takes: a flag that would have no effect on
// that kind is refused like an unknown one.
const unsigned int kTableOpenFlags = VAROTABLE_FILTER_IN_MEMORY;
const unsigned int kMergedOpenFlags = VAROTABLE_ALLOW_INCOMPLETE_SETS;

// Flags this interface does not know are refused (the entry point has its
// settings as values, not bits).
bool KnownFlags(unsigned int flags, bool merged, char** errptr) {
  // The flags pass only when every set bit is in the mask for the kind. For example,
  // VAROTABLE_FILTER_IN_MEMORY on a merged open is refused, and flags 0 always pass.
  if ((flags & ~(merged ? kMergedOpenFlags : kTableOpenFlags)) == 0) return true;
  // CallErrors is built only on the refusal path, so a successful check leaves errptr untouched.
  CallErrors errors(errptr);
  errors.Refuse(file::c_api::kInvalidArgument,
                merged ? "unknown merged table open flags" : "unknown table open flags");
  return false;
}

// The C strings are copied into std::string before the set is opened. A count of 0 with null paths
// is accepted here, and TableSet::Open decides what an empty list means.
varotable_t* OpenMergedPaths(const char* const* paths, size_t count, unsigned char in_memory,
                             unsigned int flags, char** errptr) {
  CHECK(errptr != nullptr);
  CHECK(paths != nullptr || count == 0);
  if (!KnownFlags(flags, true, errptr)) return nullptr;
  std::vector<std::string> list;
  for (size_t i = 0; i < count; ++i) {
    // A null entry among the first count paths aborts, and the message gives its index.
    CHECK(paths[i] != nullptr) << "path " << i << " is null";
    list.push_back(paths[i]);
  }
  std::unique_ptr<varotable::TableSet> set;
  const varotable::Status status =
      varotable::TableSet::Open(OptionsOf(in_memory, flags), list, &set);
  // On failure the status is stored in errptr and no handle is made.
  if (!status.ok()) {
    file::c_api::SetError(errptr, status);
    return nullptr;
  }
  return Wrap(std::move(set));
}

// The pattern string is passed whole to TableSet::OpenPattern, which does the expansion into
// paths.
varotable_t* OpenMergedPatterns(const char* patterns, unsigned char in_memory, unsigned int flags,
                                char** errptr) {
  CHECK(errptr != nullptr);
  CHECK(patterns != nullptr);
  if (!KnownFlags(flags, true, errptr)) return nullptr;
  std::unique_ptr<varotable::TableSet> set;
  const varotable::Status status =
      varotable::TableSet::OpenPattern(OptionsOf(in_memory, flags), patterns, &set);
  if (!status.ok()) {
    file::c_api::SetError(errptr, status);
    return nullptr;
  }
  return Wrap(std::move(set));
}

}  // namespace

extern "C" {

// This points at static storage that lives for the whole program, so it is never passed to
// varotable_free.
const char* varotable_version(void) { return kVersion; }
int varotable_major_version(void) { return VAROTABLE_VERSION_MAJOR; }
int varotable_minor_version(void) { return VAROTABLE_VERSION_MINOR; }

// This releases the malloc'd or strdup'd results of this interface, such as lookup copies, set
// problem text, shard paths and key range plans.
void varotable_free(void* ptr) { free(ptr); }

int varotable_error_os_errno(void) { return file::c_api::LastErrorOsErrno(); }

// Flags 0 always pass KnownFlags, so this behaves as an open with no options beyond in_memory.
varotable_t* varotable_open(const char* path, unsigned char in_memory, char** errptr) {
  return varotable_open_flags(path, in_memory, 0, errptr);
}

varotable_t* varotable_open_flags(const char* path, unsigned char in_memory, unsigned int flags,
                                  char** errptr) {
  CHECK(errptr != nullptr);
  CHECK(path != nullptr);
  if (!KnownFlags(flags, false, errptr)) return nullptr;
  std::unique_ptr<varotable::Table> table;
  const varotable::Status status =
      varotable::Table::Open(OptionsOf(in_memory, flags), path, &table);
  if (!status.ok()) {
    file::c_api::SetError(errptr, status);
    return nullptr;
  }
  return Wrap(std::move(table));
}

varotable_t* varotable_open_merged(const char* const* paths, size_t count, unsigned char in_memory,
                                   char** errptr) {
  return OpenMergedPaths(paths, count, in_memory, 0, errptr);
}

varotable_t* varotable_open_merged_patterns(const char* patterns, unsigned char in_memory,
                                            char** errptr) {
  return OpenMergedPatterns(patterns, in_memory, 0, errptr);
}

varotable_t* varotable_open_merged_flags(const char* const* paths, size_t count,
                                         unsigned char in_memory, unsigned int flags,
                                         char** errptr) {
  return OpenMergedPaths(paths, count, in_memory, flags, errptr);
}

varotable_t* varotable_open_merged_patterns_flags(const char* patterns, unsigned char in_memory,
                                                  unsigned int flags, char** errptr) {
  return OpenMergedPatterns(patterns, in_memory, flags, errptr);
}

// The result is null for a single table (MergedOf gives null) and when the set has no problems.
// Otherwise the text gets an extra '\0' so it can be read as a C string. For example, "x" comes
// back as a 2-byte block "x\0"; the length is dropped.
char* varotable_set_problems(const varotable_t* table) {
  CHECK(table != nullptr);
  const file::MergedSSTable* merged = file::c_api::EntryPoint::MergedOf(*table->table);
  if (merged == nullptr || merged->set_problems().empty()) return nullptr;
  size_t length;
  return CopyOut(merged->set_problems() + std::string(1, '\0'), &length);
}

// Deleting the handle releases its table through the unique_ptr. A null handle is a no-op, as
// delete of null is.
void varotable_close(varotable_t* table) { delete table; }

// The result is a malloc'd copy on a hit and null otherwise. A missing key leaves errptr
// untouched, while any other failure sets it, so callers tell "absent" from "failed" by errptr.
// *vallen is zeroed first, so both null cases report 0.
char* varotable_get(const varotable_t* table, const char* key, size_t keylen, size_t* vallen,
                    char** errptr) {
  CHECK(table != nullptr);
  CHECK(vallen != nullptr);
  CHECK(errptr != nullptr);
  std::string value;
  *vallen = 0;
  const varotable::Status status = table->table->Get(View(key, keylen), &value);
  if (status.ok()) return CopyOut(value, vallen);
  if (!status.IsNotFound()) file::c_api::SetError(errptr, status);
  return nullptr;
}

// This returns 1 on a hit and sets *vallen to the full value size even when buf is too small. For
// example, with a 10-byte value and bufsize 4 it returns 1 with *vallen 10 and copies nothing, and
// the caller retries with at least 10 bytes.
unsigned char varotable_get_into(const varotable_t* table, const char* key, size_t keylen,
                                 char* buf, size_t bufsize, size_t* vallen, char** errptr) {
  CHECK(table != nullptr);
  CHECK(vallen != nullptr);
  CHECK(errptr != nullptr);
  CHECK(buf != nullptr || bufsize == 0);
  // One thread-local scratch value per thread keeps the lookup free of
  // allocations once it has grown to the table's values.
  thread_local std::string value;
  *vallen = 0;
  const varotable::Status status = table->table->Get(View(key, keylen), &value);
  if (!status.ok()) {
    if (!status.IsNotFound()) file::c_api::SetError(errptr, status);
    return 0;
  }
  *vallen = value.size();
  if (value.size() <= bufsize && !value.empty()) memcpy(buf, value.data(), value.size());
  return 1;
}

// keys holds the keys back to back, split by keylens. The found values are packed into buf one
// after another, with their sizes in vallens and VAROTABLE_ABSENT for misses. The count returned
// is how many keys were answered before the first failure or the first value that did not fit.
size_t varotable_get_many(const varotable_t* table, const char* keys, const size_t* keylens,
                          size_t count, char* buf, size_t bufsize, size_t* vallens, size_t* used,
                          char** errptr) {
  CHECK(table != nullptr);
  CHECK(used != nullptr);
  CHECK(errptr != nullptr);
  CHECK(count == 0 || (keylens != nullptr && vallens != nullptr));
  CHECK(buf != nullptr || bufsize == 0);
  thread_local std::string value;  // as in varotable_get_into
  size_t at = 0;
  size_t answered = 0;
  const char* key = keys;
  for (; answered < count; ++answered) {
    const varotable::Status status = table->table->Get(View(key, keylens[answered]), &value);
    if (status.IsNotFound()) {
      vallens[answered] = VAROTABLE_ABSENT;
    } else if (!status.ok()) {
      file::c_api::SetError(errptr, status);
      break;
    } else {
      // at never passes bufsize, because it only grows by sizes that fitted, so the subtraction
      // cannot wrap. For example, with bufsize 8 and values of 5 and 4 bytes, the second value
      // fails 4 > 3: the call returns 1 with *used 5, and the caller resumes at key 1.
      if (value.size() > bufsize - at) {
        // This happens only when nothing was answered. For example, a first value of 10 bytes with
        // bufsize 3 gives a return of 0 and *used 10. Absent keys count as answered, so a
        // too-large value after an absent one leaves at 0.
        if (answered == 0) at = value.size();  // tell the caller what it needs
        break;
      }
      if (!value.empty()) memcpy(buf + at, value.data(), value.size());
      at += value.size();
      vallens[answered] = value.size();
    }
    // The key pointer moves on for absent keys too, but not on a break. Key answered therefore
    // always starts at keys plus the sum of the earlier keylens.
    key += keylens[answered];
  }
  *used = at;
  return answered;
}

uint64_t varotable_entry_count(const varotable_t* table) {
  CHECK(table != nullptr);
  return table->table->EntryCount();
}

// The list is a snapshot of every metadata item, owned by the caller until
// varotable_metadata_destroy. The key and value pointers handed out below point into it, so they
// stay valid until then.
varotable_metadata_t* varotable_metadata(const varotable_t* table) {
  CHECK(table != nullptr);
  varotable_metadata_t* list = new varotable_metadata_t;
  // The callback runs once per item, so it must be permanent; scoped_ptr deletes it after the
  // visit.
  scoped_ptr<base::ResultCallback2<bool, const std::string&, const std::string&> > collect(
      base::NewPermanentCallback(&CollectItem, list));
  TableOf(table).IterMetaData(collect.get());
  return list;
}

size_t varotable_metadata_count(const varotable_metadata_t* metadata) {
  CHECK(metadata != nullptr);
  return metadata->items.size();
}

const char* varotable_metadata_key(const varotable_metadata_t* metadata, size_t i,
                                   size_t* keylen) {
  CHECK(metadata != nullptr);
  CHECK(keylen != nullptr);
  // An index outside 0 to count - 1 aborts rather than returning null.
  CHECK(i < metadata->items.size()) << "metadata item " << i << " of " << metadata->items.size();
  *keylen = metadata->items[i].first.size();
  return metadata->items[i].first.data();
}

const char* varotable_metadata_value(const varotable_metadata_t* metadata, size_t i,
                                     size_t* vallen) {
  CHECK(metadata != nullptr);
  CHECK(vallen != nullptr);
  CHECK(i < metadata->items.size()) << "metadata item " << i << " of " << metadata->items.size();
  *vallen = metadata->items[i].second.size();
  return metadata->items[i].second.data();
}

void varotable_metadata_destroy(varotable_metadata_t* metadata) { delete metadata; }

// This returns a malloc'd copy of the first item with the key, or null when there is none. An
// empty item gives a non-null block with *vallen 0. Each call walks the items anew.
char* varotable_metadata_get(const varotable_t* table, const char* key, size_t keylen,
                             size_t* vallen) {
  CHECK(table != nullptr);
  CHECK(vallen != nullptr);
  // GetMetaData cannot tell an absent item from an empty one; the visit can.
  ItemSearch search;
  search.key = Bytes(key, keylen);
  scoped_ptr<base::ResultCallback2<bool, const std::string&, const std::string&> > find(
      base::NewPermanentCallback(&FindItem, &search));
  TableOf(table).IterMetaData(find.get());
  *vallen = 0;
  return search.found ? CopyOut(search.value, vallen) : nullptr;
}

// There is no errptr here. A read failure while seeking shows up through varotable_iter_valid and
// varotable_iter_get_error.
varotable_iterator_t* varotable_iter_seek(const varotable_t* table, const char* key,
                                          size_t keylen) {
  CHECK(table != nullptr);
  varotable_iterator_t* it = new varotable_iterator_t;
  it->it = file::c_api::EntryPoint::Seek(*table->table, View(key, keylen));
  return it;
}

varotable_iterator_t* varotable_iter_reverse(const varotable_t* table, char** errptr) {
  CHECK(table != nullptr);
  CHECK(errptr != nullptr);
  varotable::ReadOptions options;
  options.reverse = true;
  std::unique_ptr<varotable::Iterator> reverse = table->table->NewIterator(options);
  // Refused (a table read into memory), as opposed to one whose first
  // block could not be read, which the iterator reports.
  if (file::c_api::EntryPoint::Raw(reverse.get()) == nullptr) {
    file::c_api::SetError(errptr, reverse->status());
    return nullptr;
  }
  // The handle owns the reverse iterator, and varotable_iter_destroy releases it.
  varotable_iterator_t* it = new varotable_iterator_t;
  it->it = std::move(reverse);
  return it;
}

void varotable_iter_destroy(varotable_iterator_t* it) { delete it; }

unsigned char varotable_iter_valid(const varotable_iterator_t* it) {
  CHECK(it != nullptr);
  return it->it->Valid() ? 1 : 0;
}

// Next runs only on a valid iterator, so stepping past the end is a no-op.
void varotable_iter_next(varotable_iterator_t* it) {
  CHECK(it != nullptr);
  if (it->it->Valid()) it->it->Next();
}

void varotable_iter_seek_key(varotable_iterator_t* it, const char* key, size_t keylen) {
  CHECK(it != nullptr);
  // Seeking a backward iterator aborts instead of failing softly.
  CHECK(!file::c_api::EntryPoint::Reverse(*it->it)) << "a backward iterator cannot seek";
  it->it->Seek(View(key, keylen));
}

// The returned pointer is the iterator's own key storage, not a copy, and nothing is allocated for
// the caller.
const char* varotable_iter_key(const varotable_iterator_t* it, size_t* keylen) {
  CHECK(it != nullptr);
  CHECK(keylen != nullptr);
  CHECK(it->it->Valid()) << "key of an invalid iterator";
  const std::string_view key = it->it->key();
  *keylen = key.size();
  return key.data();
}

const char* varotable_iter_value(const varotable_iterator_t* it, size_t* vallen) {
  CHECK(it != nullptr);
  CHECK(vallen != nullptr);
  CHECK(it->it->Valid()) << "value of an invalid iterator";
  const std::string_view value = it->it->value();
  *vallen = value.size();
  return value.data();
}

// errptr is left untouched when the iterator has no failure.
void varotable_iter_get_error(const varotable_iterator_t* it, char** errptr) {
  CHECK(it != nullptr);
  CHECK(errptr != nullptr);
  const varotable::Status status = it->it->status();
  if (!status.ok()) file::c_api::SetError(errptr, status);
}

// Each entry's key and then its value are packed into buf. lengths takes two sizes per entry, so
// it needs 2 * max_entries slots. *used is the bytes written, or the size of the first entry when
// even that one does not fit.
size_t varotable_iter_next_batch(varotable_iterator_t* it, char* buf, size_t bufsize,
                                 size_t* lengths, size_t max_entries, size_t* used) {
  CHECK(it != nullptr);
  CHECK(used != nullptr);
  CHECK(buf != nullptr || bufsize == 0);
  CHECK(lengths != nullptr || max_entries == 0);
  // The copies read the library iterator directly: one call per entry.
  file::SSTable::Iterator* iter = file::c_api::EntryPoint::Raw(it->it.get());
  size_t count = 0;
  size_t at = 0;
  // This reads the library iterator through done() rather than through the wrapper's Valid().
  while (count < max_entries && !iter->done()) {
    const std::string& key = iter->key();
    const std::string& value = iter->value();
    const size_t size = key.size() + value.size();
    // at never passes bufsize, so the subtraction cannot wrap. For example, with bufsize 16 and
    // entries of 3+5 and 4+6 bytes, the second fails 10 > 8: the call returns 1 with *used 8 and
    // lengths {3,5}.
    if (size > bufsize - at) {
      if (count == 0) at = size;  // tell the caller what one entry needs
      break;
    }
    if (!key.empty()) memcpy(buf + at, key.data(), key.size());
    if (!value.empty()) memcpy(buf + at + key.size(), value.data(), value.size());
    at += size;
    lengths[2 * count] = key.size();
    lengths[2 * count + 1] = value.size();
    ++count;
    // The iterator steps only after a copy. On a break it stays on the entry that did not fit, so
    // the next call starts with that entry.
    iter->Next();
  }
  *used = at;
  return count;
}

}  // extern "C"
