// Well-known user metadata keys. The sharding builder writes all four into
// every shard table, with decimal text values, and merged reading groups the
// shards of one set by them.
#ifndef FILE_SSTABLE_PUBLIC_TYPES_H_
#define FILE_SSTABLE_PUBLIC_TYPES_H_

namespace file {
namespace sstable {

// The shard's number, 0 to the shard count - 1.
const char kShardID[] = "ShardID";
// The number of shards of the set.
const char kShardTotalNum[] = "NumShard";
// The registered name of the sharding policy that placed the keys.
const char kShardPolicy[] = "ShardingPolicy";
// The 64-bit id shared by all shards of one set.
const char kSSTableSetID[] = "SSTableSetID";

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_PUBLIC_TYPES_H_
