// util::ShardingPolicy maps a key to the number of the shard that holds it.
// The sharding builder uses a policy to pick the shard table that receives
// each entry; merged reading recreates the same policy by the name stored in
// the shard tables to find the one shard that must hold a key. A policy's
// name and arithmetic are therefore part of the meaning of stored data.
//
// Obtaining a policy:
//
//   util::ShardingPolicy* policy =
//       util::ShardingPolicyRegisterer::GetInstanceByName("FingerprintSharding");
//   policy->SetShardingNumber(16);
//   uint64 shard = policy->ShardIndex(key);   // always below 16
//
// GetInstanceByName returns a new object owned by the caller, or null after
// the ERROR line "Get instance NAME failed." when no policy has that name.
// The registered policies are DocIDSharding, DocIDRangeSharding,
// FingerprintSharding, SerowWordIDSharding and KeyRangeSharding
// (util/sharding/*_sharding.h).
//
// A policy whose mapping is not fixed by its name and count alone (the key
// range policy, whose boundaries are chosen from the data) names one more
// shard metadata item with MetadataKey(); the sharding builder stores
// EncodeMetadata() under that key in every shard, and every reader of a set
// gives the stored value to DecodeMetadata() after SetShardingNumber() and
// before the first ShardIndex().
//
// Shard() is a policy's raw arithmetic. Every code path that places a key
// or looks one up calls ShardIndex(), the one mapping into [0, count): the
// writer and the reader of a sharded output must agree on it.
//
// Thread safety: Shard() and ShardIndex() only read the policy, so a
// configured policy may serve any number of threads; the setters must not
// run concurrently with them.
#ifndef UTIL_SHARDING_SHARDING_H_
#define UTIL_SHARDING_SHARDING_H_

#include <string>

#include "base/basictypes.h"
#include "util/registerer/registerer.h"

namespace util {

// The all-ones 64-bit value: the default shard count of every registered
// policy and the default key-space size of the range policy.
const uint64 kShardingAllOnes = ~static_cast<uint64>(0);

class ShardingPolicy {
 public:
  ShardingPolicy();
  virtual ~ShardingPolicy();

  // The raw shard number of key. The base versions are fatal checks
  // ("not implemented."): a policy overrides the forms it supports. A
  // policy whose shard count is 0 returns 0 and never divides by zero.
  virtual uint64 Shard(const std::string& key) const;
  virtual uint64 Shard(uint64 key) const;

  // The shard that holds key, always below the shard count: Shard(key),
  // with a result of the count or more (only the range policy gives one,
  // for the top of the key space) moved to the last shard, count - 1. A
  // shard count of 0 gives 0. The sharding builder and the table sets both
  // call this, so a key is read from the shard it was written to.
  uint64 ShardIndex(const std::string& key) const;

  // The shard metadata item that completes the policy's mapping, or null
  // (the default) when the name and the count are all it needs.
  virtual const char* MetadataKey() const { return nullptr; }
  // The value of that item for the policy as configured now; "" by default.
  virtual std::string EncodeMetadata() const { return std::string(); }
  // Configures the policy from a stored value of that item; false, with the
  // reason in *error and the policy unchanged, for a value that does not
  // fit the shard count. The default accepts anything.
  virtual bool DecodeMetadata(const std::string& value, std::string* error) { return true; }

  // Neither setter validates its argument.
  void SetShardingNumber(uint64 number) { sharding_number_ = number; }
  // Size of the key space for the range policy; 0 counts as all ones.
  void SetShardingMask(uint64 sharding_mask) { sharding_mask_ = sharding_mask; }

  uint64 sharding_number() const { return sharding_number_; }
  uint64 sharding_mask() const { return sharding_mask_; }

 protected:
  // Number of shards: 0 here, all ones in every registered policy until
  // SetShardingNumber.
  uint64 sharding_number_;
  // All ones by default; only the range policy reads it.
  uint64 sharding_mask_;

 private:
  DISALLOW_COPY_AND_ASSIGN(ShardingPolicy);
};

// util::ShardingPolicyRegisterer: creates policies by name (base name
// "ShardingPolicy"); see util/registerer/registerer.h.
REGISTER_REGISTERER(ShardingPolicy);

}  // namespace util

#endif  // UTIL_SHARDING_SHARDING_H_
