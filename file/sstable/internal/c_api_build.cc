/*
 * Turns the options a C caller passes for building a table into an SSTableBuildOption, and
 * resolves sharding policies by name. MakeOption checks the path, the codec and the block size in
 * that order, stopping at the first that fails. It then sets the main fields and passes to
 * SetIntermediates for the intermediate codec and temporary directory. Each refusal goes through
 * CallErrors: InvalidArgument for a bad value, NotFound or IOError when the temporary directory
 * cannot be examined. A refusal in SetIntermediates leaves the main fields already set on option.
 */
#include "file/sstable/internal/c_api_build.h"

#include <errno.h>
#include <limits.h>
#include <sys/stat.h>

#include "base/logging.h"
#include "base/safe_strerror_posix.h"
#include "file/file.h"
#include "file/sstable/public/codec_table.h"

namespace file {
namespace c_api {

namespace {

// The codec number of a short name or of an enumerator name; -1 if neither.
int CodecByName(const std::string& name) {
  const CodecInfo* info = FindCodecByName(name);
  // Short names are tried before enumerator names, so either spelling of a codec is accepted.
  if (info == nullptr) info = FindCodecByEnumerator(name);
  return info == nullptr ? -1 : info->codec;
}

// The intermediate tables' settings of options into *option; false after
// refusing them through errors.
bool SetIntermediates(const varotable_options_t& options, CallErrors* errors,
                      SSTableBuildOption* option) {
  if (!options.intermediate_codec.empty()) {
    const int codec = CodecByName(options.intermediate_codec);
    // Intermediate tables take only these three codecs. An unknown name maps to -1, which fails
    // the same test.
    if (codec != Compression_Codec::kUnCompress && codec != Compression_Codec::kLzo &&
        codec != Compression_Codec::kZlib) {
      errors->Refuse(kInvalidArgument, "unknown intermediate table codec: " +
                                           options.intermediate_codec +
                                           " (expected none, lzo or zlib)");
      return false;
    }
    option->SetIntermediateCodec(codec);
  }
  // An empty temp_dir leaves the intermediate prefix as the builder already has it.
  if (!options.temp_dir.empty()) {
    struct stat st;
    if (stat(options.temp_dir.c_str(), &st) != 0) {
      // errno is copied before the message is built, because the calls that build it may change
      // errno.
      const int error = errno;
      errors->Refuse(error == ENOENT || error == ENOTDIR ? kNotFound : kIOError,
                     "temporary directory " + options.temp_dir + ": " + safe_strerror(error));
      return false;
    }
    if (!S_ISDIR(st.st_mode)) {
      errors->Refuse(kInvalidArgument,
                     "temporary directory " + options.temp_dir + " is not a directory");
      return false;
    }
    // Intermediate tables are named with the prefix tmp_sstable inside the given directory.
    option->SetIntermediatePrefix(File::JoinPath(options.temp_dir, "tmp_sstable"));
  }
  return true;
}

}  // namespace

bool MakeOption(const char* path, const varotable_options_t* options, CallErrors* errors,
                SSTableBuildOption* option) {
  static const varotable_options_t kDefaults;
  // A null options pointer gets one shared default-constructed struct.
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
  // The upper bound exists because SetBlockSize takes an int: for example, 3000000000 is refused
  // rather than narrowed.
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
  return SetIntermediates(*options, errors, option);
}

util::ShardingPolicy* NewPolicy(const char* name, CallErrors* errors) {
  CHECK(name != nullptr);
  // The name is validated first, so an unknown policy is refused with a message listing the
  // accepted names.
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
