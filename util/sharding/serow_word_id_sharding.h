// util::SerowWordIDSharding, registered as "SerowWordIDSharding": keys are
// word ids written in hexadecimal; a key goes to its id modulo the shard
// count.
//
//   Shard(string key) = Shard(StringToFingerprint(key))  (virtual call)
//   Shard(uint64 key) = key % n
//
// The same placement as DocIDSharding; only the name recorded in the shard
// tables differs. Results are below n; a count of 0 gives 0.
#ifndef UTIL_SHARDING_SEROW_WORD_ID_SHARDING_H_
#define UTIL_SHARDING_SEROW_WORD_ID_SHARDING_H_

#include <string>

#include "util/sharding/sharding.h"

namespace util {

class SerowWordIDSharding : public ShardingPolicy {
 public:
  SerowWordIDSharding();
  virtual ~SerowWordIDSharding();

  uint64 Shard(const std::string& key) const override;
  uint64 Shard(uint64 key) const override;

 private:
  DISALLOW_COPY_AND_ASSIGN(SerowWordIDSharding);
};

}  // namespace util

#endif  // UTIL_SHARDING_SEROW_WORD_ID_SHARDING_H_
