/*
 * Hashes a key's bytes with base::Fingerprint and takes the remainder by the shard count; a count
 * of 0 gives 0.
 */
#include "util/sharding/finger_sharding.h"

#include "base/hash.h"

namespace util {

FingerprintSharding::FingerprintSharding() { sharding_number_ = kShardingAllOnes; }

FingerprintSharding::~FingerprintSharding() {}

uint64 FingerprintSharding::Shard(const std::string& key) const {
  if (sharding_number_ == 0) return 0;
  return base::Fingerprint(key) % sharding_number_;
}

REGISTER_CLASS(ShardingPolicy, FingerprintSharding);

}  // namespace util
