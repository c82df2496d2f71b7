/*
 * Turns a table-set argument into file paths and opens them as one table: the table itself for a
 * single path, or a merged table over many, refusing shards that do not form whole sets.
 * ExpandTableSet splits on commas and expands wildcard pieces with file::MatchFile; when any path
 * has a shard name, it first finishes interrupted commits and then expands again. OpenTableSet and
 * CheckTableSet gather each table's metadata into MetaItems through CollectItem and pass the four
 * shard items to CheckShardSets. Set problems fail the command, or become warnings with
 * --allow_incomplete_set. ShardedLookup instead checks names up front, reads only shard 0 to set
 * up the sharding policy, and opens the other shards lazily, comparing their items with shard 0's.
 */
#include "tools/table_set.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "base/callback_spec.h"
#include "base/logging.h"
#include "base/string_util.h"
#include "file/file_enumerator.h"
#include "file/sstable/internal/shard_set_check.h"
#include "file/sstable/public/merged_sstable.h"
#include "file/sstable/public/types.h"
#include "util/sharding/key_range_sharding.h"
#include "util/sharding/sharding.h"

namespace varotable {

namespace {

// Only '*', '?' and '[' count as wildcards; a piece like "a.sst" is taken as a literal path and is
// not checked for existence here.
bool HasWildcard(const std::string& piece) {
  return piece.find_first_of("*?[") != std::string::npos;
}


// Metadata callback; map insert keeps the first value seen when a key repeats.
bool CollectItem(const std::string& key, const std::string& value, MetaItems* items) {
  items->insert(std::make_pair(key, value));
  return true;
}

}  // namespace

namespace {

// ExpandTableSet without the commit recovery.
int Expand(const CommandContext& context, const std::string& tables,
           std::vector<std::string>* paths) {
  paths->clear();
  std::vector<std::string> pieces;
  SplitString(tables, ',', &pieces);
  for (size_t i = 0; i < pieces.size(); ++i) {
    const std::string& piece = pieces[i];
    // Empty pieces, as in "a,,b" or a trailing comma, are skipped; only the final check reports an
    // argument that names nothing.
    if (piece.empty()) continue;
    if (!HasWildcard(piece)) {
      paths->push_back(piece);
      continue;
    }
    // MatchFile needs a directory part; "./" is taken off again.
    const bool relative = piece.find('/') == std::string::npos;
    std::vector<std::string> matches;
    file::MatchFile(relative ? "./" + piece : piece, &matches);
    // One unmatched pattern fails the whole argument, even when other pieces matched.
    if (matches.empty()) {
      return Report(context.err, kExitFailure, "pattern %s matches no file", piece.c_str());
    }
    for (size_t j = 0; j < matches.size(); ++j) {
      // For the pattern "out-*", MatchFile gets "./out-*" and a match "./out-00000" is stored as
      // "out-00000", so relative patterns yield relative paths.
      paths->push_back(relative && matches[j].compare(0, 2, "./") == 0 ? matches[j].substr(2)
                                                                        : matches[j]);
    }
  }
  // kExitUsage rather than kExitFailure, e.g. for tables "" or ",", where every piece was empty.
  if (paths->empty()) {
    return Report(context.err, kExitUsage, "no table named by '%s'", tables.c_str());
  }
  return kExitOk;
}

// Reports the set problems of paths: a failure, or a warning with
// --allow_incomplete_set; returns whether reading goes on.
bool ReportSetProblems(const CommandContext& context, const std::string& problems) {
  if (context.options->allow_incomplete_set) {
    Report(context.err, kExitOk, "warning: %s; read anyway (--allow_incomplete_set)",
           problems.c_str());
    return true;
  }
  Report(context.err, kExitFailure,
         "cannot read table set: %s (--allow_incomplete_set reads it anyway)", problems.c_str());
  return false;
}

}  // namespace

int ExpandTableSet(const CommandContext& context, const std::string& tables,
                   std::vector<std::string>* paths) {
  int status = Expand(context, tables, paths);
  if (status != kExitOk) return status;
  bool any_shard = false;
  // The scan stops at the first shard-named path; tables without shard names never trigger
  // recovery.
  for (size_t i = 0; i < paths->size() && !any_shard; ++i) {
    std::string base;
    int64 shard, count;
    any_shard = file::sstable::ParseShardPath((*paths)[i], &base, &shard, &count);
  }
  if (!any_shard) return kExitOk;
  const file::Status recovered = file::sstable::RecoverShardSets(*paths);
  if (!recovered.ok()) {
    return Report(context.err, kExitFailure, "cannot read table set: %s",
                  recovered.message().c_str());
  }
  // A single literal path is not expanded again, since its name cannot change; a list or pattern
  // is, because finishing a commit may put shards at names that now match.
  return NamesTableSet(tables) ? Expand(context, tables, paths) : kExitOk;
}

bool NamesTableSet(const std::string& tables) {
  // "a.sst" gives false; "a.sst,b.sst" or "out-*" gives true, even when the pattern matches one
  // file.
  return tables.find(',') != std::string::npos || HasWildcard(tables);
}

file::SSTable* OpenTableSet(const CommandContext& context, const std::vector<std::string>& paths,
                            file::SSTable::Type type, bool as_set) {
  // A single path is opened directly; with as_set its own metadata is still checked as a
  // one-member set, so a lone shard of a larger set is refused unless incomplete sets are allowed.
  if (paths.size() == 1) {
    std::unique_ptr<file::SSTable> table(OpenTable(context, paths[0], type));
    if (table == nullptr || !as_set) return table.release();
    std::vector<MetaItems> items(1);
    std::unique_ptr<base::ResultCallback2<bool, const std::string&, const std::string&> >
        callback(base::NewPermanentCallback(&CollectItem, &items[0]));
    table->IterMetaData(callback.get());
    return CheckTableSet(context, paths, items) ? table.release() : nullptr;
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    // Readability is checked first, so an unreadable file is reported with its path and the errno
    // text rather than through the merged table's reason.
    if (access(paths[i].c_str(), R_OK) != 0) {
      Report(context.err, kExitFailure, "cannot open table %s: %s", paths[i].c_str(),
             strerror(errno));
      return nullptr;
    }
  }
  std::unique_ptr<file::MergedSSTable> merged(new file::MergedSSTable);
  merged->AllowIncompleteSets(context.options->allow_incomplete_set);
  bool opened;
  std::string reason;
  {
    // Library warnings during Open are captured instead of printed; the last one becomes the
    // failure reason.
    LibraryLogCapture capture(logging::LOG_WARNING);
    opened = merged->Open(paths, type, false);
    reason = LibraryLogCapture::last();
  }
  // Set problems are judged before the open result: without --allow_incomplete_set the call
  // returns null even when Open succeeded; with it, a warning is printed and the merged table
  // returned.
  if (!merged->set_problems().empty() && !ReportSetProblems(context, merged->set_problems())) {
    return nullptr;
  }
  if (opened) return merged.release();
  Report(context.err, kExitFailure, "cannot open table set: %s", reason.c_str());
  return nullptr;
}

bool ReadMetaItems(const CommandContext& context, const std::vector<std::string>& paths,
                   std::vector<MetaItems>* items) {
  // One MetaItems per path, in path order; on an early return the entries after the failing path
  // stay empty.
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

bool CheckTableSet(const CommandContext& context, const std::vector<std::string>& paths,
                   const std::vector<MetaItems>& items) {
  // A missing shard item becomes an empty string, and CheckShardSets judges it like any other
  // value.
  std::vector<file::sstable::ShardSetMember> members(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    const ShardItems shard = GetShardItems(items[i]);
    members[i].path = paths[i];
    members[i].set_id = shard.set_id;
    members[i].policy = shard.policy;
    members[i].num_shard = shard.num_shard;
    members[i].shard_id = shard.shard_id;
  }
  const std::string problems = file::sstable::CheckShardSets(members);
  return problems.empty() || ReportSetProblems(context, problems);
}

// Absent keys leave their fields empty; policy_item is never set here, only by ShardedLookup.
ShardItems GetShardItems(const MetaItems& items) {
  ShardItems shard;
  MetaItems::const_iterator it;
  if ((it = items.find(file::sstable::kSSTableSetID)) != items.end()) shard.set_id = it->second;
  if ((it = items.find(file::sstable::kShardPolicy)) != items.end()) shard.policy = it->second;
  if ((it = items.find(file::sstable::kShardTotalNum)) != items.end()) shard.num_shard = it->second;
  if ((it = items.find(file::sstable::kShardID)) != items.end()) shard.shard_id = it->second;
  return shard;
}

// Besides the four shard items, the key-ranges item also counts as a shard key.
bool IsShardItemKey(const std::string& key) {
  return key == file::sstable::kSSTableSetID || key == file::sstable::kShardPolicy ||
         key == file::sstable::kShardTotalNum || key == file::sstable::kShardID ||
         key == util::kShardKeyRangesKey;
}

bool ParseShardName(const std::string& path, std::string* base, int64* shard, int64* count) {
  return file::sstable::ParseShardPath(path, base, shard, count);
}

ShardedLookup::ShardedLookup(const CommandContext& context, file::SSTable::Type type)
    : context_(context), type_(type) {}

ShardedLookup::~ShardedLookup() {}

// Example: ["t-00001-of-00002", "t-00000-of-00002"] gives count 2, equal to the number of paths,
// so paths_ gets two slots, filled at 1 and then at 0. A different base or count, a repeated shard
// number or an unparsable name returns false.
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
      // Requiring count to equal the number of paths, with no slot filled twice, means every shard
      // 0..count-1 is named exactly once.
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
    // Shard 0 must have a set id, call itself "0" and store its count as Int64ToString of the
    // name's count, e.g. "2" for "-of-00002", so a stored "00002" fails.
    if (first_.set_id.empty() || first_.shard_id != "0" ||
        first_.num_shard != Int64ToString(first_count)) {
      return false;
    }
    policy_.reset(util::ShardingPolicyRegisterer::GetInstanceByName(first_.policy));
    if (policy_ == nullptr) return false;
    // The shard count must be set before ShardIndex routes any key.
    policy_->SetShardingNumber(static_cast<uint64>(first_count));
    // Key ranges are stored in the shards; shard 0's route every lookup
    // (OpenShard checks that each shard opened carries the same).
    if (policy_->MetadataKey() != nullptr) {
      first_.policy_item = table->GetMetaData(policy_->MetadataKey());
      std::string error;
      if (!policy_->DecodeMetadata(first_.policy_item, &error)) return false;
    }
    // Shard 0 stays open in open_, so TableFor never reopens it; its items are checked only here,
    // against its name.
    open_[0].reset(table.release());
  }
  return true;
}

file::SSTable* ShardedLookup::TableFor(const std::string& key) {
  // The index from the policy selects both the open_ cache entry and, through OpenShard, the slot
  // of paths_.
  int64 shard = static_cast<int64>(policy_->ShardIndex(key));
  std::map<int64, std::unique_ptr<file::SSTable> >::iterator it = open_.find(shard);
  if (it != open_.end()) return it->second.get();
  // A shard that fails to open is not cached, so a later key routed to it tries and reports again.
  return OpenShard(shard);
}

file::SSTable* ShardedLookup::OpenShard(int64 shard) {
  const std::string& path = paths_[shard];
  std::unique_ptr<file::SSTable> table(OpenTable(context_, path, type_));
  if (table == nullptr) return nullptr;
  ShardItems items;
  // Single items are read with GetMetaData instead of iterating over all metadata.
  items.set_id = table->GetMetaData(file::sstable::kSSTableSetID);
  items.policy = table->GetMetaData(file::sstable::kShardPolicy);
  items.num_shard = table->GetMetaData(file::sstable::kShardTotalNum);
  items.shard_id = table->GetMetaData(file::sstable::kShardID);
  if (policy_->MetadataKey() != nullptr) {
    items.policy_item = table->GetMetaData(policy_->MetadataKey());
  }
  // Said as the whole-set check of a merged table would say it.
  std::string problem;
  // Only the first mismatch is reported, checked in this order: set id, then policy and count,
  // then the policy's own item, then the shard number.
  if (items.set_id != first_.set_id) {
    problem = StringPrintf("%s belongs to another set (set id %s, not %s)", path.c_str(),
                          items.set_id.c_str(), first_.set_id.c_str());
  } else if (items.policy != first_.policy || items.num_shard != first_.num_shard) {
    problem = StringPrintf("%s: policy '%s' and shard count '%s' differ from '%s' and '%s' of %s",
                           path.c_str(), items.policy.c_str(), items.num_shard.c_str(),
                           first_.policy.c_str(), first_.num_shard.c_str(), paths_[0].c_str());
  } else if (items.policy_item != first_.policy_item) {
    problem = StringPrintf("%s: %s differs from that of %s", path.c_str(),
                           policy_->MetadataKey(), paths_[0].c_str());
  } else if (items.shard_id != Int64ToString(shard)) {
    problem = StringPrintf("%s is named shard %lld of %s but holds shard %s of %s", path.c_str(),
                           static_cast<long long>(shard), first_.num_shard.c_str(),
                           items.shard_id.c_str(), items.num_shard.c_str());
  }
  if (!problem.empty()) {
    // Never read anyway: routing is not used with --allow_incomplete_set.
    ReportSetProblems(context_, problem);
    return nullptr;
  }
  file::SSTable* result = table.get();
  // open_ owns the table; the returned pointer stays valid for the lookup's lifetime.
  open_[shard].reset(table.release());
  return result;
}

}  // namespace varotable
