// The two per-entry phases of a sharded build spread over many processes
// (the Dask build, python/varotable/distributed.py), which meet only
// through table files in a directory that every process shares:
//
//   1. each task routes its part of the input with the sharding policy and
//      sorts it into one run table (ShardRunWriter; AddTextRange reads a
//      byte range of a text file into it): every key with its shard's
//      number in front (file/sstable/internal/shard_prefix.h), as the
//      sharding builder's shared sort holds them, so that each shard's
//      entries are one stretch of the run;
//   2. one task per shard merges its stretch of every run, in key order and
//      without the shard numbers, into the shard table with its metadata
//      (MergeShardRuns, CutOfShard).
//
// One run per task, not one per shard it touched, keeps a task's entries
// in one in-memory batch and its files few at any shard count.
//
// The key range policy places keys by boundaries chosen from a sample of
// all the input, which no task sees whole. Its runs therefore hold the keys
// as they are, and each task writes its part's sample beside its run
// (SamplePath, util/sharding/key_sample.h); the driver merges the samples
// into the boundaries (PlanKeyRanges), which cut the runs in phase 2. The
// sample, and so the boundaries, are those the sharding builder chooses for
// the same entries.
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
  // The run goes to RunPath(dir, prefix) (dir must exist). policy: a
  // registered sharding policy name (a fatal check otherwise: callers check
  // it first); shards: above 0. memory: the key and value bytes held before
  // they are written out as a sorted part of the run (the parts are merged
  // into the run by Finish). For the key range policy (PlannedFromData)
  // Finish also writes the sample at SamplePath(dir, prefix).
  ShardRunWriter(const std::string& dir, const std::string& prefix, int shards,
                 const std::string& policy, int64_t memory);
  // Removes the parts, and the run and sample when Finish did not succeed.
  ~ShardRunWriter();
  ShardRunWriter(const ShardRunWriter&) = delete;
  ShardRunWriter& operator=(const ShardRunWriter&) = delete;

  // dir/PREFIX.sst.
  static std::string RunPath(const std::string& dir, const std::string& prefix);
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

  // Writes the run, when any entry was added, and for the key range policy
  // the sample; (*entries)[s] gets the entry count of shard s (all in
  // shard 0 for the key range policy, whose shards are not known yet).
  // False after logging; the run is then removed. Call once.
  bool Finish(std::vector<uint64_t>* entries);

  // The codec of the run, its parts and the sample (a Compression_Codec
  // value; a fatal check otherwise): by default none, since a run is read
  // once, soon after, and compressing it costs CPU time that only pays
  // where the bytes cross a network. False, changing nothing, once an
  // entry was added.
  bool SetCodec(int codec);

  bool failed() const { return failed_; }
  int64_t entries() const { return total_entries_; }

 private:
  // Writes the current batch as one more part; false on failure.
  bool Spill();
  // Writes the sample of the key range policy; false on failure.
  bool WriteSample();
  std::string PartPath(size_t part) const;
  void RemoveFiles(const std::vector<std::string>& paths) const;

  const std::string dir_;
  const std::string prefix_;
  const int shards_;
  const int64_t memory_;
  int codec_;
  std::unique_ptr<util::ShardingPolicy> policy_;
  std::unique_ptr<util::KeySample> sample_;  // the key range policy's; else null
  const int prefix_bytes_;                   // of the shard number; 0: key ranges
  int64_t batch_bytes_;
  int64_t total_entries_;
  std::unique_ptr<SingleSSTableBuilder> batch_;  // null: no entry since the last part
  std::string sorted_key_;                       // the shard number and the key
  std::vector<std::string> parts_;               // written
  std::vector<uint64_t> shard_entries_;
  std::vector<std::string> outputs_;  // the run and sample, written by Finish
  bool failed_;
  bool finished_;
};

// Where shard's entries lie in a run and how its keys are restored: the
// keys from start up to, not including, limit (none: to the end), with
// their first strip bytes removed.
struct ShardCut {
  std::string start;
  bool has_limit = false;
  std::string limit;
  int strip = 0;
};

// The cut of shard (below shards) in the runs of a build: by its shard
// number, or for the key range policy (boundaries not null, shards - 1 of
// them) by its boundaries.
ShardCut CutOfShard(int shard, int shards, const std::vector<std::string>* boundaries);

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

// Merges the stretch cut of the run tables runs (all present, each sorted)
// into one table written with option (path, codec, block size, checksums,
// key filter), with the items of metadata in ascending key order. False
// after logging; nothing is then left at the path. The runs are not
// removed.
bool MergeShardRuns(const std::vector<std::string>& runs, const SSTableBuildOption& option,
                    const std::map<std::string, std::string>& metadata,
                    const ShardCut& cut = ShardCut());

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
