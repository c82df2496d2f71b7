// The tasks of a distributed sharded build in the key/value C interface:
// the run directory, phase 1 (run writers) and phase 2 (shard merges). The
// work itself is file/sstable/internal/shard_runs.h's and
// shard_set_commit.h's; this file checks the caller's arguments and turns
// failures into errptr messages, with the system's error number behind a
// failure where there is one (varotable_error_os_errno).
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/string_util.h"
#include "file/sstable/internal/c_api.h"
#include "file/sstable/internal/c_api_build.h"
#include "file/sstable/internal/output_dir.h"
#include "file/sstable/internal/shard_runs.h"
#include "file/sstable/internal/shard_set_commit.h"
#include "file/sstable/internal/text_form.h"
#include "file/sstable/public/codec_table.h"
#include "file/sstable/public/table_c.h"
#include "file/sstable/public/types.h"
#include "util/sharding/key_range_sharding.h"

using file::c_api::Bytes;
using file::c_api::CallErrors;

// The stage is owned until a successful commit resets it. path is the stage's run directory, while
// out_path is the set's final path, used to find its output directory for error numbers.
struct varotable_run_dir_t {
  std::unique_ptr<file::sstable::ShardSetStage> stage;
  std::string path;
  std::string out_path;  // of the set
};

// dir is kept to explain write failures through WriteErrno. Once finished is set, later adds,
// codec changes and finishes are refused.
struct varotable_run_writer_t {
  std::unique_ptr<file::sstable::ShardRunWriter> writer;
  std::string dir;  // where the run is written
  bool finished = false;
};

namespace {

using file::c_api::ErrorKind;

// Logs reason and stores it as a failure of kind whose cause the system
// reported as os_errno (0: none).
void RefuseWithErrno(CallErrors* errors, ErrorKind kind, const std::string& reason,
                     int os_errno) {
  LOG(ERROR) << reason;
  // The reason is logged first and then stored; the empty string is the third argument Fail takes.
  errors->Fail(kind, reason, std::string(), os_errno);
}

// The error number behind a failed write of a file into dir: why the
// directory does not take files, or 0 when it does (the disk is full, say,
// which the logged reason tells).
int WriteErrno(const std::string& dir) { return file::sstable::OutputDirErrno(dir); }

// Why a file the call reads cannot be read: kNotFound or kIOError with
// *os_errno set, or kCorruption (with *os_errno 0) for a readable file.
ErrorKind Unreadable(const std::string& path, int* os_errno) {
  return file::c_api::KindOfUnopenable(path, os_errno);
}

// Counts are passed on as int, so 0 and anything above INT_MAX are refused.
bool CheckShards(uint32_t shards, CallErrors* errors) {
  if (shards != 0 && shards <= INT_MAX) return true;
  errors->Refuse(file::c_api::kInvalidArgument,
                 "shard count must be 1 to " + std::to_string(INT_MAX) + ", not " +
                     std::to_string(shards));
  return false;
}

// The policy is built only to learn whether its name is known, and is then discarded; NewPolicy
// stores the refusal.
bool CheckPolicy(const char* policy, CallErrors* errors) {
  std::unique_ptr<util::ShardingPolicy> known(file::c_api::NewPolicy(policy, errors));
  return known != nullptr;
}

// Reads one text range into writer; false after setting the error.
bool AddText(varotable_run_writer_t* run_writer, const char* input, uint64_t begin,
             uint64_t end, const char* format, CallErrors* errors) {
  file::sstable::ShardRunWriter* writer = run_writer->writer.get();
  CHECK(input != nullptr);
  CHECK(format != nullptr);
  file::sstable::TextFormat text_format;
  // An unknown format is refused before the input is opened.
  if (!file::sstable::ParseTextFormat(format, &text_format)) {
    errors->Refuse(file::c_api::kInvalidArgument,
                   std::string("unknown text format: ") + format + " (expected text or hex)");
    return false;
  }
  int64_t lines = 0;
  bool bad_input = false;
  std::string error;
  if (file::sstable::AddTextRange(input, begin, end, text_format, writer, &lines, &bad_input,
                                  &error)) {
    return true;
  }
  // Malformed input is the caller's fault: it is reported as kInvalidArgument with no error
  // number.
  if (bad_input) {
    errors->Refuse(file::c_api::kInvalidArgument, error);
    return false;
  }
  // The input could not be read (missing, a directory, not readable), or
  // else the run could not be written.
  int os_errno = 0;
  ErrorKind kind = Unreadable(input, &os_errno);
  // A readable input means the failure was on the run side. It becomes kIOError with the run
  // directory's error number. For example, a full disk gives kIOError with os errno 0 and the
  // logged reason.
  if (kind == file::c_api::kCorruption) {
    kind = file::c_api::kIOError;
    os_errno = WriteErrno(run_writer->dir);
  }
  RefuseWithErrno(errors, kind, error, os_errno);
  return false;
}

bool Finish(varotable_run_writer_t* writer, uint64_t* entries, CallErrors* errors) {
  CHECK(entries != nullptr);
  // A second finish is refused, whether or not the first one succeeded.
  if (writer->finished) {
    errors->Refuse(file::c_api::kInvalidArgument, "the run writer is already finished");
    return false;
  }
  // The flag is set before Finish runs, so a failed finish cannot be retried, and later adds are
  // refused as well.
  writer->finished = true;
  std::vector<uint64_t> counts;
  if (!writer->writer->Finish(&counts)) {
    errors->Fail(file::c_api::kIOError, "cannot write the runs", std::string(),
                 WriteErrno(writer->dir));
    return false;
  }
  // entries must have room for one count per element Finish returns.
  for (size_t i = 0; i < counts.size(); ++i) entries[i] = counts[i];
  return true;
}

varotable_run_writer_t* NewWriter(const char* dir, const char* prefix, uint32_t shards,
                                  const char* policy, uint64_t memory, CallErrors* errors) {
  CHECK(dir != nullptr);
  CHECK(prefix != nullptr);
  // Shards and policy are checked before the memory budget and the prefix, so their refusals come
  // first.
  if (!CheckShards(shards, errors) || !CheckPolicy(policy, errors)) return nullptr;
  // The budget is passed on as int64_t, so it must be 1 to INT64_MAX.
  if (memory == 0 || memory > static_cast<uint64_t>(INT64_MAX)) {
    errors->Refuse(file::c_api::kInvalidArgument,
                   "memory budget must be 1 to 2^63 - 1 bytes, not " + std::to_string(memory));
    return nullptr;
  }
  // The prefix must be a bare file name. For example, "" and "a/b" are refused.
  if (prefix[0] == '\0' || strchr(prefix, '/') != nullptr) {
    errors->Refuse(file::c_api::kInvalidArgument,
                   std::string("run prefix must be a non-empty file name, not \"") + prefix +
                       "\"");
    return nullptr;
  }
  struct stat st;
  int os_errno = 0;
  // A failed stat keeps its errno, and an existing non-directory gets ENOTDIR. Either one is
  // reported as kNotFound.
  if (stat(dir, &st) != 0) {
    os_errno = errno;
  } else if (!S_ISDIR(st.st_mode)) {
    os_errno = ENOTDIR;
  }
  if (os_errno != 0) {
    // The build was abandoned and its run directory removed, or never made.
    RefuseWithErrno(errors, file::c_api::kNotFound,
                    std::string("run directory ") + dir + " is gone", os_errno);
    return nullptr;
  }
  varotable_run_writer_t* writer = new varotable_run_writer_t;
  writer->dir = dir;
  // The casts stay in range because of the shard and memory checks above.
  writer->writer.reset(new file::sstable::ShardRunWriter(dir, prefix, static_cast<int>(shards),
                                                         policy, static_cast<int64_t>(memory)));
  return writer;
}

// Asks the kernel to start writing the file at path to the disk, without
// waiting for it. Best effort: a later sync does the rest.
void StartWriteback(const std::string& path) {
#ifdef __linux__
  // O_CLOEXEC keeps the descriptor from leaking into a child process started while it is open.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  // Offset 0 and length 0 cover the whole file. A failure is only logged at VLOG(1), since a later
  // sync writes the data anyway.
  if (sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0) {
    VLOG(1) << "cannot start the writeback of " << path << ": errno " << errno;
  }
  close(fd);
#else
  (void)path;
#endif
}

}  // namespace

extern "C" {

// path is the set's final output path. The stage makes the run directory that the tasks write into
// and that commit publishes from.
varotable_run_dir_t* varotable_run_dir_create(const char* path, uint32_t shards, char** errptr) {
  CallErrors errors(errptr);
  if (path == nullptr || path[0] == '\0') {
    errors.Refuse(file::c_api::kInvalidArgument, "run directory needs a non-empty output path");
    return nullptr;
  }
  if (!CheckShards(shards, &errors)) return nullptr;
  file::Status status;
  std::unique_ptr<file::sstable::ShardSetStage> stage =
      file::sstable::ShardSetStage::Create(path, static_cast<int>(shards), &status);
  if (stage == nullptr) {
    // The status's own error number is preferred. Otherwise the number comes from the output
    // directory of path.
    errors.Fail(file::c_api::KindOf(status), status.message(), path,
                status.os_errno() != 0 ? status.os_errno()
                                       : WriteErrno(file::sstable::OutputDirOf(path)));
    return nullptr;
  }
  varotable_run_dir_t* dir = new varotable_run_dir_t;
  // The stage's directory is read before the stage is moved into the handle.
  dir->path = stage->dir();
  dir->out_path = path;
  dir->stage = std::move(stage);
  return dir;
}

const char* varotable_run_dir_path(const varotable_run_dir_t* dir) {
  CHECK(dir != nullptr);
  return dir->path.c_str();
}

// A successful commit resets the stage, so a second commit is refused. A failed commit keeps the
// stage, so the call can be made again.
void varotable_run_dir_commit(varotable_run_dir_t* dir, char** errptr) {
  CHECK(dir != nullptr);
  CallErrors errors(errptr);
  if (dir->stage == nullptr) {
    errors.Refuse(file::c_api::kInvalidArgument,
                  "run directory " + dir->path + " was already committed");
    return;
  }
  // Commit is given an empty argument.
  const file::Status status = dir->stage->Commit({});
  if (!status.ok()) {
    errors.Fail(file::c_api::KindOf(status), status.message(), dir->path,
                status.os_errno() != 0
                    ? status.os_errno()
                    : WriteErrno(file::sstable::OutputDirOf(dir->out_path)));
    return;
  }
  // varotable_run_dir_path still works after the commit, because path is kept.
  dir->stage.reset();
}

void varotable_run_dir_destroy(varotable_run_dir_t* dir) { delete dir; }

varotable_run_writer_t* varotable_run_writer_create(const char* dir, const char* prefix,
                                                    uint32_t shards, const char* policy,
                                                    uint64_t memory, char** errptr) {
  CallErrors errors(errptr);
  return NewWriter(dir, prefix, shards, policy, memory, &errors);
}

// An unknown codec name is refused first. A known codec is refused after finish, or when SetCodec
// returns false because entries were already added.
unsigned char varotable_run_writer_set_codec(varotable_run_writer_t* writer, const char* codec,
                                             char** errptr) {
  CHECK(writer != nullptr);
  CHECK(codec != nullptr);
  CallErrors errors(errptr);
  const file::CodecInfo* info = file::FindCodecByName(codec);
  if (info == nullptr) {
    errors.Refuse(file::c_api::kInvalidArgument, std::string("unknown run codec: ") + codec);
    return 0;
  }
  if (writer->finished || !writer->writer->SetCodec(info->codec)) {
    errors.Refuse(file::c_api::kInvalidArgument,
                  "the run writer's codec is set before its first entry");
    return 0;
  }
  return 1;
}

// data holds each entry's key and then its value, back to back, with two lengths per entry. For
// example, lengths {1,2,3,0} read key data[0], value data[1..2], key data[3..5] and an empty
// value.
unsigned char varotable_run_writer_add_batch(varotable_run_writer_t* writer, const char* data,
                                             const size_t* lengths, size_t count, char** errptr) {
  CHECK(writer != nullptr);
  CallErrors errors(errptr);
  if (writer->finished) {
    errors.Refuse(file::c_api::kInvalidArgument, "the run writer is already finished");
    return 0;
  }
  CHECK(count == 0 || lengths != nullptr);
  std::string key, value, reason;
  const char* at = data;
  for (size_t i = 0; i < count; ++i) {
    key.assign(Bytes(at, lengths[2 * i]));
    at += lengths[2 * i];
    value.assign(Bytes(at, lengths[2 * i + 1]));
    at += lengths[2 * i + 1];
    // Entries before a failing one have already been added, and this call does not take them back.
    if (writer->writer->Add(key, value, &reason)) continue;
    // failed() tells a write failure (kIOError with the run directory's errno) from an entry the
    // writer refused (kInvalidArgument naming the entry).
    if (writer->writer->failed()) {
      errors.Fail(file::c_api::kIOError, reason, std::string(), WriteErrno(writer->dir));
    } else {
      errors.Refuse(file::c_api::kInvalidArgument,
                    "entry " + std::to_string(i) + " of the batch: " + reason);
    }
    return 0;
  }
  return 1;
}

unsigned char varotable_run_writer_add_text(varotable_run_writer_t* writer, const char* input,
                                            uint64_t begin, uint64_t end, const char* format,
                                            char** errptr) {
  CHECK(writer != nullptr);
  CallErrors errors(errptr);
  if (writer->finished) {
    errors.Refuse(file::c_api::kInvalidArgument, "the run writer is already finished");
    return 0;
  }
  return AddText(writer, input, begin, end, format, &errors) ? 1 : 0;
}

unsigned char varotable_run_writer_finish(varotable_run_writer_t* writer, uint64_t* entries,
                                          char** errptr) {
  CHECK(writer != nullptr);
  CallErrors errors(errptr);
  return Finish(writer, entries, &errors) ? 1 : 0;
}

void varotable_run_writer_destroy(varotable_run_writer_t* writer) { delete writer; }

// This does the whole phase-1 task in one call: create, add one text range, then finish. The
// unique_ptr deletes the writer on every path.
unsigned char varotable_write_text_runs(const char* input, uint64_t begin, uint64_t end,
                                        const char* format, const char* dir, const char* prefix,
                                        uint32_t shards, const char* policy, uint64_t memory,
                                        uint64_t* entries, char** errptr) {
  CallErrors errors(errptr);
  std::unique_ptr<varotable_run_writer_t> writer(
      NewWriter(dir, prefix, shards, policy, memory, &errors));
  if (writer == nullptr) return 0;
  if (!AddText(writer.get(), input, begin, end, format, &errors)) return 0;
  return Finish(writer.get(), entries, &errors) ? 1 : 0;
}

unsigned char varotable_merge_shard_runs(const char* const* runs, size_t count, const char* path,
                                         const varotable_options_t* options,
                                         const char* metadata, const size_t* metadata_lengths,
                                         size_t metadata_count, uint32_t shard, uint32_t shards,
                                         const char* policy, int64_t set_id, char** errptr) {
  CallErrors errors(errptr);
  file::SSTableBuildOption option;
  // The output path and options are checked first, then the shard count, policy, shard number and
  // run count, in that order.
  if (!file::c_api::MakeOption(path, options, &errors, &option)) return 0;
  if (!CheckShards(shards, &errors) || !CheckPolicy(policy, &errors)) return 0;
  if (shard >= shards) {
    errors.Refuse(file::c_api::kInvalidArgument,
                  "shard " + std::to_string(shard) + " is not below the count " +
                      std::to_string(shards));
    return 0;
  }
  if (count == 0) {
    errors.Refuse(file::c_api::kInvalidArgument,
                  std::string("no run to merge into ") + path);
    return 0;
  }
  // runs is checked only after count 0 has been refused.
  CHECK(runs != nullptr);
  CHECK(metadata_count == 0 || metadata_lengths != nullptr);
  std::vector<std::string> run_paths;
  for (size_t i = 0; i < count; ++i) {
    CHECK(runs[i] != nullptr);
    run_paths.push_back(runs[i]);
  }
  // The caller's items, then the shard's four, which replace caller items
  // of the same keys: the items the sharding builder gives each shard.
  std::map<std::string, std::string> items;
  const char* at = metadata;
  for (size_t i = 0; i < metadata_count; ++i) {
    std::string key = Bytes(at, metadata_lengths[2 * i]);
    at += metadata_lengths[2 * i];
    // If the caller repeats a key, the last value wins.
    items[key] = Bytes(at, metadata_lengths[2 * i + 1]);
    at += metadata_lengths[2 * i + 1];
  }
  // The four shard items overwrite any caller item with the same key.
  items[file::sstable::kShardID] = IntToString(static_cast<int>(shard));
  items[file::sstable::kShardTotalNum] = IntToString(static_cast<int>(shards));
  items[file::sstable::kShardPolicy] = policy;
  items[file::sstable::kSSTableSetID] = Int64ToString(set_id);

  // The shard is its stretch of every task's run: the keys with its shard
  // number, or for the key range policy those between its boundaries. The
  // runs serve every shard and stay.
  std::unique_ptr<util::ShardingPolicy> ranges;
  const std::vector<std::string>* boundaries = nullptr;
  // Policies planned from data take their cut from the boundaries encoded in the metadata item
  // named by the policy's MetadataKey.
  if (file::sstable::ShardRunWriter::PlannedFromData(policy)) {
    // CheckPolicy has already confirmed that this name is registered.
    ranges.reset(util::ShardingPolicyRegisterer::GetInstanceByName(policy));
    ranges->SetShardingNumber(shards);
    const auto item = items.find(ranges->MetadataKey());
    // This is the message when the item is missing; DecodeMetadata may replace it with its own
    // reason.
    std::string error = std::string("no ") + ranges->MetadataKey() + " item given";
    if (item == items.end() || !ranges->DecodeMetadata(item->second, &error)) {
      errors.Refuse(file::c_api::kInvalidArgument,
                    std::string("the key ranges of ") + path + ": " + error);
      return 0;
    }
    // The boundaries point into ranges, which lives until the function returns, past the merge.
    boundaries = &static_cast<util::KeyRangeSharding*>(ranges.get())->boundaries();
  }
  const file::sstable::ShardCut cut =
      file::sstable::CutOfShard(static_cast<int>(shard), static_cast<int>(shards), boundaries);

  for (const std::string& run : run_paths) {
    int os_errno = 0;
    // Only missing runs are refused before the merge. Other read problems are left to the merge
    // and explained after it fails.
    if (Unreadable(run, &os_errno) == file::c_api::kNotFound) {
      RefuseWithErrno(&errors, file::c_api::kNotFound,
                      "run table " + run + " of " + path + " is missing", os_errno);
      return 0;
    }
  }
  // The commit of the set syncs every shard before it publishes them; here
  // the writeback only starts, so that a task does not wait for the disk
  // and the commit finds little left to write.
  option.SetSyncOnFlush(false);
  if (!file::sstable::MergeShardRuns(run_paths, option, items, cut)) {
    // A run that cannot be read says why; else the shard could not be
    // written.
    int os_errno = 0;
    // The loop stops at the first run whose problem is not corruption. For example, an unreadable
    // run gives its error number. If every run opens, the number comes from the output directory
    // instead.
    for (const std::string& run : run_paths) {
      if (Unreadable(run, &os_errno) != file::c_api::kCorruption) break;
    }
    if (os_errno == 0) os_errno = WriteErrno(file::sstable::OutputDirOf(path));
    errors.Fail(file::c_api::kIOError, "cannot merge the runs", path, os_errno);
    return 0;
  }
  // The writeback starts only after a successful merge.
  StartWriteback(path);
  return 1;
}

// Missing samples are refused with kNotFound before planning starts. *empty_count is zeroed first,
// so a failure reports 0. The plan comes back as a malloc'd, NUL-terminated string.
char* varotable_plan_key_ranges(const char* const* samples, size_t count, uint32_t shards,
                                uint32_t* empty, uint32_t* empty_count, char** errptr) {
  CallErrors errors(errptr);
  CHECK(empty_count != nullptr);
  *empty_count = 0;
  if (!CheckShards(shards, &errors)) return nullptr;
  CHECK(count == 0 || samples != nullptr);
  std::vector<std::string> paths;
  for (size_t i = 0; i < count; ++i) {
    CHECK(samples[i] != nullptr);
    int os_errno = 0;
    if (Unreadable(samples[i], &os_errno) == file::c_api::kNotFound) {
      RefuseWithErrno(&errors, file::c_api::kNotFound,
                      std::string("key sample ") + samples[i] + " is missing", os_errno);
      return nullptr;
    }
    paths.push_back(samples[i]);
  }
  std::string ranges, error;
  std::vector<int> absent;
  if (!file::sstable::PlanKeyRanges(paths, static_cast<int>(shards), &ranges, &absent,
                                    &error)) {
    int os_errno = 0;
    for (const std::string& sample : paths) {
      // The error number is taken from the first sample that cannot be opened. If every sample
      // opens, it stays 0.
      if (Unreadable(sample, &os_errno) != file::c_api::kCorruption) break;
    }
    errors.Fail(file::c_api::kIOError, error, std::string(), os_errno);
    return nullptr;
  }
  // empty may be null only when no index is returned, and it must have room for all of them.
  CHECK(absent.empty() || empty != nullptr);
  for (size_t i = 0; i < absent.size(); ++i) empty[i] = static_cast<uint32_t>(absent[i]);
  *empty_count = static_cast<uint32_t>(absent.size());
  // The extra byte holds the terminating NUL. The caller frees the block with varotable_free.
  char* out = static_cast<char*>(malloc(ranges.size() + 1));
  CHECK(out != nullptr);
  memcpy(out, ranges.c_str(), ranges.size() + 1);
  return out;
}

}  // extern "C"
