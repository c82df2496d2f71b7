// util::Adler32 computes the Adler-32 checksum that closes every zlib stream,
// with the same results as zlib's adler32(), using AVX2 where the processor
// has it (the zlib codec checks each block it inflates, and zlib's own
// routine is a large share of inflating a block).
//
// Thread safety: no state; callable from any thread.
#ifndef UTIL_COMPRESSION_ADLER32_H_
#define UTIL_COMPRESSION_ADLER32_H_

#include <stddef.h>

#include "base/basictypes.h"

namespace util {

// The checksum of data[0, size) continued from adler (1 for a new checksum).
uint32 Adler32(uint32 adler, const char* data, size_t size);

}  // namespace util

#endif  // UTIL_COMPRESSION_ADLER32_H_
