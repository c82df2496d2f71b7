#include "util/sharding/doc_id_sharding.h"

#include "base/hash.h"

namespace util {

DocIDSharding::DocIDSharding() { sharding_number_ = kShardingAllOnes; }

DocIDSharding::~DocIDSharding() {}

// Computes the remainder itself rather than through the integer form, so a
// subclass overriding one form does not change the other.
uint64 DocIDSharding::Shard(const std::string& key) const {
  if (sharding_number_ == 0) return 0;
  return base::StringToFingerprint(key) % sharding_number_;
}

uint64 DocIDSharding::Shard(uint64 key) const {
  if (sharding_number_ == 0) return 0;
  return key % sharding_number_;
}

REGISTER_CLASS(ShardingPolicy, DocIDSharding);

}  // namespace util
