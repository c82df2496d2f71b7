/*
 * ShardRunWriter collects one task's entries into a run table. Each key is either prefixed with
 * its shard number or, when ranges are planned from the data, kept raw and also fed to a
 * KeySample. Entries are buffered in a builder and spilled to numbered part files whenever their
 * bytes reach memory_. Finish merges the parts into one run, plus a sample table when sampling.
 * CutOfShard and MergeShardRuns later read one shard's stretch back from many runs, stripping the
 * prefix; PlanKeyRanges merges the samples to choose range boundaries. AddTextRange feeds a writer
 * from the lines of one byte range of a text file.
 */
#include "file/sstable/internal/shard_runs.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>

#include "base/logging.h"
#include "base/string_util.h"
#include "file/sstable/internal/line_range_reader.h"
#include "file/sstable/internal/read_settings.h"
#include "file/sstable/internal/shard_prefix.h"
#include "file/sstable/public/compression_codec.h"
#include "file/sstable/public/merged_sstable.h"
#include "util/sharding/key_range_sharding.h"

namespace file {
namespace sstable {

namespace {

// Runs live only until their shard is merged: the writer's codec, no key
// filter (the merge never looks a key up), and no sync (a crash loses the
// build that needs them; each run's sync cost its task about 1 ms per MB on
// a quiet disk). Checksums stay: runs may cross machines.
SSTableBuildOption RunOption(const std::string& path, int codec) {
  SSTableBuildOption option;
  option.SetPath(path);
  option.SetCompressionCodec(codec);
  option.SetBlockSize(65536);
  option.SetBlockChecksums(true);
  option.SetFilterBitsPerKey(0);
  option.SetSyncOnFlush(false);
  return option;
}

// The merges read each table once, front to back: no block cache, no
// mapping (as the external sort's merge).
const ReadSettings kSinglePassReads = {0, false};

// The cap on entries in any one shard and in the whole run.
const uint64_t kMaxShardEntries = INT_MAX;

}  // namespace

ShardRunWriter::ShardRunWriter(const std::string& dir, const std::string& prefix, int shards,
                               const std::string& policy, int64_t memory)
    : dir_(dir),
      prefix_(prefix),
      shards_(shards),
      memory_(memory),
      codec_(Compression_Codec::kUnCompress),
      policy_(util::ShardingPolicyRegisterer::GetInstanceByName(policy)),
      sample_(PlannedFromData(policy) ? new util::KeySample(util::KeySample::LimitFor(shards))
                                      : nullptr),
      prefix_bytes_(sample_ != nullptr ? 0 : ShardPrefixBytes(shards)),
      batch_bytes_(0),
      total_entries_(0),
      shard_entries_(shards, 0),
      failed_(false),
      finished_(false) {
  CHECK(shards > 0) << "shard count must be positive: " << shards;
  CHECK(policy_ != nullptr) << "sharding policy is invalid: " << policy;
  // The policy must know the shard count before Add calls ShardIndex.
  policy_->SetShardingNumber(shards);
}

// Parts are always deleted. The outputs are kept only after a successful Finish, so a failed
// writer leaves no run behind.
ShardRunWriter::~ShardRunWriter() {
  RemoveFiles(parts_);
  if (!finished_) RemoveFiles(outputs_);
}

std::string ShardRunWriter::RunPath(const std::string& dir, const std::string& prefix) {
  return dir + "/" + prefix + ".sst";
}

std::string ShardRunWriter::SamplePath(const std::string& dir, const std::string& prefix) {
  return dir + "/" + prefix + "-sample.sst";
}

bool ShardRunWriter::PlannedFromData(const std::string& policy) {
  std::unique_ptr<util::ShardingPolicy> known(
      util::ShardingPolicyRegisterer::GetInstanceByName(policy));
  // A policy with a metadata key chooses its boundaries from the data; an unknown policy name
  // gives false.
  return known != nullptr && known->MetadataKey() != nullptr;
}

bool ShardRunWriter::SetCodec(int codec) {
  CHECK(codec >= 0 && codec < Compression_Codec::kUnknown) << "unknown codec " << codec;
  // The codec may change only before the first entry, since parts already written used the old
  // one.
  if (total_entries_ > 0 || failed_ || finished_) return false;
  codec_ = codec;
  return true;
}

std::string ShardRunWriter::PartPath(size_t part) const {
  // Example: dir "/tmp", prefix "t3" and part 2 give "/tmp/t3.sst.part2".
  return StringPrintf("%s.part%zu", RunPath(dir_, prefix_).c_str(), part);
}

void ShardRunWriter::RemoveFiles(const std::vector<std::string>& paths) const {
  for (const std::string& path : paths) {
    // A missing file is not an error, since a part may already have been removed.
    if (remove(path.c_str()) != 0 && errno != ENOENT) {
      LOG(ERROR) << "delete file failed: " << path;
    }
  }
}

bool ShardRunWriter::Add(const std::string& key, const std::string& value, std::string* error) {
  if (failed_ || finished_) {
    *error = "the run writer of " + prefix_ + " can take no more entries";
    return false;
  }
  if (key.empty() && value.empty()) {
    *error = "an entry with an empty key and an empty value cannot be stored";
    return false;
  }
  // INT_MAX - 4 leaves room for a shard prefix of up to 4 bytes.
  if (key.size() > INT_MAX - 4 || value.size() > INT_MAX) {
    *error = "entry too large for a table";
    return false;
  }
  // Keys placed by ranges not yet chosen are all counted in shard 0.
  const uint64 shard = sample_ != nullptr ? 0 : policy_->ShardIndex(key);
  // The check comes before the count is raised, so counts never pass INT_MAX.
  if (shard_entries_[shard] >= kMaxShardEntries ||
      static_cast<uint64_t>(total_entries_) >= kMaxShardEntries) {
    *error = StringPrintf("the run of %s would hold more than %llu entries", prefix_.c_str(),
                          static_cast<unsigned long long>(kMaxShardEntries));
    return false;
  }
  // The new batch is named after the next part index, the same name Spill later records in parts_.
  if (batch_ == nullptr) batch_.reset(new SingleSSTableBuilder(RunOption(PartPath(parts_.size()), codec_)));
  bool added;
  if (sample_ != nullptr) {
    added = batch_->Add(key, value);
  } else {
    // Example: with 300 shards, prefix_bytes_ is 2, so shard 5 and key "k" give the bytes 0x00
    // 0x05 then "k".
    sorted_key_ = ShardPrefix(static_cast<int>(shard), prefix_bytes_);
    sorted_key_ += key;
    added = batch_->Add(sorted_key_, value);
  }
  // Setting failed_ makes every later Add and Finish refuse.
  if (!added) {
    failed_ = true;
    *error = "cannot add an entry to the run of " + prefix_;
    return false;
  }
  // The sample gets the raw key, since ranges are chosen on raw keys.
  if (sample_ != nullptr) sample_->Add(key, value);
  ++shard_entries_[shard];
  ++total_entries_;
  // Only key and value bytes count, not the prefix or builder overhead. Example: with memory 100
  // and 40-byte entries, the batch spills after the third (120 bytes).
  batch_bytes_ += static_cast<int64_t>(key.size() + value.size());
  if (batch_bytes_ >= memory_ && !Spill()) {
    *error = "cannot write the run of " + prefix_ + " in " + dir_;
    return false;
  }
  return true;
}

bool ShardRunWriter::Spill() {
  // The path is taken before the flush, because parts_.size() is the index the batch was named
  // with.
  const std::string path = PartPath(parts_.size());
  const bool ok = batch_->Flush();
  batch_.reset();
  batch_bytes_ = 0;
  if (!ok) {
    LOG(ERROR) << "cannot write the run part " << path;
    failed_ = true;
    return false;
  }
  parts_.push_back(path);
  return true;
}

bool ShardRunWriter::Finish(std::vector<uint64_t>* entries) {
  CHECK(!finished_) << "Finish called twice on the run writer of " << prefix_;
  // A failed writer does not set finished_, so its destructor removes outputs_.
  if (failed_) return false;
  // With no entries, no run file is written, and every shard count is zero.
  if (total_entries_ > 0) {
    const std::string run = RunPath(dir_, prefix_);
    // The run is listed before it is written, so a partial file is removed if a later step fails.
    outputs_.push_back(run);
    if (parts_.empty()) {
      // All of the entries are in memory: sorted straight into the run
      // (under the part's name, then renamed).
      const std::string part = PartPath(0);
      const bool ok = batch_->Flush();
      batch_.reset();
      // Only a rename failure is logged here; a failed Flush is not.
      if (!ok || rename(part.c_str(), run.c_str()) != 0) {
        if (ok) LOG(ERROR) << "cannot rename " << part << " to " << run << ": " << strerror(errno);
        remove(part.c_str());
        failed_ = true;
        return false;
      }
    } else {
      // The last batch becomes the final part, so the merge sees every entry.
      if (batch_ != nullptr && !Spill()) return false;
      if (!MergeShardRuns(parts_, RunOption(run, codec_), {})) {
        failed_ = true;
        return false;
      }
      // Parts are deleted only after a successful merge; otherwise the destructor deletes them.
      RemoveFiles(parts_);
      parts_.clear();
    }
    if (sample_ != nullptr && !WriteSample()) {
      failed_ = true;
      return false;
    }
  }
  finished_ = true;
  *entries = shard_entries_;
  return true;
}

bool ShardRunWriter::WriteSample() {
  const std::string path = SamplePath(dir_, prefix_);
  outputs_.push_back(path);
  UnsortedSSTableBuilder output(RunOption(path, codec_));
  // Each ranked pair is encoded as a key with an empty value. PlanKeyRanges reads these back in
  // (rank, key) order.
  for (const auto& ranked : sample_->TakeSorted()) {
    if (!output.Add(util::KeySample::Encode(ranked.first, ranked.second), "")) return false;
  }
  return output.Flush();
}

// Example with 3 shards and boundaries {"g", "p"}: shard 1 covers ["g", "p"), shard 0 has no
// start, and shard 2 has no limit.
ShardCut CutOfShard(int shard, int shards, const std::vector<std::string>* boundaries) {
  CHECK(shard >= 0 && shard < shards) << "shard " << shard << " of " << shards;
  ShardCut cut;
  if (boundaries != nullptr) {
    CHECK(boundaries->size() == static_cast<size_t>(shards - 1))
        << boundaries->size() << " boundaries for " << shards << " shards";
    if (shard > 0) cut.start = (*boundaries)[shard - 1];
    if (shard + 1 < shards) {
      cut.has_limit = true;
      cut.limit = (*boundaries)[shard];
    }
    return cut;
  }
  // Example with 300 shards and shard 5: strip 2, start 0x00 0x05, limit 0x00 0x06.
  cut.strip = ShardPrefixBytes(shards);
  cut.start = ShardPrefix(shard, cut.strip);
  if (shard + 1 < shards) {
    cut.has_limit = true;
    cut.limit = ShardPrefix(shard + 1, cut.strip);
  }
  return cut;
}

bool AddTextRange(const std::string& path, uint64_t begin, uint64_t end, TextFormat format,
                  ShardRunWriter* writer, int64_t* lines, bool* bad_input, std::string* error) {
  *bad_input = false;
  *lines = 0;
  LineRangeReader reader;
  Status s = reader.Open(path, begin, end);
  if (!s.ok()) {
    *error = s.message();
    return false;
  }
  const char* data;
  size_t size;
  uint64_t offset;
  std::string key, value, reason;
  while (reader.Next(&data, &size, &offset)) {
    // The count includes the line that fails.
    ++*lines;
    const bool decoded = DecodeLine(data, size, format, &key, &value, &reason);
    if (decoded && writer->Add(key, value, &reason)) continue;
    // A failure of the writer itself is not bad input. The writer's other refusals leave failed()
    // false (an empty entry, an entry too large, too many entries), so they are reported as bad
    // input with the line's location.
    if (writer->failed()) {
      *error = reason;
      return false;
    }
    // Lines are numbered only for the message: the newlines before this
    // line are counted now.
    int64_t number = 0;
    // Counting rereads the file up to offset. If that fails, the message names the byte offset
    // instead.
    Status counted = LineNumberAt(path, offset, &number);
    const std::string where =
        counted.ok() ? StringPrintf("%s:%lld", path.c_str(), static_cast<long long>(number))
                     : StringPrintf("%s: the line at byte %llu", path.c_str(),
                                    static_cast<unsigned long long>(offset));
    *error = where + (decoded ? ": " : ": malformed line: ") + reason;
    *bad_input = true;
    return false;
  }
  if (!reader.status().ok()) {
    *error = reader.status().message();
    return false;
  }
  return true;
}

bool MergeShardRuns(const std::vector<std::string>& runs, const SSTableBuildOption& option,
                    const std::map<std::string, std::string>& metadata, const ShardCut& cut) {
  UnsortedSSTableBuilder output(option);
  MergedSSTable merged;
  merged.SetIntermediateTables(true);
  bool opened;
  {
    // The scope covers only Open, since tables take their settings when they are opened.
    ScopedReadSettings single_pass(kSinglePassReads);
    opened = merged.Open(runs, SSTable::ON_DISK, false);
  }
  if (!opened) {
    LOG(ERROR) << "cannot open the runs of " << option.GetPath();
    return false;
  }
  // Seeking to start skips earlier shards; an empty start means reading from the first key.
  std::unique_ptr<SSTable::Iterator> it(cut.start.empty() ? merged.NewIterator()
                                                          : merged.Seek(cut.start));
  const size_t strip = static_cast<size_t>(cut.strip);
  std::string key;
  for (; !it->done(); it->Next()) {
    const std::string& sorted_key = it->key();
    // Keys ascend, so once one reaches the limit every later key belongs to later shards.
    if (cut.has_limit && sorted_key >= cut.limit) break;
    // A strip of 0 is range mode: keys are stored as they are.
    if (strip == 0) {
      if (!output.Add(sorted_key, it->value())) return false;
      continue;
    }
    if (sorted_key.size() < strip) {
      LOG(ERROR) << "a run of " << option.GetPath() << " holds a key without a shard number";
      return false;
    }
    // The prefix is removed into a reused buffer.
    key.assign(sorted_key, strip, std::string::npos);
    if (!output.Add(key, it->value())) return false;
  }
  // A run that could not be read to its end would make the output short.
  if (!it->status().ok()) {
    LOG(ERROR) << "cannot read the runs of " << option.GetPath() << ": "
               << it->status().ToString();
    return false;
  }
  // Metadata goes in after all the entries.
  for (const auto& item : metadata) output.AddMetaData(item.first, item.second);
  return output.Flush();
}

bool PlanKeyRanges(const std::vector<std::string>& samples, int shards, std::string* ranges,
                   std::vector<int>* empty, std::string* error) {
  CHECK(shards > 0) << "shard count must be positive: " << shards;
  util::KeyRangeSharding policy;
  policy.SetShardingNumber(shards);
  // The samples hold their pairs in (rank, key) order: the merged stream's
  // first entries are the whole input's sample.
  std::vector<std::string> keys;
  if (!samples.empty()) {
    MergedSSTable merged;
    bool opened;
    {
      ScopedReadSettings single_pass(kSinglePassReads);
      opened = merged.Open(samples, SSTable::ON_DISK, false);
    }
    if (!opened) {
      *error = "cannot open the key samples";
      return false;
    }
    // Only the first limit entries are read. These have the lowest ranks across all samples and
    // form the whole input's sample.
    const size_t limit = util::KeySample::LimitFor(shards);
    std::unique_ptr<SSTable::Iterator> it(merged.NewIterator());
    uint64 rank;
    std::string key;
    for (; !it->done() && keys.size() < limit; it->Next()) {
      // Decode fails on a key too short to hold a rank.
      if (!util::KeySample::Decode(it->key(), &rank, &key)) {
        *error = "a key sample holds a key of " + IntToString(static_cast<int>(it->key().size())) +
                 " bytes, too short for its rank";
        return false;
      }
      keys.push_back(key);
    }
    if (!it->status().ok()) {
      *error = "cannot read the key samples: " + it->status().ToString();
      return false;
    }
  }
  policy.ChooseBoundaries(&keys);
  std::vector<int64_t> counts(shards, 0);
  // A shard counted as empty here is one that no sample key falls in.
  for (const std::string& key : keys) ++counts[policy.ShardIndex(key)];
  empty->clear();
  for (int i = 0; i < shards; ++i) {
    if (counts[i] == 0) empty->push_back(i);
  }
  *ranges = policy.EncodeMetadata();
  return true;
}

}  // namespace sstable
}  // namespace file
