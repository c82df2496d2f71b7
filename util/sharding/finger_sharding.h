// util::FingerprintSharding, registered as "FingerprintSharding": serves
// arbitrary keys by hashing their bytes.
//
//   Shard(string key) = Fingerprint(key) % n   (base/hash.h)
//   Shard(uint64 key)   not supported: the base's fatal check
//
// Results are below n; a count of 0 gives 0.
#ifndef UTIL_SHARDING_FINGER_SHARDING_H_
#define UTIL_SHARDING_FINGER_SHARDING_H_

#include <string>

#include "util/sharding/sharding.h"

namespace util {

class FingerprintSharding : public ShardingPolicy {
 public:
  FingerprintSharding();
  virtual ~FingerprintSharding();

  // The integer form stays the base's fatal check.
  using ShardingPolicy::Shard;
  uint64 Shard(const std::string& key) const override;

 private:
  DISALLOW_COPY_AND_ASSIGN(FingerprintSharding);
};

}  // namespace util

#endif  // UTIL_SHARDING_FINGER_SHARDING_H_
