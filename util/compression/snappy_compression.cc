#include "util/compression/snappy_compression.h"

#include <snappy.h>

#include <string.h>

#include <algorithm>

#include "base/logging.h"
#include "base/string_util.h"
#include "util/compression/bounded_output.h"
#include "util/compression/chunk_framing.h"

namespace util {

bool SnappyCompression::Compress(const char* buf, uint64 length, std::string* result) {
  return WriteChunkRecords(
      buf, length, UN_COMPRESS_BUF_LEN, [](uint64 n) { return snappy::MaxCompressedLength(n); },
      [](const char* in, uint64 n, char* out, uint64* c) {
        size_t out_len = 0;
        snappy::RawCompress(in, n, out, &out_len);
        *c = out_len;
        return true;
      },
      result);
}

// Each chunk is decoded straight into *result after its own length header
// has been checked against n, so snappy never writes beyond those n bytes.
bool SnappyCompression::Uncompress(const char* buf, uint64 length, std::string* result) {
  return UncompressWithLimit(buf, length, kNoOutputLimit, result);
}

namespace {

// Walks the records of buf[0, length), checking each record's header (and
// its chunk's own length against n) before room(pos, n) returns where its n
// bytes go; room returns null to stop. *size is the output length reached.
template <typename Room>
bool UncompressRecords(const char* buf, uint64 length, uint64 max_result_size, Room room,
                       uint64* size) {
  static const int32 kMaxChunk = snappy::MaxCompressedLength(SnappyCompression::UN_COMPRESS_BUF_LEN);
  const char* p = buf;
  const char* const end = buf + length;
  uint64 pos = 0;
  bool ok = true;
  while (p < end) {
    int n, c;
    size_t chunk_length;
    if (!ReadLengthWord(&p, end, SnappyCompression::UN_COMPRESS_BUF_LEN, &n) ||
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
    char* dst = room(pos, n);
    if (dst == NULL || !snappy::RawUncompress(p, c, dst)) {
      VLOG(4) << "internal error - uncompress failed:";
      ok = false;
      break;
    }
    pos += n;
    p += c;
  }
  *size = pos;
  return ok;
}

}  // namespace

bool SnappyCompression::UncompressWithLimit(const char* buf, uint64 length,
                                          uint64 max_result_size, std::string* result) {
  uint64 pos = 0;
  const bool ok = UncompressRecords(
      buf, length, max_result_size,
      [result, max_result_size](uint64 at, int n) {
        GrowOutput(result, at, at + n, max_result_size);
        return &(*result)[at];
      },
      &pos);
  result->resize(pos);
  return ok;
}

bool SnappyCompression::UncompressInto(const char* buf, uint64 length, char* out,
                                       uint64 capacity, uint64* out_size) {
  return UncompressRecords(
      buf, length, capacity, [out](uint64 at, int n) { return out + at; }, out_size);
}

}  // namespace util
