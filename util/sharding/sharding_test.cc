/*
 * Tests the policy registry and the built-in policies: lookup by exact name, with a new object on
 * each call or one shared singleton, and the all-ones defaults. It also covers the fatal base
 * forms of Shard, the hexadecimal-key policies, the range arithmetic traced at its boundaries, the
 * fingerprint policy, and the guarantee that ShardIndex stays below the count for every policy,
 * count, mask and key.
 */
#include "util/sharding/sharding.h"

#include <memory>
#include <string>
#include <vector>

#include "base/at_exit.h"
#include "base/hash.h"
#include "base/logging.h"
#include "util/sharding/doc_id_range_sharding.h"
#include "util/sharding/doc_id_sharding.h"
#include "util/sharding/finger_sharding.h"
#include "util/sharding/serow_word_id_sharding.h"
#include "gtest/gtest.h"

namespace util {
namespace {

const uint64 kAllOnes = kShardingAllOnes;

// A name that fails lookup is marked as a test failure and the null is returned as it is.
std::unique_ptr<ShardingPolicy> Make(const std::string& name, uint64 n) {
  std::unique_ptr<ShardingPolicy> policy(ShardingPolicyRegisterer::GetInstanceByName(name));
  EXPECT_TRUE(policy != nullptr) << name;
  if (policy != nullptr) policy->SetShardingNumber(n);
  return policy;
}

std::vector<std::string>* g_log = nullptr;
// Keeps each log line while g_log points at a vector, so the test can read the ERROR lines of
// failed lookups.
bool CaptureLog(int severity, const std::string& line) {
  if (g_log != nullptr) g_log->push_back(line);
  return true;
}

TEST(ShardingRegistryTest, NamesAreExactAndEachCallMakesANewObject) {
  const char* names[] = {"DocIDSharding", "DocIDRangeSharding", "FingerprintSharding",
                         "SerowWordIDSharding"};
  for (const char* name : names) {
    std::unique_ptr<ShardingPolicy> a(ShardingPolicyRegisterer::GetInstanceByName(name));
    std::unique_ptr<ShardingPolicy> b(ShardingPolicyRegisterer::GetInstanceByName(name));
    ASSERT_TRUE(a != nullptr) << name;
    ASSERT_TRUE(b != nullptr) << name;
    EXPECT_NE(a.get(), b.get());
    // Every registered policy starts with an all-ones count and mask.
    EXPECT_EQ(kAllOnes, a->sharding_number()) << name;
    EXPECT_EQ(kAllOnes, a->sharding_mask()) << name;
  }
  std::vector<std::string> log;
  g_log = &log;
  logging::SetLogMessageHandler(CaptureLog);
  // Lookup is exact: a trailing space, other case or an empty name each fail and each log one
  // line. The trailing space shows as two spaces before "failed." in the message.
  EXPECT_TRUE(ShardingPolicyRegisterer::GetInstanceByName("DocIDSharding ") == nullptr);
  EXPECT_TRUE(ShardingPolicyRegisterer::GetInstanceByName("docidsharding") == nullptr);
  EXPECT_TRUE(ShardingPolicyRegisterer::GetInstanceByName("") == nullptr);
  logging::SetLogMessageHandler(nullptr);
  g_log = nullptr;
  ASSERT_EQ(3u, log.size());
  EXPECT_NE(std::string::npos, log[0].find("Get instance DocIDSharding  failed."));
}

TEST(ShardingRegistryTest, SingletonFormGivesOneObject) {
  // Gives the singleton's at-exit cleanup a scope that ends with this test.
  base::AtExitManager exit_manager;
  ShardingPolicy* a = ShardingPolicyRegisterer::GetSingletonInstanceByName("FingerprintSharding");
  ShardingPolicy* b = ShardingPolicyRegisterer::GetSingletonInstanceByName("FingerprintSharding");
  ASSERT_TRUE(a != nullptr);
  EXPECT_EQ(a, b);
  EXPECT_TRUE(dynamic_cast<FingerprintSharding*>(a) != nullptr);
  EXPECT_TRUE(ShardingPolicyRegisterer::IsValid("SerowWordIDSharding"));
}

TEST(ShardingPolicyTest, SetShardingNumber) {
  FingerprintSharding policy;
  EXPECT_EQ(kAllOnes, policy.sharding_number());
  policy.SetShardingNumber(8);
  EXPECT_EQ(8u, policy.sharding_number());
}

TEST(ShardingPolicyDeathTest, UnimplementedFormsAreFatal) {
  FingerprintSharding finger;
  const ShardingPolicy& as_base = finger;
  // FingerprintSharding overrides only the string form, so the number form falls through to the
  // base check.
  EXPECT_DEATH(as_base.Shard(static_cast<uint64>(5)), "Check failed: false. not implemented.");
  ShardingPolicy base_policy;
  EXPECT_DEATH(base_policy.Shard(std::string("k")), "Check failed: false. not implemented.");
}

// The three policies that read keys as hexadecimal numbers, n = 4.
TEST(ShardingPolicyTest, HexadecimalKeys) {
  struct Case {
    const char* key;
    uint64 shard;
  } cases[] = {
      {"1f", 3},        {"0x1f", 3},   {"0X1F", 3}, {"zz", 0},   {"", 0},
      {" ff", 3},       {"\t\n ff", 3}, {"ffg1", 3}, {"1e", 2},  {"+1d", 1},
      {"-1", kAllOnes % 4},  // negated modulo 2^64
      {"12345678901234567", kAllOnes % 4},  // more than 16 digits overflows
  };
  // Both policies read the key the same way, e.g. "1f" = 31 and 31 % 4 = 3, "+1d" = 29 gives 1,
  // and "zz" reads no digits and gives 0.
  for (const char* name : {"DocIDSharding", "SerowWordIDSharding"}) {
    std::unique_ptr<ShardingPolicy> policy = Make(name, 4);
    for (const Case& c : cases) {
      EXPECT_EQ(c.shard, policy->Shard(std::string(c.key))) << name << " '" << c.key << "'";
      EXPECT_EQ(c.shard, policy->ShardIndex(c.key)) << name << " '" << c.key << "'";
    }
    EXPECT_EQ(3u, policy->Shard(static_cast<uint64>(31)));
  }
  // The range policy reads the same numbers: " ff" and "ffg1" are 255.
  std::unique_ptr<ShardingPolicy> range = Make("DocIDRangeSharding", 4);
  // With n = 4 the width is about 2^62, so 255 is far inside shard 0.
  EXPECT_EQ(0u, range->Shard(std::string(" ff")));
  EXPECT_EQ(0u, range->Shard(std::string("ffg1")));
  EXPECT_EQ(0u, range->Shard(std::string("")));
  EXPECT_EQ(range->Shard(static_cast<uint64>(255)), range->Shard(std::string("0xff")));
}

TEST(ShardingPolicyTest, RangeWorkedValuesAndBoundaries) {
  std::unique_ptr<ShardingPolicy> policy = Make("DocIDRangeSharding", 4);
  // The shard is the key's remainder modulo the mask, divided by w = (2^64 - 1) / 4 = 2^62 - 1.
  // For example, 2^62 - 2 is below w and gives 0, while 2^62 - 1 equals w and gives 1.
  const uint64 w = kAllOnes / 4;
  ASSERT_EQ(4611686018427387903ull, w);
  EXPECT_EQ(0u, policy->Shard(std::string("3ffffffffffffffe")));
  EXPECT_EQ(1u, policy->Shard(std::string("3fffffffffffffff")));
  EXPECT_EQ(0u, policy->Shard(std::string("ffffffffffffffff")));  // remainder 0
  EXPECT_EQ(1u, policy->Shard(2 * w - 1));
  EXPECT_EQ(2u, policy->Shard(2 * w));
  EXPECT_EQ(3u, policy->Shard(4 * w - 1));  // 4 * w == m: no top remainders

  // n = 2: w = 2^63 - 1 and only 2^64 - 2 gives a raw result of 2; it
  // belongs to the last shard.
  policy->SetShardingNumber(2);
  // 2^64 - 2 = 2w gives a raw 2, and ShardIndex clamps it to 1; 2^64 - 3 = 2w - 1 is already in
  // shard 1.
  EXPECT_EQ(2u, policy->Shard(kAllOnes - 1));
  EXPECT_EQ(1u, policy->ShardIndex("fffffffffffffffe"));
  EXPECT_EQ(1u, policy->ShardIndex("fffffffffffffffd"));
  EXPECT_EQ(0u, policy->ShardIndex("ffffffffffffffff"));

  // A mask that is not a multiple of the count: m = 10, n = 4, w = 2; the
  // remainders 8 and 9 are quotient 4, which goes to shard 3.
  policy->SetShardingNumber(4);
  policy->SetShardingMask(10);
  const uint64 expected[] = {0, 0, 1, 1, 2, 2, 3, 3, 3, 3};
  for (uint64 key = 0; key < 20; ++key) {
    // For example, key 17 has remainder 7 and 7 / 2 = 3; key 8 has quotient 4, which ShardIndex
    // clamps to 3.
    EXPECT_EQ(expected[key % 10], policy->ShardIndex(base::FingerprintToString(key)))
        << key;
  }
  EXPECT_EQ(4u, policy->Shard(static_cast<uint64>(9)));

  // A mask below the count: width 1, every remainder is below the count.
  policy->SetShardingNumber(8);
  policy->SetShardingMask(3);
  for (uint64 key = 0; key < 9; ++key) EXPECT_EQ(key % 3, policy->Shard(key)) << key;

  // A mask of 0 is the whole key space.
  policy->SetShardingNumber(4);
  policy->SetShardingMask(0);
  // The same key that gave 1 at the start under the all-ones mask.
  EXPECT_EQ(1u, policy->Shard(std::string("3fffffffffffffff")));
}

// Each object keeps its own count. 2^62 / (2^62 - 1) = 1 for n = 4, and 2^62 / (2^60 - 1) = 4 for
// n = 16. Asking four again after sixteen shows that the second policy changed nothing in the
// first.
TEST(ShardingPolicyTest, TwoRangePoliciesKeepTheirOwnWidths) {
  std::unique_ptr<ShardingPolicy> four = Make("DocIDRangeSharding", 4);
  std::unique_ptr<ShardingPolicy> sixteen = Make("DocIDRangeSharding", 16);
  const std::string key = "4000000000000000";  // 2^62
  EXPECT_EQ(1u, four->ShardIndex(key));
  EXPECT_EQ(4u, sixteen->ShardIndex(key));
  EXPECT_EQ(1u, four->ShardIndex(key));
}

TEST(ShardingPolicyTest, FingerprintSharding) {
  std::unique_ptr<ShardingPolicy> policy = Make("FingerprintSharding", 4);
  for (const char* key : {"", "abc", "abcdefgh", "\xff\x80 key"}) {
    // Covers the empty key and bytes with the high bit set.
    EXPECT_EQ(base::Fingerprint(std::string(key)) % 4, policy->Shard(std::string(key)));
  }
  // Pins the fingerprint of "abc" to a literal, so a change in base::Fingerprint shows up here.
  EXPECT_EQ(0x8b519f0003f6a3efull % 4, policy->ShardIndex("abc"));
  // With one shard, every key goes to 0.
  policy->SetShardingNumber(1);
  EXPECT_EQ(0u, policy->Shard(std::string("abc")));
}

// No policy divides by zero; a count of 0 is shard 0 everywhere.
TEST(ShardingPolicyTest, ZeroCountGivesShardZero) {
  for (const char* name :
       {"DocIDSharding", "DocIDRangeSharding", "FingerprintSharding", "SerowWordIDSharding"}) {
    std::unique_ptr<ShardingPolicy> policy = Make(name, 0);
    EXPECT_EQ(0u, policy->Shard(std::string("ffff"))) << name;
    EXPECT_EQ(0u, policy->ShardIndex("ffff")) << name;
    // A mask of 0 reads as all ones for the range policy; the zero count still gives 0.
    policy->SetShardingMask(0);
    EXPECT_EQ(0u, policy->ShardIndex("ffff")) << name;
  }
}

// ShardIndex is below the count for every policy, count and key.
TEST(ShardingPolicyTest, ShardIndexAlwaysBelowCount) {
  // The counts include 1 and counts that are not powers of two, and the masks include values below
  // some counts and 0. The keys include non-hexadecimal text, a negative number and more than 16
  // digits.
  const uint64 counts[] = {1, 2, 3, 7, 16, 1000};
  const uint64 masks[] = {kAllOnes, 10, 5, 1, 0};
  std::vector<std::string> keys = {"", "0", "ff", "-1", "zz", "fffffffffffffffe",
                                   "ffffffffffffffff", "123456789abcdef01"};
  // The top 64 values of the key space are where the range policy's raw result can reach the
  // count.
  for (uint64 i = 0; i < 64; ++i) keys.push_back(base::FingerprintToString(kAllOnes - i));
  for (const char* name :
       {"DocIDSharding", "DocIDRangeSharding", "FingerprintSharding", "SerowWordIDSharding"}) {
    for (uint64 n : counts) {
      for (uint64 m : masks) {
        std::unique_ptr<ShardingPolicy> policy = Make(name, n);
        policy->SetShardingMask(m);
        for (const std::string& key : keys) {
          ASSERT_LT(policy->ShardIndex(key), n) << name << " n=" << n << " m=" << m << " " << key;
        }
      }
    }
  }
}

}  // namespace
}  // namespace util
