#include "util/compression/snappy_compression.h"

#include <snappy.h>

#include <string.h>

#include <algorithm>

#include "base/logging.h"
#include "base/string_util.h"
#include "util/compression/bounded_output.h"

namespace util {

namespace {

// Writes the big-endian length word of a record at dst.
void PutLengthWord(int value, char* dst) { memcpy(dst, IntToBytes(value).data(), 4); }

// Reads the length word at *p into *value unless fewer than 4 bytes are left
// before end, and requires 1 <= *value <= limit.
bool ReadLengthWord(const char** p, const char* end, int limit, int* value) {
  if (end - *p < 4) return false;
  *value = BytesToInt(p);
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
  return UncompressWithLimit(buf, length, kNoOutputLimit, result);
}

bool SnappyCompression::UncompressWithLimit(const char* buf, uint64 length,
                                          uint64 max_result_size, std::string* result) {
  static const int32 kMaxChunk = snappy::MaxCompressedLength(UN_COMPRESS_BUF_LEN);
  const char* p = buf;
  const char* const end = buf + length;
  uint64 pos = 0;
  bool ok = true;
  while (p < end) {
    int n, c;
    size_t chunk_length;
    if (!ReadLengthWord(&p, end, UN_COMPRESS_BUF_LEN, &n) ||
        !ReadLengthWord(&p, end, kMaxChunk, &c) || c > end - p ||
        !snappy::GetUncompressedLength(p, c, &chunk_length) ||
        chunk_length != static_cast<size_t>(n)) {
      ok = false;
      break;
    }
    // Records are checked against the limit before their room is made.
    if (pos + n > max_result_size) {
      ok = false;
      break;
    }
    GrowOutput(result, pos, pos + n, max_result_size);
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
