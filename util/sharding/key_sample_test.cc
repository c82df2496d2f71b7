/*
 * Checks that the sorted sample of a set of entries is the same whatever their order or their
 * split into parts that are sampled apart and merged with AddRanked. It also checks that Encode's
 * byte order follows (rank, key) order and that Decode gives each pair back, and it checks the
 * bounds of LimitFor.
 */
#include "util/sharding/key_sample.h"

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace util {
namespace {

typedef std::vector<std::pair<std::string, std::string> > Entries;

// The fixed seed makes the entries, and so the expected sample, the same on every run.
Entries MakeEntries(int count) {
  std::mt19937_64 rng(5);
  Entries entries;
  for (int i = 0; i < count; ++i) {
    // Few distinct keys, so that equal keys with other values are common.
    entries.emplace_back("k" + std::to_string(rng() % 300), std::to_string(rng() % 4));
  }
  return entries;
}

// Returns the whole sample as sorted (rank, key) pairs, ready to compare or to merge.
std::vector<std::pair<uint64, std::string> > SampleOf(const Entries& entries, size_t limit) {
  KeySample sample(limit);
  for (const auto& e : entries) sample.Add(e.first, e.second);
  return sample.TakeSorted();
}

// The sample depends on the entries only: any order, and parts sampled
// apart then merged, give the same pairs.
TEST(KeySampleTest, SameSampleWhateverTheOrderOrSplit) {
  const size_t kLimit = 100;
  Entries entries = MakeEntries(5000);
  const auto whole = SampleOf(entries, kLimit);
  ASSERT_EQ(kLimit, whole.size());
  EXPECT_TRUE(std::is_sorted(whole.begin(), whole.end()));

  std::shuffle(entries.begin(), entries.end(), std::mt19937_64(9));
  EXPECT_EQ(whole, SampleOf(entries, kLimit));

  KeySample split(kLimit);
  // 5000 entries make parts of 1700, 1700 and 1600. Any entry in the whole input's first 100 is
  // also in its own part's first 100, so merging the part samples loses nothing.
  for (size_t begin = 0; begin < entries.size(); begin += 1700) {
    Entries part(entries.begin() + begin,
                 entries.begin() + std::min(begin + 1700, entries.size()));
    for (const auto& ranked : SampleOf(part, kLimit)) split.AddRanked(ranked.first, ranked.second);
  }
  EXPECT_EQ(whole, split.TakeSorted());
  EXPECT_EQ(0u, split.size());

  // A sample below its limit keeps everything.
  EXPECT_EQ(entries.size(), SampleOf(entries, entries.size() + 1).size());
}

TEST(KeySampleTest, EncodingSortsAsRankThenKey) {
  const std::pair<uint64, std::string> pairs[] = {
      {0, ""}, {0, "a"}, {1, ""}, {255, "zz"}, {256, ""}, {~0ull, std::string("\0", 1)}};
  // An empty string sorts below every encoding, since each encoding has at least 8 bytes; this
  // lets the first pair be compared too.
  std::string previous;
  for (const auto& pair : pairs) {
    const std::string encoded = KeySample::Encode(pair.first, pair.second);
    EXPECT_LT(previous, encoded);
    previous = encoded;
    // Both outputs start at values that no pair has, so a Decode that left them untouched would
    // fail the check.
    uint64 rank = 1;
    std::string key = "x";
    ASSERT_TRUE(KeySample::Decode(encoded, &rank, &key));
    EXPECT_EQ(pair, std::make_pair(rank, key));
  }
  uint64 rank;
  std::string key;
  // Seven bytes is one short of the rank.
  EXPECT_FALSE(KeySample::Decode("1234567", &rank, &key));
}

// 1024 * 64 is exactly the floor of 65536, and 2000 * 64 = 128000 lies between the bounds. 2^31
// and all ones are at or above 2^20 / 64 = 16384, so they hit the cap before any multiplication.
TEST(KeySampleTest, LimitForShards) {
  EXPECT_EQ(65536u, KeySample::LimitFor(1));
  EXPECT_EQ(65536u, KeySample::LimitFor(1024));
  EXPECT_EQ(64u * 2000, KeySample::LimitFor(2000));
  EXPECT_EQ(1u << 20, KeySample::LimitFor(1u << 31));
  EXPECT_EQ(1u << 20, KeySample::LimitFor(~0ull));
}

}  // namespace
}  // namespace util
