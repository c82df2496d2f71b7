// The shard number written in front of each key when the entries of many
// shards are sorted together (the sharding builder's shared external sort,
// the run tables of a distributed build): big-endian, in as few bytes as
// the shard count needs (1 to 4), so that byte order sorts by shard first
// and each shard's keys are one stretch of the sorted stream.
#ifndef FILE_SSTABLE_INTERNAL_SHARD_PREFIX_H_
#define FILE_SSTABLE_INTERNAL_SHARD_PREFIX_H_

#include <string>

namespace file {
namespace sstable {

// The prefix length for count shards (count above 0).
int ShardPrefixBytes(int count);

// The prefix of shard (0 <= shard, below 2^(8 * bytes)).
std::string ShardPrefix(int shard, int bytes);

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_SHARD_PREFIX_H_
