// Building side of the key/value C interface: options and builders. The
// builders are the C++ entry point's (varotable::TableBuilder), which checks
// every option before it makes a library builder from it (those treat bad
// options as programming errors), so a C caller gets the refusals, kinds
// and texts a C++ caller gets.
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <utility>

#include "base/logging.h"
#include "base/scoped_ptr.h"
#include "file/sstable/internal/c_api.h"
#include "file/sstable/internal/c_api_build.h"
#include "file/sstable/internal/c_api_entry_point.h"
#include "file/sstable/public/codec_table.h"
#include "file/sstable/public/sstable_builder.h"
#include "file/sstable/public/table_c.h"
#include "file/sstable/public/varotable.h"
#include "util/sharding/sharding.h"

using file::c_api::Bytes;
using file::c_api::CallErrors;
using file::c_api::NewPolicy;
using file::c_api::View;

// This is the C handle around the entry point's builder, released by varotable_builder_destroy.
struct varotable_builder_t {
  std::unique_ptr<varotable::TableBuilder> builder;
};

namespace {

// A null options pointer means a default-constructed varotable_options_t. Only the shared fields
// are copied; memory_budget, shards and policy are filled in by the create functions that take
// them.
varotable::BuildOptions BuildOptionsOf(const varotable_options_t* options) {
  // This is built once and shared by every call made with null options.
  static const varotable_options_t kDefaults;
  if (options == nullptr) options = &kDefaults;
  varotable::BuildOptions build;
  build.codec = options->codec;
  build.block_size = options->block_size;
  build.checksums = options->checksums;
  build.filter_bits = options->filter_bits;
  build.temp_dir = options->temp_dir;
  build.intermediate_codec = options->intermediate_codec;
  return build;
}

// A builder of the kind at path through the entry point, or null with its
// failure stored.
varotable_builder_t* Create(const char* path, const varotable::BuildOptions& options,
                            varotable::TableBuilder::Kind kind, char** errptr) {
  // errptr is checked here for every create function.
  CHECK(errptr != nullptr);
  std::unique_ptr<varotable::TableBuilder> builder;
  const varotable::Status status =
      varotable::TableBuilder::Open(options, kind, path == nullptr ? "" : path, &builder);
  if (!status.ok()) {
    file::c_api::SetError(errptr, status);
    return nullptr;
  }
  // A handle exists only on success; on failure errptr holds the status.
  varotable_builder_t* handle = new varotable_builder_t;
  handle->builder = std::move(builder);
  return handle;
}

// This accepts 1 to limit. For example, 0 with limit INT_MAX is refused as "shard count must be 1
// to 2147483647, not 0", while with limit UINT64_MAX only 0 can fail.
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
  // Any nonzero value turns checksums on.
  options->checksums = on != 0;
}

void varotable_options_set_filter_bits(varotable_options_t* options, int bits_per_key) {
  CHECK(options != nullptr);
  options->filter_bits = bits_per_key;
}

void varotable_options_set_temp_dir(varotable_options_t* options, const char* dir) {
  CHECK(options != nullptr);
  CHECK(dir != nullptr);
  options->temp_dir = dir;
}

void varotable_options_set_intermediate_codec(varotable_options_t* options, const char* name) {
  CHECK(options != nullptr);
  CHECK(name != nullptr);
  options->intermediate_codec = name;
}

// The in-memory kind; see BuildOptionsOf for what null options mean.
varotable_builder_t* varotable_builder_create(const char* path, const varotable_options_t* options,
                                              char** errptr) {
  return Create(path, BuildOptionsOf(options), varotable::TableBuilder::kInMemory, errptr);
}

varotable_builder_t* varotable_builder_create_sorted(const char* path,
                                                     const varotable_options_t* options,
                                                     char** errptr) {
  return Create(path, BuildOptionsOf(options), varotable::TableBuilder::kSorted, errptr);
}

// Only this external-sort create sets the memory budget; the other kinds keep its default.
varotable_builder_t* varotable_builder_create_external(const char* path,
                                                       const varotable_options_t* options,
                                                       uint64_t memory, char** errptr) {
  varotable::BuildOptions build = BuildOptionsOf(options);
  build.memory_budget = memory;
  return Create(path, build, varotable::TableBuilder::kExternalSort, errptr);
}

varotable_builder_t* varotable_builder_create_sharded(const char* path,
                                                      const varotable_options_t* options,
                                                      uint32_t shards, const char* policy,
                                                      uint64_t memory, char** errptr) {
  // A null policy aborts. The shard count and the policy name are checked by TableBuilder::Open
  // along with the other options.
  CHECK(policy != nullptr);
  varotable::BuildOptions build = BuildOptionsOf(options);
  build.shards = shards;
  build.policy = policy;
  build.memory_budget = memory;
  return Create(path, build, varotable::TableBuilder::kSharded, errptr);
}

// A set id goes only to a builder that shards; for any other kind, Sharded gives null and the call
// aborts.
void varotable_builder_set_set_id(varotable_builder_t* builder, int64_t set_id) {
  CHECK(builder != nullptr);
  file::ShardingSSTableBuilder* sharded = file::c_api::EntryPoint::Sharded(builder->builder.get());
  CHECK(sharded != nullptr) << "set id for a builder that does not shard";
  sharded->SetSetID(set_id);
}

char* varotable_shard_path_checked(const char* path, uint32_t shard, uint32_t shards,
                                   char** errptr) {
  CHECK(path != nullptr);
  CallErrors errors(errptr);
  // The limit is INT_MAX because GetShardingPath takes ints. After this check and the next one,
  // both numbers fit the casts below.
  if (!CheckShardCount(shards, INT_MAX, &errors)) return nullptr;
  // Shard numbers start at 0. For example, shard 3 of 3 is refused with "shards are numbered 0 to
  // 2".
  if (shard >= shards) {
    errors.Refuse(file::c_api::kInvalidArgument,
                  "shard " + std::to_string(shard) + " of " + std::to_string(shards) +
                      " does not exist (shards are numbered 0 to " +
                      std::to_string(shards - 1) + ")");
    return nullptr;
  }
  const std::string name = file::ShardingSSTableBuilder::GetShardingPath(
      path, static_cast<int>(shard), static_cast<int>(shards));
  // The copy is malloc'd by strdup, so the caller frees it with varotable_free.
  char* copy = strdup(name.c_str());
  CHECK(copy != nullptr) << "out of memory for a path";
  return copy;
}

char* varotable_shard_path(const char* path, uint32_t shard, uint32_t shards) {
  char* error = nullptr;
  // This has the same checks as the checked form, but a refusal gives only null.
  char* name = varotable_shard_path_checked(path, shard, shards, &error);
  free(error);  // logged already
  return name;
}

// On any refusal this returns 0, which is also a real shard index, so only errptr tells the two
// apart.
uint64_t varotable_shard_of(const char* key, size_t keylen, const char* policy, uint64_t shards,
                            char** errptr) {
  CallErrors errors(errptr);
  if (!CheckShardCount(shards, UINT64_MAX, &errors)) return 0;
  // NewPolicy stores the refusal for an unknown policy name and gives null.
  scoped_ptr<util::ShardingPolicy> sharding(NewPolicy(policy, &errors));
  if (sharding.get() == nullptr) return 0;
  if (sharding->MetadataKey() != nullptr) {
    // Its mapping is stored in the shards, not given by name and count.
    errors.Refuse(file::c_api::kInvalidArgument,
                  std::string(policy) + " places keys by the key ranges stored in a set's "
                  "shards; open the set with varotable_open_merged to look keys up");
    return 0;
  }
  // The count must be set before ShardIndex, which maps the key to 0 through shards - 1.
  sharding->SetShardingNumber(shards);
  return sharding->ShardIndex(Bytes(key, keylen));
}

// This returns 1 on success, or 0 with errptr set from the builder's status.
unsigned char varotable_builder_add(varotable_builder_t* builder, const char* key, size_t keylen,
                                    const char* val, size_t vallen, char** errptr) {
  CHECK(builder != nullptr);
  CHECK(errptr != nullptr);
  const varotable::Status status = builder->builder->Add(View(key, keylen), View(val, vallen));
  if (status.ok()) return 1;
  file::c_api::SetError(errptr, status);
  return 0;
}

// This has no status or errptr; the builder takes the item as given.
void varotable_builder_add_metadata(varotable_builder_t* builder, const char* key, size_t keylen,
                                    const char* val, size_t vallen) {
  CHECK(builder != nullptr);
  builder->builder->AddMetadata(View(key, keylen), View(val, vallen));
}

// This returns 1 on success, or 0 with errptr set from the status of Finish.
unsigned char varotable_builder_finish(varotable_builder_t* builder, char** errptr) {
  CHECK(builder != nullptr);
  CHECK(errptr != nullptr);
  const varotable::Status status = builder->builder->Finish();
  if (status.ok()) return 1;
  file::c_api::SetError(errptr, status);
  return 0;
}

void varotable_builder_destroy(varotable_builder_t* builder) { delete builder; }

}  // extern "C"
