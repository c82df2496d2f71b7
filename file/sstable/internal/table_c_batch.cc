// The batch functions of the key/value C interface, for bindings whose
// calls into the library cost far more than one entry or one lookup ruled
// out by a key filter: many entries per call, laid out for slicing, and a
// lookup that answers "absent" without building a message or a copy.
#include <string.h>

#include <string>

#include "base/logging.h"
#include "file/sstable/internal/c_api.h"
#include "file/sstable/internal/c_api_entry_point.h"
#include "file/sstable/internal/table_c_handles.h"
#include "file/sstable/public/table_c.h"

namespace {

// Byte-wise comparison of a key with a bound, as std::string::compare.
int CompareKey(const std::string& key, const char* bound, size_t bound_size) {
  const size_t common = key.size() < bound_size ? key.size() : bound_size;
  const int c = common == 0 ? 0 : memcmp(key.data(), bound, common);
  if (c != 0) return c;
  return key.size() < bound_size ? -1 : (key.size() > bound_size ? 1 : 0);
}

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
  if (skip_bound != nullptr) {
    while (!iter->done()) {
      const int c = CompareKey(iter->key(), skip_bound, skip_size);
      if (backward ? c < 0 : c >= 0) break;
      iter->Next();
    }
  }
  size_t count = 0;
  size_t at = 0;
  offsets[0] = 0;
  while (count < max_entries && !iter->done()) {
    const std::string& key = iter->key();
    if (end_bound != nullptr) {
      const int c = CompareKey(key, end_bound, end_size);
      if (backward ? c < 0 : c >= 0) break;
    }
    const std::string& value = iter->value();
    const size_t size = key.size() + value.size();
    if (size > bufsize - at) {
      if (count == 0) at = size;  // tell the caller what one entry needs
      break;
    }
    if (!key.empty()) memcpy(buf + at, key.data(), key.size());
    at += key.size();
    offsets[2 * count + 1] = at;
    if (!value.empty()) memcpy(buf + at, value.data(), value.size());
    at += value.size();
    offsets[2 * count + 2] = at;
    if (layout != nullptr) {
      layout = AppendPieceLength(key.size(), layout);
      layout = AppendPieceLength(value.size(), layout);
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
