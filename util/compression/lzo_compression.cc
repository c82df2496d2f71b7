#include "util/compression/lzo_compression.h"

#include <lzo/lzo1x.h>
#include <string.h>

#include <algorithm>

#include "base/logging.h"
#include "base/string_util.h"
#include "util/compression/bounded_output.h"
#include "util/compression/chunk_framing.h"

namespace util {

LzoCompression::LzoCompression() {
  CHECK(lzo_init() == LZO_E_OK)
      << "internal error - lzo_init() failed !!!\n"
      << "(this usually indicates a compiler bug - try recompiling "
      << "without optimizations, and enable `-DLZO_DEBUG' for diagnostics)";
}

LzoCompression::~LzoCompression() {}

bool LzoCompression::Compress(const char* buf, uint64 length, std::string* result) {
  if (length > 0 && wkrmem_.get() == nullptr) wkrmem_.reset(new char[LZO1X_1_MEM_COMPRESS]);
  return WriteChunkRecords(
      buf, length, IN_LEN,
      // The worst case of LZO1X for n bytes.
      [](uint64 n) { return n + n / 16 + 64 + 3; },
      [this](const char* in, uint64 n, char* out, uint64* c) {
        lzo_uint out_len = 0;
        const int ret = lzo1x_1_compress(reinterpret_cast<const unsigned char*>(in), n,
                                         reinterpret_cast<unsigned char*>(out), &out_len,
                                         wkrmem_.get());
        if (ret != LZO_E_OK) {
          VLOG(4) << "internal error - compression failed:" << ret;
          return false;
        }
        *c = out_len;
        return true;
      },
      result);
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
