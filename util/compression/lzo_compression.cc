#include "util/compression/lzo_compression.h"

#include <lzo/lzo1x.h>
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

LzoCompression::LzoCompression() {
  CHECK(lzo_init() == LZO_E_OK)
      << "internal error - lzo_init() failed !!!\n"
      << "(this usually indicates a compiler bug - try recompiling "
      << "without optimizations, and enable `-DLZO_DEBUG' for diagnostics)";
}

LzoCompression::~LzoCompression() {}

// The records are written straight into *result, first sized for the
// worst case of every chunk and shrunk at the end.
bool LzoCompression::Compress(const char* buf, uint64 length, std::string* result) {
  if (length == 0) {
    result->clear();
    return true;
  }
  if (wkrmem_.get() == NULL) wkrmem_.reset(new char[LZO1X_1_MEM_COMPRESS]);
  uint64 chunks = (length + IN_LEN - 1) / IN_LEN;
  uint64 bound = length + length / 16 + chunks * (64 + 3 + 8);
  if (result->size() < bound) result->resize(bound);
  char* out = &(*result)[0];
  uint64 pos = 0;
  for (uint64 done = 0; done < length;) {
    lzo_uint n = std::min<uint64>(IN_LEN, length - done);
    lzo_uint c = 0;
    int ret = lzo1x_1_compress(reinterpret_cast<const unsigned char*>(buf + done), n,
                               reinterpret_cast<unsigned char*>(out + pos + 8), &c,
                               wkrmem_.get());
    if (ret != LZO_E_OK) {
      VLOG(4) << "internal error - compression failed:" << ret;
      return false;
    }
    PutLengthWord(n, out + pos);
    PutLengthWord(c, out + pos + 4);
    pos += 8 + c;
    done += n;
  }
  result->resize(pos);
  return true;
}

// Each record is decoded straight into *result. The output capacity offered
// to the decoder is what is left of the record's n bytes, so a piece that
// decodes to more is refused before anything is written past it.
bool LzoCompression::Uncompress(const char* buf, uint64 length, std::string* result) {
  return UncompressWithLimit(buf, length, kNoOutputLimit, result);
}

bool LzoCompression::UncompressWithLimit(const char* buf, uint64 length,
                                          uint64 max_result_size, std::string* result) {
  const char* p = buf;
  const char* const end = buf + length;
  uint64 pos = 0;
  bool ok = true;
  while (ok && p < end) {
    int n;
    if (!ReadLengthWord(&p, end, IN_LEN, &n)) {
      ok = false;
      break;
    }
    // Records are checked against the limit before their room is made.
    if (pos + n > max_result_size) {
      ok = false;
      break;
    }
    GrowOutput(result, pos, pos + n, max_result_size);
    unsigned char* out = reinterpret_cast<unsigned char*>(&(*result)[pos]);
    int32 filled = 0;
    while (filled < n) {
      int c;
      if (!ReadLengthWord(&p, end, OUT_LEN, &c) || c > end - p) {
        ok = false;
        break;
      }
      lzo_uint out_len = n - filled;
      int ret = lzo1x_decompress_safe(reinterpret_cast<const unsigned char*>(p), c,
                                      out + filled, &out_len, NULL);
      if (ret != LZO_E_OK) {
        VLOG(4) << "internal error - uncompress failed:" << ret;
        ok = false;
        break;
      }
      filled += out_len;
      p += c;
    }
    if (ok) pos += n;
  }
  result->resize(pos);
  return ok;
}

}  // namespace util
