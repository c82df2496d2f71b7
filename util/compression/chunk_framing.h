// The chunk framing of the LZO and snappy codecs (Hadoop's block compressor
// streams): the input is cut into chunks of at most a chunk size, and each
// is written as a record of its uncompressed length n and its compressed
// length c (big-endian 32-bit words, IntToBytes/BytesToInt), then the c
// compressed bytes. The codecs supply the compression of one chunk and walk
// the records they read with ReadLengthWord.
//
// Thread safety: no state of its own.
#ifndef UTIL_COMPRESSION_CHUNK_FRAMING_H_
#define UTIL_COMPRESSION_CHUNK_FRAMING_H_

#include <string.h>

#include <algorithm>
#include <string>

#include "base/basictypes.h"
#include "base/string_util.h"

namespace util {

// Writes the big-endian length word of a record at dst.
inline void PutLengthWord(int value, char* dst) { memcpy(dst, IntToBytes(value).data(), 4); }

// Reads the length word at *p into *value unless fewer than 4 bytes are left
// before end, and requires 1 <= *value <= limit.
inline bool ReadLengthWord(const char** p, const char* end, int limit, int* value) {
  if (end - *p < 4) return false;
  *value = BytesToInt(p);
  return *value > 0 && *value <= limit;
}

// Writes buf[0, length) as records of chunks of chunk_size bytes (the last
// holds the rest) into *result, replacing it; an empty input gives an empty
// output. bound(n) is the most bytes compress writes for a chunk of n, and
// compress(in, n, out, &c) compresses one chunk to out, setting c, or
// returns false, which ends the call with false. The records are written
// straight into *result, first sized for the worst case of every chunk and
// shrunk at the end.
template <typename Bound, typename CompressChunk>
bool WriteChunkRecords(const char* buf, uint64 length, uint64 chunk_size, Bound bound,
                       CompressChunk compress, std::string* result) {
  uint64 total = 0;
  for (uint64 done = 0; done < length; done += chunk_size) {
    total += 8 + bound(std::min<uint64>(chunk_size, length - done));
  }
  if (result->size() < total) result->resize(total);
  char* out = &(*result)[0];
  uint64 pos = 0;
  for (uint64 done = 0; done < length;) {
    const uint64 n = std::min<uint64>(chunk_size, length - done);
    uint64 c = 0;
    if (!compress(buf + done, n, out + pos + 8, &c)) return false;
    PutLengthWord(static_cast<int>(n), out + pos);
    PutLengthWord(static_cast<int>(c), out + pos + 4);
    pos += 8 + c;
    done += n;
  }
  result->resize(pos);
  return true;
}

}  // namespace util

#endif  // UTIL_COMPRESSION_CHUNK_FRAMING_H_
