// Fingerprints: stable 64-bit and 32-bit identities of byte strings, and the
// hash functions they are built on.
//
// Fingerprint values are stored on disk (shard placement, file names), so the
// algorithms, the seed kFingerPrintSeed and the little-endian reading of the
// input are fixed: every build on every machine gives the same values.
// All functions are pure, allocate nothing (except the string-returning text
// forms) and are safe to call from any thread. A negative len hashes no bytes.
#ifndef BASE_HASH_H_
#define BASE_HASH_H_

#include <string>

#include "base/basictypes.h"
#include "base/string_piece.h"

namespace base {

// Seed of Fingerprint and Fingerprint32.
const uint32 kFingerPrintSeed = 19820125;

// The published 64-bit MurmurHash2 (MurmurHash64A) of len bytes at key.
uint64 MurmurHash64A(const void* key, int len, uint64 seed);
inline uint64 MurmurHash64A(const std::string& str, uint64 seed) {
  return MurmurHash64A(str.data(), static_cast<int>(str.size()), seed);
}

// The published 32-bit MurmurHash2 of len bytes at key.
uint32 MurmurHash32A(const void* key, int len, uint32 seed);
inline uint32 MurmurHash32A(const std::string& str, uint32 seed) {
  return MurmurHash32A(str.data(), static_cast<int>(str.size()), seed);
}

// The published 32-bit x86 MurmurHash3.
uint32 MurmurHash3_32(const void* key, int len, uint32 seed);
inline uint32 MurmurHash3_32(const std::string& str, uint32 seed) {
  return MurmurHash3_32(str.data(), static_cast<int>(str.size()), seed);
}

// FNV-1 (multiply, then XOR the byte) with the standard bases and primes.
uint32 FNV32(const char* data, int len);
inline uint32 FNV32(const std::string& str) {
  return FNV32(str.data(), static_cast<int>(str.size()));
}
uint64 FNV64(const char* data, int len);
inline uint64 FNV64(const std::string& str) {
  return FNV64(str.data(), static_cast<int>(str.size()));
}

// The 64-bit fingerprint: MurmurHash64A with kFingerPrintSeed.
inline uint64 Fingerprint(const void* key, int len) {
  return MurmurHash64A(key, len, kFingerPrintSeed);
}
inline uint64 Fingerprint(const StringPiece& str) {
  return Fingerprint(str.data(), static_cast<int>(str.size()));
}

// The 32-bit fingerprint: MurmurHash32A with kFingerPrintSeed.
inline uint32 Fingerprint32(const void* key, int len) {
  return MurmurHash32A(key, len, kFingerPrintSeed);
}
inline uint32 Fingerprint32(const StringPiece& str) {
  return Fingerprint32(str.data(), static_cast<int>(str.size()));
}

// Exactly 16 lower-case hexadecimal digits, most significant first.
void FingerprintToString(uint64 fp, std::string* str);
std::string FingerprintToString(uint64 fp);
// The same with upper-case digits A to F.
void FingerprintToUpperString(uint64 fp, std::string* str);
std::string FingerprintToUpperString(uint64 fp);

// Reads str as strtoul does in base 16: leading white space, an optional
// sign ('-' negates modulo 2^64), an optional "0x"; stops at the first
// non-digit. No digits gives 0, overflow gives 2^64 - 1; never fails.
// Inverse of FingerprintToString.
uint64 StringToFingerprint(const std::string& str);

}  // namespace base

#endif  // BASE_HASH_H_
