#include <inttypes.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/test_util.h"
#include "file/file.h"
#include "file/sstable/internal/builder_test_util.h"
#include "file/sstable/internal/sstable_builder.h"
#include "file/sstable/public/merged_sstable.h"
#include "file/sstable/public/sstable_builder.h"
#include "file/sstable/public/types.h"
#include "util/sharding/sharding.h"

namespace file {
namespace {

using sstable::test::Entries;
using sstable::test::ReadEntries;

class ShardingBuilderTest : public sstable::test::IntermediateDirTest {
 protected:
  SSTableBuildOption Option(const std::string& policy, const std::string& name = "out") const {
    SSTableBuildOption option;
    option.SetPath(dir_.File(name));
    option.SetShardingPolicy(policy);
    return option;
  }

  std::string Shard(int i, int n, const std::string& name = "out") const {
    return ShardingSSTableBuilder::GetShardingPath(dir_.File(name), i, n);
  }

  // The bytes of the four shards of "out".
  std::vector<std::string> SetBytes() const {
    std::vector<std::string> bytes(4);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(File::ReadFileToString(Shard(i, 4), &bytes[i]));
    return bytes;
  }

  std::string Meta(const std::string& path, const std::string& key) const {
    std::unique_ptr<SSTable> table(SSTable::Open(path, SSTable::ON_DISK));
    EXPECT_TRUE(table != nullptr) << path;
    return table ? table->GetMetaData(key) : std::string();
  }
};

TEST(ShardingPathTest, NumbersArePaddedToFiveDigitsAndNeverCut) {
  const struct {
    const char* path;
    int index, count;
    const char* expected;
  } kCases[] = {
      {"/data/out", 3, 16, "/data/out-00003-of-00016"},
      {"/data/out", 0, 1, "/data/out-00000-of-00001"},
      {"p", 99999, 100000, "p-99999-of-100000"},
      {"p", 1234567, 2000000, "p-1234567-of-2000000"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.expected, ShardingSSTableBuilder::GetShardingPath(c.path, c.index, c.count));
  }
}

// Every shard carries the caller's items and the four shard items, which
// replace caller items of the same keys; the key 1f goes to shard 3 of 4
// under DocIDSharding.
TEST_F(ShardingBuilderTest, EveryShardCarriesTheFourShardItems) {
  for (bool set_id_given : {false, true}) {
    SCOPED_TRACE(set_id_given);
    ShardingSSTableBuilder builder(4, Option("DocIDSharding"));
    if (set_id_given) builder.SetSetID(42);
    builder.AddMetaData("ShardID", "caller");
    builder.AddMetaData("k", "first");
    builder.AddMetaData("k", "second");
    for (const char* key : {"0", "1", "2", "1f"}) ASSERT_TRUE(builder.Add(key, "v"));
    ASSERT_TRUE(builder.Flush());

    Entries shard3;
    ASSERT_TRUE(ReadEntries(Shard(3, 4), &shard3));
    EXPECT_EQ((Entries{{"1f", "v"}}), shard3);
    const std::string set_id = Meta(Shard(0, 4), "SSTableSetID");
    EXPECT_FALSE(set_id.empty());
    if (set_id_given) {
      EXPECT_EQ("42", set_id);
    }
    for (int i = 0; i < 4; ++i) {
      const std::string path = Shard(i, 4);
      EXPECT_EQ(std::to_string(i), Meta(path, sstable::kShardID));
      EXPECT_EQ("4", Meta(path, sstable::kShardTotalNum));
      EXPECT_EQ("DocIDSharding", Meta(path, sstable::kShardPolicy));
      EXPECT_EQ(set_id, Meta(path, sstable::kSSTableSetID));
      EXPECT_EQ("second", Meta(path, "k"));
    }
  }
}

// A rebuild that fails, before anything is written (a shard would get no
// entry) or while the shards are written (a full disk), leaves the old set
// byte for byte and no staging directory.
TEST_F(ShardingBuilderTest, FailedRebuildLeavesTheOldSetAsItWas) {
  {
    ShardingSSTableBuilder builder(4, Option("DocIDSharding"));
    for (const char* key : {"0", "1", "2", "3"}) ASSERT_TRUE(builder.Add(key, "old"));
    ASSERT_TRUE(builder.Flush());
  }
  const std::vector<std::string> old_set = SetBytes();
  const struct {
    const char* what;
    std::vector<const char*> keys;
    int repeat;  // times each key is added
    rlim_t file_size_limit;
    const char* log;
  } kCases[] = {
      // Shard 0 writes intermediate tables (1 MiB batches) before Flush.
      {"empty shards", {"0", "4", "3"}, 1500, RLIM_INFINITY,
       "2 of 4 shards would receive no entry (1, 2); nothing built"},
      {"no entry", {}, 1, RLIM_INFINITY, "no entry to build the shard set"},
      {"full disk", {"0", "1", "2", "3"}, 1, 100, "File too large"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ShardingSSTableBuilder builder(4, Option("DocIDSharding"), 4 << 20);
    ASSERT_TRUE(File::IsDir(builder.StagingDir()));
    for (const char* key : c.keys) {
      for (int i = 0; i < c.repeat; ++i) ASSERT_TRUE(builder.Add(key, std::string(1000, 'n')));
    }
    base::test::LogCapture log;
    {
      sstable::test::FileSizeLimit limit(c.file_size_limit);
      EXPECT_FALSE(builder.Flush());
    }
    EXPECT_TRUE(log.Contains(c.log));
    EXPECT_FALSE(File::Exists(builder.StagingDir()));
    EXPECT_TRUE(old_set == SetBytes());
    if (c.repeat > 1) {
      EXPECT_FALSE(Intermediate().empty());
    }
  }
  EXPECT_TRUE(Intermediate().empty());  // removed with the builders
  std::vector<std::string> files, dirs;
  File::GetFilesInDir(dir_.path(), &files);
  File::GetDirsInDir(dir_.path(), &dirs);
  EXPECT_EQ(4u, files.size());  // the shards
  EXPECT_EQ((std::vector<std::string>{dir_.File("mid")}), dirs);
}

// A successful rebuild replaces every shard (a new set id in each), and
// with empty shards allowed the shards without entries lose their old file.
TEST_F(ShardingBuilderTest, RebuildReplacesEveryShard) {
  {
    ShardingSSTableBuilder builder(4, Option("DocIDSharding"));
    builder.SetSetID(1);
    for (const char* key : {"0", "1", "2", "3"}) ASSERT_TRUE(builder.Add(key, "old"));
    ASSERT_TRUE(builder.Flush());
  }
  {
    ShardingSSTableBuilder builder(4, Option("DocIDSharding"));
    builder.SetSetID(2);
    for (const char* key : {"4", "5", "6", "7"}) ASSERT_TRUE(builder.Add(key, "new"));
    EXPECT_TRUE(builder.EmptyShards().empty());
    ASSERT_TRUE(builder.Flush());
  }
  for (int i = 0; i < 4; ++i) {
    Entries shard;
    ASSERT_TRUE(ReadEntries(Shard(i, 4), &shard));
    EXPECT_EQ((Entries{{std::to_string(i + 4), "new"}}), shard);
    EXPECT_EQ("2", Meta(Shard(i, 4), sstable::kSSTableSetID));
  }
  ShardingSSTableBuilder builder(4, Option("DocIDSharding"));
  builder.SetAllowEmptyShards(true);
  for (const char* key : {"8", "b"}) ASSERT_TRUE(builder.Add(key, "sparse"));
  EXPECT_EQ((std::vector<int>{1, 2}), builder.EmptyShards());
  ASSERT_TRUE(builder.Flush());
  EXPECT_TRUE(File::Exists(Shard(0, 4)));
  EXPECT_FALSE(File::Exists(Shard(1, 4)));
  EXPECT_FALSE(File::Exists(Shard(2, 4)));
  Entries shard3;
  ASSERT_TRUE(ReadEntries(Shard(3, 4), &shard3));
  EXPECT_EQ((Entries{{"b", "sparse"}}), shard3);
}

// A staging directory that cannot be made fails Flush with the reason.
TEST_F(ShardingBuilderTest, NoStagingDirectoryFailsFlushWithTheReason) {
  SSTableBuildOption option = Option("DocIDSharding");
  option.SetPath(dir_.File("missing/out"));
  base::test::LogCapture log;
  ShardingSSTableBuilder builder(2, option);
  EXPECT_TRUE(builder.StagingDir().empty());
  ASSERT_TRUE(builder.Add("0", "v"));
  ASSERT_TRUE(builder.Add("1", "v"));
  EXPECT_FALSE(builder.Flush());
  EXPECT_TRUE(log.Contains("No such file or directory"));
  EXPECT_TRUE(log.Contains("cannot build the shard set " + dir_.File("missing/out")));
}

std::string Hex(uint64_t v) {
  char buf[17];
  snprintf(buf, sizeof(buf), "%016" PRIx64, v);
  return buf;
}

// Random keys, plus the top of the key space where the range policy's raw
// result reaches the shard count: every key written is found through the
// merged table over the shards, and lies in the shard its policy names.
TEST_F(ShardingBuilderTest, EveryKeyIsFoundInItsOwnShardForEachPolicy) {
  std::mt19937_64 rng(20240601);
  for (const char* policy_name :
       {"DocIDSharding", "DocIDRangeSharding", "FingerprintSharding", "SerowWordIDSharding"}) {
    for (int n : {3, 4}) {
      SCOPED_TRACE(testing::Message() << policy_name << " " << n);
      const std::string name = std::string(policy_name) + std::to_string(n);
      std::vector<std::string> keys = {"fffffffffffffffc", "fffffffffffffffd",
                                       "fffffffffffffffe", "ffffffffffffffff", "0"};
      for (int i = 0; i < 2000; ++i) keys.push_back(Hex(rng()));
      ShardingSSTableBuilder builder(n, Option(policy_name, name), 8 << 20);
      for (const std::string& key : keys) ASSERT_TRUE(builder.Add(key, "v" + key));
      ASSERT_TRUE(builder.Flush());

      std::unique_ptr<util::ShardingPolicy> policy(
          util::ShardingPolicyRegisterer::GetInstanceByName(policy_name));
      policy->SetShardingNumber(n);
      std::vector<std::string> paths;
      int total = 0;
      for (int i = 0; i < n; ++i) {
        paths.push_back(Shard(i, n, name));
        Entries shard;
        ASSERT_TRUE(ReadEntries(paths.back(), &shard));
        total += static_cast<int>(shard.size());
        for (const auto& e : shard) EXPECT_EQ(static_cast<uint64>(i), policy->ShardIndex(e.first));
      }
      EXPECT_EQ(static_cast<int>(keys.size()), total);

      MergedSSTable merged;
      ASSERT_TRUE(merged.Open(paths, SSTable::ON_DISK, false));
      testing::internal::CaptureStderr();
      int found = 0;
      for (const std::string& key : keys) {
        std::string value;
        if (merged.Lookup(key, &value) && value == "v" + key) ++found;
      }
      // Routed lookups: no set falls back to asking every table.
      EXPECT_EQ(std::string::npos,
                testing::internal::GetCapturedStderr().find("invalid sharding policy"));
      EXPECT_EQ(static_cast<int>(keys.size()), found);
    }
  }
}

// Writing the shards on two and three threads writes the same files as
// writing them in order, for a hashing and the key range policy.
TEST_F(ShardingBuilderTest, ThreadsWriteTheSameFiles) {
  for (const char* policy : {"FingerprintSharding", "KeyRangeSharding"}) {
    SCOPED_TRACE(policy);
    std::vector<std::string> outputs[3];
    for (int threads : {1, 2, 3}) {
      FLAGS_sharding_builder_flush_threads = threads;
      const std::string name = policy + std::to_string(threads);
      ShardingSSTableBuilder builder(5, Option(policy, name));
      builder.SetSetID(-7);
      for (int i = 0; i < 5000; ++i) ASSERT_TRUE(builder.Add("key" + std::to_string(i), "v"));
      ASSERT_TRUE(builder.Flush());
      for (int i = 0; i < 5; ++i) {
        std::string bytes;
        ASSERT_TRUE(File::ReadFileToString(Shard(i, 5, name), &bytes));
        outputs[threads - 1].push_back(bytes);
      }
    }
    EXPECT_TRUE(outputs[0] == outputs[1]);
    EXPECT_TRUE(outputs[0] == outputs[2]);
    EXPECT_EQ("-7", Meta(Shard(0, 5, policy + std::string("2")), sstable::kSSTableSetID));
  }
}

// Lanes on threads of their own, each writing several runs (and the
// builder's own Add beside them), give the shards that one thread adding
// every entry gives, byte for byte, for hashed and key-range shards; their
// runs are gone after Flush.
TEST_F(ShardingBuilderTest, LanesOnThreadsWriteWhatOneAddWrites) {
  for (const char* policy : {"FingerprintSharding", "KeyRangeSharding"}) {
    SCOPED_TRACE(policy);
    std::vector<std::pair<std::string, std::string> > entries;
    std::mt19937 random(3);
    for (int i = 0; i < 20000; ++i) {
      entries.emplace_back("k" + std::to_string(i) + "-" + std::to_string(random() % 1000),
                           std::string(random() % 40, static_cast<char>('a' + i % 26)));
    }
    std::vector<std::string> outputs[2];
    for (int lanes : {0, 3}) {
      const std::string name = policy + std::to_string(lanes);
      ShardingSSTableBuilder builder(5, Option(policy, name), 1 << 20);
      builder.SetSetID(11);
      if (lanes == 0) {
        for (const auto& e : entries) ASSERT_TRUE(builder.Add(e.first, e.second));
      } else {
        std::vector<std::unique_ptr<ShardingSSTableBuilder::Lane> > lane;
        for (int t = 0; t < lanes; ++t) lane.push_back(builder.NewLane(64 << 10));
        std::atomic<bool> ok(true);
        std::vector<std::thread> threads;
        for (int t = 0; t < lanes; ++t) {
          threads.emplace_back([&, t] {
            for (size_t i = t + 1; i < entries.size(); i += lanes) {
              const auto& e = entries[i];
              if (!lane[t]->Add(e.first.data(), e.first.size(), e.second.data(),
                                e.second.size())) {
                ok = false;
              }
            }
            if (!lane[t]->Finish()) ok = false;
          });
        }
        ASSERT_TRUE(builder.Add(entries[0].first, entries[0].second));
        for (std::thread& t : threads) t.join();
        ASSERT_TRUE(ok);
        EXPECT_GT(lane[0]->runs(), 2);
        EXPECT_EQ(static_cast<int64_t>(entries.size() - 1),
                  lane[0]->entries() + lane[1]->entries() + lane[2]->entries());
      }
      ASSERT_TRUE(builder.Flush());
      for (int i = 0; i < 5; ++i) {
        std::string bytes;
        ASSERT_TRUE(File::ReadFileToString(Shard(i, 5, name), &bytes));
        outputs[lanes == 0 ? 0 : 1].push_back(bytes);
      }
      EXPECT_TRUE(Intermediate().empty());
    }
    EXPECT_TRUE(outputs[0] == outputs[1]);
  }
}

// A lane dropped while it holds entries fails the build (they were never
// written) and leaves nothing; an unused lane costs nothing.
TEST_F(ShardingBuilderTest, LaneDroppedWithEntriesFailsFlush) {
  for (bool drop_full : {false, true}) {
    SCOPED_TRACE(drop_full);
    const std::string name = drop_full ? "dropped" : "unused";
    ShardingSSTableBuilder builder(2, Option("DocIDSharding", name));
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(builder.Add(std::to_string(i), "v"));
    std::unique_ptr<ShardingSSTableBuilder::Lane> lane = builder.NewLane(1 << 20);
    if (drop_full) {
      ASSERT_TRUE(lane->Add("a", 1, "b", 1));
    }
    lane.reset();
    EXPECT_EQ(!drop_full, builder.Flush());
    EXPECT_EQ(!drop_full, File::Exists(Shard(0, 2, name)));
    EXPECT_TRUE(Intermediate().empty());
  }
}

// The shards sorted together in several shared batches are, byte for byte,
// the tables separate external sorts of each shard's entries write, for
// shard counts that take one and two bytes of shard prefix.
TEST_F(ShardingBuilderTest, SharedSortWritesWhatSeparateSortsWrite) {
  for (int shards : {3, 257}) {
    SCOPED_TRACE(shards);
    const std::string name = "s" + std::to_string(shards);
    SSTableBuildOption option = Option("FingerprintSharding", name);
    option.SetCompressionCodec(Compression_Codec::kSnappy);
    option.SetBlockSize(4096);
    ShardingSSTableBuilder builder(shards, option, 1 << 20);
    builder.SetSetID(5);
    builder.AddMetaData("caller", "item");
    std::vector<std::unique_ptr<CompositedSingleSSTableBuilder> > expected;
    std::unique_ptr<util::ShardingPolicy> policy(
        util::ShardingPolicyRegisterer::GetInstanceByName("FingerprintSharding"));
    policy->SetShardingNumber(shards);
    for (int i = 0; i < shards; ++i) {
      SSTableBuildOption one = option;
      one.SetPath(dir_.File(name + "-expected-" + std::to_string(i)));
      expected.emplace_back(new CompositedSingleSSTableBuilder(one, 64 << 10));
      expected[i]->AddMetaData("caller", "item");
      expected[i]->AddMetaData(sstable::kShardID, std::to_string(i));
      expected[i]->AddMetaData(sstable::kShardTotalNum, std::to_string(shards));
      expected[i]->AddMetaData(sstable::kShardPolicy, "FingerprintSharding");
      expected[i]->AddMetaData(sstable::kSSTableSetID, "5");
    }
    std::mt19937 random(shards);
    for (int i = 0; i < 30000; ++i) {
      const std::string key = "k" + std::to_string(random());
      const std::string value(random() % 100, static_cast<char>('a' + i % 26));
      ASSERT_TRUE(builder.Add(key, value));
      ASSERT_TRUE(expected[policy->ShardIndex(key)]->Add(key, value));
    }
    ASSERT_TRUE(builder.Flush());
    for (int i = 0; i < shards; ++i) {
      ASSERT_TRUE(expected[i]->Flush());
      std::string got, want;
      ASSERT_TRUE(File::ReadFileToString(Shard(i, shards, name), &got));
      ASSERT_TRUE(File::ReadFileToString(dir_.File(name + "-expected-" + std::to_string(i)),
                                         &want));
      ASSERT_TRUE(got == want) << "shard " << i;
    }
    EXPECT_TRUE(Intermediate().empty());
  }
}

// Key ranges planned from the data: skewed keys are cut into contiguous
// shards of even size, every shard carries the same boundaries, and merged
// lookups are routed by them.
TEST_F(ShardingBuilderTest, KeyRangesCutSkewedKeysIntoEvenContiguousShards) {
  const int n = 8;
  std::mt19937 random(9);
  std::vector<std::string> keys;
  for (int i = 0; i < 60000; ++i) {
    const char first = random() % 10 != 0 ? 'a' : static_cast<char>('b' + random() % 5);
    keys.push_back(std::string(1, first) + std::to_string(random() % 100000000));
  }
  ShardingSSTableBuilder builder(n, Option("KeyRangeSharding"), 1 << 20);
  for (const std::string& key : keys) ASSERT_TRUE(builder.Add(key, "v" + key));
  EXPECT_TRUE(builder.EmptyShards().empty());
  // The boundaries are fixed now: a later key could fall anywhere.
  EXPECT_FALSE(builder.Add("late", "v"));
  ASSERT_TRUE(builder.Flush());

  std::vector<std::string> paths;
  Entries all;
  std::string ranges;
  for (int i = 0; i < n; ++i) {
    paths.push_back(Shard(i, n));
    Entries shard;
    ASSERT_TRUE(ReadEntries(paths.back(), &shard));
    EXPECT_NEAR(60000.0 / n, shard.size(), 60000.0 / n / 10) << "shard " << i;
    if (!all.empty() && !shard.empty()) { EXPECT_LT(all.back().first, shard.front().first); }
    all.insert(all.end(), shard.begin(), shard.end());
    const std::string item = Meta(paths.back(), "ShardKeyRanges");
    if (i == 0) ranges = item;
    EXPECT_EQ(ranges, item);
  }
  EXPECT_EQ(static_cast<size_t>(std::count(ranges.begin(), ranges.end(), ',')), n - 2u);
  std::sort(keys.begin(), keys.end());
  ASSERT_EQ(keys.size(), all.size());
  for (size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(keys[i], all[i].first);

  MergedSSTable merged;
  ASSERT_TRUE(merged.Open(paths, SSTable::ON_DISK, false));
  testing::internal::CaptureStderr();
  int found = 0;
  for (size_t i = 0; i < keys.size(); i += 7) {
    std::string value;
    if (merged.Lookup(keys[i], &value) && value == "v" + keys[i]) ++found;
  }
  std::string value;
  EXPECT_FALSE(merged.Lookup("zzz", &value));
  EXPECT_EQ(std::string::npos,
            testing::internal::GetCapturedStderr().find("invalid sharding policy"));
  EXPECT_EQ(static_cast<int>((keys.size() + 6) / 7), found);
}

// Fewer distinct keys than shards: the lowest shards would be empty, which
// fails the build unless allowed; the others hold one key each.
TEST_F(ShardingBuilderTest, KeyRangesWithFewDistinctKeysLeaveTheLowestShardsEmpty) {
  for (bool allow : {false, true}) {
    SCOPED_TRACE(allow);
    ShardingSSTableBuilder builder(4, Option("KeyRangeSharding", allow ? "yes" : "no"));
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(builder.Add(i % 2 ? "b" : "a", "v"));
    EXPECT_EQ((std::vector<int>{0, 1}), builder.EmptyShards());
    builder.SetAllowEmptyShards(allow);
    EXPECT_EQ(allow, builder.Flush());
    EXPECT_EQ(allow, File::Exists(Shard(3, 4, "yes")));
  }
  Entries shard;
  ASSERT_TRUE(ReadEntries(Shard(2, 4, "yes"), &shard));
  EXPECT_EQ(15u, shard.size());
  EXPECT_FALSE(File::Exists(Shard(0, 4, "yes")));
}

// All shards share one batch of the total budget, counting key and value
// bytes only: 8 MiB of entries spread over 4 shards close one batch.
TEST_F(ShardingBuilderTest, TotalBudgetIsOneSharedBatch) {
  ShardingSSTableBuilder builder(4, Option("DocIDSharding"), 8 << 20);
  const std::string value((1 << 16) - 1, 'v');
  for (int i = 0; i < 127; ++i) ASSERT_TRUE(builder.Add(std::to_string(i % 4), value));
  EXPECT_TRUE(Intermediate().empty());
  ASSERT_TRUE(builder.Add("0", value));
  EXPECT_EQ(1u, Intermediate().size());
}

// Progress: the shards' merges summed up to all entries, and every shard
// flushed counted once, one call at a time also from two flush threads;
// background batch writes leave the files as they are.
TEST_F(ShardingBuilderTest, ProgressSumsTheShards) {
  class Log : public BuildProgress {
   public:
    Log() : busy(false), overlapped(false), merged(0), flushed(0) {}
    void OnProgress(Phase phase, int64_t done, int64_t total) override {
      if (busy.exchange(true)) overlapped = true;
      if (phase == kMerging) {
        EXPECT_EQ(200000, total);
        EXPECT_LE(merged, done);
        merged = done;
      } else {
        EXPECT_EQ(4, total);
        EXPECT_EQ(flushed + 1, done);
        flushed = done;
      }
      busy = false;
    }
    std::atomic<bool> busy;
    bool overlapped;
    int64_t merged, flushed;
  };
  std::string bytes[2];
  for (int threads : {1, 2}) {
    FLAGS_sharding_builder_flush_threads = threads;
    Log log;
    const std::string name = "t" + std::to_string(threads);
    ShardingSSTableBuilder builder(4, Option("FingerprintSharding", name), 4 << 20);
    builder.SetSetID(1);
    builder.SetBackgroundBatchWrites(threads == 2);
    builder.SetProgress(&log);
    for (int i = 0; i < 200000; ++i) ASSERT_TRUE(builder.Add("key" + std::to_string(i), "v"));
    ASSERT_TRUE(builder.Flush());
    EXPECT_FALSE(log.overlapped);
    EXPECT_EQ(200000, log.merged);
    EXPECT_EQ(4, log.flushed);
    ASSERT_TRUE(File::ReadFileToString(Shard(2, 4, name), &bytes[threads - 1]));
  }
  EXPECT_TRUE(bytes[0] == bytes[1]);
}

TEST_F(ShardingBuilderTest, BadShardCountOrPolicyIsFatal) {
  EXPECT_DEATH(ShardingSSTableBuilder(0, Option("DocIDSharding")),
               "shard number must be positive: 0");
  EXPECT_DEATH(ShardingSSTableBuilder(-3, Option("DocIDSharding"), 1 << 20),
               "shard number must be positive: -3");
  EXPECT_DEATH(ShardingSSTableBuilder(2, Option("NoSuchSharding")),
               "Check failed: sharding_policy_.get\\(\\)\\. sharding policy is invalid: "
               "NoSuchSharding");
}

}  // namespace
}  // namespace file
