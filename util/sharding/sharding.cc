#include "util/sharding/sharding.h"

#include "base/logging.h"

namespace util {

namespace registerer {
void register_factory_DocIDSharding();
void register_factory_DocIDRangeSharding();
void register_factory_FingerprintSharding();
void register_factory_SerowWordIDSharding();
}  // namespace registerer

namespace {

// Every policy registers itself when the library is loaded, and nothing
// names a policy's object at link time: a program linked with the static
// archive would take only the objects it refers to and find no policy. Every
// user of a policy refers to this object (ShardIndex, the constructor), and
// this table refers to each registration, so they all come along.
typedef void (*Registration)();
__attribute__((used)) const Registration kPolicyRegistrations[] = {
    &registerer::register_factory_DocIDSharding,
    &registerer::register_factory_DocIDRangeSharding,
    &registerer::register_factory_FingerprintSharding,
    &registerer::register_factory_SerowWordIDSharding,
};

}  // namespace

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
