#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "base/hash.h"
#include "base/logging.h"
#include "base/string_util.h"
#include "base/time.h"
#include "file/sstable/internal/shard_set_commit.h"
#include "file/sstable/internal/sstable_builder.h"
#include "file/sstable/public/types.h"
#include "util/sharding/sharding.h"

namespace file {

namespace {

const int64_t kDefaultBatchBytes = 536870912;  // 2^29, as a composited builder's
const int64_t kMinShardBatchBytes = 1 << 20;
// How many empty shards a failure names before it says "...".
const size_t kListedEmptyShards = 16;

}  // namespace

// Sums the merge progress of the shards, which may be flushed on several
// threads, and passes it on one call at a time; counts the shards flushed.
class ShardingSSTableBuilder::ShardProgress {
 public:
  // shards: the shard count; to_flush: how many of them are written.
  ShardProgress(BuildProgress* out, int shards, size_t to_flush, int64_t total_entries)
      : out_(out),
        merged_(shards, 0),
        merged_sum_(0),
        total_(total_entries),
        to_flush_(static_cast<int64_t>(to_flush)),
        flushed_(0) {
    shards_.reserve(shards);
    for (int i = 0; i < shards; ++i) shards_.push_back(Shard(this, i));
  }

  // The progress object given to shard i.
  BuildProgress* ForShard(int i) { return &shards_[i]; }

  void ShardFlushed() {
    std::lock_guard<std::mutex> lock(mutex_);
    out_->OnProgress(BuildProgress::kShardsFlushed, ++flushed_, to_flush_);
  }

 private:
  class Shard : public BuildProgress {
   public:
    Shard(ShardProgress* parent, size_t index) : parent_(parent), index_(index) {}
    void OnProgress(Phase phase, int64_t done, int64_t /*total*/) override {
      if (phase == kMerging) parent_->Merged(index_, done);
    }

   private:
    ShardProgress* parent_;
    size_t index_;
  };

  void Merged(size_t shard, int64_t done) {
    std::lock_guard<std::mutex> lock(mutex_);
    merged_sum_ += done - merged_[shard];
    merged_[shard] = done;
    out_->OnProgress(BuildProgress::kMerging, merged_sum_, total_);
  }

  BuildProgress* out_;
  std::mutex mutex_;
  std::vector<int64_t> merged_;  // entries merged per shard
  int64_t merged_sum_;
  const int64_t total_;
  const int64_t to_flush_;
  int64_t flushed_;
  std::vector<Shard> shards_;
};

ShardingSSTableBuilder::ShardingSSTableBuilder(int shard_num, const SSTableBuildOption& option)
    : SSTableBuilder(option),
      shard_num_(shard_num),
      set_id_(0),
      entry_count_(0),
      allow_empty_shards_(false),
      progress_(nullptr) {
  Init(kDefaultBatchBytes);
}

ShardingSSTableBuilder::ShardingSSTableBuilder(int shard_num, const SSTableBuildOption& option,
                                               int64_t total_in_memory)
    : SSTableBuilder(option),
      shard_num_(shard_num),
      set_id_(0),
      entry_count_(0),
      allow_empty_shards_(false),
      progress_(nullptr) {
  // Checked here too: the division below needs a positive count.
  CHECK(shard_num > 0) << "shard number must be positive: " << shard_num;
  Init(std::max(total_in_memory / shard_num, kMinShardBatchBytes));
}

ShardingSSTableBuilder::~ShardingSSTableBuilder() {}

std::string ShardingSSTableBuilder::GetShardingPath(const std::string& path, int shard_index,
                                                    int shard_num) {
  return StringPrintf("%s-%05d-of-%05d", path.c_str(), shard_index, shard_num);
}

void ShardingSSTableBuilder::Init(int64_t batch_budget) {
  // No shard could hold an entry, and no policy divides by such a count.
  CHECK(shard_num_ > 0) << "shard number must be positive: " << shard_num_;
  const std::string& name = option_.ShardingPolicy();
  sharding_policy_.reset(util::ShardingPolicyRegisterer::GetInstanceByName(name));
  CHECK(sharding_policy_.get()) << "sharding policy is invalid: " << name;
  sharding_policy_->SetShardingNumber(shard_num_);

  const std::string path = option_.GetPath();
  set_id_ = static_cast<int64_t>(base::Fingerprint(
      StringPrintf("%s/%ld", path.c_str(), static_cast<long>(base::GetTimeInMs()))));

  // Shards are written in the staging directory and published together by
  // Flush; without one, Flush fails, and the shard builders (which write
  // nothing before Flush) are only named after the final paths.
  Status status;
  stage_ = sstable::ShardSetStage::Create(path, shard_num_, &status);
  if (stage_ != nullptr) {
    staging_dir_ = stage_->dir();
  } else {
    stage_error_ = status.message();
  }
  shard_entries_.assign(shard_num_, 0);
  for (int i = 0; i < shard_num_; ++i) {
    SSTableBuildOption shard_option = option_;
    shard_option.SetPath(stage_ != nullptr ? stage_->StagedPath(i)
                                           : GetShardingPath(path, i, shard_num_));
    builders_.emplace_back(new CompositedSingleSSTableBuilder(shard_option, batch_budget));
  }
}

bool ShardingSSTableBuilder::Add(const std::string& key, const std::string& value) {
  // ShardIndex is the mapping lookups use, and is always below the count.
  const uint64 shard = sharding_policy_->ShardIndex(key);
  if (!builders_[shard]->Add(key, value)) return false;
  ++entry_count_;
  ++shard_entries_[shard];
  return true;
}

std::vector<int> ShardingSSTableBuilder::EmptyShards() const {
  std::vector<int> empty;
  for (int i = 0; i < shard_num_; ++i) {
    if (shard_entries_[i] == 0) empty.push_back(i);
  }
  return empty;
}

void ShardingSSTableBuilder::SetBackgroundBatchWrites(bool on) {
  for (auto& builder : builders_) builder->SetBackgroundBatchWrites(on);
}

void ShardingSSTableBuilder::SetCountHeldBytes(bool on) {
  for (auto& builder : builders_) builder->SetCountHeldBytes(on);
}

void ShardingSSTableBuilder::AddMetaData(const std::string& key, const std::string& value) {
  file_info_meta_[key] = value;  // the last value wins
}

void ShardingSSTableBuilder::SetMetaData() {
  for (int i = 0; i < shard_num_; ++i) {
    CompositedSingleSSTableBuilder* builder = builders_[i].get();
    for (const auto& item : file_info_meta_) builder->AddMetaData(item.first, item.second);
    builder->AddMetaData(sstable::kShardID, IntToString(i));
    builder->AddMetaData(sstable::kShardTotalNum, IntToString(shard_num_));
    builder->AddMetaData(sstable::kShardPolicy, option_.ShardingPolicy());
    builder->AddMetaData(sstable::kSSTableSetID, Int64ToString(set_id_));
  }
}

bool ShardingSSTableBuilder::ReadyToFlush() const {
  const std::string path = option_.GetPath();
  if (stage_ == nullptr) {
    LOG(ERROR) << "cannot build the shard set " << path << ": " << stage_error_;
    return false;
  }
  if (entry_count_ == 0) {
    LOG(ERROR) << "no entry to build the shard set " << path << " from; nothing built";
    return false;
  }
  const std::vector<int> empty = EmptyShards();
  if (empty.empty() || allow_empty_shards_) return true;
  std::string list;
  for (size_t i = 0; i < empty.size() && i < kListedEmptyShards; ++i) {
    list += (i > 0 ? ", " : "") + IntToString(empty[i]);
  }
  if (empty.size() > kListedEmptyShards) list += ", ...";
  LOG(ERROR) << empty.size() << " of " << shard_num_ << " shards would receive no entry (" << list
             << "); nothing built";
  return false;
}

bool ShardingSSTableBuilder::Flush() {
  if (!ReadyToFlush()) {
    stage_.reset();
    stage_error_ = "the builder was already flushed";
    return false;
  }
  // A commit of this set that a crash interrupted is finished first, so
  // that its record cannot later replay over the set published here.
  const std::string path = option_.GetPath();
  if (!sstable::RecoverShardSet(path, shard_num_).ok()) {
    stage_.reset();
    stage_error_ = "the builder was already flushed";
    return false;
  }
  SetMetaData();
  const std::vector<int> absent = EmptyShards();
  std::vector<int> written;
  for (int i = 0; i < shard_num_; ++i) {
    if (shard_entries_[i] > 0) written.push_back(i);
  }
  const int threads =
      std::max(1, std::min<int>(FLAGS_sharding_builder_flush_threads, written.size()));
  // Nothing at the final names changes unless every shard was written; the
  // stage's removal takes the staged files with it.
  bool ok = FlushShards(written, threads) && stage_->Commit(absent).ok();
  stage_.reset();
  stage_error_ = "the builder was already flushed";
  return ok;
}

bool ShardingSSTableBuilder::FlushShards(const std::vector<int>& shards, int threads) {
  // Shards are independent files: each thread takes the next unflushed
  // shard, so the outputs are those of the serial order.
  std::unique_ptr<ShardProgress> progress;
  if (progress_ != nullptr) {
    progress.reset(new ShardProgress(progress_, shard_num_, shards.size(), entry_count_));
    for (int i : shards) builders_[i]->SetProgress(progress->ForShard(i));
  }
  const int count = static_cast<int>(shards.size());
  std::atomic<int> next(0);
  std::atomic<bool> all_ok(true);
  auto worker = [this, &shards, count, &next, &all_ok, &progress]() {
    for (int k = next++; k < count; k = next++) {
      if (!builders_[shards[k]]->Flush()) all_ok = false;
      if (progress != nullptr) progress->ShardFlushed();
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
  for (std::thread& t : pool) t.join();
  for (int i = 0; progress != nullptr && i < count; ++i) {
    builders_[shards[i]]->SetProgress(nullptr);
  }
  return all_ok;
}

}  // namespace file
