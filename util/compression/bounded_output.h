// Output growth for decoders that must not allocate past a caller's limit.
#ifndef UTIL_COMPRESSION_BOUNDED_OUTPUT_H_
#define UTIL_COMPRESSION_BOUNDED_OUTPUT_H_

#include <algorithm>
#include <string>

#include "base/basictypes.h"

namespace util {

// No limit on the output of an uncompress call.
const uint64 kNoOutputLimit = ~static_cast<uint64>(0);

// Makes *out at least size bytes long, keeping its first keep bytes. The
// capacity grows geometrically but never past cap (size <= cap), so a decoder
// that grows its output through this allocates at most cap bytes for it.
// std::string::resize may double the capacity on its own, past any cap,
// which is why growth goes through a string reserved to the exact amount.
inline void GrowOutput(std::string* out, uint64 keep, uint64 size, uint64 cap) {
  if (out->size() >= size) return;
  if (out->capacity() >= size) {
    out->resize(size);
    return;
  }
  uint64 want = std::min<uint64>(std::max<uint64>(size, 2 * out->capacity()), cap);
  std::string grown;
  grown.reserve(want);
  grown.assign(out->data(), std::min<uint64>(keep, out->size()));
  grown.resize(size);
  out->swap(grown);
}

}  // namespace util

#endif  // UTIL_COMPRESSION_BOUNDED_OUTPUT_H_
