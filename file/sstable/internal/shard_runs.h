// The two per-entry phases of a sharded build spread over many processes
// (the Dask build, python/varotable/distributed.py), which meet only
// through table files in a directory that every process shares:
//
//   1. each task routes its part of the input with the sharding policy and
//      writes, for every shard that received an entry, one sorted run
//      table (ShardRunWriter; AddTextRange reads a byte range of a text
//      file into it);
//   2. one task per shard merges that shard's runs, in key order, into the
//      shard table with its metadata (MergeShardRuns).
//
// The key range policy places keys by boundaries chosen from a sample of
// all the input, which no task sees whole. Its tasks therefore sort all
// their entries into one run (RunPath(..., 0)) and write their part's
// sample beside it (SamplePath, util/sharding/key_sample.h); the driver
// merges the samples into the boundaries (PlanKeyRanges), and each shard
// merges its key range of every task's run. The sample, and so the
// boundaries, are those the sharding builder chooses for the same entries.
//
// For the same entries and policy the shards are those the sharding
// builder writes, byte for byte (for keys that do not repeat; entries of
// equal keys are all kept, in an order that may differ).
//
// Files: every table is written under a temporary name and renamed into
// place, so a task run again replaces its outputs with the same content.
// Errors are reported by a false result after one ERROR line; a refused
// input line or entry is reported through *error instead and not logged.
// Not thread-safe: a writer serves one thread at a time.
#ifndef FILE_SSTABLE_INTERNAL_SHARD_RUNS_H_
#define FILE_SSTABLE_INTERNAL_SHARD_RUNS_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "file/sstable/internal/text_form.h"
#include "file/sstable/public/sstable_builder.h"
#include "util/sharding/key_sample.h"
#include "util/sharding/sharding.h"

namespace file {
namespace sstable {

class ShardRunWriter {
 public:
  // Runs go to dir (which must exist) as RunPath(dir, prefix, shard).
  // policy: a registered sharding policy name (a fatal check otherwise:
  // callers check it first); shards: above 0. memory: the key and value
  // bytes held, over all shards, before they are written out as sorted
  // parts of the runs (merged into the runs by Finish). For the key range
  // policy (PlannedFromData) every entry goes to the run of shard 0, and
  // Finish also writes the sample at SamplePath(dir, prefix).
  ShardRunWriter(const std::string& dir, const std::string& prefix, int shards,
                 const std::string& policy, int64_t memory);
  // Removes the parts, and the runs when Finish did not succeed.
  ~ShardRunWriter();
  ShardRunWriter(const ShardRunWriter&) = delete;
  ShardRunWriter& operator=(const ShardRunWriter&) = delete;

  // dir/PREFIX-SSSSS.sst (the shard number in five or more digits).
  static std::string RunPath(const std::string& dir, const std::string& prefix, int shard);
  // dir/PREFIX-sample.sst: a table of the sample's pairs as keys
  // (KeySample::Encode), empty values.
  static std::string SamplePath(const std::string& dir, const std::string& prefix);
  // Whether the policy's shards are planned from a sample of the data (the
  // key range policy): runs and merges then work as described above.
  static bool PlannedFromData(const std::string& policy);

  // Routes the entry to its shard. False with the reason in *error for an
  // entry no table can hold (nothing logged; the writer stays usable), and
  // false after an ERROR line when a part cannot be written (the writer
  // is then failed: every later call returns false).
  bool Add(const std::string& key, const std::string& value, std::string* error);

  // Writes the run of every shard that received an entry; (*entries)[s]
  // gets the entry count of shard s (0: no run), and for the key range
  // policy the sample (when there was an entry). False after logging; the runs
  // are then removed. Call once.
  bool Finish(std::vector<uint64_t>* entries);

  bool failed() const { return failed_; }
  int64_t entries() const { return total_entries_; }

 private:
  // Writes every shard's current batch as one more part; false on failure.
  bool Spill();
  // Writes the sample of the key range policy; false on failure.
  bool WriteSample();
  std::string PartPath(int shard, size_t part) const;
  void RemoveFiles(const std::vector<std::string>& paths) const;

  const std::string dir_;
  const std::string prefix_;
  const int shards_;
  const int64_t memory_;
  std::unique_ptr<util::ShardingPolicy> policy_;
  std::unique_ptr<util::KeySample> sample_;  // the key range policy's; else null
  int64_t batch_bytes_;
  int64_t total_entries_;
  std::vector<std::unique_ptr<SingleSSTableBuilder> > batches_;  // null: no entry yet
  std::vector<std::vector<std::string> > parts_;                 // per shard, written
  std::vector<uint64_t> shard_entries_;
  std::vector<std::string> runs_;  // written by Finish
  bool failed_;
  bool finished_;
};

// Adds the entries of the lines of the file at path that start in
// [begin, end) (see line_range_reader.h for the cut rule) in the tool's
// text form format to writer. A line that is not a KEY<TAB>VALUE of the
// form, or an entry no table can hold, stops the reading: false with
// *bad_input true and *error "PATH:LINE: malformed line: REASON" (LINE the
// exact line number in the file). A file that cannot be read, or a writer
// that fails: false with *bad_input false and the reason in *error.
// *lines gets the number of lines read.
bool AddTextRange(const std::string& path, uint64_t begin, uint64_t end, TextFormat format,
                  ShardRunWriter* writer, int64_t* lines, bool* bad_input, std::string* error);

// Merges the run tables runs (all present, each sorted) into one table
// written with option (path, codec, block size, checksums, key filter),
// with the items of metadata in ascending key order. Only the keys from
// *start (null: the first) up to, not including, *limit (null: past the
// last) are merged. False after logging; nothing is then left at the path.
// The runs are not removed.
bool MergeShardRuns(const std::vector<std::string>& runs, const SSTableBuildOption& option,
                    const std::map<std::string, std::string>& metadata,
                    const std::string* start = nullptr, const std::string* limit = nullptr);

// The key range policy's boundaries for shards shards from the samples
// that the run writers of a build wrote (every task's, none left out):
// *ranges gets them encoded as the "ShardKeyRanges" item, and *empty the
// shards that receive no sampled key, ascending (the shards that the
// sharding builder finds empty for the same entries). False with the reason
// in *error for a sample that cannot be read or holds a malformed key.
bool PlanKeyRanges(const std::vector<std::string>& samples, int shards, std::string* ranges,
                   std::vector<int>* empty, std::string* error);

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_SHARD_RUNS_H_
