// util::Compression is the block codec interface: whole-buffer compress and
// uncompress from a byte range into a byte string, reporting success as a
// bool. The base class itself is the pass-through codec (output = input).
//
// Codecs are created by name with GetCompressionAlgorithm ("snappy", "zlib",
// "lzo", "gzip"); the caller owns the returned object and deletes it through
// this class.
//
// Contract kept by every codec:
//   - Compress accepts any input, including the empty one, and the same
//     codec's Uncompress turns its output back into exactly that input.
//   - On success an operation returns true and *result holds the whole
//     output (previous content replaced).
//   - On failure it returns false and *result holds bytes of no meaning
//     that the caller must discard. Damaged or hostile input to Uncompress
//     only ever yields false: a decoder never reads outside its input or
//     writes outside its buffers.
//   - UncompressWithLimit never yields, nor allocates room for, more than
//     max_result_size bytes of output: input that would uncompress to more
//     returns false (without a log line of its own), so a hostile input
//     cannot make a reader allocate without bound.
//   - UncompressInto writes only inside the caller's buffer.
//   - The output bytes of each codec are part of the table file format and
//     stay the same across implementations.
//
// Thread safety: a codec object may keep working memory between calls, so
// one object serves one thread at a time. Distinct objects are independent.
#ifndef UTIL_COMPRESSION_COMPRESSION_H_
#define UTIL_COMPRESSION_COMPRESSION_H_

#include <string>
#include <vector>

#include "base/basictypes.h"

namespace util {

// Names known to GetCompressionAlgorithm, in this order:
// "snappy", "zlib", "lzo", "gzip".
extern const char* const g_algo[];
extern const int g_algo_num;

class Compression {
 public:
  Compression() {}
  virtual ~Compression() {}

  // Compresses the length bytes at buf into *result. Returns false only on
  // a library error.
  virtual bool Compress(const char* buf, uint64 length, std::string* result);

  // Uncompresses the length bytes at buf into *result. Returns false when
  // the input is not a valid output of this codec's Compress.
  virtual bool Uncompress(const char* buf, uint64 length, std::string* result);

  // As Uncompress, but returns false as soon as the output would exceed
  // max_result_size bytes; no buffer for the output grows beyond that.
  virtual bool UncompressWithLimit(const char* buf, uint64 length, uint64 max_result_size,
                                   std::string* result);

  // As UncompressWithLimit with capacity as the limit, but into the
  // caller's buffer out[0, capacity), which need not be initialised: on
  // success *out_size holds the output's length. On failure out holds bytes
  // of no meaning. The default goes through UncompressWithLimit and copies.
  virtual bool UncompressInto(const char* buf, uint64 length, char* out, uint64 capacity,
                              uint64* out_size);

  bool Compress(const std::string& input, std::string* result) {
    return Compress(input.data(), input.size(), result);
  }
  bool Uncompress(const std::string& input, std::string* result) {
    return Uncompress(input.data(), input.size(), result);
  }

  // Returns a new codec for name (exact, case-sensitive match against
  // g_algo), or null for any other name. The caller owns the result.
  static Compression* GetCompressionAlgorithm(const std::string& name);

  // The g_algo_num names of g_algo, in table order.
  static std::vector<std::string> GetAllAlgorithm();

 private:
  DISALLOW_COPY_AND_ASSIGN(Compression);
};

}  // namespace util

#endif  // UTIL_COMPRESSION_COMPRESSION_H_
