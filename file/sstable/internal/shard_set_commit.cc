#include "file/sstable/internal/shard_set_commit.h"

#include "base/string_util.h"

// Placeholder until the commit protocol lands: keeps the interface linkable.
namespace file {
namespace sstable {

const char kTempDirPrefix[] = ".varotable-tmp-";

std::unique_ptr<TempDir> TempDir::Create(const std::string&, Status* status) {
  *status = Status::Unsupported("not implemented");
  return nullptr;
}
TempDir::~TempDir() {}

int RemoveAbandonedTempDirs(const std::string&, std::vector<std::string>*) { return 0; }

std::unique_ptr<ShardSetStage> ShardSetStage::Create(const std::string&, int, Status* status) {
  *status = Status::Unsupported("not implemented");
  return nullptr;
}
ShardSetStage::ShardSetStage(const std::string& out_path, int shards, std::unique_ptr<TempDir> dir)
    : out_path_(out_path), shards_(shards), dir_(std::move(dir)) {}
ShardSetStage::~ShardSetStage() {}
std::string ShardSetStage::StagedPath(int) const { return std::string(); }
Status ShardSetStage::Commit(const std::vector<int>&) { return Status::Unsupported("not implemented"); }

std::string ShardSetCommitRecordPath(const std::string& out_path, int shards) {
  return StringPrintf("%s-of-%05d.commit", out_path.c_str(), shards);
}
Status CommitShardSet(const std::string&, int, const std::vector<std::string>&) {
  return Status::Unsupported("not implemented");
}
Status RecoverShardSet(const std::string&, int) { return Status::OK(); }
void SetCommitCrashStepForTesting(int) {}

}  // namespace sstable
}  // namespace file
