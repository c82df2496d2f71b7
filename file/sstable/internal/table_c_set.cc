// Shard sets in the key/value C interface: publishing shards written
// elsewhere as one set (see file/sstable/internal/shard_set_commit.h).
#include <limits.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "base/logging.h"
#include "file/sstable/internal/c_api.h"
#include "file/sstable/internal/shard_set_commit.h"
#include "file/sstable/public/table_c.h"

using file::c_api::CallErrors;

extern "C" {

void varotable_commit_shard_set(const char* path, uint32_t shards, const char* const* staged,
                                char** errptr) {
  CallErrors errors(errptr);
  if (path == nullptr || path[0] == '\0') {
    errors.Refuse(file::c_api::kInvalidArgument, "shard set commit needs a non-empty output path");
    return;
  }
  if (shards == 0 || shards > INT_MAX) {
    errors.Refuse(file::c_api::kInvalidArgument,
                  "shard count must be 1 to " + std::to_string(INT_MAX) + ", not " +
                      std::to_string(shards));
    return;
  }
  CHECK(staged != nullptr);
  std::vector<std::string> files(shards);
  for (uint32_t i = 0; i < shards; ++i) {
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
  if (!status.ok()) errors.Fail(file::c_api::KindOf(status), status.message(), path);
}

}  // extern "C"
