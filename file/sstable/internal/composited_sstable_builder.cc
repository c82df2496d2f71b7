#include <dirent.h>
#include <errno.h>
#include <malloc.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>

#include <algorithm>
#include <mutex>

#include "base/logging.h"
#include "base/time.h"
#include "file/file.h"
#include "file/sstable/internal/read_settings.h"
#include "file/sstable/internal/sstable_builder.h"
#include "file/sstable/internal/table_writer.h"
#include "file/sstable/public/merged_sstable.h"

DEFINE_int32(sstable_merge_fan_in, 0,
             "most intermediate tables the external sort merges at once; 0: as many as the "
             "open-file limit leaves room for, at most 64");

namespace file {

namespace {

const int64_t kDefaultBatchBytes = 536870912;  // 2^29

// The intermediate tables' codec: only these three names are known.
Compression_Codec::CompressionCodec IntermediateCodec(const std::string& name) {
  if (name == "lzo") return Compression_Codec::kLzo;
  if (name == "zlib") return Compression_Codec::kZlib;
  return Compression_Codec::kUnCompress;
}

// The codec the options give the intermediate tables, else the flag's.
int IntermediateCodecOf(const SSTableBuildOption& option) {
  const int codec = option.GetIntermediateCodec();
  return codec >= 0 ? codec : IntermediateCodec(FLAGS_codec);
}

// The merge reads each intermediate table once, front to back. A block
// cache and a file mapping would only keep what was read resident: up to
// 128 blocks and every mapped page of every table, many times the batch
// budget. So the tables of the merge are read with pread and cache nothing.
const sstable::ReadSettings kSinglePassReads = {0, false};

// The merge reports its progress once per this many entries.
const int64_t kProgressEntries = 65536;

// The most intermediate tables one merge reads at once, whatever the
// open-file limit allows: each pass reads and writes every entry once, so
// past a few dozen tables another way of the merge saves little.
const int kMaxFanIn = 64;
// Descriptors kept free beside the merged tables: the output's file and
// lock, the process's standard streams and log file, and what the caller
// may open meanwhile.
const int kReservedFiles = 16;

// Descriptors open in this process now.
int OpenFiles() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return kReservedFiles;
  int count = -1;  // the directory's own descriptor
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count - 2;  // "." and ".."
}

// Raises the soft limit of open files to the hard one; the larger limit
// stays for the rest of the process.
void RaiseOpenFileLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  const rlim_t old_limit = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) == 0) {
    VLOG(2) << "open-file limit raised from " << old_limit << " to " << limit.rlim_cur;
  }
}

// Tables one merge may open at once under the current open-file limit.
int TablesWithinLimit(rlim_t* limit) {
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) {
    *limit = RLIM_INFINITY;
    return kMaxFanIn;
  }
  *limit = rl.rlim_cur;
  // Shards flushed on several threads merge at the same time.
  const int64_t threads = std::max(1, FLAGS_sharding_builder_flush_threads);
  const int64_t free_files = static_cast<int64_t>(rl.rlim_cur) - OpenFiles() - kReservedFiles;
  return static_cast<int>(std::min<int64_t>(kMaxFanIn, std::max<int64_t>(free_files, 0) / threads));
}

}  // namespace

CompositedSingleSSTableBuilder::CompositedSingleSSTableBuilder(const SSTableBuildOption& option)
    : CompositedSingleSSTableBuilder(option, kDefaultBatchBytes) {}

CompositedSingleSSTableBuilder::CompositedSingleSSTableBuilder(const SSTableBuildOption& option,
                                                               int64_t total_in_memory)
    : SSTableBuilder(option),
      total_byte_(0),
      curr_byte_(0),
      entry_count_(0),
      batch_write_size_(total_in_memory),
      state_(kCollecting),
      background_writes_(false),
      count_held_bytes_(false),
      writer_ok_(true),
      progress_(nullptr),
      uncounted_key_bytes_(-1) {
  GetNewBuilder();
}

CompositedSingleSSTableBuilder::~CompositedSingleSSTableBuilder() {
  WaitForWriter();
  // A sharding builder drops the shards of a build it refuses unflushed.
  if (state_ == kCollecting) DeleteTmpFiles();
}

std::string CompositedSingleSSTableBuilder::NewIntermediatePath() const {
  std::string base = option_.GetPath();
  std::replace(base.begin(), base.end(), '/', '_');
  const std::string& prefix = option_.GetIntermediatePrefix().empty()
                                  ? FLAGS_tmp_dir_and_prefix
                                  : option_.GetIntermediatePrefix();
  std::string path = File::MakeTempFile(prefix + base);
  // A batch still being written on the writer thread has no file yet, so
  // its name is free for MakeTempFile within the same millisecond.
  while (std::find(paths_.begin(), paths_.end(), path) != paths_.end()) {
    base::MilliSleep(1);
    path = File::MakeTempFile(prefix + base);
  }
  return path;
}

SSTableBuildOption CompositedSingleSSTableBuilder::IntermediateOption(
    const std::string& path) const {
  SSTableBuildOption option;
  option.SetCompressionCodec(IntermediateCodecOf(option_));
  option.SetPath(path);
  // An intermediate table is read once, soon, and removed with the build;
  // after a crash it is worth nothing. Syncing it made every batch wait
  // for the disk (the last one on the thread that adds the entries).
  option.SetSyncOnFlush(false);
  return option;
}

void CompositedSingleSSTableBuilder::GetNewBuilder() {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(paths_mutex_);
    path = NewIntermediatePath();
    paths_.push_back(path);
  }
  // A written batch's memory serves the next one: faulting a fresh batch's
  // pages in (the system zeroes each) would cost about as much as copying
  // the entries into them.
  if (builder_ != nullptr) {
    builder_->Reuse(path);
    return;
  }
  builder_.reset(new SingleSSTableBuilder(IntermediateOption(path)));
}

std::string CompositedSingleSSTableBuilder::AddRun() {
  std::lock_guard<std::mutex> lock(paths_mutex_);
  const std::string path = NewIntermediatePath();
  // The current batch stays last; the runs are merged in any order.
  paths_.insert(paths_.end() - 1, path);
  return path;
}

void CompositedSingleSSTableBuilder::RemoveRun(const std::string& path) {
  std::lock_guard<std::mutex> lock(paths_mutex_);
  paths_.erase(std::remove(paths_.begin(), paths_.end(), path), paths_.end());
}

bool CompositedSingleSSTableBuilder::Add(const std::string& key, const std::string& value) {
  return AddParts(nullptr, 0, key.data(), key.size(), value.data(), value.size());
}

bool CompositedSingleSSTableBuilder::Add(const char* key, size_t key_size, const char* value,
                                         size_t value_size) {
  return AddParts(nullptr, 0, key, key_size, value, value_size);
}

bool CompositedSingleSSTableBuilder::AddParts(const char* head, size_t head_size,
                                              const char* key, size_t key_size,
                                              const char* value, size_t value_size) {
  if (state_ != kCollecting) {
    if (state_ == kFlushed) LOG(ERROR) << "entry added after Flush refused: " << option_.GetPath();
    return false;
  }
  const size_t full_size = head_size + key_size;
  // Refused before it is counted: a bad entry does not spend the builder.
  // Sorting for a sharding builder, which checks each shard's own count.
  if (!sstable::TableWriter::EntryFits(full_size, value_size,
                                       uncounted_key_bytes_ < 0 ? entry_count_ : 0)) {
    return false;
  }
  const int64_t bytes =
      static_cast<int64_t>(full_size + value_size) - std::max(uncounted_key_bytes_, 0);
  total_byte_ += bytes;
  curr_byte_ += count_held_bytes_
                    ? static_cast<int64_t>(SingleSSTableBuilder::HeldBytes(full_size, value_size))
                    : bytes;
  ++entry_count_;
  if (!builder_->Add(head, head_size, key, key_size, value, value_size)) return Fail();
  if (curr_byte_ < batch_write_size_) return true;
  if (!WriteBatch()) return Fail();
  curr_byte_ = 0;
  return true;
}

bool CompositedSingleSSTableBuilder::WriteBatch() {
  if (!background_writes_) {
    if (!builder_->Flush()) return false;
    GetNewBuilder();  // the written batch's builder, reused
    return true;
  }
  // One batch is written at a time: the one before must be done before this
  // one goes, so that at most two batches are ever held.
  if (!WaitForWriter()) return false;
  SingleSSTableBuilder* batch = builder_.release();
  builder_ = std::move(written_);  // taken before the new writer may set it
  writer_.reset(new std::thread([this, batch]() {
    writer_ok_ = batch->Flush();
    // Kept for the batch after the next, which reuses its memory; read
    // only once this thread is joined.
    if (writer_ok_) {
      written_.reset(batch);
    } else {
      delete batch;
    }
  }));
  GetNewBuilder();
  return true;
}

bool CompositedSingleSSTableBuilder::WaitForWriter() {
  if (writer_ == nullptr) return writer_ok_;
  writer_->join();
  writer_.reset();
  return writer_ok_;
}

void CompositedSingleSSTableBuilder::AddMetaData(const std::string& key,
                                                 const std::string& value) {
  file_info_meta_[key] = value;  // the last value wins
}

bool CompositedSingleSSTableBuilder::Flush() {
  bool ok = SortRuns();
  if (ok) {
    UnsortedSSTableBuilder output(option_);
    output.ExpectEntries(entry_count_);  // the filter then holds no hash per entry
    for (const auto& item : file_info_meta_) output.AddMetaData(item.first, item.second);
    ok = MergeTables(paths_, &output, progress_) && output.Flush();
  }
  DeleteTmpFiles();
  return ok;
}

bool CompositedSingleSSTableBuilder::SortRuns() {
  if (state_ != kCollecting) {
    if (state_ == kFlushed) LOG(ERROR) << "Flush called twice: " << option_.GetPath();
    return false;
  }
  state_ = kFlushed;

  // Every entry holds at least one byte, so no bytes means no entry. A batch
  // left empty by an exact fill, or never used when the runs came from
  // elsewhere, is dropped; with no run before it, its flush fails as an
  // empty build does.
  if (curr_byte_ == 0 && paths_.size() > 1) {
    paths_.pop_back();
  } else if (!builder_->Flush()) {
    return Fail();
  }
  builder_.reset();  // the last batch is on disk: free its memory for the merge
  if (!WaitForWriter()) return Fail();
  written_.reset();
  // The batches' memory is free but may still be held by the allocator, in
  // pieces the merge's own allocations (the output's key filter grows with
  // every entry) would not fit into: give it back to the system first.
  malloc_trim(0);

  const int fan_in = MergeFanIn();
  bool ok = fan_in > 0;
  // Passes of fan_in tables each until one merge can read them all.
  while (ok && static_cast<int>(paths_.size()) > fan_in) ok = MergePass(fan_in);
  return ok;
}

int CompositedSingleSSTableBuilder::MergeFanIn() const {
  if (FLAGS_sstable_merge_fan_in > 0) return std::max(2, FLAGS_sstable_merge_fan_in);
  const int tables = static_cast<int>(paths_.size());
  rlim_t limit;
  int fan_in = TablesWithinLimit(&limit);
  if (fan_in < std::min(tables, kMaxFanIn)) {
    // Fewer passes, or any merge at all, once the soft limit is the hard
    // one. Done once: the limit stays raised.
    static std::once_flag raised;
    std::call_once(raised, RaiseOpenFileLimit);
    fan_in = TablesWithinLimit(&limit);
  }
  // One table is read alone; more need room for two at least.
  if (fan_in < std::min(tables, 2)) {
    LOG(ERROR) << "cannot merge the intermediate tables of " << option_.GetPath()
               << ": the open-file limit (" << limit << ", " << OpenFiles()
               << " open) leaves no room for "
               << (tables == 1 ? "one table" : "two tables at once");
    return 0;
  }
  return std::max(fan_in, 2);
}

bool CompositedSingleSSTableBuilder::MergePass(int fan_in) {
  // Consecutive runs of tables are merged, so the tables stay in the order
  // of their batches.
  std::vector<std::string> next;
  for (size_t start = 0; start < paths_.size(); start += fan_in) {
    const size_t end = std::min(paths_.size(), start + fan_in);
    if (end - start == 1) {
      next.push_back(paths_[start]);
      continue;
    }
    const std::vector<std::string> group(paths_.begin() + start, paths_.begin() + end);
    const SSTableBuildOption option = IntermediateOption(NewIntermediatePath());
    bool ok;
    {
      UnsortedSSTableBuilder merged(option);
      ok = MergeTables(group, &merged, nullptr) && merged.Flush();
    }
    // On failure, the tables not yet merged and those written by this pass
    // are all to be deleted.
    if (!ok) {
      next.insert(next.end(), paths_.begin() + start, paths_.end());
      paths_.swap(next);
      return false;
    }
    next.push_back(option.GetPath());
    for (const std::string& path : group) {
      if (remove(path.c_str()) != 0) LOG(ERROR) << "delete file failed: " << path;
    }
  }
  VLOG(2) << "merged " << paths_.size() << " intermediate tables into " << next.size();
  paths_.swap(next);
  return true;
}

bool CompositedSingleSSTableBuilder::MergeTables(const std::vector<std::string>& tables,
                                                 SSTableBuilder* output,
                                                 BuildProgress* progress) {
  MergedSSTable merged;
  merged.SetIntermediateTables(true);
  bool opened;
  {
    sstable::ScopedReadSettings single_pass(kSinglePassReads);
    opened = merged.Open(tables, SSTable::ON_DISK, true);
  }
  if (!opened) {
    LOG(ERROR) << "error open sstable!";
    return false;
  }
  std::unique_ptr<SSTable::Iterator> it(merged.NewIterator());
  int64_t merged_entries = 0;
  for (; !it->done(); it->Next()) {
    if (!output->Add(it->key(), it->value())) return false;
    if (progress != nullptr && ++merged_entries % kProgressEntries == 0) {
      progress->OnProgress(BuildProgress::kMerging, merged_entries, entry_count_);
    }
  }
  // An intermediate table that could not be read to its end would make the
  // output silently short.
  if (!it->status().ok()) {
    LOG(ERROR) << "error read sstable: " << it->status().ToString();
    return false;
  }
  if (progress != nullptr) {
    progress->OnProgress(BuildProgress::kMerging, entry_count_, entry_count_);
  }
  return true;
}

void CompositedSingleSSTableBuilder::DeleteTmpFiles() {
  for (const std::string& path : paths_) {
    // A batch whose flush failed left nothing under its name.
    if (remove(path.c_str()) != 0 && errno != ENOENT) {
      LOG(ERROR) << "delete file failed: " << path;
    }
  }
}

bool CompositedSingleSSTableBuilder::Fail() {
  WaitForWriter();  // its table must be complete or gone before deleting
  DeleteTmpFiles();
  state_ = kFailed;
  return false;
}

}  // namespace file
