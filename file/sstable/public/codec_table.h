// The table of codecs: for each codec number of the table format, its
// Compression_Codec value, the name users give it (the tool's --compression,
// the build options), the enumerator name the C interface takes, and the
// algorithm name that util::Compression::GetCompressionAlgorithm knows it by
// (none for kUnCompress, whose blocks are stored as they are). Every part of
// the library that turns a codec number into a name or back looks it up
// here.
//
// Thread safety: constant data; call from any thread.
#ifndef FILE_SSTABLE_PUBLIC_CODEC_TABLE_H_
#define FILE_SSTABLE_PUBLIC_CODEC_TABLE_H_

#include <stddef.h>

#include <string>

#include "file/sstable/public/compression_codec.h"

namespace file {

struct CodecInfo {
  Compression_Codec::CompressionCodec codec;  // also the number in the trailer
  const char* name;                           // "lzo", "zlib", "none", "gzip", "snappy"
  const char* enumerator;                     // "kLzo", ..., as the C interface takes it
  const char* algorithm;                      // util::Compression's name; null for none
};

// The codecs in number order, kCodecCount of them (numbers 0 to 4).
extern const CodecInfo kCodecTable[];
extern const size_t kCodecCount;

// The entry for a codec number, or null when the number names no codec (a
// damaged or foreign trailer, kUnknown).
const CodecInfo* FindCodec(int number);
// The entry whose name (or enumerator name) is name, or null.
const CodecInfo* FindCodecByName(const std::string& name);
const CodecInfo* FindCodecByEnumerator(const std::string& enumerator);

// The name of a codec number, or "unknown" for a number that names none.
const char* CodecName(int number);

}  // namespace file

#endif  // FILE_SSTABLE_PUBLIC_CODEC_TABLE_H_
