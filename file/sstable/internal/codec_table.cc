/*
 * Keeps one codec entry per format number, in number order, and looks entries up three ways: by
 * number as a bounds-checked index, and by name or by enumerator with a linear scan.
 */
#include "file/sstable/public/codec_table.h"

namespace file {

// In number order: FindCodec indexes by number.
const CodecInfo kCodecTable[] = {
    {Compression_Codec::kLzo, "lzo", "kLzo", "lzo"},
    {Compression_Codec::kZlib, "zlib", "kZlib", "zlib"},
    {Compression_Codec::kUnCompress, "none", "kUnCompress", nullptr},
    {Compression_Codec::kGzip, "gzip", "kGzip", "gzip"},
    {Compression_Codec::kSnappy, "snappy", "kSnappy", "snappy"},
};
const size_t kCodecCount = sizeof(kCodecTable) / sizeof(kCodecTable[0]);

const CodecInfo* FindCodec(int number) {
  // With five entries, 5 and up and every negative number find nothing.
  if (number < 0 || static_cast<size_t>(number) >= kCodecCount) return nullptr;
  return &kCodecTable[number];
}

const CodecInfo* FindCodecByName(const std::string& name) {
  for (size_t i = 0; i < kCodecCount; ++i) {
    // Exact, case-sensitive match, so "kLzo" (an enumerator) finds nothing here.
    if (name == kCodecTable[i].name) return &kCodecTable[i];
  }
  return nullptr;
}

const CodecInfo* FindCodecByEnumerator(const std::string& enumerator) {
  for (size_t i = 0; i < kCodecCount; ++i) {
    if (enumerator == kCodecTable[i].enumerator) return &kCodecTable[i];
  }
  return nullptr;
}

const char* CodecName(int number) {
  const CodecInfo* info = FindCodec(number);
  // Never null, so the result can be printed as is.
  return info == nullptr ? "unknown" : info->name;
}

}  // namespace file
