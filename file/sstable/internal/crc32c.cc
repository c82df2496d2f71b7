#include "file/sstable/internal/crc32c.h"

#include <string.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace file {
namespace sstable {
namespace crc32c {

namespace {

const uint32_t kPolynomial = 0x82F63B78;  // 0x1EDC6F41 bit-reversed

struct Table {
  uint32_t entries[256];
  Table() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t crc = i;
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) ? kPolynomial : 0);
      entries[i] = crc;
    }
  }
};

const Table& GetTable() {
  static const Table table;
  return table;
}

#if defined(__x86_64__)
// The crc32 instruction takes three cycles but can start one per cycle, so
// one chain of it runs at a third of the speed the processor allows. Long
// inputs are cut into three equal stretches whose CRCs run side by side and
// are then joined: the CRC register after A then B is the register after A
// moved on through |B| zero bytes, xor the register B alone gives from 0.
// Moving a register through a fixed number of zero bytes is linear, so it
// is four 256-entry tables, one per byte of the register.
const size_t kLongStretch = 8192;  // bytes per stretch, three at a time
const size_t kShortStretch = 256;

// The linear operator "append len zero bytes" on a raw CRC register, as
// tables: Apply(crc) = t[0][byte 0] ^ t[1][byte 1] ^ t[2][byte 2] ^ t[3][byte 3].
struct ZerosOperator {
  uint32_t t[4][256];
  explicit ZerosOperator(size_t len) {
    // The image of each of the 32 single-bit registers, by running the
    // byte table over len zero bytes.
    const uint32_t* table = GetTable().entries;
    uint32_t column[32];
    for (int bit = 0; bit < 32; ++bit) {
      uint32_t crc = uint32_t{1} << bit;
      for (size_t i = 0; i < len; ++i) crc = table[crc & 0xFF] ^ (crc >> 8);
      column[bit] = crc;
    }
    for (int b = 0; b < 4; ++b) {
      for (uint32_t v = 0; v < 256; ++v) {
        uint32_t image = 0;
        for (int bit = 0; bit < 8; ++bit) {
          if (v & (1u << bit)) image ^= column[8 * b + bit];
        }
        t[b][v] = image;
      }
    }
  }
  uint32_t Apply(uint32_t crc) const {
    return t[0][crc & 0xFF] ^ t[1][(crc >> 8) & 0xFF] ^ t[2][(crc >> 16) & 0xFF] ^
           t[3][crc >> 24];
  }
};

const ZerosOperator& LongShift() {
  static const ZerosOperator op(kLongStretch);
  return op;
}

const ZerosOperator& ShortShift() {
  static const ZerosOperator op(kShortStretch);
  return op;
}

// Runs crc over three stretches of stretch bytes each from *data on, side
// by side, while at least that much is left; advances *data and *size.
__attribute__((target("sse4.2"))) uint64_t ThreeWay(uint64_t crc, size_t stretch,
                                                     const ZerosOperator& shift,
                                                     const char** data, size_t* size) {
  while (*size >= 3 * stretch) {
    const char* a = *data;
    const char* b = a + stretch;
    const char* c = b + stretch;
    uint64_t crc1 = 0, crc2 = 0;
    for (size_t i = 0; i < stretch; i += 8) {
      uint64_t wa, wb, wc;
      memcpy(&wa, a + i, 8);
      memcpy(&wb, b + i, 8);
      memcpy(&wc, c + i, 8);
      crc = _mm_crc32_u64(crc, wa);
      crc1 = _mm_crc32_u64(crc1, wb);
      crc2 = _mm_crc32_u64(crc2, wc);
    }
    crc = shift.Apply(static_cast<uint32_t>(crc)) ^ crc1;
    crc = shift.Apply(static_cast<uint32_t>(crc)) ^ crc2;
    *data += 3 * stretch;
    *size -= 3 * stretch;
  }
  return crc;
}

// Compiled for SSE4.2 on its own, so the rest of the library still runs on
// processors without it; called only after the processor says it has it.
__attribute__((target("sse4.2"))) uint32_t Instruction(const char* data, size_t size) {
  uint64_t crc = 0xFFFFFFFFu;
  crc = ThreeWay(crc, kLongStretch, LongShift(), &data, &size);
  crc = ThreeWay(crc, kShortStretch, ShortShift(), &data, &size);
  while (size >= 8) {
    uint64_t word;
    memcpy(&word, data, 8);
    crc = _mm_crc32_u64(crc, word);
    data += 8;
    size -= 8;
  }
  uint32_t crc32 = static_cast<uint32_t>(crc);
  while (size > 0) {
    crc32 = _mm_crc32_u8(crc32, static_cast<uint8_t>(*data));
    ++data;
    --size;
  }
  return crc32 ^ 0xFFFFFFFFu;
}
#endif

#if defined(__x86_64__)
// Carry-less multiplication folds the input 256 bytes at a time in four
// 512-bit registers of four 128-bit lanes each, twice the speed of three
// crc32 chains. A lane X (its first 8 bytes low) moved on by d bits is
// clmul(X.low, x^(d+31)) ^ clmul(X.high, x^(d-33)) mod P, bit-reflected as
// the CRC is, which stays congruent to X times x^d. The last 128 bits go
// through the crc32 instruction from 0, which reduces them modulo P.
struct FoldConstant {
  uint64_t low, high;
};

// x^e mod P, bit-reflected (the register "1" shifted e times).
uint32_t PowerOfX(int e) {
  uint32_t r = 0x80000000u;
  for (int i = 0; i < e; ++i) r = (r >> 1) ^ ((r & 1) ? kPolynomial : 0);
  return r;
}

FoldConstant Fold(int bits) { return FoldConstant{PowerOfX(bits + 31), PowerOfX(bits - 33)}; }

struct FoldConstants {
  FoldConstant by2048 = Fold(2048), by512 = Fold(512), by384 = Fold(384), by256 = Fold(256),
               by128 = Fold(128);
};

const FoldConstants& GetFoldConstants() {
  static const FoldConstants constants;
  return constants;
}

const size_t kFoldMinimum = 256;

#define VAROTABLE_FOLD_TARGET \
  __attribute__((target("sse4.2,pclmul,avx512f,avx512vl,vpclmulqdq")))

VAROTABLE_FOLD_TARGET inline __m512i Broadcast(FoldConstant k) {
  return _mm512_set_epi64(k.high, k.low, k.high, k.low, k.high, k.low, k.high, k.low);
}

// x moved on by the constant's distance, xor y.
VAROTABLE_FOLD_TARGET inline __m512i Fold512(__m512i x, __m512i k, __m512i y) {
  const __m512i low = _mm512_clmulepi64_epi128(x, k, 0x00);
  const __m512i high = _mm512_clmulepi64_epi128(x, k, 0x11);
  return _mm512_ternarylogic_epi64(low, high, y, 0x96);  // three-way xor
}

VAROTABLE_FOLD_TARGET inline __m128i Fold128(__m128i x, FoldConstant k, __m128i y) {
  const __m128i kk = _mm_set_epi64x(k.high, k.low);
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(x, kk, 0x00), _mm_clmulepi64_si128(x, kk, 0x11)), y);
}

// size is at least kFoldMinimum.
VAROTABLE_FOLD_TARGET uint32_t Folding(const char* data, size_t size) {
  const FoldConstants& k = GetFoldConstants();
  __m512i a0 = _mm512_loadu_si512(data);
  __m512i a1 = _mm512_loadu_si512(data + 64);
  __m512i a2 = _mm512_loadu_si512(data + 128);
  __m512i a3 = _mm512_loadu_si512(data + 192);
  // The initial register value enters as an xor on the first 4 bytes.
  a0 = _mm512_xor_si512(a0, _mm512_castsi128_si512(_mm_cvtsi32_si128(-1)));
  data += 256;
  size -= 256;
  const __m512i by2048 = Broadcast(k.by2048);
  while (size >= 256) {
    a0 = Fold512(a0, by2048, _mm512_loadu_si512(data));
    a1 = Fold512(a1, by2048, _mm512_loadu_si512(data + 64));
    a2 = Fold512(a2, by2048, _mm512_loadu_si512(data + 128));
    a3 = Fold512(a3, by2048, _mm512_loadu_si512(data + 192));
    data += 256;
    size -= 256;
  }
  const __m512i by512 = Broadcast(k.by512);
  a1 = Fold512(a0, by512, a1);
  a2 = Fold512(a1, by512, a2);
  a3 = Fold512(a2, by512, a3);
  while (size >= 64) {
    a3 = Fold512(a3, by512, _mm512_loadu_si512(data));
    data += 64;
    size -= 64;
  }
  // The four lanes, earliest first, folded onto the last.
  __m128i lanes[4];
  _mm512_storeu_si512(lanes, a3);
  __m128i x = Fold128(lanes[0], k.by384, lanes[3]);
  x = Fold128(lanes[1], k.by256, x);
  x = Fold128(lanes[2], k.by128, x);
  while (size >= 16) {
    x = Fold128(x, k.by128, _mm_loadu_si128(reinterpret_cast<const __m128i*>(data)));
    data += 16;
    size -= 16;
  }
  uint64_t crc = _mm_crc32_u64(0, static_cast<uint64_t>(_mm_cvtsi128_si64(x)));
  crc = _mm_crc32_u64(crc, static_cast<uint64_t>(_mm_extract_epi64(x, 1)));
  uint32_t crc32 = static_cast<uint32_t>(crc);
  for (; size > 0; ++data, --size) crc32 = _mm_crc32_u8(crc32, static_cast<uint8_t>(*data));
  return crc32 ^ 0xFFFFFFFFu;
}
#endif

bool DetectFolding() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("pclmul") &&
         __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("vpclmulqdq");
#else
  return false;
#endif
}

bool DetectHardware() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse4.2");
#else
  return false;
#endif
}

}  // namespace

bool HardwareAvailable() {
  static const bool available = DetectHardware();
  return available;
}

uint32_t ValueWithTable(const char* data, size_t size) {
  const uint32_t* table = GetTable().entries;
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc = table[(crc ^ static_cast<uint8_t>(data[i])) & 0xFF] ^ (crc >> 8);
  }
  return crc ^ 0xFFFFFFFFu;
}

uint32_t ValueWithInstruction(const char* data, size_t size) {
#if defined(__x86_64__)
  return Instruction(data, size);
#else
  return ValueWithTable(data, size);
#endif
}

bool FoldingAvailable() {
  static const bool available = DetectFolding();
  return available;
}

uint32_t ValueWithFolding(const char* data, size_t size) {
#if defined(__x86_64__)
  if (size >= kFoldMinimum) return Folding(data, size);
#endif
  return ValueWithInstruction(data, size);
}

uint32_t Value(const char* data, size_t size) {
  if (size >= kFoldMinimum && FoldingAvailable()) return ValueWithFolding(data, size);
  return HardwareAvailable() ? ValueWithInstruction(data, size) : ValueWithTable(data, size);
}

}  // namespace crc32c
}  // namespace sstable
}  // namespace file
