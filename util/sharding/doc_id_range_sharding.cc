#include "util/sharding/doc_id_range_sharding.h"

#include <algorithm>

#include "base/hash.h"

namespace util {

DocIDRangeSharding::DocIDRangeSharding() { sharding_number_ = kShardingAllOnes; }

DocIDRangeSharding::~DocIDRangeSharding() {}

uint64 DocIDRangeSharding::Shard(const std::string& key) const {
  return Shard(base::StringToFingerprint(key));
}

uint64 DocIDRangeSharding::Shard(uint64 key) const {
  if (sharding_number_ == 0) return 0;
  const uint64 mask = sharding_mask_ == 0 ? kShardingAllOnes : sharding_mask_;
  // A mask smaller than the count would give a width of 0; with width 1
  // every remainder is below the mask and so below the count.
  const uint64 kWordPerShard = std::max<uint64>(mask / sharding_number_, 1);
  return (key % mask) / kWordPerShard;
}

REGISTER_CLASS(ShardingPolicy, DocIDRangeSharding);

}  // namespace util
