#include "file/sstable/internal/c_api_build.h"

#include <limits.h>

#include "base/logging.h"
#include "file/sstable/public/codec_table.h"

namespace file {
namespace c_api {

namespace {

// The codec number of a short name or of an enumerator name; -1 if neither.
int CodecByName(const std::string& name) {
  const CodecInfo* info = FindCodecByName(name);
  if (info == nullptr) info = FindCodecByEnumerator(name);
  return info == nullptr ? -1 : info->codec;
}

}  // namespace

bool MakeOption(const char* path, const varotable_options_t* options, CallErrors* errors,
                SSTableBuildOption* option) {
  static const varotable_options_t kDefaults;
  if (options == nullptr) options = &kDefaults;
  if (path == nullptr || path[0] == '\0') {
    errors->Refuse(kInvalidArgument, "table builder needs a non-empty output path");
    return false;
  }
  const int codec = CodecByName(options->codec);
  if (codec < 0) {
    errors->Refuse(kInvalidArgument,
                   "unknown compression codec: " + options->codec +
                       " (expected snappy, lzo, zlib, gzip or none)");
    return false;
  }
  if (options->block_size == 0 || options->block_size > INT_MAX) {
    errors->Refuse(kInvalidArgument,
                   "block size must be 1 to " + std::to_string(INT_MAX) + ", not " +
                       std::to_string(options->block_size));
    return false;
  }
  option->SetPath(path);
  option->SetCompressionCodec(codec);
  option->SetBlockSize(static_cast<int>(options->block_size));
  option->SetBlockChecksums(options->checksums);
  option->SetFilterBitsPerKey(options->filter_bits);
  return true;
}

util::ShardingPolicy* NewPolicy(const char* name, CallErrors* errors) {
  CHECK(name != nullptr);
  if (!util::ShardingPolicyRegisterer::IsValid(name)) {
    errors->Refuse(kInvalidArgument,
                   std::string("unknown sharding policy: ") + name +
                       " (expected FingerprintSharding, DocIDSharding, DocIDRangeSharding, "
                       "SerowWordIDSharding or KeyRangeSharding)");
    return nullptr;
  }
  return util::ShardingPolicyRegisterer::GetInstanceByName(name);
}

}  // namespace c_api
}  // namespace file
