#include "util/sharding/key_range_sharding.h"

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace util {
namespace {

std::unique_ptr<KeyRangeSharding> Make(uint64 shards) {
  std::unique_ptr<ShardingPolicy> policy(
      ShardingPolicyRegisterer::GetInstanceByName("KeyRangeSharding"));
  EXPECT_TRUE(policy != nullptr);
  policy->SetShardingNumber(shards);
  return std::unique_ptr<KeyRangeSharding>(static_cast<KeyRangeSharding*>(policy.release()));
}

// Shard i holds the keys from boundary i-1 up to, not including, boundary
// i; equal boundaries leave the shards between them empty.
TEST(KeyRangeShardingTest, KeysGoBetweenTheirBoundaries) {
  std::unique_ptr<KeyRangeSharding> policy = Make(4);
  EXPECT_STREQ(kShardKeyRangesKey, policy->MetadataKey());
  policy->SetBoundaries({"b", "d", "d"});
  const struct {
    const char* key;
    uint64 shard;
  } kCases[] = {{"", 0}, {"a", 0}, {"azzz", 0}, {"b", 1}, {"c", 1}, {"d", 3}, {"zz", 3}};
  for (const auto& c : kCases) EXPECT_EQ(c.shard, policy->ShardIndex(c.key)) << c.key;
}

// Boundaries of any bytes survive the metadata text; every malformed text
// is refused with a reason and leaves the boundaries as they were.
TEST(KeyRangeShardingTest, MetadataRoundTripsAndBadTextIsRefused) {
  std::unique_ptr<KeyRangeSharding> policy = Make(5);
  const std::vector<std::string> bounds = {"", std::string("\0,", 2), "a\xff", "a\xff"};
  policy->SetBoundaries(bounds);
  const std::string text = policy->EncodeMetadata();
  EXPECT_EQ(",002c,61ff,61ff", text);
  std::unique_ptr<KeyRangeSharding> reader = Make(5);
  std::string error;
  ASSERT_TRUE(reader->DecodeMetadata(text, &error)) << error;
  EXPECT_EQ(bounds, reader->boundaries());

  const char* kBad[] = {
      "",                  // one boundary for five shards
      ",00,61",            // three
      ",00,61,62,63",      // five
      ",00,6,62",          // half a byte
      ",00,6g,62",         // not hexadecimal
      ",00,6A,62",         // upper case is not the stored form
      ",62,61,63",         // out of order
  };
  for (const char* bad : kBad) {
    std::string why;
    EXPECT_FALSE(reader->DecodeMetadata(bad, &why)) << bad;
    EXPECT_FALSE(why.empty()) << bad;
    EXPECT_EQ(bounds, reader->boundaries()) << bad;
  }
  std::unique_ptr<KeyRangeSharding> one = Make(1);
  std::string why;
  EXPECT_TRUE(one->DecodeMetadata("", &why));
  EXPECT_FALSE(one->DecodeMetadata("61", &why));
  // A count the text cannot hold is refused before anything is built.
  std::unique_ptr<KeyRangeSharding> huge = Make(kShardingAllOnes);
  EXPECT_FALSE(huge->DecodeMetadata(",,,", &why));
}

// Boundaries from a skewed sample cut it into even shares; a sample with
// fewer distinct keys than shards leaves the lowest shards empty and gives
// each other shard one distinct key onwards.
TEST(KeyRangeShardingTest, BoundariesCutTheSampleEvenly) {
  std::mt19937 random(1);
  std::vector<std::string> sample;
  for (int i = 0; i < 100000; ++i) {
    // Nine keys in ten share the prefix "a"; a few keys repeat often.
    const bool common = random() % 10 != 0;
    const uint32_t n = random() % (i % 3 == 0 ? 50 : 1000000);
    sample.push_back((common ? "a" : std::string(1, 'b' + random() % 20)) + std::to_string(n));
  }
  const std::vector<std::string> keys = sample;
  std::unique_ptr<KeyRangeSharding> policy = Make(16);
  policy->ChooseBoundaries(&sample);
  std::vector<int> counts(16, 0);
  for (const std::string& key : keys) ++counts[policy->ShardIndex(key)];
  for (int i = 0; i < 16; ++i) {
    EXPECT_NEAR(100000 / 16, counts[i], 100000 / 16 / 5) << "shard " << i;
  }

  const struct {
    std::vector<std::string> sample;
    std::vector<std::string> expected;  // boundaries of 4 shards
  } kCases[] = {
      {{}, {"", "", ""}},
      {{"k", "k", "k"}, {"", "", ""}},
      {{"b", "a", "b", "a"}, {"", "", "b"}},
      {{"", "x", "y"}, {"", "x", "y"}},
      {{"a", "b", "c", "d"}, {"b", "c", "d"}},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> copy = c.sample;
    std::unique_ptr<KeyRangeSharding> four = Make(4);
    four->ChooseBoundaries(&copy);
    EXPECT_EQ(c.expected, four->boundaries());
  }
}

}  // namespace
}  // namespace util
