// util::GzipCompression, the "gzip" codec: the output is one gzip member
// (RFC 1952) made by deflate at level 9 with memory level 9 and zlib's
// default header (no name, comment or extra field, modification time 0,
// extra flags 2, operating system 3), closed by the little-endian CRC-32 and
// input size. An empty input gives an empty output, and an empty input to
// Uncompress gives an empty result.
//
// Uncompress reads the first member and ignores bytes after it. Truncated or
// damaged input returns false after an INFO log line. The object keeps no
// state between calls; each call owns its zlib stream and buffer.
#ifndef UTIL_COMPRESSION_GZIP_COMPRESSION_H_
#define UTIL_COMPRESSION_GZIP_COMPRESSION_H_

#include <string>

#include "base/basictypes.h"
#include "util/compression/compression.h"

namespace util {

// Compresses in_size bytes at in into one gzip member. On success *out is a
// buffer from malloc that the caller releases with free, holding *out_size
// valid bytes (an empty input gives a 1-byte allocation and size 0). On
// failure nothing is left allocated. out and out_size must not be null.
bool GzipCompressData(const char* in, uint64 in_size, char** out, uint64* out_size);

// Uncompresses the first gzip member of the in_size bytes at in, with the
// same ownership rules. A max_out_size other than 0 limits the output: the
// call fails once it needs to grow a buffer whose capacity already exceeds
// the limit (so an output of up to twice the limit, or up to twice in_size,
// can still succeed).
bool GzipDecompressData(const char* in, uint64 in_size, uint64 max_out_size,
                        char** out, uint64* out_size);

class GzipCompression : public Compression {
 public:
  GzipCompression() {}
  virtual ~GzipCompression() {}

  using Compression::Compress;
  using Compression::Uncompress;

  virtual bool Compress(const char* buf, uint64 length, std::string* result);
  virtual bool Uncompress(const char* buf, uint64 length, std::string* result);
  // Exact limit: the decoding buffer never exceeds max_result_size + 1 bytes.
  virtual bool UncompressWithLimit(const char* buf, uint64 length, uint64 max_result_size,
                                   std::string* result);

  // Uncompress with an output limit as in GzipDecompressData; 0 means none.
  bool Uncompress(const std::string& input, uint64 max_result_size, std::string* result);

 private:
  DISALLOW_COPY_AND_ASSIGN(GzipCompression);
};

}  // namespace util

#endif  // UTIL_COMPRESSION_GZIP_COMPRESSION_H_
