// util::KeyRangeSharding, registered as "KeyRangeSharding": each shard
// receives one contiguous range of the key space in byte order, between
// boundaries chosen from the data, so that a sorted key space is cut into
// shards of even size and a scan of a key range reads few shards.
//
// With n shards the policy holds n - 1 boundary keys b[0] <= ... <= b[n-2]:
// shard 0 receives the keys below b[0], shard i the keys from b[i-1] up to
// (not including) b[i], and shard n - 1 the keys from b[n-2] on. Equal
// boundaries leave the shards between them empty. A policy that has not
// been given its boundaries places every key in shard 0.
//
// The boundaries are part of the stored data: the sharding builder chooses
// them (ChooseBoundaries, from a sample of the keys) before it places any
// key, and stores them in every shard as the metadata item "ShardKeyRanges"
// (kShardKeyRangesKey): the boundaries in order, each as the hexadecimal
// digits of its bytes (lower case, two per byte), separated by commas, so
// that any binary key is stored safely; "" for one shard. Readers hand the
// item to DecodeMetadata, which checks the count against the shard count,
// the digits and the order.
//
// Thread safety: as every policy (util/sharding/sharding.h).
#ifndef UTIL_SHARDING_KEY_RANGE_SHARDING_H_
#define UTIL_SHARDING_KEY_RANGE_SHARDING_H_

#include <string>
#include <vector>

#include "util/sharding/sharding.h"

namespace util {

// The shard metadata key of the boundaries.
extern const char kShardKeyRangesKey[];

class KeyRangeSharding : public ShardingPolicy {
 public:
  KeyRangeSharding();
  ~KeyRangeSharding() override;

  // The number of boundaries at or below key: the shard of key.
  uint64 Shard(const std::string& key) const override;

  const char* MetadataKey() const override { return kShardKeyRangesKey; }
  std::string EncodeMetadata() const override;
  bool DecodeMetadata(const std::string& value, std::string* error) override;

  // Chooses sharding_number() - 1 boundaries from sample, a sample of the
  // keys to be placed (any order; sorted in place), so that each shard
  // receives about the same share of them. Every boundary is a sample key;
  // when the sample holds at least as many distinct keys as there are
  // shards, the boundaries are strictly increasing and above the smallest
  // sample key, so every shard receives at least that sample key. With fewer
  // distinct keys (d), shards 0 to n - d - 1 receive nothing and the others
  // one distinct sample key each onwards. An empty sample leaves every
  // boundary "" (all keys in the last shard). The shard count must be set
  // (at least 1, at most the size a vector can hold).
  void ChooseBoundaries(std::vector<std::string>* sample);

  const std::vector<std::string>& boundaries() const { return boundaries_; }
  // Sets the boundaries directly; they must be sorted and number
  // sharding_number() - 1 (a fatal check otherwise).
  void SetBoundaries(const std::vector<std::string>& boundaries);

 private:
  std::vector<std::string> boundaries_;

  DISALLOW_COPY_AND_ASSIGN(KeyRangeSharding);
};

}  // namespace util

#endif  // UTIL_SHARDING_KEY_RANGE_SHARDING_H_
