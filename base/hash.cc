/*
 * Computes MurmurHash2 in 64-bit and 32-bit forms, the 32-bit MurmurHash3 and the 32-bit and
 * 64-bit FNV-1 over byte ranges, and converts 64-bit fingerprints to and from fixed-width
 * hexadecimal text. Each Murmur function reads whole blocks through the little-endian loaders,
 * folds the leftover tail bytes into the same running state with a falling-through switch, then
 * mixes the result. No function reads a byte when len is negative. Both text forms share one digit
 * writer and differ only in the digit table passed to it.
 */
#include "base/hash.h"

#include <stdlib.h>
#include <string.h>

namespace base {

namespace {

// Little-endian loads. memcpy compiles to one unaligned move on x86-64; the
// byte swap keeps the values identical on a big-endian machine.
inline uint64 Load64(const unsigned char* p) {
  // memcpy instead of a pointer cast lets p sit at any alignment.
  uint64 v;
  memcpy(&v, p, sizeof(v));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

inline uint32 Load32(const unsigned char* p) {
  uint32 v;
  memcpy(&v, p, sizeof(v));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

// r must be in 1..31, because r of 0 would shift a uint32 by 32, which is undefined; the only
// callers pass 15 and 13.
inline uint32 Rotl32(uint32 x, int r) { return (x << r) | (x >> (32 - r)); }

// Writes the lowest nibble into the last slot and moves left, so the most significant digit comes
// first and leading zeros stay: fp = 0xabcdef gives buf[15] = 'f' through buf[10] = 'a' and ten
// '0's before them. assign replaces anything str held.
void HexText(uint64 fp, const char* digits, std::string* str) {
  char buf[16];
  for (int i = 15; i >= 0; --i) {
    buf[i] = digits[fp & 0xf];
    fp >>= 4;
  }
  str->assign(buf, sizeof(buf));
}

const char kLowerDigits[] = "0123456789abcdef";
const char kUpperDigits[] = "0123456789ABCDEF";

}  // namespace

uint64 MurmurHash64A(const void* key, int len, uint64 seed) {
  const uint64 m = 0xc6a4a7935bd1e995ULL;
  const int r = 47;
  // The length enters h before the clamp below, and the cast through int64 sign-extends it, so len
  // = -5 and len = 0 hash differently even though neither reads a byte.
  uint64 h = seed ^ (static_cast<uint64>(static_cast<int64>(len)) * m);
  if (len < 0) len = 0;  // the length still enters h, but no byte is read

  const unsigned char* data = static_cast<const unsigned char*>(key);
  // end stops after the last whole 8-byte block: len = 11 gives end = data + 8 and leaves len & 7
  // = 3 tail bytes for the switch.
  const unsigned char* end = data + (static_cast<size_t>(len) & ~static_cast<size_t>(7));
  for (; data != end; data += 8) {
    uint64 k = Load64(data);
    k *= m;
    k ^= k >> r;
    k *= m;
    h ^= k;
    h *= m;
  }

  // Each case falls into the next, so a 3-byte tail XORs data[2] << 16, data[1] << 8 and data[0]
  // and then multiplies once. An empty tail matches no case and skips the multiply.
  switch (len & 7) {
    case 7: h ^= static_cast<uint64>(data[6]) << 48;  // fall through
    case 6: h ^= static_cast<uint64>(data[5]) << 40;  // fall through
    case 5: h ^= static_cast<uint64>(data[4]) << 32;  // fall through
    case 4: h ^= static_cast<uint64>(data[3]) << 24;  // fall through
    case 3: h ^= static_cast<uint64>(data[2]) << 16;  // fall through
    case 2: h ^= static_cast<uint64>(data[1]) << 8;   // fall through
    case 1:
      h ^= static_cast<uint64>(data[0]);
      h *= m;
  }

  h ^= h >> r;
  h *= m;
  h ^= h >> r;
  return h;
}

uint32 MurmurHash32A(const void* key, int len, uint32 seed) {
  const uint32 m = 0x5bd1e995;
  const int r = 24;
  // A negative len wraps modulo 2^32 here, so its sign still reaches h while the clamp stops every
  // read.
  uint32 h = seed ^ (static_cast<uint32>(len) * m);
  if (len < 0) len = 0;

  const unsigned char* data = static_cast<const unsigned char*>(key);
  const unsigned char* end = data + (static_cast<size_t>(len) & ~static_cast<size_t>(3));
  for (; data != end; data += 4) {
    uint32 k = Load32(data);
    k *= m;
    k ^= k >> r;
    k *= m;
    // Unlike the 64-bit loop, h is multiplied before k is XORed in. Swapping the two would change
    // every stored 32-bit fingerprint.
    h *= m;
    h ^= k;
  }

  switch (len & 3) {
    case 3: h ^= static_cast<uint32>(data[2]) << 16;  // fall through
    case 2: h ^= static_cast<uint32>(data[1]) << 8;   // fall through
    case 1:
      h ^= static_cast<uint32>(data[0]);
      h *= m;
  }

  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

uint32 MurmurHash3_32(const void* key, int len, uint32 seed) {
  const uint32 c1 = 0xcc9e2d51;
  const uint32 c2 = 0x1b873593;
  uint32 h1 = seed;
  // The clamp comes before len is used anywhere, so any negative len hashes exactly like len = 0
  // with the same seed.
  if (len < 0) len = 0;

  const unsigned char* data = static_cast<const unsigned char*>(key);
  const int nblocks = len / 4;
  for (int i = 0; i < nblocks; ++i) {
    uint32 k1 = Load32(data + 4 * i);
    k1 *= c1;
    k1 = Rotl32(k1, 15);
    k1 *= c2;
    h1 ^= k1;
    h1 = Rotl32(h1, 13);
    h1 = h1 * 5 + 0xe6546b64;
  }

  const unsigned char* tail = data + nblocks * 4;
  uint32 k1 = 0;
  // Tail bytes go through the same multiply and rotate as block keys, but h1 skips the
  // rotate-and-add step that follows each block.
  switch (len & 3) {
    case 3: k1 ^= static_cast<uint32>(tail[2]) << 16;  // fall through
    case 2: k1 ^= static_cast<uint32>(tail[1]) << 8;   // fall through
    case 1:
      k1 ^= tail[0];
      k1 *= c1;
      k1 = Rotl32(k1, 15);
      k1 *= c2;
      h1 ^= k1;
  }

  // Folding in len keeps "a" and "a\0" apart, since both give the same tail k1.
  h1 ^= static_cast<uint32>(len);
  h1 ^= h1 >> 16;
  h1 *= 0x85ebca6b;
  h1 ^= h1 >> 13;
  h1 *= 0xc2b2ae35;
  h1 ^= h1 >> 16;
  return h1;
}

uint32 FNV32(const char* data, int len) {
  uint32 h = 0x811c9dc5;
  // A len of zero or less skips the loop and returns the starting basis unchanged. The unsigned
  // char cast stops a negative char from setting the upper bits.
  for (int i = 0; i < len; ++i) {
    h *= 16777619;
    h ^= static_cast<unsigned char>(data[i]);
  }
  return h;
}

uint64 FNV64(const char* data, int len) {
  uint64 h = 0xcbf29ce484222325ULL;
  for (int i = 0; i < len; ++i) {
    h *= 0x100000001b3ULL;
    h ^= static_cast<unsigned char>(data[i]);
  }
  return h;
}

void FingerprintToString(uint64 fp, std::string* str) { HexText(fp, kLowerDigits, str); }

std::string FingerprintToString(uint64 fp) {
  std::string str;
  FingerprintToString(fp, &str);
  return str;
}

void FingerprintToUpperString(uint64 fp, std::string* str) { HexText(fp, kUpperDigits, str); }

std::string FingerprintToUpperString(uint64 fp) {
  std::string str;
  FingerprintToUpperString(fp, &str);
  return str;
}

uint64 StringToFingerprint(const std::string& str) {
  // c_str ends the text at any embedded NUL. With no end pointer, unparsable text and "0" both
  // give 0 and cannot be told apart.
  return strtoull(str.c_str(), NULL, 16);
}

}  // namespace base
