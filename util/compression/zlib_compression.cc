#include "util/compression/zlib_compression.h"

#include <limits.h>
#include <string.h>

#include <algorithm>

#include "base/logging.h"
#include "util/compression/adler32.h"
#include "util/compression/bounded_output.h"

namespace util {

const float ZlibCompression::kMaxUncompressFactor = 4.0f;
const float ZlibCompression::kEnlargeFactor = 1.8f;

namespace {

// zlib counts bytes in 32-bit fields; longer buffers are fed in pieces.
uInt Piece(uint64* left) {
  uint64 n = std::min<uint64>(*left, UINT_MAX);
  *left -= n;
  return static_cast<uInt>(n);
}

}  // namespace

ZlibCompression::ZlibCompression() : deflate_ready_(false), inflate_ready_(false) {
  memset(&deflate_stream_, 0, sizeof(deflate_stream_));
  memset(&inflate_stream_, 0, sizeof(inflate_stream_));
}

ZlibCompression::~ZlibCompression() {
  if (deflate_ready_) deflateEnd(&deflate_stream_);
  if (inflate_ready_) inflateEnd(&inflate_stream_);
}

void ZlibCompression::LogError(int ret) {
  switch (ret) {
    case Z_STREAM_ERROR:
      LOG(ERROR) << "invalid compression level";
      break;
    case Z_DATA_ERROR:
      LOG(ERROR) << "invalid or incomplete deflate data";
      break;
    case Z_MEM_ERROR:
      LOG(ERROR) << "out of memory";
      break;
    case Z_BUF_ERROR:
      LOG(ERROR) << "ZlibCompression: not enough memory in buffer";
      break;
    case Z_VERSION_ERROR:
      LOG(ERROR) << "zlib version mismatch!";
      break;
    default:
      break;
  }
}

// Produces the same bytes as compress(): a stream reset with deflateReset
// behaves exactly like a fresh deflateInit at the same level, and keeping it
// saves zlib's ~270 KiB of working memory per call. The output goes straight
// into *result, sized to compressBound and shrunk afterwards.
bool ZlibCompression::Compress(const char* buf, uint64 length, std::string* result) {
  z_stream* s = &deflate_stream_;
  int ret;
  if (deflate_ready_) {
    ret = deflateReset(s);
  } else {
    ret = deflateInit(s, Z_DEFAULT_COMPRESSION);
    deflate_ready_ = (ret == Z_OK);
  }
  if (ret != Z_OK) {
    LogError(ret);
    return false;
  }
  uint64 bound = compressBound(length);
  if (result->size() < bound) result->resize(bound);
  s->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(buf));
  s->avail_in = 0;
  s->next_out = reinterpret_cast<Bytef*>(&(*result)[0]);
  s->avail_out = 0;
  uint64 left_in = length;
  uint64 left_out = bound;
  do {
    if (s->avail_out == 0) s->avail_out = Piece(&left_out);
    if (s->avail_in == 0) s->avail_in = Piece(&left_in);
    ret = deflate(s, left_in > 0 ? Z_NO_FLUSH : Z_FINISH);
  } while (ret == Z_OK);
  if (ret != Z_STREAM_END) {
    LogError(ret);
    return false;
  }
  result->resize(s->total_out);
  return true;
}

bool ZlibCompression::Uncompress(const char* buf, uint64 length, std::string* result) {
  return UncompressWithLimit(buf, length, kNoOutputLimit, result);
}

// Gives the result of uncompress() with an output capacity that starts at
// kMaxUncompressFactor times the input and grows by kEnlargeFactor while the
// output does not fit. Inflating as a stream keeps what was produced when
// the capacity grows instead of starting over. The capacity stops one byte
// past the limit: filling that byte proves the output too long.
bool ZlibCompression::UncompressWithLimit(const char* buf, uint64 length,
                                          uint64 max_result_size, std::string* result) {
  z_stream* s = &inflate_stream_;
  int ret;
  if (inflate_ready_) {
    ret = inflateReset(s);
  } else {
    ret = inflateInit(s);
    inflate_ready_ = (ret == Z_OK);
  }
  // zlib's own check of the stream's Adler-32 is replaced by a faster one
  // after the stream ends (same verdict).
  if (ret == Z_OK) ret = inflateValidate(s, 0);
  if (ret != Z_OK) {
    LogError(ret);
    return false;
  }
  const uint64 cap = max_result_size == kNoOutputLimit ? max_result_size : max_result_size + 1;
  uint64 capacity = static_cast<uint64>(length * kMaxUncompressFactor);
  if (capacity < 64) capacity = 64;
  capacity = std::min(capacity, cap);
  GrowOutput(result, 0, capacity, cap);
  s->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(buf));
  s->avail_in = 0;
  s->avail_out = 0;
  uint64 left_in = length;
  uint64 produced = 0;
  for (;;) {
    if (s->avail_in == 0) s->avail_in = Piece(&left_in);
    if (s->avail_out == 0) {
      if (produced == capacity) {
        if (capacity == cap) return false;  // more than max_result_size bytes
        capacity = std::min(std::max<uint64>(static_cast<uint64>(capacity * kEnlargeFactor),
                                             capacity + 1),
                            cap);
        GrowOutput(result, produced, capacity, cap);
      }
      uint64 room = capacity - produced;
      s->next_out = reinterpret_cast<Bytef*>(&(*result)[produced]);
      s->avail_out = Piece(&room);
    }
    uInt before = s->avail_out;
    ret = inflate(s, Z_NO_FLUSH);
    produced += before - s->avail_out;
    if (ret == Z_STREAM_END) break;
    if (ret == Z_OK) continue;
    if (ret == Z_BUF_ERROR) {
      // No progress: the output is full (grow), or the input ran out before
      // the stream ended (truncated).
      if (s->avail_out == 0 || (s->avail_in == 0 && left_in > 0)) continue;
      ret = Z_DATA_ERROR;
    }
    if (ret == Z_NEED_DICT) ret = Z_DATA_ERROR;
    LogError(ret);
    return false;
  }
  if (produced > max_result_size) return false;
  result->resize(produced);
  // inflate has read the stream's last 4 bytes, its Adler-32 (big-endian).
  const unsigned char* check = s->next_in - 4;
  const uint32 expected = static_cast<uint32>(check[0]) << 24 |
                          static_cast<uint32>(check[1]) << 16 |
                          static_cast<uint32>(check[2]) << 8 | static_cast<uint32>(check[3]);
  if (Adler32(1, result->data(), produced) != expected) {
    LogError(Z_DATA_ERROR);
    return false;
  }
  return true;
}

}  // namespace util
