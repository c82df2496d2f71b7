#include "file/sstable/internal/coding.h"

namespace file {
namespace sstable {
namespace coding {

// Values in [-112, 127] are their own byte. Others get a marker byte that
// says the sign and the number n of significant bytes (-113 - n for a
// non-negative value, -121 - n for a complemented negative one), then the n
// bytes, most significant first.
int EncodeVint(int32 value, char* out) {
  if (value >= -112 && value <= 127) {
    out[0] = static_cast<char>(value);
    return 1;
  }
  int marker = -112;
  uint32 v = static_cast<uint32>(value);
  if (value < 0) {
    v = ~v;
    marker = -120;
  }
  int n = 0;
  for (uint32 tmp = v; tmp != 0; tmp >>= 8) ++n;
  out[0] = static_cast<char>(marker - n);
  for (int i = 0; i < n; ++i) out[1 + i] = static_cast<char>(v >> (8 * (n - 1 - i)));
  return 1 + n;
}

void AppendVint(int32 value, std::string* out) {
  if (value >= -112 && value <= 127) {
    out->push_back(static_cast<char>(value));
    return;
  }
  char buf[kMaxVintBytes];
  out->append(buf, EncodeVint(value, buf));
}

int32 DecodeVint(const char* p) {
  const int b = static_cast<int8>(*p);
  const int length = VintLength(*p);
  if (length == 1) return b;
  uint32 acc = 0;
  const unsigned char* q = reinterpret_cast<const unsigned char*>(p + 1);
  for (int i = 0; i < length - 1; ++i) acc = (acc << 8) | q[i];
  return static_cast<int32>(b < -120 ? ~acc : acc);
}

}  // namespace coding
}  // namespace sstable
}  // namespace file
