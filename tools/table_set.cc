#include "tools/table_set.h"

#include <ctype.h>
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "base/callback_spec.h"
#include "base/logging.h"
#include "base/string_util.h"
#include "file/file_enumerator.h"
#include "file/sstable/public/merged_sstable.h"
#include "file/sstable/public/types.h"
#include "util/sharding/sharding.h"

namespace varotable {

namespace {

bool HasWildcard(const std::string& piece) {
  return piece.find_first_of("*?[") != std::string::npos;
}


bool CollectItem(const std::string& key, const std::string& value, MetaItems* items) {
  items->insert(std::make_pair(key, value));
  return true;
}

}  // namespace

int ExpandTableSet(const CommandContext& context, const std::string& tables,
                   std::vector<std::string>* paths) {
  paths->clear();
  std::vector<std::string> pieces;
  SplitString(tables, ',', &pieces);
  for (size_t i = 0; i < pieces.size(); ++i) {
    const std::string& piece = pieces[i];
    if (piece.empty()) continue;
    if (!HasWildcard(piece)) {
      paths->push_back(piece);
      continue;
    }
    // MatchFile needs a directory part; "./" is taken off again.
    const bool relative = piece.find('/') == std::string::npos;
    std::vector<std::string> matches;
    file::MatchFile(relative ? "./" + piece : piece, &matches);
    if (matches.empty()) {
      return Report(context.err, kExitFailure, "pattern %s matches no file", piece.c_str());
    }
    for (size_t j = 0; j < matches.size(); ++j) {
      paths->push_back(relative && matches[j].compare(0, 2, "./") == 0 ? matches[j].substr(2)
                                                                        : matches[j]);
    }
  }
  if (paths->empty()) {
    return Report(context.err, kExitUsage, "no table named by '%s'", tables.c_str());
  }
  return kExitOk;
}

file::SSTable* OpenTableSet(const CommandContext& context, const std::vector<std::string>& paths,
                            file::SSTable::Type type) {
  if (paths.size() == 1) return OpenTable(context, paths[0], type);
  for (size_t i = 0; i < paths.size(); ++i) {
    if (access(paths[i].c_str(), R_OK) != 0) {
      Report(context.err, kExitFailure, "cannot open table %s: %s", paths[i].c_str(),
             strerror(errno));
      return nullptr;
    }
  }
  std::unique_ptr<file::MergedSSTable> merged(new file::MergedSSTable);
  bool opened;
  std::string reason;
  {
    LibraryLogCapture capture(logging::LOG_WARNING);
    opened = merged->Open(paths, type, false);
    reason = LibraryLogCapture::last();
  }
  if (opened) return merged.release();
  Report(context.err, kExitFailure, "cannot open table set: %s", reason.c_str());
  return nullptr;
}

bool ReadMetaItems(const CommandContext& context, const std::vector<std::string>& paths,
                   std::vector<MetaItems>* items) {
  items->assign(paths.size(), MetaItems());
  for (size_t i = 0; i < paths.size(); ++i) {
    QuietLibraryLog quiet;
    std::unique_ptr<file::SSTable> table(OpenTable(context, paths[i], file::SSTable::ON_DISK));
    if (table == nullptr) return false;
    std::unique_ptr<base::ResultCallback2<bool, const std::string&, const std::string&> >
        callback(base::NewPermanentCallback(&CollectItem, &(*items)[i]));
    table->IterMetaData(callback.get());
  }
  return true;
}

ShardItems GetShardItems(const MetaItems& items) {
  ShardItems shard;
  MetaItems::const_iterator it;
  if ((it = items.find(file::sstable::kSSTableSetID)) != items.end()) shard.set_id = it->second;
  if ((it = items.find(file::sstable::kShardPolicy)) != items.end()) shard.policy = it->second;
  if ((it = items.find(file::sstable::kShardTotalNum)) != items.end()) shard.num_shard = it->second;
  if ((it = items.find(file::sstable::kShardID)) != items.end()) shard.shard_id = it->second;
  return shard;
}

bool IsShardItemKey(const std::string& key) {
  return key == file::sstable::kSSTableSetID || key == file::sstable::kShardPolicy ||
         key == file::sstable::kShardTotalNum || key == file::sstable::kShardID;
}

namespace {

// Parses the decimal digits of text[begin, end), at least five.
bool ParseNumber(const std::string& text, size_t begin, size_t end, int64* value) {
  if (end - begin < 5 || end - begin > 18) return false;
  int64 n = 0;
  for (size_t i = begin; i < end; ++i) {
    if (!isdigit(static_cast<unsigned char>(text[i]))) return false;
    n = n * 10 + (text[i] - '0');
  }
  *value = n;
  return true;
}

}  // namespace

bool ParseShardName(const std::string& path, std::string* base, int64* shard, int64* count) {
  size_t of = path.rfind("-of-");
  if (of == std::string::npos || !ParseNumber(path, of + 4, path.size(), count)) return false;
  size_t dash = path.rfind('-', of - 1);
  if (dash == std::string::npos || !ParseNumber(path, dash + 1, of, shard)) return false;
  *base = path.substr(0, dash);
  return *shard < *count;
}

ShardedLookup::ShardedLookup(const CommandContext& context, file::SSTable::Type type)
    : context_(context), type_(type) {}

ShardedLookup::~ShardedLookup() {}

bool ShardedLookup::Init(const std::vector<std::string>& paths) {
  std::string first_base;
  int64 first_count = -1;
  paths_.clear();
  for (size_t i = 0; i < paths.size(); ++i) {
    std::string base;
    int64 shard, count;
    if (!ParseShardName(paths[i], &base, &shard, &count)) return false;
    if (i == 0) {
      first_base = base;
      first_count = count;
      if (count != static_cast<int64>(paths.size())) return false;
      paths_.resize(count);
    }
    if (base != first_base || count != first_count || !paths_[shard].empty()) return false;
    paths_[shard] = paths[i];
  }
  std::vector<MetaItems> items;
  {
    QuietLibraryLog quiet;
    file::Status status;
    std::unique_ptr<file::SSTable> table(file::SSTable::Open(paths_[0], type_, &status));
    if (table == nullptr) return false;
    items.resize(1);
    std::unique_ptr<base::ResultCallback2<bool, const std::string&, const std::string&> >
        callback(base::NewPermanentCallback(&CollectItem, &items[0]));
    table->IterMetaData(callback.get());
    first_ = GetShardItems(items[0]);
    if (first_.set_id.empty() || first_.shard_id != "0" ||
        first_.num_shard != Int64ToString(first_count)) {
      return false;
    }
    policy_.reset(util::ShardingPolicyRegisterer::GetInstanceByName(first_.policy));
    if (policy_ == nullptr) return false;
    policy_->SetShardingNumber(static_cast<uint64>(first_count));
    open_[0].reset(table.release());
  }
  return true;
}

file::SSTable* ShardedLookup::TableFor(const std::string& key) {
  int64 shard = static_cast<int64>(policy_->ShardIndex(key));
  std::map<int64, std::unique_ptr<file::SSTable> >::iterator it = open_.find(shard);
  if (it != open_.end()) return it->second.get();
  return OpenShard(shard);
}

file::SSTable* ShardedLookup::OpenShard(int64 shard) {
  const std::string& path = paths_[shard];
  std::unique_ptr<file::SSTable> table(OpenTable(context_, path, type_));
  if (table == nullptr) return nullptr;
  ShardItems items;
  items.set_id = table->GetMetaData(file::sstable::kSSTableSetID);
  items.policy = table->GetMetaData(file::sstable::kShardPolicy);
  items.num_shard = table->GetMetaData(file::sstable::kShardTotalNum);
  items.shard_id = table->GetMetaData(file::sstable::kShardID);
  if (items.set_id != first_.set_id || items.policy != first_.policy ||
      items.num_shard != first_.num_shard || items.shard_id != Int64ToString(shard)) {
    Report(context_.err, kExitFailure,
           "table %s is not shard %lld of the set of %s (set id '%s', shard id '%s')",
           path.c_str(), static_cast<long long>(shard), paths_[0].c_str(),
           items.set_id.c_str(), items.shard_id.c_str());
    return nullptr;
  }
  file::SSTable* result = table.get();
  open_[shard].reset(table.release());
  return result;
}

}  // namespace varotable
