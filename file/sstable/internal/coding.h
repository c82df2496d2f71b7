// The byte coding of the table format, in one place: big-endian fixed-width
// integers, the variable-length integer (Hadoop's WritableUtils VInt applied
// to 32-bit values) and the byte order of keys. Every block class, the block
// view and the builders use these; file::sstable::Block exposes the same
// encodings under the names of its interface.
//
// The Load and Decode functions do not know where their buffer ends: the
// caller checks first that the bytes lie inside it (VintLength tells how
// many bytes a variable-length integer occupies; ReadVintChecked does both).
//
// Thread safety: no state; call from any thread.
#ifndef FILE_SSTABLE_INTERNAL_CODING_H_
#define FILE_SSTABLE_INTERNAL_CODING_H_

#include <stddef.h>
#include <string.h>

#include <string>

#include "base/basictypes.h"

namespace file {
namespace sstable {
namespace coding {

// Fixed-width big-endian integers.
inline uint32 LoadBigEndian32(const char* p) {
  uint32 v;
  memcpy(&v, p, sizeof(v));
  return __builtin_bswap32(v);
}

inline uint64 LoadBigEndian64(const char* p) {
  uint64 v;
  memcpy(&v, p, sizeof(v));
  return __builtin_bswap64(v);
}

inline void StoreBigEndian32(uint32 value, char* p) {
  const uint32 v = __builtin_bswap32(value);
  memcpy(p, &v, sizeof(v));
}

inline void StoreBigEndian64(uint64 value, char* p) {
  const uint64 v = __builtin_bswap64(value);
  memcpy(p, &v, sizeof(v));
}

inline void AppendBigEndian32(uint32 value, std::string* out) {
  char buf[4];
  StoreBigEndian32(value, buf);
  out->append(buf, sizeof(buf));
}

inline void AppendBigEndian64(uint64 value, std::string* out) {
  char buf[8];
  StoreBigEndian64(value, buf);
  out->append(buf, sizeof(buf));
}

// Variable-length integers: 1 to 5 bytes written; 1 to 9 bytes read, where
// payloads wider than 32 bits keep their low 32 bits. EncodeVint writes them
// to out[0, 5) and returns how many it wrote.
const int kMaxVintBytes = 5;
int EncodeVint(int32 value, char* out);
void AppendVint(int32 value, std::string* out);

// Number of bytes, 1 to 9, of the integer whose first byte is first_byte.
inline int VintLength(char first_byte) {
  const int b = static_cast<int8>(first_byte);
  if (b >= -112) return 1;
  return b < -120 ? -119 - b : -111 - b;
}

// Decodes the integer at p, which holds VintLength(*p) bytes.
int32 DecodeVint(const char* p);

// Reads an integer at *cursor only when all of it lies before end, and
// advances *cursor past it; false (nothing consumed) otherwise.
inline bool ReadVintChecked(const char** cursor, const char* end, int32* value) {
  if (*cursor >= end) return false;
  const int length = VintLength(**cursor);
  if (end - *cursor < length) return false;
  *value = DecodeVint(*cursor);
  *cursor += length;
  return true;
}

// Byte order of keys: unsigned bytes from the first, a proper prefix before
// its extensions. <0, 0 or >0 as memcmp.
inline int CompareBytes(const char* a, size_t a_size, const char* b, size_t b_size) {
  if (a_size >= 8 && b_size >= 8) {
    const uint64 x = LoadBigEndian64(a), y = LoadBigEndian64(b);
    if (x != y) return x < y ? -1 : 1;
  }
  const size_t n = a_size < b_size ? a_size : b_size;
  const int r = n == 0 ? 0 : memcmp(a, b, n);
  if (r != 0) return r;
  return a_size < b_size ? -1 : (a_size > b_size ? 1 : 0);
}

// The first 8 bytes of key[0, size), zero-padded, as a big-endian number:
// keys whose prefixes differ compare as these numbers do.
inline uint64 BigEndianPrefix64(const char* key, size_t size) {
  if (size >= 8) return LoadBigEndian64(key);
  char buf[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  if (size > 0) memcpy(buf, key, size);
  return LoadBigEndian64(buf);
}

}  // namespace coding
}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_CODING_H_
