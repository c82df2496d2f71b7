#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "base/hash.h"
#include "base/logging.h"
#include "base/string_util.h"
#include "base/time.h"
#include "file/sstable/internal/read_settings.h"
#include "file/sstable/internal/shard_prefix.h"
#include "file/sstable/internal/shard_set_commit.h"
#include "file/sstable/internal/sstable_builder.h"
#include "file/sstable/internal/table_writer.h"
#include "file/sstable/public/merged_sstable.h"
#include "file/sstable/public/types.h"
#include "util/sharding/key_range_sharding.h"
#include "util/sharding/key_sample.h"
#include "util/sharding/sharding.h"

namespace file {

namespace {

const int64_t kDefaultBatchBytes = 536870912;  // 2^29, as a composited builder's
const int64_t kMinBatchBytes = 1 << 20;
// How many empty shards a failure names before it says "...".
const size_t kListedEmptyShards = 16;
// The merge reports its progress once per this many entries.
const int64_t kProgressEntries = 65536;
// The runs are read once, front to back (as the external sort's merge
// reads them): no block cache, no file mapping.
const sstable::ReadSettings kSinglePassReads = {0, false};

}  // namespace

// Reports the entries written into shard tables, summed over the threads
// that write them, one call at a time, and counts the shards flushed.
class ShardingSSTableBuilder::ShardWriter {
 public:
  ShardWriter(BuildProgress* out, size_t to_flush, int64_t total)
      : out_(out), total_(total), to_flush_(static_cast<int64_t>(to_flush)) {}

  void Merged(int64_t entries) {
    if (out_ == nullptr) return;
    std::lock_guard<std::mutex> lock(mutex_);
    merged_ += entries;
    out_->OnProgress(BuildProgress::kMerging, merged_, total_);
  }
  void ShardFlushed() {
    if (out_ == nullptr) return;
    std::lock_guard<std::mutex> lock(mutex_);
    out_->OnProgress(BuildProgress::kShardsFlushed, ++flushed_, to_flush_);
  }

 private:
  BuildProgress* out_;
  std::mutex mutex_;
  int64_t merged_ = 0;
  int64_t flushed_ = 0;
  const int64_t total_;
  const int64_t to_flush_;
};

ShardingSSTableBuilder::ShardingSSTableBuilder(int shard_num, const SSTableBuildOption& option)
    : ShardingSSTableBuilder(shard_num, option, kDefaultBatchBytes) {}

ShardingSSTableBuilder::ShardingSSTableBuilder(int shard_num, const SSTableBuildOption& option,
                                               int64_t total_in_memory)
    : SSTableBuilder(option),
      shard_num_(shard_num),
      set_id_(0),
      prefix_bytes_(0),
      entry_count_(0),
      ranges_planned_(false),
      allow_empty_shards_(false),
      progress_(nullptr),
      open_lanes_(0),
      lane_lost_(false),
      lane_entries_(0) {
  Init(std::max(total_in_memory, kMinBatchBytes));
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
  // A policy that keeps its mapping in the shards' metadata is planned from
  // the data: its keys are sorted as they are and cut into ranges.
  const bool ranges = dynamic_cast<util::KeyRangeSharding*>(sharding_policy_.get()) != nullptr;
  prefix_bytes_ = ranges ? 0 : sstable::ShardPrefixBytes(shard_num_);

  const std::string path = option_.GetPath();
  set_id_ = static_cast<int64_t>(base::Fingerprint(
      StringPrintf("%s/%ld", path.c_str(), static_cast<long>(base::GetTimeInMs()))));

  // Shards are written in the staging directory and published together by
  // Flush; without one, Flush fails.
  Status status;
  stage_ = sstable::ShardSetStage::Create(path, shard_num_, &status);
  if (stage_ != nullptr) {
    staging_dir_ = stage_->dir();
  } else {
    stage_error_ = status.message();
  }
  shard_entries_.assign(shard_num_, 0);
  if (ranges) sample_.reset(new util::KeySample(util::KeySample::LimitFor(shard_num_)));
  // The runs are named after the output path, as a single table's are.
  sorter_.reset(new CompositedSingleSSTableBuilder(option_, batch_budget));
  sorter_->uncounted_key_bytes_ = prefix_bytes_;
}

bool ShardingSSTableBuilder::Add(const std::string& key, const std::string& value) {
  return Add(key.data(), key.size(), value.data(), value.size());
}

bool ShardingSSTableBuilder::Add(const char* key_data, size_t key_size, const char* value_data,
                                 size_t value_size) {
  // The policies route a string; the member's room is reused entry after
  // entry.
  key_.assign(key_data, key_size);
  const std::string& key = key_;
  if (prefix_bytes_ == 0) {
    // The shard is known only once the ranges are planned.
    if (ranges_planned_) {
      LOG(ERROR) << "entry added after the key ranges of " << option_.GetPath()
                 << " were chosen refused";
      return false;
    }
    if (!sstable::TableWriter::EntryFits(key.size(), value_size, entry_count_)) return false;
    if (!sorter_->Add(key_data, key_size, value_data, value_size)) return false;
    sample_->Add(key, std::string(value_data, value_size));
    ++entry_count_;
    return true;
  }
  // ShardIndex is the mapping lookups use, and is always below the count.
  const uint64 shard = sharding_policy_->ShardIndex(key);
  if (!sstable::TableWriter::EntryFits(key.size(), value_size, shard_entries_[shard])) {
    return false;
  }
  const std::string prefix = sstable::ShardPrefix(static_cast<int>(shard), prefix_bytes_);
  if (!sorter_->AddParts(prefix.data(), prefix.size(), key_data, key_size, value_data,
                         value_size)) {
    return false;
  }
  ++entry_count_;
  ++shard_entries_[shard];
  return true;
}

void ShardingSSTableBuilder::PlanRanges() {
  if (prefix_bytes_ != 0 || ranges_planned_) return;
  ranges_planned_ = true;
  util::KeyRangeSharding* policy = static_cast<util::KeyRangeSharding*>(sharding_policy_.get());
  std::vector<std::string> keys = sample_->TakeKeys();
  sample_.reset();
  policy->ChooseBoundaries(&keys);
  // Every sampled key is an input key, so a shard is empty exactly when no
  // sampled key falls into it (ChooseBoundaries gives every shard one when
  // the sample allows).
  for (const std::string& key : keys) ++shard_entries_[policy->ShardIndex(key)];
}

std::vector<int> ShardingSSTableBuilder::EmptyShards() {
  CollectLanes();
  PlanRanges();
  std::vector<int> empty;
  for (int i = 0; i < shard_num_; ++i) {
    if (shard_entries_[i] == 0) empty.push_back(i);
  }
  return empty;
}

void ShardingSSTableBuilder::SetBackgroundBatchWrites(bool on) {
  sorter_->SetBackgroundBatchWrites(on);
}

void ShardingSSTableBuilder::SetCountHeldBytes(bool on) {
  sorter_->SetCountHeldBytes(on);
}

void ShardingSSTableBuilder::AddMetaData(const std::string& key, const std::string& value) {
  file_info_meta_[key] = value;  // the last value wins
}

std::map<std::string, std::string> ShardingSSTableBuilder::ShardMetaData(int shard) const {
  std::map<std::string, std::string> items = file_info_meta_;
  items[sstable::kShardID] = IntToString(shard);
  items[sstable::kShardTotalNum] = IntToString(shard_num_);
  items[sstable::kShardPolicy] = option_.ShardingPolicy();
  items[sstable::kSSTableSetID] = Int64ToString(set_id_);
  const char* policy_key = sharding_policy_->MetadataKey();
  if (policy_key != nullptr) items[policy_key] = sharding_policy_->EncodeMetadata();
  return items;
}

bool ShardingSSTableBuilder::ReadyToFlush() {
  const std::string path = option_.GetPath();
  if (stage_ == nullptr) {
    LOG(ERROR) << "cannot build the shard set " << path << ": " << stage_error_;
    return false;
  }
  CollectLanes();
  if (lane_lost_) {
    LOG(ERROR) << "entries of the shard set " << path << " were not written; nothing built";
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

std::unique_ptr<ShardingSSTableBuilder::Lane> ShardingSSTableBuilder::NewLane(
    int64_t batch_bytes) {
  {
    std::lock_guard<std::mutex> lock(lanes_mutex_);
    ++open_lanes_;
  }
  return std::unique_ptr<Lane>(new Lane(this, std::max<int64_t>(batch_bytes, 1)));
}

ShardingSSTableBuilder::Lane::Lane(ShardingSSTableBuilder* owner, int64_t batch_bytes)
    : owner_(owner),
      budget_(batch_bytes),
      held_(0),
      batch_entries_(0),
      entries_(0),
      runs_(0),
      failed_(false),
      finished_(false) {
  CompositedSingleSSTableBuilder* sorter = owner_->sorter_.get();
  path_ = sorter->AddRun();
  batch_.reset(new SingleSSTableBuilder(sorter->IntermediateOption(path_)));
  if (owner_->prefix_bytes_ == 0) {
    sample_.reset(new util::KeySample(util::KeySample::LimitFor(owner_->shard_num_)));
  } else {
    shard_entries_.assign(owner_->shard_num_, 0);
  }
}

ShardingSSTableBuilder::Lane::~Lane() {
  if (finished_) return;
  // The batch's run was named but never written.
  owner_->sorter_->RemoveRun(path_);
  std::lock_guard<std::mutex> lock(owner_->lanes_mutex_);
  --owner_->open_lanes_;
  if (entries_ > 0) owner_->lane_lost_ = true;
}

bool ShardingSSTableBuilder::Lane::Add(const char* key, size_t key_size, const char* value,
                                       size_t value_size) {
  if (failed_ || finished_) {
    if (finished_) LOG(ERROR) << "entry added to a finished lane refused";
    return false;
  }
  key_.assign(key, key_size);
  const int prefix_bytes = owner_->prefix_bytes_;
  if (prefix_bytes == 0) {
    // Key ranges: the keys are sorted as they are, and sampled.
    if (!sstable::TableWriter::EntryFits(key_size, value_size, entries_)) return false;
    if (!batch_->Add(nullptr, 0, key, key_size, value, value_size)) return false;
    value_.assign(value, value_size);
    sample_->Add(key_, value_);
  } else {
    const uint64 shard = owner_->sharding_policy_->ShardIndex(key_);
    if (!sstable::TableWriter::EntryFits(key_size, value_size, shard_entries_[shard])) {
      return false;
    }
    const std::string prefix = sstable::ShardPrefix(static_cast<int>(shard), prefix_bytes);
    if (!batch_->Add(prefix.data(), prefix.size(), key, key_size, value, value_size)) {
      return false;
    }
    ++shard_entries_[shard];
  }
  ++entries_;
  ++batch_entries_;
  held_ += static_cast<int64_t>(SingleSSTableBuilder::HeldBytes(prefix_bytes + key_size,
                                                                value_size));
  if (held_ < budget_) return true;
  if (!WriteBatch()) return false;
  // The next batch reuses the written one's memory.
  path_ = owner_->sorter_->AddRun();
  batch_->Reuse(path_);
  return true;
}

bool ShardingSSTableBuilder::Lane::WriteBatch() {
  if (!batch_->Flush()) {
    failed_ = true;
    return false;
  }
  ++runs_;
  held_ = 0;
  batch_entries_ = 0;
  return true;
}

bool ShardingSSTableBuilder::Lane::Finish() {
  if (finished_) {
    LOG(ERROR) << "a lane of " << owner_->option_.GetPath() << " finished twice";
    return false;
  }
  bool ok = !failed_;
  if (ok && batch_entries_ > 0) {
    ok = WriteBatch();
  } else {
    owner_->sorter_->RemoveRun(path_);
  }
  finished_ = true;
  batch_.reset();  // its memory goes back before the shards are written
  std::lock_guard<std::mutex> lock(owner_->lanes_mutex_);
  --owner_->open_lanes_;
  if (!ok) {
    owner_->lane_lost_ = true;
    return false;
  }
  // Kept apart from the builder's own counts, which its Add may change
  // meanwhile; CollectLanes adds them up.
  owner_->lane_entries_ += entries_;
  if (!shard_entries_.empty()) {
    owner_->lane_shard_entries_.resize(shard_entries_.size(), 0);
    for (size_t i = 0; i < shard_entries_.size(); ++i) {
      owner_->lane_shard_entries_[i] += shard_entries_[i];
    }
  }
  if (sample_ != nullptr) {
    // The merged samples are the sample of all the entries.
    for (auto& ranked : sample_->TakeSorted()) {
      owner_->lane_sample_.push_back(std::move(ranked));
    }
    sample_.reset();
  }
  return true;
}

void ShardingSSTableBuilder::CollectLanes() {
  std::lock_guard<std::mutex> lock(lanes_mutex_);
  CHECK(open_lanes_ == 0) << "lanes of " << option_.GetPath() << " still open";
  entry_count_ += lane_entries_;
  lane_entries_ = 0;
  for (size_t i = 0; i < lane_shard_entries_.size(); ++i) {
    shard_entries_[i] += lane_shard_entries_[i];
  }
  lane_shard_entries_.clear();
  if (sample_ != nullptr) {
    for (const auto& ranked : lane_sample_) sample_->AddRanked(ranked.first, ranked.second);
  }
  std::vector<std::pair<uint64, std::string> >().swap(lane_sample_);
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
  bool ok = sstable::RecoverShardSet(path, shard_num_).ok() && sorter_->SortRuns();
  if (ok) {
    const std::vector<int> absent = EmptyShards();
    std::vector<int> written;
    for (int i = 0; i < shard_num_; ++i) {
      if (shard_entries_[i] > 0) written.push_back(i);
    }
    const int threads =
        std::max(1, std::min<int>(FLAGS_sharding_builder_flush_threads, written.size()));
    // Nothing at the final names changes unless every shard was written; the
    // stage's removal takes the staged files with it.
    ok = WriteShards(written, threads) && stage_->Commit(absent).ok();
  }
  sorter_->DeleteTmpFiles();
  stage_.reset();
  stage_error_ = "the builder was already flushed";
  return ok;
}

bool ShardingSSTableBuilder::WriteShards(const std::vector<int>& shards, int threads) {
  MergedSSTable runs;
  runs.SetIntermediateTables(true);
  bool opened;
  {
    sstable::ScopedReadSettings single_pass(kSinglePassReads);
    opened = runs.Open(sorter_->paths_, SSTable::ON_DISK, true);
  }
  if (!opened) {
    LOG(ERROR) << "cannot open the sorted runs of " << option_.GetPath();
    return false;
  }
  const util::KeyRangeSharding* ranges =
      prefix_bytes_ == 0 ? static_cast<util::KeyRangeSharding*>(sharding_policy_.get())
                         : nullptr;
  ShardWriter report(progress_, shards.size(), entry_count_);
  // Writes the shards shards[begin..end) from one pass over their stretch
  // of the runs: the keys with each one's prefix, or between its
  // boundaries. Shards without entries are not listed and hold no key, so
  // the pass is never more than one seek and a read of the stretch.
  auto write_group = [&](size_t begin, size_t end) -> bool {
    if (begin >= end) return true;
    std::string start;
    const int first = shards[begin];
    if (ranges == nullptr) {
      start = sstable::ShardPrefix(first, prefix_bytes_);
    } else if (first > 0) {
      start = ranges->boundaries()[first - 1];
    }
    std::unique_ptr<SSTable::Iterator> it(runs.Seek(start));
    for (size_t k = begin; k < end; ++k) {
      const int i = shards[k];
      SSTableBuildOption shard_option = option_;
      shard_option.SetPath(stage_->StagedPath(i));
      UnsortedSSTableBuilder output(shard_option);
      // A hashed shard's count is known from the routing: its key filter
      // is then filled as the entries pass instead of holding a hash per
      // entry until the shard is complete. Key-range shards are counted
      // only by the pass that writes them.
      if (ranges == nullptr) output.ExpectEntries(shard_entries_[i]);
      for (const auto& item : ShardMetaData(i)) output.AddMetaData(item.first, item.second);
      const std::string prefix = ranges == nullptr ? sstable::ShardPrefix(i, prefix_bytes_) : "";
      const std::string* limit =
          ranges != nullptr && i + 1 < shard_num_ ? &ranges->boundaries()[i] : nullptr;
      int64_t entries = 0;
      for (; !it->done(); it->Next()) {
        const std::string& key = it->key();
        if (ranges != nullptr) {
          if (limit != nullptr && key >= *limit) break;
          if (!output.Add(key, it->value())) return false;
        } else {
          if (key.compare(0, prefix_bytes_, prefix) != 0) break;
          const std::string& value = it->value();
          if (!output.Add(key.data() + prefix_bytes_, key.size() - prefix_bytes_, value.data(),
                          value.size())) {
            return false;
          }
        }
        if (++entries % kProgressEntries == 0) report.Merged(kProgressEntries);
      }
      // A run that could not be read to its end would make a shard short.
      if (!it->status().ok()) {
        LOG(ERROR) << "error read sstable: " << it->status().ToString();
        return false;
      }
      report.Merged(entries % kProgressEntries);
      const bool ok = output.Flush();
      report.ShardFlushed();
      if (!ok) return false;
    }
    return true;
  };
  // Each thread writes one run of consecutive shards; the outputs are those
  // of the serial order.
  const size_t count = shards.size();
  std::atomic<bool> all_ok(true);
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) {
    pool.emplace_back([&, t]() {
      if (!write_group(count * t / threads, count * (t + 1) / threads)) all_ok = false;
    });
  }
  if (!write_group(0, count / threads)) all_ok = false;
  for (std::thread& t : pool) t.join();
  return all_ok;
}

}  // namespace file
