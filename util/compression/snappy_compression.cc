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
  for (uint64 done = 0; done < length; done += SnappyCompression::UN_COMPRESS_BUF_LEN) {
    bound += 8 + snappy::MaxCompressedLength(
                     std::min<uint64>(SnappyCompression::UN_COMPRESS_BUF_LEN, length - done));
  }
  if (result->size() < bound) result->resize(bound);
  char* out = &(*result)[0];
  uint64 pos = 0;
  for (uint64 done = 0; done < length;) {
    size_t n = std::min<uint64>(SnappyCompression::UN_COMPRESS_BUF_LEN, length - done);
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
