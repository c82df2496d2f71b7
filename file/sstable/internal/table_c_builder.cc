// Building side of the key/value C interface: options and builders.
//
// The builders treat bad options as programming errors (fatal checks); here
// they come from another language's caller, so every option is checked
// before a builder is made from it and refused through errptr.
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "base/logging.h"
#include "base/scoped_ptr.h"
#include "file/sstable/internal/c_api.h"
#include "file/sstable/internal/c_api_build.h"
#include "file/sstable/public/codec_table.h"
#include "file/sstable/public/sstable_builder.h"
#include "file/sstable/public/table_c.h"
#include "util/sharding/sharding.h"

using file::c_api::Bytes;
using file::c_api::CallErrors;
using file::c_api::MakeOption;
using file::c_api::NewPolicy;

struct varotable_builder_t {
  scoped_ptr<file::SSTableBuilder> builder;
  std::string path;
  uint64_t entries = 0;
  bool finished = false;
  // The streaming builder writes entries in the order given, so the order
  // is checked here, against the last key added.
  bool check_order = false;
  std::string last_key;
  file::ShardingSSTableBuilder* sharded = nullptr;  // owned by builder
};

namespace {

// A builder is finished once; later calls are refused.
bool RefusedAsFinished(const varotable_builder_t& builder, CallErrors* errors) {
  if (!builder.finished) return false;
  errors->Refuse(file::c_api::kInvalidArgument,
                 "table builder for " + builder.path + " is already finished");
  return true;
}

varotable_builder_t* Wrap(const char* path, file::SSTableBuilder* builder) {
  varotable_builder_t* handle = new varotable_builder_t;
  handle->builder.reset(builder);
  handle->path = path;
  return handle;
}

bool CheckShardCount(uint64_t shards, uint64_t limit, CallErrors* errors) {
  if (shards != 0 && shards <= limit) return true;
  errors->Refuse(file::c_api::kInvalidArgument,
                 "shard count must be 1 to " + std::to_string(limit) + ", not " +
                     std::to_string(shards));
  return false;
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

void varotable_options_set_checksums(varotable_options_t* options, unsigned char on) {
  CHECK(options != nullptr);
  options->checksums = on != 0;
}

void varotable_options_set_filter_bits(varotable_options_t* options, int bits_per_key) {
  CHECK(options != nullptr);
  options->filter_bits = bits_per_key;
}

varotable_builder_t* varotable_builder_create(const char* path, const varotable_options_t* options,
                                              char** errptr) {
  CallErrors errors(errptr);
  file::SSTableBuildOption option;
  if (!MakeOption(path, options, &errors, &option)) return nullptr;
  return Wrap(path, new file::SingleSSTableBuilder(option));
}

varotable_builder_t* varotable_builder_create_sorted(const char* path,
                                                     const varotable_options_t* options,
                                                     char** errptr) {
  CallErrors errors(errptr);
  file::SSTableBuildOption option;
  if (!MakeOption(path, options, &errors, &option)) return nullptr;
  varotable_builder_t* builder = Wrap(path, new file::UnsortedSSTableBuilder(option));
  builder->check_order = true;
  return builder;
}

varotable_builder_t* varotable_builder_create_external(const char* path,
                                                       const varotable_options_t* options,
                                                       uint64_t memory, char** errptr) {
  CallErrors errors(errptr);
  file::SSTableBuildOption option;
  if (!MakeOption(path, options, &errors, &option)) return nullptr;
  if (memory == 0 || memory > static_cast<uint64_t>(INT64_MAX)) {
    errors.Refuse(file::c_api::kInvalidArgument,
                  "memory budget must be positive, not " + std::to_string(memory));
    return nullptr;
  }
  return Wrap(path,
              new file::CompositedSingleSSTableBuilder(option, static_cast<int64_t>(memory)));
}

varotable_builder_t* varotable_builder_create_sharded(const char* path,
                                                      const varotable_options_t* options,
                                                      uint32_t shards, const char* policy,
                                                      uint64_t memory, char** errptr) {
  CallErrors errors(errptr);
  file::SSTableBuildOption option;
  if (!MakeOption(path, options, &errors, &option)) return nullptr;
  if (!CheckShardCount(shards, INT_MAX, &errors)) return nullptr;
  // The builder's constructor stops the process on an unknown policy.
  scoped_ptr<util::ShardingPolicy> known(NewPolicy(policy, &errors));
  if (known.get() == nullptr) return nullptr;
  if (memory > static_cast<uint64_t>(INT64_MAX)) {
    errors.Refuse(file::c_api::kInvalidArgument,
                  "memory budget too large: " + std::to_string(memory));
    return nullptr;
  }
  option.SetShardingPolicy(policy);
  file::ShardingSSTableBuilder* sharded =
      memory == 0 ? new file::ShardingSSTableBuilder(static_cast<int>(shards), option)
                  : new file::ShardingSSTableBuilder(static_cast<int>(shards), option,
                                                     static_cast<int64_t>(memory));
  varotable_builder_t* builder = Wrap(path, sharded);
  builder->sharded = sharded;
  return builder;
}

void varotable_builder_set_set_id(varotable_builder_t* builder, int64_t set_id) {
  CHECK(builder != nullptr);
  CHECK(builder->sharded != nullptr) << "set id for a builder that does not shard: "
                                     << builder->path;
  builder->sharded->SetSetID(set_id);
}

char* varotable_shard_path_checked(const char* path, uint32_t shard, uint32_t shards,
                                   char** errptr) {
  CHECK(path != nullptr);
  CallErrors errors(errptr);
  if (!CheckShardCount(shards, INT_MAX, &errors)) return nullptr;
  if (shard >= shards) {
    errors.Refuse(file::c_api::kInvalidArgument,
                  "shard " + std::to_string(shard) + " of " + std::to_string(shards) +
                      " does not exist (shards are numbered 0 to " +
                      std::to_string(shards - 1) + ")");
    return nullptr;
  }
  const std::string name = file::ShardingSSTableBuilder::GetShardingPath(
      path, static_cast<int>(shard), static_cast<int>(shards));
  char* copy = strdup(name.c_str());
  CHECK(copy != nullptr) << "out of memory for a path";
  return copy;
}

char* varotable_shard_path(const char* path, uint32_t shard, uint32_t shards) {
  char* error = nullptr;
  char* name = varotable_shard_path_checked(path, shard, shards, &error);
  free(error);  // logged already
  return name;
}

uint64_t varotable_shard_of(const char* key, size_t keylen, const char* policy, uint64_t shards,
                            char** errptr) {
  CallErrors errors(errptr);
  if (!CheckShardCount(shards, UINT64_MAX, &errors)) return 0;
  scoped_ptr<util::ShardingPolicy> sharding(NewPolicy(policy, &errors));
  if (sharding.get() == nullptr) return 0;
  if (sharding->MetadataKey() != nullptr) {
    // Its mapping is stored in the shards, not given by name and count.
    errors.Refuse(file::c_api::kInvalidArgument,
                  std::string(policy) + " places keys by the key ranges stored in a set's "
                  "shards; open the set with varotable_open_merged to look keys up");
    return 0;
  }
  sharding->SetShardingNumber(shards);
  return sharding->ShardIndex(Bytes(key, keylen));
}

unsigned char varotable_builder_add(varotable_builder_t* builder, const char* key, size_t keylen,
                                    const char* val, size_t vallen, char** errptr) {
  CHECK(builder != nullptr);
  CallErrors errors(errptr);
  if (RefusedAsFinished(*builder, &errors)) return 0;
  std::string entry_key = Bytes(key, keylen);
  if (builder->check_order && builder->entries > 0 && entry_key < builder->last_key) {
    // std::string compares as unsigned bytes, the tables' order.
    errors.Refuse(file::c_api::kInvalidArgument,
                  "key out of order for the sorted table builder of " + builder->path +
                      ": entry " + std::to_string(builder->entries) +
                      " sorts before the one added before it");
    return 0;
  }
  if (!builder->builder->Add(entry_key, Bytes(val, vallen))) {
    errors.Fail(file::c_api::kInvalidArgument, "entry refused by the table builder", builder->path);
    return 0;
  }
  if (builder->check_order) builder->last_key.swap(entry_key);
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
    // The sharded builder refuses shards without entries before it writes
    // anything: the caller's input, not the disk.
    const bool empty_shards = builder->sharded != nullptr &&
                              !builder->sharded->StagingDir().empty() &&
                              !builder->sharded->EmptyShards().empty();
    errors.Fail(empty_shards ? file::c_api::kInvalidArgument : file::c_api::kIOError,
                "cannot write the table", builder->path);
    return 0;
  }
  return 1;
}

void varotable_builder_destroy(varotable_builder_t* builder) { delete builder; }

}  // extern "C"
