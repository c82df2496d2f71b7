// util::SnappyCompression, the "snappy" codec: snappy's raw format in the
// block framing of Hadoop's block compressor streams. The input is cut into
// chunks of UN_COMPRESS_BUF_LEN bytes (the last holds the rest) and each
// chunk is written as
//   n  4 bytes, big-endian: uncompressed length, 1 <= n <= UN_COMPRESS_BUF_LEN
//   c  4 bytes, big-endian: compressed length
//   c bytes of snappy::RawCompress output (which begins with the varint of n)
// with nothing before, between or after the records. An empty input gives an
// empty output.
//
// Input that is truncated, damaged, has trailing bytes, or declares lengths
// that no valid record has (n or c zero, negative or too large, or a chunk
// whose own uncompressed length differs from n) returns false; *result then
// holds the records decoded before the bad one. Nothing is logged unless the
// verbose level is at least 4. No allocation is larger than n bytes of
// output for a record that has passed these checks.
//
// The object keeps no working memory; it still serves one thread at a time
// like every codec.
#ifndef UTIL_COMPRESSION_SNAPPY_COMPRESSION_H_
#define UTIL_COMPRESSION_SNAPPY_COMPRESSION_H_

#include <string>

#include "base/basictypes.h"
#include "util/compression/compression.h"

namespace util {

class SnappyCompression : public Compression {
 public:
  // Largest uncompressed length of one chunk.
  static const int UN_COMPRESS_BUF_LEN = 218422;

  SnappyCompression() {}
  virtual ~SnappyCompression() {}

  using Compression::Compress;
  using Compression::Uncompress;

  virtual bool Compress(const char* buf, uint64 length, std::string* result);
  virtual bool Uncompress(const char* buf, uint64 length, std::string* result);
  virtual bool UncompressWithLimit(const char* buf, uint64 length, uint64 max_result_size,
                                   std::string* result);
  virtual bool UncompressInto(const char* buf, uint64 length, char* out, uint64 capacity,
                              uint64* out_size);

 private:
  DISALLOW_COPY_AND_ASSIGN(SnappyCompression);
};

}  // namespace util

#endif  // UTIL_COMPRESSION_SNAPPY_COMPRESSION_H_
