// Reading side of the key/value C interface: tables, lookups, iterators,
// metadata and the version. The handles wrap the library's own objects.
#include "file/sstable/public/table_c.h"

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/callback_spec.h"
#include "base/logging.h"
#include "base/scoped_ptr.h"
#include "file/sstable/internal/c_api.h"
#include "file/file_enumerator.h"
#include "file/sstable/internal/checked_lookup.h"
#include "file/sstable/internal/shard_set_check.h"
#include "file/sstable/internal/table_c_handles.h"
#include "file/sstable/public/merged_sstable.h"
#include "file/sstable/public/sstable.h"

using file::c_api::Bytes;
using file::c_api::CallErrors;

namespace {

#define VAROTABLE_STRINGIFY_(x) #x
#define VAROTABLE_STRINGIFY(x) VAROTABLE_STRINGIFY_(x)
const char kVersion[] = VAROTABLE_STRINGIFY(VAROTABLE_VERSION_MAJOR) "." VAROTABLE_STRINGIFY(
    VAROTABLE_VERSION_MINOR) "." VAROTABLE_STRINGIFY(VAROTABLE_VERSION_PATCH);

// A malloc'd copy of bytes that is never null, even when empty, so that
// callers can tell "found, empty" from "absent".
char* CopyOut(const std::string& bytes, size_t* length) {
  char* copy = static_cast<char*>(malloc(bytes.empty() ? 1 : bytes.size()));
  CHECK(copy != nullptr) << "out of memory copying " << bytes.size() << " bytes";
  if (!bytes.empty()) memcpy(copy, bytes.data(), bytes.size());
  *length = bytes.size();
  return copy;
}

bool CollectItem(const std::string& key, const std::string& value, varotable_metadata_t* list) {
  list->items.push_back(std::make_pair(key, value));
  return true;
}

struct ItemSearch {
  std::string key;
  std::string value;
  bool found = false;
};

// Finds the first user item named search->key; stops the visit there.
bool FindItem(const std::string& key, const std::string& value, ItemSearch* search) {
  if (key != search->key) return true;
  search->value = value;
  search->found = true;
  return false;
}

// Loads paths as one merged table; a failure is stored with the kind of the
// first file that could not be opened at all (a set of sound tables that
// do not fit together reads as damage). A set that is not whole is stored
// as damage with exactly the problems found, without the lines logged on
// the way (such as the dropped duplicate's).
varotable_t* OpenMerged(const std::vector<std::string>& paths, const std::string& what,
                        unsigned char in_memory, unsigned int flags, char** errptr,
                        CallErrors* errors) {
  const file::SSTable::Type type = in_memory ? file::SSTable::IN_MEMORY : file::SSTable::ON_DISK;
  file::c_api::ErrorKind kind;
  std::string problems;
  std::unique_ptr<file::MergedSSTable> merged = file::c_api::OpenMerged(
      paths, type, (flags & VAROTABLE_ALLOW_INCOMPLETE_SETS) != 0, &kind, &problems);
  if (merged == nullptr) {
    if (!problems.empty()) {
      file::c_api::SetError(errptr, kind, problems);
    } else {
      errors->Fail(kind, "cannot open merged table " + what);
    }
    return nullptr;
  }
  varotable_t* handle = new varotable_t;
  handle->merged = merged.get();
  handle->table.reset(merged.release());
  handle->backward = !in_memory;
  return handle;
}

const unsigned int kKnownOpenFlags = VAROTABLE_ALLOW_INCOMPLETE_SETS;

varotable_t* OpenMergedPaths(const char* const* paths, size_t count, unsigned char in_memory,
                             unsigned int flags, char** errptr) {
  CallErrors errors(errptr);
  CHECK(paths != nullptr || count == 0);
  if ((flags & ~kKnownOpenFlags) != 0) {
    errors.Refuse(file::c_api::kInvalidArgument, "unknown merged table open flags");
    return nullptr;
  }
  if (count == 0) {
    errors.Refuse(file::c_api::kInvalidArgument, "merged table needs at least one path");
    return nullptr;
  }
  std::vector<std::string> list;
  for (size_t i = 0; i < count; ++i) {
    CHECK(paths[i] != nullptr) << "path " << i << " is null";
    list.push_back(paths[i]);
  }
  return OpenMerged(list, list[0] + (count > 1 ? ", ..." : ""), in_memory, flags, errptr,
                    &errors);
}

// Patterns are matched after every interrupted commit among the first
// matches is finished, as that may put shards at matching names.
varotable_t* OpenMergedPatterns(const char* patterns, unsigned char in_memory, unsigned int flags,
                                char** errptr) {
  CallErrors errors(errptr);
  CHECK(patterns != nullptr);
  if ((flags & ~kKnownOpenFlags) != 0) {
    errors.Refuse(file::c_api::kInvalidArgument, "unknown merged table open flags");
    return nullptr;
  }
  std::vector<std::string> paths;
  const file::Status matched = file::c_api::MatchTables(patterns, &paths);
  if (!matched.ok()) {
    file::c_api::SetError(errptr, file::c_api::KindOf(matched), matched.message());
    return nullptr;
  }
  if (paths.empty()) {
    errors.Refuse(file::c_api::kNotFound, std::string("no table matches ") + patterns);
    return nullptr;
  }
  return OpenMerged(paths, patterns, in_memory, flags, errptr, &errors);
}

}  // namespace

extern "C" {

const char* varotable_version(void) { return kVersion; }
int varotable_major_version(void) { return VAROTABLE_VERSION_MAJOR; }
int varotable_minor_version(void) { return VAROTABLE_VERSION_MINOR; }

void varotable_free(void* ptr) { free(ptr); }

varotable_t* varotable_open(const char* path, unsigned char in_memory, char** errptr) {
  CallErrors errors(errptr);
  CHECK(path != nullptr);
  file::SSTable* table =
      file::SSTable::Open(path, in_memory ? file::SSTable::IN_MEMORY : file::SSTable::ON_DISK);
  if (table == nullptr) {
    errors.Fail(file::c_api::KindOfUnopenable(path), "cannot open table", path);
    return nullptr;
  }
  varotable_t* handle = new varotable_t;
  handle->table.reset(table);
  handle->backward = !in_memory;
  return handle;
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

char* varotable_set_problems(const varotable_t* table) {
  CHECK(table != nullptr);
  if (table->merged == nullptr || table->merged->set_problems().empty()) return nullptr;
  size_t length;
  const std::string& problems = table->merged->set_problems();
  char* text = CopyOut(problems + std::string(1, '\0'), &length);
  return text;
}

void varotable_close(varotable_t* table) { delete table; }

char* varotable_get(const varotable_t* table, const char* key, size_t keylen, size_t* vallen,
                    char** errptr) {
  CHECK(table != nullptr);
  CHECK(vallen != nullptr);
  CHECK(errptr != nullptr);
  std::string value;
  file::Status status;
  if (file::CheckedLookup(*table->table, Bytes(key, keylen), &value, &status)) {
    return CopyOut(value, vallen);
  }
  *vallen = 0;
  if (!status.ok()) {
    file::c_api::SetError(errptr, file::c_api::KindOf(status), status.message(),
                          table->table->GetPath());
  }
  return nullptr;
}

unsigned char varotable_get_into(const varotable_t* table, const char* key, size_t keylen,
                                 char* buf, size_t bufsize, size_t* vallen, char** errptr) {
  CHECK(table != nullptr);
  CHECK(vallen != nullptr);
  CHECK(errptr != nullptr);
  CHECK(buf != nullptr || bufsize == 0);
  // One thread-local scratch value per thread keeps the lookup free of
  // allocations once it has grown to the table's values.
  thread_local std::string value;
  file::Status status;
  *vallen = 0;
  if (!file::CheckedLookup(*table->table, Bytes(key, keylen), &value, &status)) {
    if (!status.ok()) {
      file::c_api::SetError(errptr, file::c_api::KindOf(status), status.message(),
                            table->table->GetPath());
    }
    return 0;
  }
  *vallen = value.size();
  if (value.size() <= bufsize && !value.empty()) memcpy(buf, value.data(), value.size());
  return 1;
}

size_t varotable_get_many(const varotable_t* table, const char* keys, const size_t* keylens,
                          size_t count, char* buf, size_t bufsize, size_t* vallens, size_t* used,
                          char** errptr) {
  CHECK(table != nullptr);
  CHECK(used != nullptr);
  CHECK(errptr != nullptr);
  CHECK(count == 0 || (keylens != nullptr && vallens != nullptr));
  CHECK(buf != nullptr || bufsize == 0);
  thread_local std::string value;  // as in varotable_get_into
  file::Status status;
  size_t at = 0;
  size_t answered = 0;
  const char* key = keys;
  for (; answered < count; ++answered) {
    CHECK(key != nullptr || keylens[answered] == 0);
    const std::string wanted = Bytes(key, keylens[answered]);
    if (!file::CheckedLookup(*table->table, wanted, &value, &status)) {
      if (!status.ok()) {
        file::c_api::SetError(errptr, file::c_api::KindOf(status), status.message(),
                              table->table->GetPath());
        break;
      }
      vallens[answered] = VAROTABLE_ABSENT;
    } else {
      if (value.size() > bufsize - at) {
        if (answered == 0) at = value.size();  // tell the caller what it needs
        break;
      }
      if (!value.empty()) memcpy(buf + at, value.data(), value.size());
      at += value.size();
      vallens[answered] = value.size();
    }
    key += keylens[answered];
  }
  *used = at;
  return answered;
}

uint64_t varotable_entry_count(const varotable_t* table) {
  CHECK(table != nullptr);
  if (table->merged != nullptr) {
    const int64_t count = table->merged->EntryCount64();
    return count < 0 ? 0 : static_cast<uint64_t>(count);
  }
  const int count = table->table->EntryCount();
  return count < 0 ? 0 : static_cast<uint64_t>(count);
}

varotable_metadata_t* varotable_metadata(const varotable_t* table) {
  CHECK(table != nullptr);
  varotable_metadata_t* list = new varotable_metadata_t;
  scoped_ptr<base::ResultCallback2<bool, const std::string&, const std::string&> > collect(
      base::NewPermanentCallback(&CollectItem, list));
  table->table->IterMetaData(collect.get());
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

char* varotable_metadata_get(const varotable_t* table, const char* key, size_t keylen,
                             size_t* vallen) {
  CHECK(table != nullptr);
  CHECK(vallen != nullptr);
  // GetMetaData cannot tell an absent item from an empty one; the visit can.
  ItemSearch search;
  search.key = Bytes(key, keylen);
  scoped_ptr<base::ResultCallback2<bool, const std::string&, const std::string&> > find(
      base::NewPermanentCallback(&FindItem, &search));
  table->table->IterMetaData(find.get());
  *vallen = 0;
  return search.found ? CopyOut(search.value, vallen) : nullptr;
}

varotable_iterator_t* varotable_iter_seek(const varotable_t* table, const char* key,
                                          size_t keylen) {
  CHECK(table != nullptr);
  varotable_iterator_t* it = new varotable_iterator_t;
  it->it.reset(table->table->Seek(Bytes(key, keylen)));
  it->path = table->table->GetPath();
  return it;
}

varotable_iterator_t* varotable_iter_reverse(const varotable_t* table, char** errptr) {
  CHECK(table != nullptr);
  CHECK(errptr != nullptr);
  if (!table->backward) {
    const std::string reason =
        "table " + table->table->GetPath() + " cannot be iterated backward (read into memory)";
    LOG(ERROR) << reason;
    file::c_api::SetError(errptr, file::c_api::kNotSupported, reason);
    return nullptr;
  }
  varotable_iterator_t* it = new varotable_iterator_t;
  it->it.reset(table->table->NewReverseIterator());
  it->path = table->table->GetPath();
  it->backward = true;
  return it;
}

void varotable_iter_destroy(varotable_iterator_t* it) { delete it; }

unsigned char varotable_iter_valid(const varotable_iterator_t* it) {
  CHECK(it != nullptr);
  return it->it->done() ? 0 : 1;
}

void varotable_iter_next(varotable_iterator_t* it) {
  CHECK(it != nullptr);
  if (!it->it->done()) it->it->Next();
}

void varotable_iter_seek_key(varotable_iterator_t* it, const char* key, size_t keylen) {
  CHECK(it != nullptr);
  CHECK(!it->backward) << "a backward iterator cannot seek";
  it->it->SeekKey(Bytes(key, keylen));
}

const char* varotable_iter_key(const varotable_iterator_t* it, size_t* keylen) {
  CHECK(it != nullptr);
  CHECK(keylen != nullptr);
  CHECK(!it->it->done()) << "key of an invalid iterator";
  *keylen = it->it->key().size();
  return it->it->key().data();
}

const char* varotable_iter_value(const varotable_iterator_t* it, size_t* vallen) {
  CHECK(it != nullptr);
  CHECK(vallen != nullptr);
  CHECK(!it->it->done()) << "value of an invalid iterator";
  *vallen = it->it->value().size();
  return it->it->value().data();
}

void varotable_iter_get_error(const varotable_iterator_t* it, char** errptr) {
  CHECK(it != nullptr);
  CHECK(errptr != nullptr);
  const file::Status status = it->it->status();
  if (!status.ok()) {
    file::c_api::SetError(errptr, file::c_api::KindOf(status), status.message(), it->path);
  }
}

size_t varotable_iter_next_batch(varotable_iterator_t* it, char* buf, size_t bufsize,
                                 size_t* lengths, size_t max_entries, size_t* used) {
  CHECK(it != nullptr);
  CHECK(used != nullptr);
  CHECK(buf != nullptr || bufsize == 0);
  CHECK(lengths != nullptr || max_entries == 0);
  file::SSTable::Iterator* iter = it->it.get();
  size_t count = 0;
  size_t at = 0;
  while (count < max_entries && !iter->done()) {
    const std::string& key = iter->key();
    const std::string& value = iter->value();
    const size_t size = key.size() + value.size();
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
    iter->Next();
  }
  *used = at;
  return count;
}

}  // extern "C"
