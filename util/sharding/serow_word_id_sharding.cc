/*
 * Places a key at the number that base::StringToFingerprint reads from it, modulo the shard count;
 * a count of 0 gives 0, so it never divides by zero.
 */
#include "util/sharding/serow_word_id_sharding.h"

#include "base/hash.h"

namespace util {

SerowWordIDSharding::SerowWordIDSharding() { sharding_number_ = kShardingAllOnes; }

SerowWordIDSharding::~SerowWordIDSharding() {}

uint64 SerowWordIDSharding::Shard(const std::string& key) const {
  return Shard(base::StringToFingerprint(key));
}

uint64 SerowWordIDSharding::Shard(uint64 key) const {
  if (sharding_number_ == 0) return 0;
  return key % sharding_number_;
}

REGISTER_CLASS(ShardingPolicy, SerowWordIDSharding);

}  // namespace util
