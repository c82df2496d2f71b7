// util::LzoCompression, the "lzo" codec: LZO1X-1 in the block framing of
// Hadoop's block compressor streams. The input is cut into chunks of IN_LEN
// bytes (the last holds the rest) and each chunk is written as
//   n  4 bytes, big-endian: uncompressed length, 1 <= n <= IN_LEN
//   c  4 bytes, big-endian: compressed length
//   c bytes of lzo1x_1_compress output
// with nothing before, between or after the records. An empty input gives an
// empty output.
//
// Uncompress also accepts a record whose n bytes are split over several
// (c, data) pieces, as Hadoop writes them. Input that is truncated, damaged,
// has trailing bytes, or declares lengths that no valid record has (n or c
// zero, negative, above IN_LEN or OUT_LEN, or pieces decoding to more than n
// bytes) returns false; *result then holds the records decoded before the
// bad one. Nothing is logged unless the verbose level is at least 4.
//
// The compressor's work memory is kept in the object (allocated on the first
// Compress), so one object serves one thread at a time.
#ifndef UTIL_COMPRESSION_LZO_COMPRESSION_H_
#define UTIL_COMPRESSION_LZO_COMPRESSION_H_

#include <string>

#include "base/basictypes.h"
#include "base/scoped_ptr.h"
#include "util/compression/compression.h"

namespace util {

class LzoCompression : public Compression {
 public:
  // Largest uncompressed length of one chunk.
  static const int IN_LEN = 262144;
  // Largest LZO1X output for IN_LEN bytes.
  static const int OUT_LEN = IN_LEN + IN_LEN / 16 + 64 + 3;

  // Initialises the LZO library; a failure there is fatal.
  LzoCompression();
  virtual ~LzoCompression();

  using Compression::Compress;
  using Compression::Uncompress;

  virtual bool Compress(const char* buf, uint64 length, std::string* result);
  virtual bool Uncompress(const char* buf, uint64 length, std::string* result);
  virtual bool UncompressWithLimit(const char* buf, uint64 length, uint64 max_result_size,
                                   std::string* result);

 private:
  // LZO1X-1 work memory, LZO1X_1_MEM_COMPRESS bytes; null until needed.
  scoped_array<char> wkrmem_;

  DISALLOW_COPY_AND_ASSIGN(LzoCompression);
};

}  // namespace util

#endif  // UTIL_COMPRESSION_LZO_COMPRESSION_H_
