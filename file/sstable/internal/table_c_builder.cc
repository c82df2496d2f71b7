// Building side of the key/value C interface: options and builders.
//
// The builders treat bad options as programming errors (fatal checks); here
// they come from another language's caller, so every option is checked
// before a builder is made from it and refused through errptr.
#include <limits.h>
#include <string.h>

#include <string>

#include "base/logging.h"
#include "base/scoped_ptr.h"
#include "file/sstable/internal/c_api.h"
#include "file/sstable/internal/sstable_extern.h"
#include "file/sstable/public/sstable_builder.h"
#include "file/sstable/public/table_c.h"

using file::c_api::Bytes;
using file::c_api::CallErrors;

struct varotable_options_t {
  std::string codec = "snappy";
  size_t block_size = 65536;
};

struct varotable_builder_t {
  scoped_ptr<file::SSTableBuilder> builder;
  std::string path;
  uint64_t entries = 0;
  bool finished = false;
};

namespace {

// The codec number of a short name or of an enumerator name; -1 if neither.
int CodecByName(const std::string& name) {
  static const struct {
    const char* name;
    int codec;
  } kShortNames[] = {
      {"snappy", file::Compression_Codec::kSnappy}, {"lzo", file::Compression_Codec::kLzo},
      {"zlib", file::Compression_Codec::kZlib},     {"gzip", file::Compression_Codec::kGzip},
      {"none", file::Compression_Codec::kUnCompress},
  };
  for (const auto& entry : kShortNames) {
    if (name == entry.name) return entry.codec;
  }
  return StringToCodec(name.c_str());
}

// Fills *option from the caller's options, or refuses them through errors.
bool MakeOption(const char* path, const varotable_options_t* options, CallErrors* errors,
                file::SSTableBuildOption* option) {
  static const varotable_options_t kDefaults;
  if (options == nullptr) options = &kDefaults;
  if (path == nullptr || path[0] == '\0') {
    errors->Refuse(file::c_api::kInvalidArgument, "table builder needs a non-empty output path");
    return false;
  }
  const int codec = CodecByName(options->codec);
  if (codec < 0) {
    errors->Refuse(file::c_api::kInvalidArgument,
                   "unknown compression codec: " + options->codec +
                       " (expected snappy, lzo, zlib, gzip or none)");
    return false;
  }
  if (options->block_size == 0 || options->block_size > INT_MAX) {
    errors->Refuse(file::c_api::kInvalidArgument,
                   "block size must be 1 to " + std::to_string(INT_MAX) + ", not " +
                       std::to_string(options->block_size));
    return false;
  }
  option->SetPath(path);
  option->SetCompressionCodec(codec);
  option->SetBlockSize(static_cast<int>(options->block_size));
  return true;
}

// A builder is finished once; later calls are refused.
bool RefusedAsFinished(const varotable_builder_t& builder, CallErrors* errors) {
  if (!builder.finished) return false;
  errors->Refuse(file::c_api::kInvalidArgument,
                 "table builder for " + builder.path + " is already finished");
  return true;
}

}  // namespace

extern "C" {

varotable_options_t* varotable_options_create(void) { return new varotable_options_t; }

void varotable_options_destroy(varotable_options_t* options) { delete options; }

void varotable_options_set_codec(varotable_options_t* options, const char* name) {
  CHECK(options != nullptr);
  CHECK(name != nullptr);
  options->codec = name;
}

void varotable_options_set_block_size(varotable_options_t* options, size_t block_size) {
  CHECK(options != nullptr);
  options->block_size = block_size;
}

varotable_builder_t* varotable_builder_create(const char* path, const varotable_options_t* options,
                                              char** errptr) {
  CallErrors errors(errptr);
  file::SSTableBuildOption option;
  if (!MakeOption(path, options, &errors, &option)) return nullptr;
  varotable_builder_t* builder = new varotable_builder_t;
  builder->builder.reset(new file::SingleSSTableBuilder(option));
  builder->path = path;
  return builder;
}

unsigned char varotable_builder_add(varotable_builder_t* builder, const char* key, size_t keylen,
                                    const char* val, size_t vallen, char** errptr) {
  CHECK(builder != nullptr);
  CallErrors errors(errptr);
  if (RefusedAsFinished(*builder, &errors)) return 0;
  if (!builder->builder->Add(Bytes(key, keylen), Bytes(val, vallen))) {
    errors.Fail(file::c_api::kInvalidArgument, "entry refused by the table builder", builder->path);
    return 0;
  }
  ++builder->entries;
  return 1;
}

void varotable_builder_add_metadata(varotable_builder_t* builder, const char* key, size_t keylen,
                                    const char* val, size_t vallen) {
  CHECK(builder != nullptr);
  builder->builder->AddMetaData(Bytes(key, keylen), Bytes(val, vallen));
}

unsigned char varotable_builder_finish(varotable_builder_t* builder, char** errptr) {
  CHECK(builder != nullptr);
  CallErrors errors(errptr);
  if (RefusedAsFinished(*builder, &errors)) return 0;
  builder->finished = true;
  if (builder->entries == 0) {
    errors.Refuse(file::c_api::kInvalidArgument,
                  "table builder for " + builder->path + " has no entries to write");
    return 0;
  }
  if (!builder->builder->Flush()) {
    errors.Fail(file::c_api::kIOError, "cannot write the table", builder->path);
    return 0;
  }
  return 1;
}

void varotable_builder_destroy(varotable_builder_t* builder) { delete builder; }

}  // extern "C"
