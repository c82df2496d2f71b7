// The record-table C interface seen from C++: the builder behind it, the key
// rule and codec names, and the exported functions declared with the
// library's own classes as handle types.
//
// C callers include file/sstable/public/varotable_c.h instead, where the
// handles are incomplete structs; the exported symbols are the same (C
// linkage, unmangled). Do not include both headers in one C++ file.
#ifndef FILE_SSTABLE_INTERNAL_SSTABLE_EXTERN_H_
#define FILE_SSTABLE_INTERNAL_SSTABLE_EXTERN_H_

#include <stddef.h>

#include <atomic>
#include <string>

#include "base/basictypes.h"
#include "file/sstable/public/sstable.h"
#include "file/sstable/public/sstable_builder.h"

// Largest record index that RecordSSTableBuilder::Write accepts (2^31).
const uint32 MAX_KEY = 2147483648u;
// Every record key has exactly this many decimal digits.
const int MAX_KEY_LEN = 10;

// The key of record index: index in decimal, left-padded with '0' to
// MAX_KEY_LEN characters. Byte order of keys is numeric order of indices.
std::string SystemKey(uint32 index);

// The codec number for the exact enumerator name "kLzo", "kZlib",
// "kUnCompress", "kGzip" or "kSnappy"; -1 for any other name or null.
int StringToCodec(const char* name);

// A single (sorting) builder whose entries are records numbered in the order
// they are written. Records live in memory until Flush writes them in index
// order. Not thread-safe: one thread at a time, as for any builder.
class RecordSSTableBuilder : public file::SingleSSTableBuilder {
 public:
  // Writes to path with 4096-byte blocks and the codec named by
  // compression_codec, with block checksums when checksums is true and a
  // key filter of filter_bits bits per key when that is 1 or more. An empty
  // path or an unknown codec name is a fatal check; VaroTableBuilderCreate
  // refuses them before they get here.
  RecordSSTableBuilder(const char* path, const char* compression_codec, bool checksums = false,
                       int filter_bits = 0);

  // The options used by the constructor.
  static file::SSTableBuildOption CreateOption(const char* path, const char* compression_codec,
                                               bool checksums = false, int filter_bits = 0);

  // Appends a copy of length bytes at value as the next record. Returns 0,
  // or -1 after one ERROR line once indices past MAX_KEY would be needed
  // (from then on every call fails) or when Add refuses the record (it then
  // takes no index). value may be null when length is 0.
  int32 Write(const char* value, size_t length);

 protected:
  // Index of the next record. Stops at MAX_KEY + 1, so failed writes never
  // wrap it round to indices already taken.
  std::atomic<uint32> nextKey;

 private:
  DISALLOW_COPY_AND_ASSIGN(RecordSSTableBuilder);
};

// The handle types of the C interface are the library's own classes.
typedef file::SSTable VaroTable;
typedef file::SSTable::Iterator VaroTableIterator;
typedef RecordSSTableBuilder VaroTableBuilder;
#define VAROTABLE_C_HANDLE_TYPES_DEFINED 1
#include "file/sstable/public/varotable_c.h"

#endif  // FILE_SSTABLE_INTERNAL_SSTABLE_EXTERN_H_
