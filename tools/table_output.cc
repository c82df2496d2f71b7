#include "tools/table_output.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "base/logging.h"
#include "base/string_util.h"
#include "file/file.h"
#include "file/sstable/internal/shard_set_commit.h"
#include "file/sstable/internal/table_writer.h"
#include "file/sstable/internal/sstable_builder.h"
#include "file/sstable/public/codec_table.h"
#include "file/sstable/public/sstable_builder.h"
#include "tools/progress.h"
#include "util/sharding/sharding.h"

namespace varotable {

namespace {

// The batch of a sharded build's shared sort is at least this (as the
// sharding builder gives it).
const int64 kMinShardBudget = 1 << 20;
// A lane's batch holds this share of the lane's part of the budget (see
// NewLane), and at least kMinLaneBudget.
const int64 kLaneShare = 2;
// Inputs of more than this many times the budget: the lanes hold all of it.
const int64 kWholeBudgetInputs = 16;
const int64 kMinLaneBudget = 256 << 10;

int64 NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64 PeakMemoryBytes() {
  struct rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return static_cast<int64>(usage.ru_maxrss) * 1024;
}

// What the signal handler removes: plain C strings fixed before the handler
// is installed, so that it only reads them.
const char* volatile handler_dir = nullptr;      // intermediate tables
const char* volatile handler_stage = nullptr;    // the staging directory of shards
const char* volatile handler_stage_record = nullptr;  // its "commit" file
const char* volatile handler_lock = nullptr;     // the output's lock file
std::vector<const char*>* handler_file_list = nullptr;  // owns the array below
const char* const* volatile handler_files = nullptr;
volatile size_t handler_file_count = 0;
volatile pid_t handler_thread = 0;  // the thread that cleans up
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction saved_actions[3];
bool handler_installed = false;

// Removes every entry of dir, with async-signal-safe calls only (no
// opendir: it allocates).
void RemoveEntries(const char* dir) {
  int fd = open(dir, O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    char buffer[4096];
    for (;;) {
      long n = syscall(SYS_getdents64, fd, buffer, sizeof(buffer));
      if (n <= 0) break;
      for (long offset = 0; offset < n;) {
        // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name.
        unsigned short reclen;
        memcpy(&reclen, buffer + offset + 16, sizeof(reclen));
        const char* name = buffer + offset + 19;
        if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0) unlinkat(fd, name, 0);
        offset += reclen;
      }
    }
    close(fd);
  }
}

// Removes dir and everything in it. A batch still being written on the
// builder's writer thread may create its file after the entries were
// removed: the removal is then tried again (a writer creates one file at a
// time, so this ends).
void RemoveDirectory(const char* dir) {
  for (int tries = 0; tries < 1000; ++tries) {
    RemoveEntries(dir);
    if (rmdir(dir) == 0 || errno != ENOTEMPTY) return;
    const struct timespec pause = {0, 1000000};  // 1 ms
    nanosleep(&pause, nullptr);
  }
}

void CleanUpOnSignal(int sig) {
  // The cleanup runs on the thread that installed the handler (the one
  // that publishes the output), so that it never runs beside a publication
  // in progress: a signal that reached another thread is sent on to it.
  const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  if (handler_thread != 0 && self != handler_thread) {
    syscall(SYS_tgkill, getpid(), handler_thread, sig);
    return;
  }
  if (handler_dir != nullptr) RemoveDirectory(handler_dir);
  // Once the set's commit record is linked (the staging directory's
  // "commit" file has a second name), the staged shards are the new set:
  // the recovery of its next build or reader renames them into place.
  struct stat record;
  if (handler_stage != nullptr &&
      !(stat(handler_stage_record, &record) == 0 && record.st_nlink > 1)) {
    RemoveDirectory(handler_stage);
  }
  for (size_t i = 0; i < handler_file_count; ++i) unlink(handler_files[i]);
  if (handler_lock != nullptr) unlink(handler_lock);
  signal(sig, SIG_DFL);
  raise(sig);
}

// Sets what the handler removes, installing it the first time. dir, lock
// and files must stay unchanged until RemoveHandler or the next call.
void InstallHandler(const std::string& dir, const std::string& lock,
                    const std::vector<std::string>& files) {
  handler_dir = dir.empty() ? nullptr : dir.c_str();
  handler_lock = lock.empty() ? nullptr : lock.c_str();
  handler_file_count = 0;
  std::vector<const char*>* list = new std::vector<const char*>;
  for (size_t i = 0; i < files.size(); ++i) list->push_back(files[i].c_str());
  handler_files = list->data();
  handler_file_count = list->size();
  delete handler_file_list;
  handler_file_list = list;
  if (handler_installed) return;
  handler_installed = true;
  handler_thread = static_cast<pid_t>(syscall(SYS_gettid));
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = &CleanUpOnSignal;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < 3; ++i) sigaddset(&action.sa_mask, kSignals[i]);
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &action, &saved_actions[i]);
}

// Holds back the handled signals on the calling thread while a file or
// directory is made and then handed to the handler: a signal in between
// would leave it behind. A signal that arrives meanwhile is delivered when
// the hold ends (to this thread, or sent on to it from another). Threads
// started during the hold keep the signals blocked: they never handle them.
class SignalHold {
 public:
  SignalHold() {
    sigset_t held;
    sigemptyset(&held);
    for (int i = 0; i < 3; ++i) sigaddset(&held, kSignals[i]);
    pthread_sigmask(SIG_BLOCK, &held, &saved_);
  }
  ~SignalHold() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

 private:
  sigset_t saved_;
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;
};

// The lock file is the handler's to remove only while the lock is held.
void ForgetHandlerLock() { handler_lock = nullptr; }

// Before the directory is removed (and its path freed): a signal then
// leaves the rest to the next build's removal of abandoned directories.
void ForgetHandlerDir() { handler_dir = nullptr; }

// Sets the staging directory the handler removes (null: none); stage and
// record must stay unchanged until RemoveHandler or the next call.
void SetHandlerStage(const std::string* stage, const std::string* record) {
  handler_stage = nullptr;
  if (stage == nullptr) return;
  handler_stage_record = record->c_str();
  handler_stage = stage->c_str();
}

void RemoveHandler() {
  if (!handler_installed) return;
  handler_installed = false;
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &saved_actions[i], nullptr);
  handler_dir = nullptr;
  handler_stage = nullptr;
  handler_lock = nullptr;
  handler_file_count = 0;
  handler_files = nullptr;
  handler_thread = 0;
  delete handler_file_list;
  handler_file_list = nullptr;
}

// The builders' temporary path of a table (see file::SSTableBuilder).
class TempPathOf : public file::SSTableBuilder {
 public:
  TempPathOf() : file::SSTableBuilder(file::SSTableBuildOption()) {}
  std::string Get(const std::string& path) { return GetTempSSTablePath(path); }
};

std::string Seconds(int64 ms) { return StringPrintf("%.1fs", ms / 1000.0); }

}  // namespace

bool ParseMemorySize(const std::string& text, int64* bytes) {
  if (text.empty()) return false;
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0 || digits > 15) return false;
  int64 value = 0;
  for (size_t i = 0; i < digits; ++i) value = value * 10 + (text[i] - '0');
  std::string suffix = text.substr(digits);
  int shift = 0;
  if (suffix == "K" || suffix == "k") {
    shift = 10;
  } else if (suffix == "M" || suffix == "m") {
    shift = 20;
  } else if (suffix == "G" || suffix == "g") {
    shift = 30;
  } else if (!suffix.empty()) {
    return false;
  }
  if (value == 0 || value > (INT64_MAX >> shift)) return false;
  *bytes = value << shift;
  return true;
}

int CheckOutputSettings(const CommandContext& context, OutputSettings* settings) {
  const ToolOptions& options = *context.options;
  const file::CodecInfo* codec = file::FindCodecByName(options.compression);
  if (codec == nullptr) {
    return Report(context.err, kExitUsage,
                  "unknown --compression '%s' (none, zlib, gzip, lzo or snappy)",
                  options.compression.c_str());
  }
  settings->codec = codec->codec;
  if (options.block_size <= 0 || options.block_size > INT32_MAX) {
    return Report(context.err, kExitUsage, "--block_size must be between 1 and %d, not %lld",
                  INT32_MAX, static_cast<long long>(options.block_size));
  }
  settings->block_size = static_cast<int>(options.block_size);
  if (options.filter_bits < 0 || options.filter_bits > kMaxFilterBits) {
    return Report(context.err, kExitUsage, "--filter_bits must be between 0 and %d, not %d",
                  kMaxFilterBits, options.filter_bits);
  }
  settings->checksums = options.checksums;
  settings->filter_bits = options.filter_bits;
  settings->threads = 0;  // the caller's budget, if it has one
  if (!ParseMemorySize(options.memory, &settings->memory)) {
    return Report(context.err, kExitUsage,
                  "--memory '%s' is not a size (bytes, or a number with K, M or G)",
                  options.memory.c_str());
  }
  if (settings->memory < kMinMemory) {
    return Report(context.err, kExitUsage, "--memory %s is below the working minimum of %s",
                  options.memory.c_str(), kMinMemoryText);
  }
  if (options.shards != -1 && (options.shards < 1 || options.shards > kMaxShardCount)) {
    return Report(context.err, kExitUsage, "--shards must be between 1 and %lld, not %lld",
                  static_cast<long long>(kMaxShardCount),
                  static_cast<long long>(options.shards));
  }
  settings->shards = options.shards < 0 ? 0 : options.shards;
  settings->policy = options.sharding_policy;
  if (settings->shards > 0) {
    QuietLibraryLog quiet;
    std::unique_ptr<util::ShardingPolicy> policy(
        util::ShardingPolicyRegisterer::GetInstanceByName(settings->policy));
    if (policy == nullptr) {
      return Report(context.err, kExitUsage,
                    "unknown --sharding_policy '%s' (DocIDSharding, DocIDRangeSharding, "
                    "FingerprintSharding, SerowWordIDSharding or KeyRangeSharding)",
                    settings->policy.c_str());
    }
  }
  return kExitOk;
}

TableOutput::TableOutput(const CommandContext& context)
    : context_(context),
      kind_(kUnsorted),
      buffered_bytes_(0),
      sharding_builder_(nullptr),
      streaming_(nullptr),
      in_memory_(nullptr),
      external_(nullptr),
      batches_(0),
      lane_batches_(0),
      batch_budget_(0),
      entries_(0),
      start_ms_(NowMs()),
      finished_(false) {}

TableOutput::~TableOutput() {
  if (!finished_) {
    // The builder goes first: a streaming builder closes its file, the
    // sharding builder removes its staging directory.
    SetHandlerStage(nullptr, nullptr);
    builder_.reset();
    sharding_builder_ = nullptr;
    streaming_ = nullptr;
    in_memory_ = nullptr;
    external_ = nullptr;
    RemoveLeftovers();
  }
  RemoveHandler();
}

void TableOutput::RemoveLeftovers() {
  ForgetHandlerDir();
  tmp_dir_.reset();
  for (size_t i = 0; i < leftovers_.size(); ++i) unlink(leftovers_[i].c_str());
}

int TableOutput::Start(const std::string& out_path, Kind kind,
                       const OutputSettings& settings) {
  settings_ = settings;
  out_path_ = out_path;
  kind_ = settings.shards > 0 ? kSharded : kind;
  start_ms_ = NowMs();
  std::vector<std::string> outputs;
  if (kind_ == kSharded) {
    for (int64 i = 0; i < settings.shards; ++i) {
      outputs.push_back(file::ShardingSSTableBuilder::GetShardingPath(
          out_path, static_cast<int>(i), static_cast<int>(settings.shards)));
    }
  } else {
    outputs.push_back(out_path);
  }
  // Renaming a table onto a directory would fail only after all the work.
  for (size_t i = 0; i < outputs.size(); ++i) {
    struct stat out_stat;
    if (stat(outputs[i].c_str(), &out_stat) == 0 && S_ISDIR(out_stat.st_mode)) {
      return Report(context_.err, kExitFailure, "cannot write table %s: %s; nothing built",
                    outputs[i].c_str(), strerror(EISDIR));
    }
  }
  // Nothing is written before the output is ours until it is published.
  SignalHold hold;
  std::string error;
  switch (lock_.Acquire(out_path, &error)) {
    case OutputLock::kLocked:
      break;
    case OutputLock::kBusy:
      return Report(context_.err, kExitFailure, "another build is writing %s; nothing built",
                    out_path.c_str());
    case OutputLock::kFailed:
      return Report(context_.err, kExitFailure, "cannot write table %s: %s; nothing built",
                    out_path.c_str(), error.c_str());
  }
  lock_path_ = OutputLock::LockPath(out_path);
  // Only temporary files are ever removed: the outputs themselves (a table
  // or the shards of an earlier set) stay as they are until the new output
  // replaces them.
  TempPathOf temp_path;
  for (size_t i = 0; i < outputs.size(); ++i) leftovers_.push_back(temp_path.Get(outputs[i]));
  InstallHandler(std::string(), lock_path_, leftovers_);
  // An unsorted input is held until it is known whether it fits the budget.
  if (kind_ == kUnsorted) return kExitOk;
  return StartBuilder(kind_ == kSharded ? kShardedBuilder : kStreamingBuilder) ? kExitOk
                                                                                 : kExitFailure;
}

bool TableOutput::StartBuilder(Builder builder) {
  if (!MakeBuilder(builder)) return false;
  // Hands over what was held, releasing it chunk by chunk.
  for (size_t i = 0; i < buffer_.size(); ++i) {
    const std::string& chunk = buffer_[i];
    for (size_t pos = 0; pos < chunk.size();) {
      uint32 key_size, value_size;
      memcpy(&key_size, chunk.data() + pos, 4);
      memcpy(&value_size, chunk.data() + pos + 4, 4);
      pos += 8;
      const base::StringPiece key(chunk.data() + pos, key_size);
      const base::StringPiece value(chunk.data() + pos + key_size, value_size);
      pos += key_size + value_size;
      if (!AddToBuilder(key, value)) return false;
    }
    std::string().swap(buffer_[i]);
  }
  buffer_.clear();
  return true;
}

bool TableOutput::MakeBuilder(Builder builder) {
  // The temporary and staging directories are made and handed to the
  // signal handler without a signal in between.
  SignalHold hold;
  builder_kind_ = builder;
  if (builder == kExternalBuilder || builder == kShardedBuilder) {
    std::string parent = context_.options->tmp_dir;
    if (parent.empty()) parent = file::File::DirName(out_path_);
    if (parent.empty()) parent = ".";
    // What builds killed outright left behind goes first (the sharding
    // builder also cleans the output's directory when it stages the set).
    {
      QuietLibraryLog quiet;
      file::sstable::RemoveAbandonedTempDirs(parent, nullptr);
      std::string out_dir = file::File::DirName(out_path_);
      if (out_dir.empty()) out_dir = ".";
      if (out_dir != parent) file::sstable::RemoveAbandonedTempDirs(out_dir, nullptr);
    }
    file::Status status;
    tmp_dir_ = file::sstable::TempDir::Create(parent, &status);
    if (tmp_dir_ == nullptr) {
      Report(context_.err, kExitFailure, "cannot make a temporary directory in %s: %s",
             parent.c_str(), status.message().c_str());
      return false;
    }
    // The allocator keeps its default thresholds: batches live in the
    // builders' own mappings, and freed memory kept back by the allocator
    // (in the arena of every thread that writes a batch) would be held on
    // top of the budget.
    // Intermediate tables are read once, soon after they are written:
    // compressing them costs more time than the bytes it saves, unless the
    // user chose their codec with --codec.
    InstallHandler(tmp_dir_->path(), lock_path_, leftovers_);
  }
  file::SSTableBuildOption option;
  if (tmp_dir_ != nullptr) {
    option.SetIntermediatePrefix(tmp_dir_->path() + "/");
    if (base::GetCommandLineFlagInfoOrDie("codec").is_default) {
      option.SetIntermediateCodec(file::Compression_Codec::kUnCompress);
    }
  }
  option.SetPath(out_path_);
  option.SetCompressionCodec(settings_.codec);
  option.SetBlockSize(settings_.block_size);
  option.SetBlockChecksums(settings_.checksums);
  option.SetFilterBitsPerKey(settings_.filter_bits);
  switch (builder) {
    case kInMemoryBuilder:
      in_memory_ = new file::SingleSSTableBuilder(option);
      builder_.reset(in_memory_);
      break;
    case kStreamingBuilder: {
      // Uncompressed blocks leave the writing thread little but the copy
      // into the file: handing it the batches costs more CPU time than the
      // overlap saves, so they are written on this thread (unless asked).
      if (settings_.codec == file::Compression_Codec::kUnCompress &&
          base::GetCommandLineFlagInfoOrDie("sstable_writer_thread").is_default) {
        FLAGS_sstable_writer_thread = false;
      }
      QuietLibraryLog quiet;
      streaming_ = new file::UnsortedSSTableBuilder(option);
      builder_.reset(streaming_);
      break;
    }
    case kExternalBuilder: {
      // A full batch is sorted and written on a second thread while the
      // next is read: two batches of half the budget each. On one thread
      // the batch is written inside Add, and still holds half the budget:
      // the merge orders equal keys of different batches by value, so
      // batches cut elsewhere would order repeated keys differently, and
      // the table must not depend on the thread count.
      batch_budget_ = std::max<int64>(settings_.memory / 2, 1);
      batch_bytes_.assign(1, 0);
      file::CompositedSingleSSTableBuilder* builder =
          new file::CompositedSingleSSTableBuilder(option, batch_budget_);
      builder->SetBackgroundBatchWrites(settings_.threads != 1);
      builder->SetCountHeldBytes(true);
      builder->SetProgress(&build_progress_);
      builder_.reset(builder);
      external_ = builder;
      break;
    }
    case kShardedBuilder: {
      option.SetShardingPolicy(settings_.policy);
      const int shards = static_cast<int>(settings_.shards);
      // All shards share one external sort: as above, batches of half the
      // budget (written inside Add on one thread), whatever the shard count.
      const int64 total = std::max<int64>(settings_.memory / 2, kMinShardBudget);
      batch_budget_ = total;
      batch_bytes_.assign(1, 0);
      file::ShardingSSTableBuilder* builder =
          new file::ShardingSSTableBuilder(shards, option, total);
      builder->SetBackgroundBatchWrites(settings_.threads != 1);
      builder->SetCountHeldBytes(true);
      builder->SetProgress(&build_progress_);
      builder_.reset(builder);
      sharding_builder_ = builder;
      if (!builder->StagingDir().empty()) {
        stage_dir_ = builder->StagingDir();
        stage_record_ = stage_dir_ + "/commit";
        SetHandlerStage(&stage_dir_, &stage_record_);
      }
      break;
    }
  }
  for (std::map<std::string, std::string>::const_iterator it = meta_.begin(); it != meta_.end();
       ++it) {
    builder_->AddMetaData(it->first, it->second);
  }
  return true;
}

void TableOutput::AddMetaData(const std::string& key, const std::string& value) {
  // The first value of a repeated key is kept, whichever builder writes.
  if (!meta_.insert(std::make_pair(key, value)).second) return;
  if (builder_ != nullptr) builder_->AddMetaData(key, value);
}

bool TableOutput::Add(base::StringPiece key, base::StringPiece value) {
  ++entries_;
  if (builder_ != nullptr) return AddToBuilder(key, value);
  // Held in chunks of about a megabyte: a length-prefixed key and value.
  const size_t size = 8 + key.size() + value.size();
  if (buffer_.empty() || buffer_.back().size() + size > (1 << 20)) {
    buffer_.push_back(std::string());
    buffer_.back().reserve(std::max<size_t>(size, 1 << 20));
  }
  uint32 lengths[2] = {static_cast<uint32>(key.size()), static_cast<uint32>(value.size())};
  buffer_.back().append(reinterpret_cast<const char*>(lengths), 8);
  buffer_.back().append(key.data(), key.size());
  buffer_.back().append(value.data(), value.size());
  // Counted as the builder will hold it (more than the chunk's bytes), so
  // that neither the in-memory build nor the hand-over to batches passes
  // the budget.
  buffered_bytes_ += file::SingleSSTableBuilder::HeldBytes(key.size(), value.size());
  // Past the budget the input is sorted externally.
  if (buffered_bytes_ > settings_.memory) return StartBuilder(kExternalBuilder);
  return true;
}

bool TableOutput::AddToBuilder(base::StringPiece key, base::StringPiece value) {
  // A streamed entry goes to the table as it stands, without a copy.
  if (streaming_ != nullptr) {
    return streaming_->Add(key.data(), key.size(), value.data(), value.size());
  }
  const size_t slot = 0;
  if (builder_kind_ == kExternalBuilder || builder_kind_ == kShardedBuilder) {
    // The batch rule of the external-sort builder (shared by all shards of
    // a sharded build): a batch is written once the bytes its entries hold
    // reach the budget.
    batch_bytes_[slot] += file::SingleSSTableBuilder::HeldBytes(key.size(), value.size());
    if (batch_bytes_[slot] >= batch_budget_) {
      batch_bytes_[slot] = 0;
      ++batches_;
    }
  }
  // Every builder takes the entry as bytes, copied once, into its batch.
  switch (builder_kind_) {
    case kInMemoryBuilder:
      return in_memory_->Add(nullptr, 0, key.data(), key.size(), value.data(), value.size());
    case kExternalBuilder:
      return external_->Add(key.data(), key.size(), value.data(), value.size());
    case kShardedBuilder:
      return sharding_builder_->Add(key.data(), key.size(), value.data(), value.size());
    case kStreamingBuilder:
      break;
  }
  return false;
}

bool TableOutput::TakesLanes() const {
  return sharding_builder_ != nullptr && settings_.threads > 1;
}

std::unique_ptr<TableOutput::Lane> TableOutput::NewLane(int64 input_bytes) {
  CHECK(TakesLanes()) << "lanes are for sharded builds on several threads";
  // The lanes together hold half the budget, as the one batch of a build
  // on one thread does: a batch's pages are faulted in (zeroed by the
  // system) once each, which costs about as much as sorting its entries,
  // and smaller batches sort faster per entry, while the merge reads only
  // a few more runs for it. Measured at 300 MiB of input under 256M on two
  // threads: lanes of a half, a quarter and an eighth of the budget took
  // about 2.3, 1.9 and 2.1 s of CPU time. An input many times the budget
  // takes the whole of it, so that its runs stay as few as one merge reads
  // at once (64) as far as they can.
  const int64 share = input_bytes > kWholeBudgetInputs * settings_.memory ? 1 : kLaneShare;
  const int64 budget =
      std::max<int64>(settings_.memory / settings_.threads / share, kMinLaneBudget);
  return std::unique_ptr<Lane>(new Lane(this, sharding_builder_->NewLane(budget)));
}

TableOutput::Lane::Lane(TableOutput* output,
                        std::unique_ptr<file::ShardingSSTableBuilder::Lane> lane)
    : output_(output), lane_(std::move(lane)), runs_(0) {}

TableOutput::Lane::~Lane() {}

bool TableOutput::Lane::Add(base::StringPiece key, base::StringPiece value) {
  const bool ok = lane_->Add(key.data(), key.size(), value.data(), value.size());
  if (lane_->runs() != runs_) {
    output_->lane_batches_ += lane_->runs() - runs_;
    runs_ = lane_->runs();
  }
  return ok;
}

bool TableOutput::Lane::Finish() {
  const bool ok = lane_->Finish();
  output_->lane_batches_ += lane_->runs() - runs_;
  runs_ = lane_->runs();
  if (ok) {
    std::lock_guard<std::mutex> lock(output_->lanes_mutex_);
    output_->entries_ += lane_->entries();
  }
  return ok;
}

void TableOutput::WriteProgress::Attach(Progress* line, int64 shards) {
  line_ = line;
  shards_ = shards;
  merged_ = 0;
}

void TableOutput::WriteProgress::OnProgress(Phase phase, int64_t done, int64_t /*total*/) {
  if (line_ == nullptr) return;
  if (phase == kMerging) {
    merged_ = done;
  } else {
    line_->SetDetail(StringPrintf("%lld of %lld shards flushed", static_cast<long long>(done),
                                  static_cast<long long>(shards_)));
  }
  line_->Report(merged_, -1);
}

int TableOutput::Finish(bool allow_empty_shards) {
  const int64 read_ms = NowMs() - start_ms_;
  if (builder_ == nullptr && !StartBuilder(kInMemoryBuilder)) {
    return Report(context_.err, kExitFailure, "cannot write table %s", out_path_.c_str());
  }
  const bool external = builder_kind_ == kExternalBuilder || builder_kind_ == kShardedBuilder;
  // The sharding builder refuses a set with empty shards before it writes
  // anything, unless they are allowed: then the set is published without
  // them (and without the old files of those shards).
  std::vector<int> empty;
  std::string empty_list;
  if (sharding_builder_ != nullptr) {
    sharding_builder_->SetAllowEmptyShards(allow_empty_shards);
    empty = sharding_builder_->EmptyShards();
    for (size_t i = 0; i < empty.size() && i < 20; ++i) {
      StringAppendF(&empty_list, "%s%d", i == 0 ? "" : ", ", empty[i]);
    }
    if (empty.size() > 20) StringAppendF(&empty_list, " and %zu more", empty.size() - 20);
  }
  if (!empty.empty() && allow_empty_shards) {
    Report(context_.err, kExitOk, "%zu of %lld shards receive no entry and are not written: %s",
           empty.size(), static_cast<long long>(settings_.shards), empty_list.c_str());
  }
  for (size_t i = 0; i < batch_bytes_.size(); ++i) {
    if (batch_bytes_[i] > 0) ++batches_;
  }
  batches_ += lane_batches_.exchange(0);
  std::unique_ptr<Progress> merge_line;
  if (context_.options->progress) {
    if (external) {
      const std::string what = StringPrintf("%s: sorting and merging %lld batches into %s",
                                            context_.command, static_cast<long long>(batches_),
                                            out_path_.c_str());
      fprintf(context_.err, "%s...", what.c_str());
      merge_line.reset(new Progress(context_.err, what, true));
      merge_line->SetTotal(entries_);
      build_progress_.Attach(merge_line.get(), kind_ == kSharded ? settings_.shards : 0);
    } else {
      fprintf(context_.err, "%s: writing %s...", context_.command, out_path_.c_str());
    }
    fflush(context_.err);
  }
  const int64 write_start = NowMs();
  std::vector<std::string> errors;
  bool flushed;
  {
    // Only an ERROR line, which says why a write failed (e.g. "File too
    // large"), is of use to the user, and only when the build fails.
    LibraryLogCapture capture(logging::LOG_ERROR);
    flushed = builder_->Flush();
    if (!flushed) errors = LibraryLogCapture::lines();
  }
  const int64 write_ms = NowMs() - write_start;
  build_progress_.Attach(nullptr, 0);
  merge_line.reset();
  if (context_.options->progress) {
    fputs("\r\033[K", context_.err);
    fflush(context_.err);
  }
  if (!flushed && !empty.empty() && !allow_empty_shards) {
    return Report(context_.err, kExitFailure,
                  "%zu of %lld shards would receive no entry (%s); nothing built "
                  "(--allow_empty_shards writes the others)",
                  empty.size(), static_cast<long long>(settings_.shards), empty_list.c_str());
  }
  if (!flushed) {
    for (size_t i = 0; i < errors.size(); ++i) {
      fprintf(context_.err, "%s\n", errors[i].c_str());
    }
    return Report(context_.err, kExitFailure, "cannot write table %s", out_path_.c_str());
  }
  // Published: from here on nothing of the output is the handler's.
  finished_ = true;
  SetHandlerStage(nullptr, nullptr);
  ForgetHandlerLock();
  lock_.Release();
  builder_.reset();
  sharding_builder_ = nullptr;
  streaming_ = nullptr;
  in_memory_ = nullptr;
  external_ = nullptr;
  // Intermediate tables are gone with the builder; the directory goes too.
  ForgetHandlerDir();
  tmp_dir_.reset();

  std::string line;
  if (kind_ == kSharded) {
    line = StringPrintf("built %s-*-of-%05lld: %lld entries in %lld shards, codec %s, "
                        "policy %s",
                        out_path_.c_str(), static_cast<long long>(settings_.shards),
                        static_cast<long long>(entries_),
                        static_cast<long long>(settings_.shards - empty.size()),
                        file::CodecName(settings_.codec), settings_.policy.c_str());
  } else {
    line = StringPrintf("built %s: %lld entries, codec %s", out_path_.c_str(),
                        static_cast<long long>(entries_), file::CodecName(settings_.codec));
  }
  if (external) {
    StringAppendF(&line, "; %lld batches, peak memory %s, reading %s, writing %s",
                  static_cast<long long>(batches_), HumanBytes(PeakMemoryBytes()).c_str(),
                  Seconds(read_ms).c_str(), Seconds(write_ms).c_str());
  }
  WriteLine(context_.out, line);
  return kExitOk;
}

}  // namespace varotable
