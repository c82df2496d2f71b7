/*
 * Implements the pass-through base codec and the name-to-codec factory. The base Compress and
 * Uncompress copy the bytes unchanged, and UncompressWithLimit refuses input longer than the
 * limit. UncompressInto calls the virtual UncompressWithLimit, so a subclass that overrides only
 * that method still gets a bounded copy into the caller's buffer.
 */
#include "util/compression/compression.h"

#include <string.h>

#include "util/compression/gzip_compression.h"
#include "util/compression/lzo_compression.h"
#include "util/compression/snappy_compression.h"
#include "util/compression/zlib_compression.h"

namespace util {

const char* const g_algo[] = {"snappy", "zlib", "lzo", "gzip"};
// Must equal the number of entries in g_algo, since GetAllAlgorithm copies exactly this many.
const int g_algo_num = 4;

bool Compression::Compress(const char* buf, uint64 length, std::string* result) {
  result->assign(buf, length);
  return true;
}

bool Compression::Uncompress(const char* buf, uint64 length, std::string* result) {
  result->assign(buf, length);
  return true;
}

bool Compression::UncompressWithLimit(const char* buf, uint64 length, uint64 max_result_size,
                                      std::string* result) {
  if (length > max_result_size) return false;
  result->assign(buf, length);
  return true;
}

bool Compression::UncompressInto(const char* buf, uint64 length, char* out, uint64 capacity,
                                 uint64* out_size) {
  std::string result;
  // The size test also rejects an override that returns more than the limit it was given.
  if (!UncompressWithLimit(buf, length, capacity, &result) || result.size() > capacity) {
    return false;
  }
  // An empty result leaves out untouched.
  if (!result.empty()) memcpy(out, result.data(), result.size());
  *out_size = result.size();
  return true;
}

Compression* Compression::GetCompressionAlgorithm(const std::string& name) {
  // The comparison uses the whole std::string, so "Zlib" or "snappy" with a trailing NUL byte
  // falls through to NULL.
  if (name == g_algo[0]) return new SnappyCompression();
  if (name == g_algo[1]) return new ZlibCompression();
  if (name == g_algo[2]) return new LzoCompression();
  if (name == g_algo[3]) return new GzipCompression();
  return NULL;
}

std::vector<std::string> Compression::GetAllAlgorithm() {
  return std::vector<std::string>(g_algo, g_algo + g_algo_num);
}

}  // namespace util
