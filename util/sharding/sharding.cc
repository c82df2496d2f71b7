#include "util/sharding/sharding.h"

#include "base/logging.h"

namespace util {

ShardingPolicy::ShardingPolicy() : sharding_number_(0), sharding_mask_(kShardingAllOnes) {}

ShardingPolicy::~ShardingPolicy() {}

uint64 ShardingPolicy::Shard(const std::string& key) const {
  CHECK(false) << "not implemented.";
  return 0;
}

uint64 ShardingPolicy::Shard(uint64 key) const {
  CHECK(false) << "not implemented.";
  return 0;
}

uint64 ShardingPolicy::ShardIndex(const std::string& key) const {
  if (sharding_number_ == 0) return 0;
  const uint64 shard = Shard(key);
  // Only the range policy can get here with shard >= count: the remainders
  // above count * width (the top of the key space when the mask is not a
  // multiple of the count). The last shard's range runs to the end.
  return shard < sharding_number_ ? shard : sharding_number_ - 1;
}

}  // namespace util
