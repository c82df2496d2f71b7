// util::DocIDRangeSharding, registered as "DocIDRangeSharding": keys are
// ids written in hexadecimal; each shard receives one contiguous range of
// the key space of size m (the sharding mask, all ones by default).
//
//   Shard(string key) = Shard(StringToFingerprint(key))  (virtual call)
//   Shard(uint64 key) = (key % m) / w,  w = max(m / n, 1)
//
// With n = 4 and the default m, w = 4611686018427387903: ids 0 to w - 1 go
// to shard 0, the next w to shard 1, and so on; ffffffffffffffff is 0 modulo
// m and goes to shard 0. When m is not a multiple of n the top remainders
// (n * w to m - 1) give n or more: such a raw result names no shard, and
// ShardingPolicy::ShardIndex moves it to the last shard. A count of 0 gives
// 0 and a mask of 0 counts as all ones, so nothing divides by zero. The
// width is computed from the policy's own m and n at every call.
#ifndef UTIL_SHARDING_DOC_ID_RANGE_SHARDING_H_
#define UTIL_SHARDING_DOC_ID_RANGE_SHARDING_H_

#include <string>

#include "util/sharding/sharding.h"

namespace util {

class DocIDRangeSharding : public ShardingPolicy {
 public:
  DocIDRangeSharding();
  virtual ~DocIDRangeSharding();

  uint64 Shard(const std::string& key) const override;
  uint64 Shard(uint64 key) const override;

 private:
  DISALLOW_COPY_AND_ASSIGN(DocIDRangeSharding);
};

}  // namespace util

#endif  // UTIL_SHARDING_DOC_ID_RANGE_SHARDING_H_
