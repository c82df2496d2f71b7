#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "base/hash.h"
#include "base/logging.h"
#include "base/string_util.h"
#include "base/time.h"
#include "file/sstable/internal/sstable_builder.h"
#include "file/sstable/public/types.h"
#include "util/sharding/sharding.h"

namespace file {

namespace {

const int64_t kDefaultBatchBytes = 536870912;  // 2^29, as a composited builder's
const int64_t kMinShardBatchBytes = 1 << 20;

}  // namespace

// Sums the merge progress of the shards, which may be flushed on several
// threads, and passes it on one call at a time; counts the shards flushed.
class ShardingSSTableBuilder::ShardProgress {
 public:
  ShardProgress(BuildProgress* out, int shards, int64_t total_entries)
      : out_(out), merged_(shards, 0), merged_sum_(0), total_(total_entries), flushed_(0) {
    shards_.reserve(shards);
    for (int i = 0; i < shards; ++i) shards_.push_back(Shard(this, i));
  }

  // The progress object given to shard i.
  BuildProgress* ForShard(int i) { return &shards_[i]; }

  void ShardFlushed() {
    std::lock_guard<std::mutex> lock(mutex_);
    out_->OnProgress(BuildProgress::kShardsFlushed, ++flushed_,
                     static_cast<int64_t>(merged_.size()));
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
  int64_t flushed_;
  std::vector<Shard> shards_;
};

ShardingSSTableBuilder::ShardingSSTableBuilder(int shard_num, const SSTableBuildOption& option)
    : SSTableBuilder(option),
      shard_num_(shard_num),
      set_id_(0),
      entry_count_(0),
      progress_(nullptr) {
  Init(kDefaultBatchBytes);
}

ShardingSSTableBuilder::ShardingSSTableBuilder(int shard_num, const SSTableBuildOption& option,
                                               int64_t total_in_memory)
    : SSTableBuilder(option),
      shard_num_(shard_num),
      set_id_(0),
      entry_count_(0),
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

  for (int i = 0; i < shard_num_; ++i) {
    SSTableBuildOption shard_option = option_;
    shard_option.SetPath(GetShardingPath(path, i, shard_num_));
    builders_.emplace_back(new CompositedSingleSSTableBuilder(shard_option, batch_budget));
  }
}

bool ShardingSSTableBuilder::Add(const std::string& key, const std::string& value) {
  // ShardIndex is the mapping lookups use, and is always below the count.
  const uint64 shard = sharding_policy_->ShardIndex(key);
  ++entry_count_;
  return builders_[shard]->Add(key, value);
}

void ShardingSSTableBuilder::SetBackgroundBatchWrites(bool on) {
  for (auto& builder : builders_) builder->SetBackgroundBatchWrites(on);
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

bool ShardingSSTableBuilder::Flush() {
  SetMetaData();
  return FlushShards(std::max(1, std::min<int>(FLAGS_sharding_builder_flush_threads, shard_num_)));
}

bool ShardingSSTableBuilder::FlushShards(int threads) {
  // Shards are independent files: each thread takes the next unflushed
  // shard, so the outputs are those of the serial order.
  std::unique_ptr<ShardProgress> progress;
  if (progress_ != nullptr) {
    progress.reset(new ShardProgress(progress_, shard_num_, entry_count_));
    for (int i = 0; i < shard_num_; ++i) builders_[i]->SetProgress(progress->ForShard(i));
  }
  std::atomic<int> next(0);
  std::atomic<bool> all_ok(true);
  auto worker = [this, &next, &all_ok, &progress]() {
    for (int i = next++; i < shard_num_; i = next++) {
      if (!builders_[i]->Flush()) all_ok = false;
      if (progress != nullptr) progress->ShardFlushed();
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
  for (std::thread& t : pool) t.join();
  for (int i = 0; progress != nullptr && i < shard_num_; ++i) builders_[i]->SetProgress(nullptr);
  return all_ok;
}

}  // namespace file
