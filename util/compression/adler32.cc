#include "util/compression/adler32.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace util {

namespace {

const uint32 kBase = 65521;
// Bytes per round: the most after which the running sums are reduced, a
// multiple of 32 below zlib's NMAX (5552) so no 32-bit lane can overflow.
const size_t kRound = 5536;

#if defined(__x86_64__)
// For bytes b[0..n) the checksum moves from (s1, s2) to
//   s1 + sum(b[i]),  s2 + n * s1 + sum((n - i) * b[i]).
// Per 32-byte chunk c of k, (n - i) = 32 * (k - 1 - c) + (32 - j) for byte j,
// so the vector loop keeps the byte sums (s1), the running total of the byte
// sums of the chunks before each one (prefix, times 32 at the end) and the
// sums of the bytes weighted 32 down to 1 (s2).
__attribute__((target("avx2"))) uint32 Adler32Avx2(uint32 adler, const unsigned char* p,
                                                   size_t size) {
  uint64 s1 = adler & 0xffff;
  uint64 s2 = adler >> 16;
  const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20,
                                           19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6,
                                           5, 4, 3, 2, 1);
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i zero = _mm256_setzero_si256();
  while (size >= 32) {
    const size_t n = (size < kRound ? size : kRound) & ~static_cast<size_t>(31);
    __m256i v_s1 = zero, v_prefix = zero, v_s2 = zero;
    for (size_t i = 0; i < n; i += 32) {
      const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
      v_prefix = _mm256_add_epi64(v_prefix, v_s1);
      v_s1 = _mm256_add_epi64(v_s1, _mm256_sad_epu8(bytes, zero));
      v_s2 = _mm256_add_epi32(v_s2, _mm256_madd_epi16(_mm256_maddubs_epi16(bytes, weights), ones));
    }
    uint64 lanes[4];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), v_s1);
    const uint64 sum = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), v_prefix);
    const uint64 prefix = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    uint32 weighted[8];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(weighted), v_s2);
    uint64 weighted_sum = 0;
    for (int i = 0; i < 8; ++i) weighted_sum += weighted[i];
    s2 = (s2 + n * s1 + 32 * prefix + weighted_sum) % kBase;
    s1 = (s1 + sum) % kBase;
    p += n;
    size -= n;
  }
  for (size_t i = 0; i < size; ++i) {
    s1 += p[i];
    s2 += s1;
  }
  return static_cast<uint32>((s2 % kBase) << 16 | (s1 % kBase));
}

bool HaveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}
#endif

}  // namespace

uint32 Adler32(uint32 adler, const char* data, size_t size) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
#if defined(__x86_64__)
  if (HaveAvx2()) return Adler32Avx2(adler, p, size);
#endif
  // zlib takes 32-bit lengths.
  uLong sum = adler;
  while (size > 0) {
    const uInt n = size > 0x40000000u ? 0x40000000u : static_cast<uInt>(size);
    sum = adler32(sum, p, n);
    p += n;
    size -= n;
  }
  return static_cast<uint32>(sum);
}

}  // namespace util
