// Whether tables read together form whole shard sets.
//
// A sharded output is the files BASE-00000-of-NNNNN ... BASE-(N-1)-of-NNNNN,
// each carrying the items "SSTableSetID", "ShardingPolicy", "NumShard" and
// "ShardID" (file/sstable/public/types.h). Read together they are one table
// only when every shard is there exactly once. CheckShardSets finds what
// breaks that, from the items of the tables and their file names:
//   - missing: a shard number of a set's count that no table carries;
//   - duplicated: two different files carrying one shard of one set (the
//     same file listed twice is one table, not a duplicate);
//   - foreign: a file named like the others of BASE-*-of-NNNNN but carrying
//     another set id (most files of a name decide the set it belongs to);
//   - misnamed: a file BASE-SSSSS-of-NNNNN that carries another shard number
//     or count than its name says (two shards swapped by name);
//   - disagreeing: a shard whose policy or count differs from its set's, or
//     whose numbers are not numbers or not below the count.
// Tables without a set id (plain tables) are never part of a set and are
// not checked.
//
// Stateless functions; thread-safe. RecoverShardSets touches the file
// system (see file/sstable/internal/shard_set_commit.h).
#ifndef FILE_SSTABLE_INTERNAL_SHARD_SET_CHECK_H_
#define FILE_SSTABLE_INTERNAL_SHARD_SET_CHECK_H_

#include <string>
#include <vector>

#include "base/basictypes.h"
#include "file/status.h"

namespace file {
namespace sstable {

// One table of the tables read together: where it was read from and its
// shard items as stored (empty when absent).
struct ShardSetMember {
  std::string path;
  std::string set_id;
  std::string policy;
  std::string num_shard;
  std::string shard_id;
};

// Parses a shard file name BASE-SSSSS-of-NNNNN (each number of 5 to 18
// decimal digits, the shard below the count): BASE (with its directory),
// the shard number and the count. False for any other name.
bool ParseShardPath(const std::string& path, std::string* base, int64* shard, int64* count);

// Calls RecoverShardSet(BASE, count) once for every distinct BASE and count
// among paths named like shards, so that a set whose commit was interrupted
// is finished before it is read. The first failure is returned, its message
// naming the set.
Status RecoverShardSets(const std::vector<std::string>& paths);

// The problems of members, in order of the members they concern, joined by
// "; " (at most a dozen, then how many more), e.g.
//   "set /d/out-*-of-00004 is incomplete: shard 2 of 4 is missing"
// The empty string when every set is whole.
std::string CheckShardSets(const std::vector<ShardSetMember>& members);

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_SHARD_SET_CHECK_H_
