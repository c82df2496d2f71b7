// util::KeySample: the sample of the keys from which the key range policy
// (util/sharding/key_range_sharding.h) chooses its boundaries.
//
// The sample is a function of the multiset of entries alone, not of their
// order nor of how they are split among samplers: every entry gets a rank,
// a 64-bit hash of its key and value (Rank), and the sample is the keys of
// the limit entries that come first in (rank, key) order. Samples taken
// separately of parts of the input and then merged (AddRanked with the
// pairs of each part's TakeSorted, keeping the limit first) are the
// sample of the whole input. This is what lets a build spread over many
// processes or threads choose the boundaries a single builder would.
//
// Since ranks are hashes, the sample is as good as a uniform random sample
// of the entries (an entry repeated n times is n times as likely to be in
// it, all copies together).
//
// Memory: the kept keys and 8 bytes of rank each, at most limit of them.
// Not thread-safe.
#ifndef UTIL_SHARDING_KEY_SAMPLE_H_
#define UTIL_SHARDING_KEY_SAMPLE_H_

#include <stddef.h>

#include <string>
#include <utility>
#include <vector>

#include "base/basictypes.h"

namespace util {

class KeySample {
 public:
  // Keeps at most limit keys (limit above 0).
  explicit KeySample(size_t limit);

  // The sample size the sharding builder uses for shards shards:
  // 64 per shard, at least 65536 and at most 1048576.
  static size_t LimitFor(uint64 shards);

  // The rank of an entry (sizes at most INT_MAX: callers check entries
  // against the table limits first).
  static uint64 Rank(const std::string& key, const std::string& value);

  void Add(const std::string& key, const std::string& value) {
    AddRanked(Rank(key, value), key);
  }
  // Adds a key of a known rank (from another sample).
  void AddRanked(uint64 rank, const std::string& key);

  size_t size() const { return heap_.size(); }
  size_t limit() const { return limit_; }

  // The kept (rank, key) pairs in ascending (rank, key) order; the sample
  // is left empty.
  std::vector<std::pair<uint64, std::string> > TakeSorted();
  // The kept keys, in no particular order; the sample is left empty.
  std::vector<std::string> TakeKeys();

  // Encodes a pair as one string whose byte order is the (rank, key)
  // order: the rank in 8 bytes, big-endian, then the key. Decode returns
  // false for a string shorter than 8 bytes.
  static std::string Encode(uint64 rank, const std::string& key);
  static bool Decode(const std::string& encoded, uint64* rank, std::string* key);

 private:
  const size_t limit_;
  // A max-heap in (rank, key) order: the top is the first to give way.
  std::vector<std::pair<uint64, std::string> > heap_;

  DISALLOW_COPY_AND_ASSIGN(KeySample);
};

}  // namespace util

#endif  // UTIL_SHARDING_KEY_SAMPLE_H_
