// Shard sets in the key/value C interface: publishing shards written
// elsewhere as one set (see file/sstable/internal/shard_set_commit.h).
#include <limits.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/string_util.h"
#include "file/sstable/internal/c_api.h"
#include "file/sstable/internal/c_api_entry_point.h"
#include "file/sstable/internal/shard_set_commit.h"
#include "file/sstable/public/sstable.h"
#include "file/sstable/public/table_c.h"
#include "file/sstable/public/types.h"
#include "file/sstable/public/varotable.h"
#include "util/sharding/sharding.h"

using file::c_api::CallErrors;

extern "C" {

// Checks every argument before anything is committed, so a refused call changes nothing; failures
// are reported through errptr rather than a return value.
void varotable_commit_shard_set(const char* path, uint32_t shards, const char* const* staged,
                                char** errptr) {
  CallErrors errors(errptr);
  if (path == nullptr || path[0] == '\0') {
    errors.Refuse(file::c_api::kInvalidArgument, "shard set commit needs a non-empty output path");
    return;
  }
  // The count is cast to int for CommitShardSet, so anything above INT_MAX is refused here; for
  // example, 3000000000 passes as a uint32_t but would not fit.
  if (shards == 0 || shards > INT_MAX) {
    errors.Refuse(file::c_api::kInvalidArgument,
                  "shard count must be 1 to " + std::to_string(INT_MAX) + ", not " +
                      std::to_string(shards));
    return;
  }
  // A null array stops the process instead of being refused; otherwise staged must hold at least
  // `shards` pointers.
  CHECK(staged != nullptr);
  std::vector<std::string> files(shards);
  for (uint32_t i = 0; i < shards; ++i) {
    // Leaves files[i] as the empty string the vector started with, so a NULL slot reaches
    // CommitShardSet as an empty path; that is why an empty C string is refused below.
    if (staged[i] == nullptr) continue;  // absent
    if (staged[i][0] == '\0') {
      errors.Refuse(file::c_api::kInvalidArgument,
                    "staged path of shard " + std::to_string(i) + " of " + path +
                        " is empty (NULL marks an absent shard)");
      return;
    }
    files[i] = staged[i];
  }
  const file::Status status = file::sstable::CommitShardSet(path, static_cast<int>(shards), files);
  if (!status.ok()) {
    // The status's kind, text and OS errno are passed on together with the output path.
    errors.Fail(file::c_api::KindOf(status), status.message(), path, status.os_errno());
  }
}

// Reads the set's policy name and shard count from this shard's metadata and answers which shard
// the key belongs to. It returns 0 on failure, and 0 is also a valid index, so only errptr tells
// the two apart.
uint64_t varotable_shard_of_set(const char* shard_path, const char* key, size_t keylen,
                                char** errptr) {
  CallErrors errors(errptr);
  CHECK(shard_path != nullptr && (key != nullptr || keylen == 0));
  std::unique_ptr<varotable::Table> opened;
  const varotable::Status status =
      varotable::Table::Open(file::c_api::OpenOptions(0), shard_path, &opened);
  if (!status.ok()) {
    file::c_api::SetError(errptr, status);
    return 0;
  }
  // Metadata is read from the SSTable under the opened table; `table` stays valid only while
  // `opened` lives, which is until return.
  const file::SSTable* table = &file::c_api::EntryPoint::TableOf(*opened);
  const std::string path = shard_path;
  const std::string policy_name = table->GetMetaData(file::sstable::kShardPolicy);
  const std::string count_text = table->GetMetaData(file::sstable::kShardTotalNum);
  int count = 0;
  // An empty, non-numeric, zero or negative count is refused; for example, "0" or "abc" gives the
  // message below.
  if (!StringToInt(count_text, &count) || count < 1) {
    errors.Refuse(file::c_api::kInvalidArgument,
                  path + " is not a shard of a set: NumShard is '" + count_text + "'");
    return 0;
  }
  // IsValid is asked first, so an unknown name yields nullptr and the refusal below.
  std::unique_ptr<util::ShardingPolicy> policy(
      util::ShardingPolicyRegisterer::IsValid(policy_name)
          ? util::ShardingPolicyRegisterer::GetInstanceByName(policy_name)
          : nullptr);
  if (policy == nullptr) {
    errors.Refuse(file::c_api::kInvalidArgument,
                  path + ": unknown ShardingPolicy '" + policy_name + "'");
    return 0;
  }
  // The count must be set before DecodeMetadata and ShardIndex use the policy.
  policy->SetShardingNumber(static_cast<uint64>(count));
  // Only policies that name a metadata key carry extra state to decode; the others go straight to
  // ShardIndex.
  if (policy->MetadataKey() != nullptr) {
    std::string error;
    if (!policy->DecodeMetadata(table->GetMetaData(policy->MetadataKey()), &error)) {
      errors.Refuse(file::c_api::kInvalidArgument,
                    path + ": " + policy->MetadataKey() + ": " + error);
      return 0;
    }
  }
  // A null key is allowed only with keylen 0 (checked above) and becomes "". The key is taken by
  // length, so it may hold NUL bytes.
  return policy->ShardIndex(std::string(key == nullptr ? "" : key, keylen));
}

}  // extern "C"
