#include "util/compression/snappy_compression.h"

#include <snappy.h>

#include <algorithm>

#include "base/logging.h"

namespace util {

namespace {

// Record length words are big-endian 32-bit integers.
void PutLengthWord(uint32 value, char* dst) {
  dst[0] = static_cast<char>(value >> 24);
  dst[1] = static_cast<char>(value >> 16);
  dst[2] = static_cast<char>(value >> 8);
  dst[3] = static_cast<char>(value);
}

// Reads the length word at *p into *value unless fewer than 4 bytes are left
// before end, and requires 1 <= *value <= limit.
bool ReadLengthWord(const char** p, const char* end, int32 limit, int32* value) {
  if (end - *p < 4) return false;
  const unsigned char* b = reinterpret_cast<const unsigned char*>(*p);
  *value = static_cast<int32>((uint32(b[0]) << 24) | (uint32(b[1]) << 16) |
                              (uint32(b[2]) << 8) | uint32(b[3]));
  *p += 4;
  return *value > 0 && *value <= limit;
}

}  // namespace

// The records are written straight into *result, first sized for snappy's
// worst case of every chunk and shrunk at the end.
bool SnappyCompression::Compress(const char* buf, uint64 length, std::string* result) {
  uint64 bound = 0;
  for (uint64 done = 0; done < length; done += UN_COMPRESS_BUF_LEN) {
    bound += 8 + snappy::MaxCompressedLength(
                     std::min<uint64>(UN_COMPRESS_BUF_LEN, length - done));
  }
  if (result->size() < bound) result->resize(bound);
  char* out = &(*result)[0];
  uint64 pos = 0;
  for (uint64 done = 0; done < length;) {
    size_t n = std::min<uint64>(UN_COMPRESS_BUF_LEN, length - done);
    size_t c = 0;
    snappy::RawCompress(buf + done, n, out + pos + 8, &c);
    PutLengthWord(n, out + pos);
    PutLengthWord(c, out + pos + 4);
    pos += 8 + c;
    done += n;
  }
  result->resize(pos);
  return true;
}

// Each chunk is decoded straight into *result after its own length header
// has been checked against n, so snappy never writes beyond those n bytes.
bool SnappyCompression::Uncompress(const char* buf, uint64 length, std::string* result) {
  static const int32 kMaxChunk = snappy::MaxCompressedLength(UN_COMPRESS_BUF_LEN);
  const char* p = buf;
  const char* const end = buf + length;
  uint64 pos = 0;
  bool ok = true;
  while (p < end) {
    int32 n, c;
    size_t chunk_length;
    if (!ReadLengthWord(&p, end, UN_COMPRESS_BUF_LEN, &n) ||
        !ReadLengthWord(&p, end, kMaxChunk, &c) || c > end - p ||
        !snappy::GetUncompressedLength(p, c, &chunk_length) ||
        chunk_length != static_cast<size_t>(n)) {
      ok = false;
      break;
    }
    if (result->size() < pos + n) result->resize(pos + n);
    if (!snappy::RawUncompress(p, c, &(*result)[pos])) {
      VLOG(4) << "internal error - uncompress failed:";
      ok = false;
      break;
    }
    pos += n;
    p += c;
  }
  result->resize(pos);
  return ok;
}

}  // namespace util
