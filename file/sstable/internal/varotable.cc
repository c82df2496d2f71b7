// The C++ entry point over the library's tables and builders. Failures are
// described exactly as the C interface describes them (c_api.h): the same
// kinds, the same checks of build options, the same texts.
#include "file/sstable/public/varotable.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <utility>

#include "base/log_capture.h"
#include "base/logging.h"
#include "base/safe_strerror_posix.h"
#include "file/sstable/internal/c_api.h"
#include "file/sstable/internal/c_api_build.h"
#include "file/sstable/internal/c_api_entry_point.h"
#include "file/sstable/internal/checked_lookup.h"
#include "file/sstable/internal/in_memory_sstable.h"
#include "file/sstable/internal/on_disk_sstable.h"
#include "file/sstable/internal/output_dir.h"
#include "file/sstable/internal/read_settings.h"
#include "file/sstable/internal/table_writer.h"
#include "file/sstable/public/merged_sstable.h"
#include "file/sstable/public/sstable.h"
#include "file/sstable/public/sstable_builder.h"
#include "util/sharding/sharding.h"

namespace varotable {

namespace {

using file::c_api::ErrorKind;

const ErrorKind kKinds[] = {file::c_api::kIOError,  // kOk: never asked
                            file::c_api::kNotFound, file::c_api::kCorruption,
                            file::c_api::kInvalidArgument, file::c_api::kIOError,
                            file::c_api::kNotSupported};

Status Make(ErrorKind kind, const std::string& reason, const std::string& path = std::string()) {
  std::string message = file::c_api::Reason(reason, path);
  switch (kind) {
    case file::c_api::kNotFound:
      return Status::NotFound(std::move(message));
    case file::c_api::kCorruption:
      return Status::Corruption(std::move(message));
    case file::c_api::kInvalidArgument:
      return Status::InvalidArgument(std::move(message));
    case file::c_api::kNotSupported:
      return Status::NotSupported(std::move(message));
    case file::c_api::kIOError:
      break;
  }
  return Status::IOError(std::move(message));
}

// A refusal of the caller's request, logged (at WARNING: it is returned) as
// every failure is, with one line that says why.
Status Refused(Status status) {
  LOG(WARNING) << status.message();
  return status;
}

// A failure of the library's own Status kind, naming path when its message
// does not, with the system's error number when it has one.
Status FromFile(const file::Status& status, const std::string& path = std::string()) {
  if (status.ok()) return Status::OK();
  return Make(file::c_api::KindOf(status), status.message(), path)
      .WithOsErrno(status.os_errno());
}

// The text of every NotFound that Get returns for an absent key: fixed, so
// that a miss builds no string.
const std::string* KeyNotFoundText() {
  static const std::string* const text = new std::string("key not found");
  return text;
}

// A failure stored by the C interface's shared checks ("Kind: reason"),
// read back into a Status of that kind.
Status FromCError(char* error) {
  CHECK(error != nullptr);
  std::string text(error);
  free(error);
  const ErrorKind kinds[] = {file::c_api::kNotFound, file::c_api::kCorruption,
                             file::c_api::kIOError, file::c_api::kInvalidArgument,
                             file::c_api::kNotSupported};
  for (ErrorKind kind : kinds) {
    const std::string prefix = std::string(file::c_api::KindWord(kind)) + ": ";
    if (text.compare(0, prefix.size(), prefix) == 0) return Make(kind, text.substr(prefix.size()));
  }
  return Status::IOError(text);
}

// What the library logged during a failing call (its ERROR lines logged at
// WARNING, as the failure is returned), or fallback when nothing was.
std::string Logged(const logging::ScopedLogCapture& capture, const std::string& fallback) {
  return capture.empty() ? fallback : capture.Text();
}

file::sstable::ReadSettings SettingsOf(const Options& options) {
  file::sstable::ReadSettings settings;
  settings.block_cache_blocks = options.cache_blocks;
  settings.use_mapping = options.use_mmap;
  return settings;
}

file::SSTable::Type TypeOf(const Options& options) {
  return options.in_memory ? file::SSTable::IN_MEMORY : file::SSTable::ON_DISK;
}

}  // namespace

Status::Status(Code code, std::string message)
    : code_(code), os_errno_(0), owned_(true), message_(new std::string(std::move(message))) {}

Status::Status(const Status& other)
    : code_(other.code_),
      os_errno_(other.os_errno_),
      owned_(other.owned_),
      message_(other.owned_ ? new std::string(*other.message_) : other.message_) {}

Status& Status::operator=(const Status& other) {
  if (this != &other) *this = Status(other);
  return *this;
}

Status& Status::operator=(Status&& other) noexcept {
  if (this != &other) {
    if (owned_) delete message_;
    code_ = other.code_;
    os_errno_ = other.os_errno_;
    owned_ = other.owned_;
    message_ = other.message_;
    other.code_ = kOk;
    other.owned_ = false;
    other.message_ = nullptr;
  }
  return *this;
}

const std::string& Status::message() const {
  static const std::string* const kNone = new std::string;
  if (message_ != nullptr) return *message_;
  return code_ == kNotFound ? *KeyNotFoundText() : *kNone;
}

std::string Status::ToString() const {
  if (ok()) return "OK";
  return std::string(file::c_api::KindWord(kKinds[code_])) + ": " + message();
}

// Iterator

struct Iterator::Rep {
  std::unique_ptr<file::SSTable::Iterator> it;  // null when refused
  bool reverse = false;
  Status refused;
  std::string path;  // the table's, for messages
};

Iterator::Iterator(std::unique_ptr<Rep> rep) : rep_(std::move(rep)) {}
Iterator::~Iterator() {}

bool Iterator::Valid() const {
  return rep_->refused.ok() && rep_->it != nullptr && !rep_->it->done();
}

void Iterator::Seek(std::string_view key) {
  if (rep_->reverse) {
    rep_->refused = Refused(Status::InvalidArgument("a reverse iterator cannot seek"));
    return;
  }
  if (rep_->it != nullptr) rep_->it->SeekKey(std::string(key));
}

void Iterator::Next() {
  CHECK(Valid()) << "Next on an iterator that stands on no entry";
  rep_->it->Next();
}

std::string_view Iterator::key() const {
  CHECK(Valid()) << "key of an iterator that stands on no entry";
  return rep_->it->key();
}

std::string_view Iterator::value() const {
  CHECK(Valid()) << "value of an iterator that stands on no entry";
  return rep_->it->value();
}

Status Iterator::status() const {
  if (!rep_->refused.ok()) return rep_->refused;
  return FromFile(rep_->it->status(), rep_->path);
}

// Table

Table::Table(std::unique_ptr<file::SSTable> table, const Options& options)
    : table_(std::move(table)),
      merged_(dynamic_cast<file::MergedSSTable*>(table_.get())),
      in_memory_(options.in_memory),
      filter_in_memory_(options.filter_in_memory),
      // An in-memory table's status is settled once it has loaded.
      load_failed_(in_memory_ && !table_->GetStatus().ok()),
      loaded_(in_memory_ && merged_ == nullptr && !load_failed_
                  ? static_cast<const file::sstable::InMemorySSTable*>(table_.get())
                  : nullptr),
      on_disk_(!in_memory_ && merged_ == nullptr
                   ? static_cast<const file::sstable::OnDiskSSTable*>(table_.get())
                   : nullptr) {}

Table::~Table() {}

Status Table::Open(const Options& options, std::string_view path, std::unique_ptr<Table>* table) {
  CHECK(table != nullptr);
  table->reset();
  if (path.empty())
    return Refused(Status::InvalidArgument("opening a table needs a non-empty path"));
  const std::string name(path);
  logging::ScopedLogCapture capture(logging::ScopedLogCapture::kReturnsErrors);
  file::sstable::ScopedReadSettings settings(SettingsOf(options));
  file::Status status;
  std::unique_ptr<file::SSTable> opened(file::SSTable::Open(name, TypeOf(options), &status));
  if (opened == nullptr) {
    int os_errno = 0;
    const ErrorKind kind = file::c_api::KindOfUnopenable(name, &os_errno);
    // The error of the call that failed, else what the file looks like now.
    if (kind != file::c_api::kCorruption && status.os_errno() != 0) os_errno = status.os_errno();
    return Make(kind, status.ok() ? Logged(capture, "cannot open table") : status.message(), name)
        .WithOsErrno(os_errno);
  }
  table->reset(new Table(std::move(opened), options));
  return Status::OK();
}

bool Table::FindInMemory(std::string_view key, std::string* value) const {
  // Every block was parsed when the table loaded: nothing here can fail or
  // log, so the lookup needs no capture, and it searches the caller's bytes
  // as they are. (A copy of the key costs as much as a fifth of the search:
  // it puts a store and its reload in front of every lookup.)
  return filter_in_memory_ ? loaded_->FilteredFind(key, value) : loaded_->Find(key, value);
}

// Kept out of Get, so that the lookups of a table in memory set up nothing
// of what these need.
__attribute__((noinline)) Status Table::Search(std::string_view key, std::string* value) const {
  if (on_disk_ != nullptr) {
    // A key the filter rules out is answered before anything else is set
    // up; the others are searched once, the failure of the block that
    // would hold them (if any) coming back with the result.
    if (!on_disk_->MayContain(key)) return Status(Status::kNotFound, KeyNotFoundText());
    // A damaged block is returned as Corruption, so its lines are warnings.
    logging::ScopedLogCapture capture(logging::ScopedLogCapture::kReturnsErrors);
    file::Status failure;
    if (on_disk_->Search(key, value, &failure)) return Status();
    if (!failure.ok()) return FromFile(failure, table_->GetPath());
    return Status(Status::kNotFound, KeyNotFoundText());
  }
  // The other tables take keys as std::string: one per thread, reused, so
  // that a lookup allocates nothing for its key.
  thread_local std::string wanted;
  wanted.assign(key.data(), key.size());
  logging::ScopedLogCapture capture(logging::ScopedLogCapture::kReturnsErrors);
  file::Status failure;
  if (merged_ == nullptr) {
    if (table_->Lookup(wanted, value)) return Status();
    // In memory, loading stopped at a damaged block: a miss is absent
    // unless the key sorts at or after it.
    file::CheckedLookup(*table_, wanted, value, &failure);
  } else {
    // A set of tables may open a shard for this lookup; its damage shows
    // only through a seek, made when the key filter cannot rule it out. Its
    // lookup clears the value of a key it does not find, so the value comes
    // through a scratch string.
    thread_local std::string found;
    if (file::CheckedLookup(*table_, wanted, &found, &failure)) {
      value->swap(found);
      return Status();
    }
  }
  if (!failure.ok()) return FromFile(failure, table_->GetPath());
  return Status(Status::kNotFound, KeyNotFoundText());
}

std::unique_ptr<Iterator> Table::NewIterator(const ReadOptions& options) const {
  std::unique_ptr<Iterator::Rep> rep(new Iterator::Rep);
  rep->reverse = options.reverse;
  rep->path = table_->GetPath();
  if (options.reverse && in_memory_) {
    rep->refused = Refused(Status::NotSupported("table " + table_->GetPath() +
                                                " cannot be iterated backward (read into memory)"));
  } else {
    rep->it.reset(options.reverse ? table_->NewReverseIterator() : table_->NewIterator());
  }
  return std::unique_ptr<Iterator>(new Iterator(std::move(rep)));
}

Status Table::GetMetadata(std::string_view key, std::string* value) const {
  const std::string found = table_->GetMetaData(std::string(key));
  if (found.empty()) return Status::NotFound("no metadata item " + std::string(key));
  *value = found;
  return Status::OK();
}

uint64_t Table::EntryCount() const {
  // A set's own count is the exact sum, beyond what an int holds.
  const int64_t count = merged_ != nullptr ? merged_->EntryCount64() : table_->EntryCount();
  return count < 0 ? 0 : static_cast<uint64_t>(count);
}

Status Table::status() const { return FromFile(table_->GetStatus()); }

// TableSet

namespace {

Status OpenSet(const Options& options, const std::vector<std::string>& paths,
               const std::string& what, std::unique_ptr<file::MergedSSTable>* merged) {
  logging::ScopedLogCapture capture(logging::ScopedLogCapture::kReturnsErrors);
  file::sstable::ScopedReadSettings settings(SettingsOf(options));
  ErrorKind kind;
  std::string problems;
  int os_errno = 0;
  *merged = file::c_api::OpenMerged(paths, TypeOf(options), options.allow_incomplete, &kind,
                                    &problems, &os_errno);
  if (*merged != nullptr) return Status::OK();
  if (!problems.empty()) return Make(kind, problems);
  return Make(kind, Logged(capture, "cannot open merged table " + what)).WithOsErrno(os_errno);
}

}  // namespace

Status TableSet::Open(const Options& options, const std::vector<std::string>& paths,
                      std::unique_ptr<TableSet>* set) {
  CHECK(set != nullptr);
  set->reset();
  if (paths.empty()) return Refused(Status::InvalidArgument("a table set needs at least one path"));
  std::unique_ptr<file::MergedSSTable> merged;
  const Status status =
      OpenSet(options, paths, paths[0] + (paths.size() > 1 ? ", ..." : ""), &merged);
  if (!status.ok()) return status;
  set->reset(new TableSet(std::move(merged), options));
  return Status::OK();
}

Status TableSet::OpenPattern(const Options& options, std::string_view patterns,
                             std::unique_ptr<TableSet>* set) {
  CHECK(set != nullptr);
  set->reset();
  const std::string text(patterns);
  std::vector<std::string> paths;
  {
    logging::ScopedLogCapture capture(logging::ScopedLogCapture::kReturnsErrors);
    const file::Status matched = file::c_api::MatchTables(text, &paths);
    if (!matched.ok()) return FromFile(matched);
  }
  if (paths.empty()) return Refused(Status::NotFound("no table matches " + text));
  std::unique_ptr<file::MergedSSTable> merged;
  const Status status = OpenSet(options, paths, text, &merged);
  if (!status.ok()) return status;
  set->reset(new TableSet(std::move(merged), options));
  return Status::OK();
}

const std::string& TableSet::problems() const { return merged_->set_problems(); }

// TableBuilder

TableBuilder::TableBuilder(std::unique_ptr<file::SSTableBuilder> builder, std::string path,
                           Kind kind, file::ShardingSSTableBuilder* sharded)
    : builder_(std::move(builder)), sharded_(sharded), path_(std::move(path)), kind_(kind) {}

TableBuilder::~TableBuilder() {}

Status TableBuilder::Open(const BuildOptions& options, Kind kind, std::string_view path,
                          std::unique_ptr<TableBuilder>* builder) {
  CHECK(builder != nullptr);
  builder->reset();
  const std::string name(path);
  varotable_options_t c_options;
  c_options.codec = options.codec;
  c_options.block_size = options.block_size;
  c_options.checksums = options.checksums;
  c_options.filter_bits = options.filter_bits;
  c_options.temp_dir = options.temp_dir;
  c_options.intermediate_codec = options.intermediate_codec;
  char* error = nullptr;
  file::SSTableBuildOption option;
  {
    file::c_api::CallErrors errors(&error);
    if (!file::c_api::MakeOption(name.c_str(), &c_options, &errors, &option)) {
      return FromCError(error);
    }
  }
  const uint64_t kMaxBudget = static_cast<uint64_t>(INT64_MAX);
  if (options.memory_budget > kMaxBudget) {
    return Refused(Status::InvalidArgument("memory budget too large: " +
                                           std::to_string(options.memory_budget)));
  }
  const int64_t budget = static_cast<int64_t>(options.memory_budget);
  std::unique_ptr<file::SSTableBuilder> made;
  file::ShardingSSTableBuilder* sharded = nullptr;
  switch (kind) {
    case kInMemory:
      made.reset(new file::SingleSSTableBuilder(option));
      break;
    case kSorted:
      made.reset(new file::UnsortedSSTableBuilder(option));
      break;
    case kExternalSort:
      if (budget == 0) {
        return Refused(Status::InvalidArgument("memory budget must be positive, not 0"));
      }
      made.reset(new file::CompositedSingleSSTableBuilder(option, budget));
      break;
    case kSharded: {
      if (options.shards == 0 || options.shards > static_cast<uint32_t>(INT32_MAX)) {
        return Refused(Status::InvalidArgument("shard count must be 1 to " +
                                               std::to_string(INT32_MAX) + ", not " +
                                               std::to_string(options.shards)));
      }
      {
        // The builder's constructor stops the process on an unknown policy.
        file::c_api::CallErrors errors(&error);
        std::unique_ptr<util::ShardingPolicy> known(
            file::c_api::NewPolicy(options.policy.c_str(), &errors));
        if (known == nullptr) return FromCError(error);
      }
      option.SetShardingPolicy(options.policy);
      const int shards = static_cast<int>(options.shards);
      sharded = budget == 0 ? new file::ShardingSSTableBuilder(shards, option)
                            : new file::ShardingSSTableBuilder(shards, option, budget);
      made.reset(sharded);
      if (options.set_id != 0) sharded->SetSetID(options.set_id);
      break;
    }
    default:
      return Refused(Status::InvalidArgument("unknown table builder kind " + std::to_string(kind)));
  }
  builder->reset(new TableBuilder(std::move(made), name, kind, sharded));
  return Status::OK();
}

Status TableBuilder::Add(std::string_view key, std::string_view value) {
  if (finished_) {
    return Refused(Status::InvalidArgument("table builder for " + path_ + " is already finished"));
  }
  std::string entry_key(key);
  if (kind_ == kSorted && entries_ > 0 && entry_key < last_key_) {
    // std::string compares as unsigned bytes, the tables' order.
    return Refused(Status::InvalidArgument("key out of order for the sorted table builder of " +
                                           path_ + ": entry " + std::to_string(entries_) +
                                           " sorts before the one added before it"));
  }
  logging::ScopedLogCapture capture(logging::ScopedLogCapture::kReturnsErrors);
  // An entry no table can hold is the caller's; checked here (the builders
  // check it again) so that a failure of the builder itself, such as an
  // intermediate table it cannot write, reads as the system's.
  if (!file::sstable::TableWriter::EntryFits(key.size(), value.size(), 0)) {
    return Make(file::c_api::kInvalidArgument,
                Logged(capture, "entry refused by the table builder"), path_);
  }
  if (!builder_->Add(entry_key, std::string(value))) {
    // One table holds at most 2^31 - 1 entries (a sharded build, per shard).
    const bool full = sharded_ == nullptr && entries_ >= static_cast<uint64_t>(INT32_MAX);
    return Make(full ? file::c_api::kInvalidArgument : file::c_api::kIOError,
                Logged(capture, "entry refused by the table builder"), path_);
  }
  if (kind_ == kSorted) last_key_.swap(entry_key);
  ++entries_;
  return Status::OK();
}

void TableBuilder::AddMetadata(std::string_view key, std::string_view value) {
  builder_->AddMetaData(std::string(key), std::string(value));
}

Status TableBuilder::Finish() {
  if (finished_) {
    return Refused(Status::InvalidArgument("table builder for " + path_ + " is already finished"));
  }
  finished_ = true;
  if (entries_ == 0) {
    return Refused(
        Status::InvalidArgument("table builder for " + path_ + " has no entries to write"));
  }
  logging::ScopedLogCapture capture(logging::ScopedLogCapture::kReturnsErrors);
  if (builder_->Flush()) return Status::OK();
  // The sharded builder refuses shards without entries before it writes
  // anything: the caller's input, not the disk.
  const bool empty_shards =
      sharded_ != nullptr && !sharded_->StagingDir().empty() && !sharded_->EmptyShards().empty();
  if (empty_shards) {
    return Make(file::c_api::kInvalidArgument, Logged(capture, "cannot write the table"), path_);
  }
  return Make(file::c_api::kIOError, Logged(capture, "cannot write the table"), path_)
      .WithOsErrno(file::sstable::OutputDirErrno(file::sstable::OutputDirOf(path_)));
}

std::string TableBuilder::ShardPath(std::string_view path, uint32_t shard, uint32_t shards) {
  CHECK(shards > 0 && shard < shards && shards <= static_cast<uint32_t>(INT32_MAX))
      << "shard " << shard << " of " << shards;
  return file::ShardingSSTableBuilder::GetShardingPath(std::string(path), static_cast<int>(shard),
                                                       static_cast<int>(shards));
}

}  // namespace varotable

namespace file {
namespace c_api {

std::unique_ptr<varotable::Iterator> EntryPoint::Seek(const varotable::Table& table,
                                                      std::string_view key) {
  std::unique_ptr<varotable::Iterator::Rep> rep(new varotable::Iterator::Rep);
  rep->path = table.table_->GetPath();
  rep->it.reset(table.table_->Seek(std::string(key)));
  return std::unique_ptr<varotable::Iterator>(new varotable::Iterator(std::move(rep)));
}

SSTable::Iterator* EntryPoint::Raw(varotable::Iterator* it) {
  return it->rep_->refused.ok() ? it->rep_->it.get() : nullptr;
}

bool EntryPoint::Reverse(const varotable::Iterator& it) { return it.rep_->reverse; }

}  // namespace c_api
}  // namespace file
