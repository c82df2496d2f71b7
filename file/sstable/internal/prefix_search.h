// file::sstable::PrefixLowerBound: the lower bound of a key among keys in
// ascending byte order, searched through their first 8 bytes as big-endian
// numbers (coding::BigEndianPrefix64), a dense array that keeps a search in
// few cache lines; whole keys are compared only among the keys that share
// the sought key's prefix. Used by the in-memory table's key search and
// the on-disk table's index search.
//
// Thread safety: no state of its own.
#ifndef FILE_SSTABLE_INTERNAL_PREFIX_SEARCH_H_
#define FILE_SSTABLE_INTERNAL_PREFIX_SEARCH_H_

#include <stddef.h>

#include <algorithm>
#include <vector>

#include "base/basictypes.h"

namespace file {
namespace sstable {

// prefixes[i] is the prefix of key i, the keys ascending; prefix is the
// sought key's, and whole_key_less(i) says whether key i is below the
// sought key. The first i whose key is not below it (prefixes.size() when
// there is none), when that lies in [begin, end] (the caller may narrow
// the range from samples of prefixes; else [0, prefixes.size()]).
template <typename WholeKeyLess>
size_t PrefixLowerBound(const std::vector<uint64>& prefixes, size_t begin, size_t end,
                        uint64 prefix, WholeKeyLess whole_key_less) {
  const size_t count = prefixes.size();
  const size_t first =
      std::lower_bound(prefixes.begin() + begin, prefixes.begin() + end, prefix) -
      prefixes.begin();
  // A greater prefix is a greater key; an equal one needs the whole key.
  auto below = [&](size_t i) { return prefixes[i] == prefix && whole_key_less(i); };
  if (first >= count || !below(first)) return first;
  // Keys sharing the prefix: a doubling search, then a binary one.
  size_t step = 1, last = first;  // below(last) holds
  while (last + step < count && below(last + step)) {
    last += step;
    step *= 2;
  }
  size_t lo = last + 1, hi = std::min(last + step, count);
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (below(mid)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_PREFIX_SEARCH_H_
