// varotable::TableOutput writes the table (or the shard tables) of a build
// or merge command with one of the library's builders, and owns everything
// a build leaves on disk until it has succeeded:
//   kSorted    file::UnsortedSSTableBuilder streams entries given in
//              ascending key order (the caller checks the order), one block
//              in memory;
//   kUnsorted  entries in any order are held (key and value bytes plus 8)
//              until they pass the memory budget. An input that ends within
//              it is written by file::SingleSSTableBuilder (sorted in
//              memory); past it, file::CompositedSingleSSTableBuilder takes
//              over: sorted batches of the budget written as intermediate
//              tables, then merged;
//   kSharded   file::ShardingSSTableBuilder: OUT-NNNNN-of-MMMMM shard tables,
//              each an external sort, sharing the memory budget.
// Metadata keeps the first value of a repeated key with every builder.
//
// What a build leaves: only its output, and only once the output is
// complete. A table is renamed into place by its builder; a shard set is
// staged and published as one unit by the sharding builder (see
// file/sstable/internal/shard_set_commit.h), so a failed or interrupted
// build leaves the outputs of an earlier build exactly as they were.
// From Start until the output is published the output's lock
// (tools/output_lock.h, DIR/.NAME.lock) is held: a second build or merge of
// the same output fails at once. Intermediate tables go into a private
// file::sstable::TempDir made under the temporary directory (default: the
// output's directory), after the abandoned temporary directories of that
// directory and of the output's directory (those of builds killed outright)
// are removed. Temporary things only (that directory, the shards' staging
// directory, partial temporary tables, the lock file) are removed when the
// output is destroyed without a successful Finish, and also when the
// process gets SIGINT, SIGTERM or SIGHUP while an output exists (the
// handler then ends the process with the signal). The handler runs on the
// thread that made the output, so it never runs beside the set's
// publication; once the set's commit record is linked it keeps the staging
// directory, whose shards the set's recovery renames into place.
//
// At most one TableOutput may exist at a time (the signal handler is
// process-wide). Not thread-safe.
#ifndef TOOLS_TABLE_OUTPUT_H_
#define TOOLS_TABLE_OUTPUT_H_

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/basictypes.h"
#include "base/string_piece.h"
#include "file/sstable/public/sstable_builder.h"
#include "tools/command_util.h"
#include "tools/output_lock.h"
#include "tools/progress.h"

namespace file {
namespace sstable {
class TempDir;
}  // namespace sstable
}  // namespace file

namespace util {
class ShardingPolicy;
}  // namespace util

namespace varotable {

// The most shards a build may have.
const int64 kMaxShardCount = 100000;
// The smallest --memory: below it a batch would hold a few entries each
// and the sort would make one intermediate table per handful of them.
const int64 kMinMemory = 4 << 10;
const char kMinMemoryText[] = "4K";
// The largest --filter_bits.
const int kMaxFilterBits = 64;

// The write options of build and merge, checked.
struct OutputSettings {
  int codec;           // the codec number
  int block_size;      // > 0
  int64 memory;        // budget of the sort, bytes
  int64 shards;        // 0: one table
  std::string policy;  // with shards: a registered policy name
  bool checksums;      // store a CRC-32C of every data block
  int filter_bits;     // key filter bits per key; 0: no filter
  // The build's thread budget: 1 runs every step on the calling thread (a
  // full batch of the sort is sorted and written inside Add); any other
  // number (0: not given) sorts and writes it on a second thread while the
  // next is collected. Batches hold half the budget either way.
  int threads;
};

// Parses "1048576", "64K", "64M", "2G" (powers of 1024) into *bytes; false
// for anything else or a size of 0.
bool ParseMemorySize(const std::string& text, int64* bytes);

// Checks the options of the context (--compression, --block_size,
// --memory, --shards, --sharding_policy) into *settings: kExitOk, or
// kExitUsage after reporting the bad one.
int CheckOutputSettings(const CommandContext& context, OutputSettings* settings);

class TableOutput {
 public:
  enum Kind { kSorted, kUnsorted, kSharded };

  explicit TableOutput(const CommandContext& context);
  // Without a successful Finish: removes what the build left (see above).
  ~TableOutput();

  // Prepares the output at out_path (kSharded when settings.shards > 0):
  // refuses a directory at out_path, makes the private temporary directory
  // and starts the builder. kExitOk, or kExitFailure after reporting.
  int Start(const std::string& out_path, Kind kind, const OutputSettings& settings);

  void AddMetaData(const std::string& key, const std::string& value);
  // Hands one entry to the builder; false when the builder failed (a write
  // error; the caller has ruled out entries the format cannot store). The
  // viewed bytes need only last for the call.
  bool Add(base::StringPiece key, base::StringPiece value);

  // Writes the output. Shards that received no entry are reported by number
  // first; unless allow_empty_shards the build then fails before anything
  // is written. With progress on, the merge (percent of entries) and the
  // shards flushed are shown while it runs. Prints the summary line
  // ("built OUT: N entries, ...") with, for external and sharded builds, the
  // batches, peak memory and the time of the reading and writing phases
  // (reading = from Start). kExitOk, or kExitFailure after reporting.
  int Finish(bool allow_empty_shards);

  // Batches of the external sort closed so far (all shards together).
  int64 batches() const { return batches_ + lane_batches_.load(); }

  // A sharded build on more than one thread takes its entries on several
  // threads at once, each through a lane of its own
  // (file::ShardingSSTableBuilder::Lane): the thread routes, sorts and
  // writes the batches of its lane, whose budget is --memory divided among
  // the --threads lanes. A lane serves one thread; Add and Finish of
  // different lanes may run at the same time, but not beside the output's
  // own Add, AddMetaData or Finish. Every lane is finished or destroyed
  // before Finish and destroyed before the output; entries of a lane
  // destroyed unfinished make Finish fail.
  class Lane {
   public:
    ~Lane();
    // As the output's Add.
    bool Add(base::StringPiece key, base::StringPiece value);
    // Writes the lane's last batch and counts its entries into the
    // output's; false when the batch could not be written. Call once.
    bool Finish();

   private:
    friend class TableOutput;
    Lane(TableOutput* output, std::unique_ptr<file::ShardingSSTableBuilder::Lane> lane);

    TableOutput* const output_;
    std::unique_ptr<file::ShardingSSTableBuilder::Lane> lane_;
    int64 runs_;  // of lane_, counted into the output's batches
    DISALLOW_COPY_AND_ASSIGN(Lane);
  };
  // Whether the output takes lanes (after Start).
  bool TakesLanes() const;
  // A new lane, for a thread that will add about input_bytes bytes of
  // input (0: unknown) with the others; only when TakesLanes().
  std::unique_ptr<Lane> NewLane(int64 input_bytes);

 private:
  // Shows the builders' progress (merge, shards flushed) on a progress line.
  class WriteProgress : public file::BuildProgress {
   public:
    WriteProgress() : line_(nullptr), shards_(0), merged_(0) {}
    // Reports go to line (not owned; null: nowhere) for a build of shards
    // shard tables (0: one table).
    void Attach(Progress* line, int64 shards);
    void OnProgress(Phase phase, int64_t done, int64_t total) override;

   private:
    Progress* line_;
    int64 shards_;
    int64 merged_;  // entries merged so far
  };

  enum Builder { kInMemoryBuilder, kStreamingBuilder, kExternalBuilder, kShardedBuilder };

  // Makes the builder (and for the external ones the private temporary
  // directory), gives it the metadata and the held entries; false after
  // reporting.
  bool StartBuilder(Builder builder);
  // The first part of StartBuilder: the builder, its directories and the
  // metadata, with the handled signals held back meanwhile.
  bool MakeBuilder(Builder builder);
  bool AddToBuilder(base::StringPiece key, base::StringPiece value);
  void RemoveLeftovers();

  const CommandContext& context_;
  Kind kind_;
  Builder builder_kind_;
  std::map<std::string, std::string> meta_;
  std::vector<std::string> buffer_;  // kUnsorted: held entries, in chunks
  int64 buffered_bytes_;
  OutputSettings settings_;
  std::string out_path_;
  std::unique_ptr<file::sstable::TempDir> tmp_dir_;  // intermediate tables, or null
  file::ShardingSSTableBuilder* sharding_builder_;   // builder_ when kShardedBuilder
  std::string stage_dir_;     // its staging directory, for the signal handler
  std::string stage_record_;  // the "commit" file in it
  OutputLock lock_;                    // held from Start until published
  std::string lock_path_;              // for the signal handler
  std::vector<std::string> leftovers_;  // removed unless finished
  std::unique_ptr<file::SSTableBuilder> builder_;
  // builder_ as its own kind, for the Add that takes bytes (no strings):
  file::UnsortedSSTableBuilder* streaming_;         // kStreamingBuilder
  file::SingleSSTableBuilder* in_memory_;           // kInMemoryBuilder
  file::CompositedSingleSSTableBuilder* external_;  // kExternalBuilder
  std::vector<int64> batch_bytes_;     // bytes of the open batch (one slot)
  int64 batches_;
  std::atomic<int64> lane_batches_;  // written by lanes
  std::mutex lanes_mutex_;           // guards entries_ while lanes finish
  int64 batch_budget_;
  int64 entries_;
  int64 start_ms_;
  bool finished_;
  WriteProgress build_progress_;

  DISALLOW_COPY_AND_ASSIGN(TableOutput);
};

}  // namespace varotable

#endif  // TOOLS_TABLE_OUTPUT_H_
