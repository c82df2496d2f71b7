// util::ZlibCompression, the "zlib" codec: the output is exactly what zlib's
// compress() writes at the default level, a zlib stream (RFC 1950) with a
// 32 KiB window that begins with 0x78 0x9C and ends with the big-endian
// Adler-32 of the input. It adds no framing of its own; the caller stores the
// output length.
//
// Uncompress accepts one zlib stream and ignores bytes after its end. Empty,
// truncated or damaged input returns false after one ERROR log line; an
// output longer than UncompressWithLimit's limit returns false unlogged, and
// the output buffer is then at most one byte longer than the limit.
//
// The object keeps its zlib streams between calls to avoid setting them up
// for every block, so it serves one thread at a time.
#ifndef UTIL_COMPRESSION_ZLIB_COMPRESSION_H_
#define UTIL_COMPRESSION_ZLIB_COMPRESSION_H_

#include <zlib.h>

#include <string>

#include "base/basictypes.h"
#include "util/compression/compression.h"

namespace util {

class ZlibCompression : public Compression {
 public:
  // First guess of the uncompressed size as a multiple of the input size.
  static const float kMaxUncompressFactor;
  // Growth of the output capacity when the guess was too small.
  static const float kEnlargeFactor;

  ZlibCompression();
  virtual ~ZlibCompression();

  using Compression::Compress;
  using Compression::Uncompress;

  virtual bool Compress(const char* buf, uint64 length, std::string* result);
  virtual bool Uncompress(const char* buf, uint64 length, std::string* result);
  virtual bool UncompressWithLimit(const char* buf, uint64 length, uint64 max_result_size,
                                   std::string* result);

 private:
  // Logs one ERROR line for a zlib error code; other codes log nothing.
  static void LogError(int ret);

  z_stream deflate_stream_;
  bool deflate_ready_;
  z_stream inflate_stream_;
  bool inflate_ready_;

  DISALLOW_COPY_AND_ASSIGN(ZlibCompression);
};

}  // namespace util

#endif  // UTIL_COMPRESSION_ZLIB_COMPRESSION_H_
