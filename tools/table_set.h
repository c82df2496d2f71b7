// A table set as the reading commands of the varotable tool take it: one
// argument naming one table file or many, as a path, a comma-separated list,
// or patterns as file::MatchFile expands them (e.g. "out-*-of-00016"); a
// piece without a wildcard names one file as it is written.
//
// Several files are read as one file::MergedSSTable. Sharded outputs are
// recognised by their names (BASE-NNNNN-of-MMMMM, see
// file::ShardingSSTableBuilder::GetShardingPath) so that a lookup opens only
// the shard its policy names (ShardedLookup).
//
// A set (a list or patterns, even when it names one table) is read only
// when its shards form whole sets (file/sstable/internal/shard_set_check.h):
// otherwise the command fails with "cannot read table set: " and the
// problems, unless --allow_incomplete_set, which turns that line into a
// warning and reads what is there. Expanding a set first finishes any
// interrupted commit of the shard sets it names.
//
// Every function reports a failure as one line on the context's err and
// returns false or null. Not thread-safe.
#ifndef TOOLS_TABLE_SET_H_
#define TOOLS_TABLE_SET_H_

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "file/sstable/public/sstable.h"
#include "tools/command_util.h"

namespace util {
class ShardingPolicy;
}  // namespace util

namespace varotable {

// Expands the table-set argument tables into *paths (in the order of its
// pieces, each pattern's matches in name order) and returns kExitOk; else,
// after reporting, kExitFailure for "pattern P matches no file" or a shard
// set whose interrupted commit cannot be finished, or kExitUsage for an
// argument naming nothing. Patterns are matched again after a commit is
// finished, as that may put shards at matching names.
int ExpandTableSet(const CommandContext& context, const std::string& tables,
                   std::vector<std::string>* paths);

// Whether the argument tables names a set (a list or patterns) rather than
// one table, whatever the number of files it matches.
bool NamesTableSet(const std::string& tables);

// Opens paths as one table: the table itself for one path, else a merged
// table over all. as_set: the paths are a set, whose shards must form whole
// sets (see above; a warning with --allow_incomplete_set). Null after
// reporting "cannot open table ..." (for a set, with the reason the merged
// table gave) or "cannot read table set: PROBLEMS". The caller owns the
// table.
file::SSTable* OpenTableSet(const CommandContext& context, const std::vector<std::string>& paths,
                            file::SSTable::Type type, bool as_set);

// The user metadata of a table (the items IterMetaData gives), key to value.
typedef std::map<std::string, std::string> MetaItems;
// Reads the metadata of every path; false after reporting a table that
// cannot be opened.
bool ReadMetaItems(const CommandContext& context, const std::vector<std::string>& paths,
                   std::vector<MetaItems>* items);

// Whether the tables at paths, with their metadata items[i], form whole
// shard sets. True when they do; otherwise reports the problems and returns
// false, or with --allow_incomplete_set reports them as a warning and
// returns true.
bool CheckTableSet(const CommandContext& context, const std::vector<std::string>& paths,
                   const std::vector<MetaItems>& items);

// The four shard items of one table.
struct ShardItems {
  std::string set_id;
  std::string policy;
  std::string num_shard;
  std::string shard_id;
  std::string policy_item;  // the policy's own item (key ranges), if any
};
ShardItems GetShardItems(const MetaItems& items);
// Whether key is one of the four shard item keys or the key ranges item.
bool IsShardItemKey(const std::string& key);

// Parses "BASE-NNNNN-of-MMMMM" (each number at least five digits): the
// shard number and count; false for any other name.
bool ParseShardName(const std::string& path, std::string* base, int64* shard, int64* count);

// Lookups in a complete sharded set: one entry per shard, named by its
// number, opened on first use.
class ShardedLookup {
 public:
  ShardedLookup(const CommandContext& context, file::SSTable::Type type);
  ~ShardedLookup();

  // True when paths are exactly the shards 0..N-1 of one sharded output
  // (by name) and the first shard's policy is registered; Init reads only
  // that shard (each other shard's items are checked when TableFor opens
  // it). False, without reporting, for anything else: the caller then
  // reads the set as a merged table, which refuses a set that is not whole.
  bool Init(const std::vector<std::string>& paths);

  // The shard table that must hold key, opened now if it was not. Null
  // after reporting a shard that cannot be opened or whose shard items do
  // not match its name and set.
  file::SSTable* TableFor(const std::string& key);

  // Number of shard tables opened so far.
  int opened() const { return static_cast<int>(open_.size()); }

 private:
  file::SSTable* OpenShard(int64 shard);

  const CommandContext& context_;
  file::SSTable::Type type_;
  std::vector<std::string> paths_;  // by shard number
  ShardItems first_;                // of the first shard opened
  std::unique_ptr<util::ShardingPolicy> policy_;
  std::map<int64, std::unique_ptr<file::SSTable> > open_;
};

}  // namespace varotable

#endif  // TOOLS_TABLE_SET_H_
