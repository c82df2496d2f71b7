#include "util/compression/gzip_compression.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>

#include "base/logging.h"
#include "util/compression/bounded_output.h"

namespace util {

namespace {

// zlib counts bytes in 32-bit fields; longer buffers are offered in pieces.
uInt Piece(uint64 left) { return static_cast<uInt>(std::min<uint64>(left, UINT_MAX)); }

// Offers the next piece of input when zlib has used up the current one.
// Returns whether input is left for later calls.
bool RefillInput(z_stream* stream, const char** next, uint64* left) {
  if (stream->avail_in == 0 && *left > 0) {
    stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(*next));
    stream->avail_in = Piece(*left);
    *next += stream->avail_in;
    *left -= stream->avail_in;
  }
  return *left > 0;
}

// Points the stream at the unused part of a buffer of capacity bytes of
// which produced are filled.
void SetOutput(z_stream* stream, char* out, uint64 produced, uint64 capacity) {
  stream->next_out = reinterpret_cast<Bytef*>(out + produced);
  stream->avail_out = Piece(capacity - produced);
}

// Doubles *capacity (up to cap) and moves *out into a buffer of that size;
// on failure frees *out and returns false.
bool Grow(char** out, uint64* capacity, uint64 cap = kNoOutputLimit) {
  *capacity = std::min(2 * *capacity, cap);
  char* grown = static_cast<char*>(realloc(*out, *capacity));
  if (grown == NULL) {
    free(*out);
    *out = NULL;
    return false;
  }
  *out = grown;
  return true;
}

bool EmptyResult(char** out, uint64* out_size) {
  *out = static_cast<char*>(malloc(1));
  CHECK(*out);
  *out_size = 0;
  return true;
}

}  // namespace

bool GzipCompressData(const char* in, uint64 in_size, char** out, uint64* out_size) {
  CHECK(out);
  CHECK(out_size);
  if (in_size == 0) return EmptyResult(out, out_size);

  z_stream stream;
  memset(&stream, 0, sizeof(stream));
  CHECK(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9,
                     Z_DEFAULT_STRATEGY) == Z_OK);
  uint64 capacity = std::max<uint64>(1, in_size / 2);
  *out = static_cast<char*>(malloc(capacity));
  CHECK(*out);
  const char* next_in = in;
  uint64 left_in = in_size;
  SetOutput(&stream, *out, 0, capacity);
  for (;;) {
    bool more_input = RefillInput(&stream, &next_in, &left_in);
    int ret = deflate(&stream, more_input ? Z_NO_FLUSH : Z_FINISH);
    uint64 produced = stream.total_out;
    if (ret == Z_STREAM_END) {
      *out_size = produced;
      CHECK(deflateEnd(&stream) == Z_OK);
      return true;
    }
    if (ret != Z_OK && ret != Z_BUF_ERROR) {
      LOG(INFO) << "Unknown defalate() return value: " << ret;
      if (stream.msg != NULL) LOG(INFO) << " message: " << stream.msg;
      free(*out);
      *out = NULL;
      deflateEnd(&stream);
      return false;
    }
    if (stream.avail_out > 0) continue;  // more input to offer
    if (produced == capacity && !Grow(out, &capacity)) {
      // The stream still holds pending output, so deflateEnd reports
      // Z_DATA_ERROR here; that is expected and not a fault.
      deflateEnd(&stream);
      return false;
    }
    SetOutput(&stream, *out, produced, capacity);
  }
}

namespace {

// The decoder behind both output limits: max_out_size is the loose limit of
// GzipDecompressData (tested only before the buffer doubles); hard_limit is
// an exact one, kNoOutputLimit for none: the buffer never exceeds
// hard_limit + 1 bytes, and filling that last byte fails the call.
bool Decompress(const char* in, uint64 in_size, uint64 max_out_size, uint64 hard_limit,
                char** out, uint64* out_size) {
  CHECK(out);
  CHECK(out_size);
  if (in_size == 0) return EmptyResult(out, out_size);

  z_stream stream;
  memset(&stream, 0, sizeof(stream));
  CHECK(inflateInit2(&stream, 16 + MAX_WBITS) == Z_OK);
  const uint64 cap = hard_limit == kNoOutputLimit ? hard_limit : hard_limit + 1;
  uint64 capacity = std::min(2 * in_size, cap);
  *out = static_cast<char*>(malloc(capacity));
  CHECK(*out);
  const char* next_in = in;
  uint64 left_in = in_size;
  SetOutput(&stream, *out, 0, capacity);
  for (;;) {
    bool more_input = RefillInput(&stream, &next_in, &left_in);
    int ret = inflate(&stream, more_input ? Z_NO_FLUSH : Z_FINISH);
    uint64 produced = stream.total_out;
    if (ret == Z_STREAM_END && produced <= hard_limit) {
      *out_size = produced;
      CHECK(inflateEnd(&stream) == Z_OK);
      return true;
    }
    if (ret != Z_OK && ret != Z_BUF_ERROR && ret != Z_STREAM_END) {
      LOG(INFO) << "Unknown inflate() return value: " << ret;
      if (stream.msg != NULL) LOG(INFO) << " message: " << stream.msg;
      free(*out);
      *out = NULL;
      inflateEnd(&stream);
      return false;
    }
    if (ret != Z_STREAM_END) {
      if (stream.avail_in == 0 && more_input) continue;
      if (stream.avail_out == 0 && produced < capacity) {
        SetOutput(&stream, *out, produced, capacity);
        continue;
      }
    }
    // The output is full (or past the exact limit), or the input ended
    // before the member did.
    bool over_limit = (max_out_size != 0 && max_out_size < capacity) || produced > hard_limit ||
                      (produced == capacity && capacity == cap);
    bool truncated = stream.avail_in == 0 && !more_input && stream.avail_out > 0;
    if (over_limit || truncated || !Grow(out, &capacity, cap)) {
      free(*out);
      *out = NULL;
      inflateEnd(&stream);
      return false;
    }
    SetOutput(&stream, *out, produced, capacity);
  }
}

}  // namespace

bool GzipDecompressData(const char* in, uint64 in_size, uint64 max_out_size,
                        char** out, uint64* out_size) {
  return Decompress(in, in_size, max_out_size, kNoOutputLimit, out, out_size);
}

bool GzipCompression::Compress(const char* buf, uint64 length, std::string* result) {
  char* out;
  uint64 out_size;
  if (!GzipCompressData(buf, length, &out, &out_size)) return false;
  result->assign(out, out_size);
  free(out);
  return true;
}

bool GzipCompression::Uncompress(const char* buf, uint64 length, std::string* result) {
  char* out;
  uint64 out_size;
  if (!GzipDecompressData(buf, length, 0, &out, &out_size)) return false;
  result->assign(out, out_size);
  free(out);
  return true;
}

bool GzipCompression::UncompressWithLimit(const char* buf, uint64 length,
                                          uint64 max_result_size, std::string* result) {
  char* out;
  uint64 out_size;
  if (!Decompress(buf, length, 0, max_result_size, &out, &out_size)) return false;
  result->assign(out, out_size);
  free(out);
  return true;
}

bool GzipCompression::Uncompress(const std::string& input, uint64 max_result_size,
                                 std::string* result) {
  char* out;
  uint64 out_size;
  if (!GzipDecompressData(input.data(), input.size(), max_result_size, &out, &out_size)) {
    return false;
  }
  result->assign(out, out_size);
  free(out);
  return true;
}

}  // namespace util
