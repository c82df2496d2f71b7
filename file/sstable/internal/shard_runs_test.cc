/*
 * Checks the two-phase sharded build against the sharding builder it has to reproduce. Each policy
 * test first builds the expected shards with ShardingSSTableBuilder, then writes runs from several
 * ShardRunWriter tasks over disjoint slices of the same entries, merges every shard's stretch with
 * MergeShardRuns and CutOfShard, and compares the files byte for byte. The key range test also
 * plans boundaries from the tasks' samples with PlanKeyRanges. The text test feeds byte ranges of
 * small files through AddTextRange and checks the line counts, the error messages and the prefixed
 * keys it stores.
 */
#include "file/sstable/internal/shard_runs.h"

#include <stdio.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/string_util.h"
#include "base/test_util.h"
#include "file/file.h"
#include "file/sstable/internal/builder_test_util.h"
#include "file/sstable/public/compression_codec.h"
#include "file/sstable/public/sstable_builder.h"
#include "file/sstable/public/types.h"
#include "util/sharding/key_range_sharding.h"

namespace file {
namespace sstable {
namespace {

class ShardRunsTest : public test::IntermediateDirTest {
 protected:
  void WriteFile(const std::string& name, const std::string& contents) {
    FILE* f = fopen(dir_.File(name).c_str(), "wb");
    ASSERT_TRUE(f != nullptr);
    ASSERT_EQ(contents.size(), fwrite(contents.data(), 1, contents.size(), f));
    fclose(f);
  }
};

// Unique keys in random order, values of varied sizes.
std::vector<std::pair<std::string, std::string> > RandomEntries(int count) {
  // A fixed seed keeps the entries, and so every expected shard file, the same on each run.
  std::mt19937_64 rng(7);
  // A map drops repeated random keys, so the loop runs until count distinct keys exist; the
  // shuffle below then undoes the map's sorted order.
  std::map<std::string, std::string> unique;
  while (static_cast<int>(unique.size()) < count) {
    // Keys are 16 hex digits; each value is 0 to 39 copies of one lowercase letter.
    unique[StringPrintf("%016llx", static_cast<unsigned long long>(rng()))] =
        std::string(rng() % 40, static_cast<char>('a' + rng() % 26));
  }
  std::vector<std::pair<std::string, std::string> > entries(unique.begin(), unique.end());
  std::shuffle(entries.begin(), entries.end(), rng);
  return entries;
}

// The two phases, with a memory budget small enough that runs are merged
// from several parts, give the sharding builder's shards byte for byte.
TEST_F(ShardRunsTest, PhasesWriteTheShardingBuildersShards) {
  const int kShards = 4;
  const int64_t kSetId = -77;
  const auto entries = RandomEntries(6000);
  for (const char* policy : {"FingerprintSharding", "DocIDSharding"}) {
    SSTableBuildOption option;
    option.SetPath(dir_.File("want"));
    option.SetShardingPolicy(policy);
    option.SetBlockSize(2048);
    option.SetCompressionCodec(Compression_Codec::kZlib);
    {
      ShardingSSTableBuilder builder(kShards, option);
      builder.SetSetID(kSetId);
      for (const auto& e : entries) ASSERT_TRUE(builder.Add(e.first, e.second));
      builder.AddMetaData("source", "test");
      // The builder is expected to write each shard's own kShardID over this value, since the
      // merged shards below pass IntToString(s) and must still match.
      builder.AddMetaData(kShardID, "replaced");
      ASSERT_TRUE(builder.Flush());
    }

    // Phase 1: three tasks of a third of the entries each.
    ASSERT_TRUE(File::CreateDir(dir_.File("runs"), 0755));
    std::vector<std::string> runs;
    std::vector<uint64_t> per_shard(kShards, 0);
    for (int task = 0; task < 3; ++task) {
      // With 20000 bytes of memory and about 2000 entries per task, each near 36 key and value
      // bytes (16 of key, 19.5 of value on average), a task spills about four parts, so Finish
      // really merges parts.
      ShardRunWriter writer(dir_.File("runs"), StringPrintf("task%d", task), kShards, policy,
                            20000);
      // Runs of any codec merge alike; a codec is set before the first entry.
      if (task == 1) {
        // Task 1 writes Snappy runs while the others use the default codec, so the merge has to
        // read runs of mixed codecs.
        ASSERT_TRUE(writer.SetCodec(Compression_Codec::kSnappy));
      }
      std::string error;
      for (size_t i = task; i < entries.size(); i += 3) {
        ASSERT_TRUE(writer.Add(entries[i].first, entries[i].second, &error)) << error;
      }
      // Refused because entries were already added; the test only checks the false result.
      EXPECT_FALSE(writer.SetCodec(Compression_Codec::kZlib));
      std::vector<uint64_t> counts;
      ASSERT_TRUE(writer.Finish(&counts));
      ASSERT_EQ(static_cast<size_t>(kShards), counts.size());
      // Summing each task's per-shard counts shows that every shard gets some entries, which the
      // merge loop asserts before merging.
      for (int s = 0; s < kShards; ++s) per_shard[s] += counts[s];
      runs.push_back(ShardRunWriter::RunPath(dir_.File("runs"), StringPrintf("task%d", task)));
    }
    // Only the runs are left: no parts.
    std::vector<std::string> files;
    File::GetFilesInDir(dir_.File("runs"), &files);
    // One file per task: the writer's destructor removed the spilled parts once Finish succeeded.
    EXPECT_EQ(runs.size(), files.size());

    // Phase 2.
    for (int s = 0; s < kShards; ++s) {
      ASSERT_GT(per_shard[s], 0u);
      SSTableBuildOption shard_option = option;
      shard_option.SetPath(dir_.File(StringPrintf("got-%d", s)));
      std::map<std::string, std::string> items = {{"source", "test"},
                                                  {kShardID, IntToString(s)},
                                                  {kShardTotalNum, IntToString(kShards)},
                                                  {kShardPolicy, policy},
                                                  {kSSTableSetID, Int64ToString(kSetId)}};
      // A null boundaries pointer selects the cut by shard number, which these two policies use.
      ASSERT_TRUE(MergeShardRuns(runs, shard_option, items, CutOfShard(s, kShards, nullptr)));
      std::string got, want;
      ASSERT_TRUE(File::ReadFileToString(shard_option.GetPath(), &got));
      ASSERT_TRUE(File::ReadFileToString(
          ShardingSSTableBuilder::GetShardingPath(dir_.File("want"), s, kShards), &want));
      EXPECT_TRUE(got == want) << policy << " shard " << s;
    }
    // Clears the runs so the next policy starts in an empty directory, which CreateDir needs.
    File::DeleteRecursively(dir_.File("runs"));
  }
  // No file is left under a temporary name after the renames and removals.
  EXPECT_TRUE(Intermediate().empty());
}

// The key range policy: every task sorts all its entries into one run and
// samples them; the samples give the builder's boundaries and each shard's
// stretch of the runs is the builder's shard, byte for byte. More entries
// than the sample keeps, some keys repeated with one value (an equal rank).
TEST_F(ShardRunsTest, KeyRangesPlannedFromTheTasksSamples) {
  const int kShards = 5;
  const int64_t kSetId = 12;
  const char kPolicy[] = "KeyRangeSharding";
  auto entries = RandomEntries(90000);
  // Repeats 300 entries with their own values, giving equal keys that the comparison below still
  // matches byte for byte.
  for (int i = 0; i < 300; ++i) entries.push_back(entries[i * 7]);
  std::shuffle(entries.begin(), entries.end(), std::mt19937_64(3));
  SSTableBuildOption option;
  option.SetPath(dir_.File("want"));
  option.SetShardingPolicy(kPolicy);
  option.SetBlockSize(4096);
  {
    ShardingSSTableBuilder builder(kShards, option);
    builder.SetSetID(kSetId);
    for (const auto& e : entries) ASSERT_TRUE(builder.Add(e.first, e.second));
    ASSERT_TRUE(builder.Flush());
  }

  ASSERT_TRUE(File::CreateDir(dir_.File("runs"), 0755));
  std::vector<std::string> runs, samples;
  // The first task alone has more entries than its sample keeps.
  const size_t cuts[] = {0, 75000, 82000, entries.size()};
  for (size_t task = 0; task + 1 < sizeof(cuts) / sizeof(cuts[0]); ++task) {
    const std::string prefix = StringPrintf("task%zu", task);
    // 400000 bytes of memory still forces several parts for the 75000-entry task.
    ShardRunWriter writer(dir_.File("runs"), prefix, kShards, kPolicy, 400000);
    std::string error;
    for (size_t i = cuts[task]; i < cuts[task + 1]; ++i) {
      ASSERT_TRUE(writer.Add(entries[i].first, entries[i].second, &error)) << error;
    }
    std::vector<uint64_t> counts;
    ASSERT_TRUE(writer.Finish(&counts));
    // The key range policy knows no shards yet, so every entry is counted in shard 0 and the other
    // counts stay zero.
    EXPECT_EQ(static_cast<uint64_t>(writer.entries()), counts[0]);
    EXPECT_EQ(std::vector<uint64_t>(kShards - 1, 0),
              std::vector<uint64_t>(counts.begin() + 1, counts.end()));
    runs.push_back(ShardRunWriter::RunPath(dir_.File("runs"), prefix));
    samples.push_back(ShardRunWriter::SamplePath(dir_.File("runs"), prefix));
  }
  std::string ranges, error;
  std::vector<int> empty;
  // The three samples together give the same boundaries as the builder's sample of all 90300
  // entries, so no shard is empty.
  ASSERT_TRUE(PlanKeyRanges(samples, kShards, &ranges, &empty, &error)) << error;
  EXPECT_TRUE(empty.empty());
  util::KeyRangeSharding policy;
  policy.SetShardingNumber(kShards);
  // Decoding the ranges item through the policy yields the boundary keys that CutOfShard needs.
  ASSERT_TRUE(policy.DecodeMetadata(ranges, &error)) << error;
  const std::vector<std::string>& bounds = policy.boundaries();
  for (int s = 0; s < kShards; ++s) {
    SSTableBuildOption shard_option = option;
    shard_option.SetPath(dir_.File(StringPrintf("got-%d", s)));
    std::map<std::string, std::string> items = {{kShardID, IntToString(s)},
                                                {kShardTotalNum, IntToString(kShards)},
                                                {kShardPolicy, kPolicy},
                                                {kSSTableSetID, Int64ToString(kSetId)},
                                                {util::kShardKeyRangesKey, ranges}};
    // The ranges item is passed as metadata, as the builder stores it in each shard.
    ASSERT_TRUE(MergeShardRuns(runs, shard_option, items, CutOfShard(s, kShards, &bounds)));
    std::string got, want;
    ASSERT_TRUE(File::ReadFileToString(shard_option.GetPath(), &got));
    ASSERT_TRUE(File::ReadFileToString(
        ShardingSSTableBuilder::GetShardingPath(dir_.File("want"), s, kShards), &want));
    EXPECT_TRUE(got == want) << "shard " << s;
  }

  // Fewer distinct keys than shards: the empty shards are named.
  ShardRunWriter small(dir_.File("runs"), "small", kShards, kPolicy, 1 << 20);
  for (const char* key : {"a", "b", "b"}) ASSERT_TRUE(small.Add(key, "v", &error));
  std::vector<uint64_t> counts;
  ASSERT_TRUE(small.Finish(&counts));
  ASSERT_TRUE(PlanKeyRanges({ShardRunWriter::SamplePath(dir_.File("runs"), "small")}, kShards,
                            &ranges, &empty, &error));
  EXPECT_EQ((std::vector<int>{0, 1, 2}), empty);
  EXPECT_EQ(",,,62", ranges);

  // A missing sample, or a table that is no sample, is an error, not a
  // plan from what is left.
  EXPECT_FALSE(PlanKeyRanges({samples[0], dir_.File("runs/none.sst")}, kShards, &ranges, &empty,
                             &error));
  // A run's keys are not encoded sample pairs, so decoding fails with a "too short" reason.
  EXPECT_FALSE(PlanKeyRanges({ShardRunWriter::RunPath(dir_.File("runs"), "small")}, kShards,
                             &ranges, &empty, &error));
  EXPECT_NE(std::string::npos, error.find("too short")) << error;
  EXPECT_TRUE(Intermediate().empty());
}

TEST_F(ShardRunsTest, TextRangesAndTheirErrors) {
  // Lines 1-3 good; line 4 malformed; line 5 an entry no table holds.
  WriteFile("in.tsv", "a\\tb\tv\\x00\r\nb\tw\n\nno tab\n\t\n");
  ASSERT_TRUE(File::CreateDir(dir_.File("runs"), 0755));
  struct Case {
    uint64_t begin, end;
    bool ok;
    int64_t lines;
    const char* error;  // part of the message
  } cases[] = {
      {0, 16, true, 2, ""},
      {3, 17, false, 2, "in.tsv:3: malformed line: no tab between key and value"},
      {17, 18, false, 1, "in.tsv:4: malformed line: no tab"},
      {24, 26, false, 1, "in.tsv:5: an entry with an empty key and an empty value"},
      {26, 30, true, 0, ""},
  };
  for (const Case& c : cases) {
    // A fresh writer per case, since a refused entry must not leak into the next case.
    ShardRunWriter writer(dir_.File("runs"), "t", 2, "FingerprintSharding", 1 << 20);
    int64_t lines = 0;
    bool bad_input = false;
    std::string error;
    EXPECT_EQ(c.ok, AddTextRange(dir_.File("in.tsv"), c.begin, c.end, kEscaped, &writer, &lines,
                                 &bad_input, &error))
        << c.begin;
    EXPECT_EQ(c.lines, lines) << c.begin;
    EXPECT_EQ(!c.ok, bad_input) << c.begin;
    EXPECT_NE(std::string::npos, error.find(c.error)) << error;
  }
  // A single shard makes every key's shard number 0 in a one-byte prefix.
  ShardRunWriter writer(dir_.File("runs"), "t", 1, "FingerprintSharding", 1 << 20);
  int64_t lines = 0;
  bool bad_input = true;
  std::string error;
  ASSERT_TRUE(AddTextRange(dir_.File("in.tsv"), 0, 16, kEscaped, &writer, &lines, &bad_input,
                           &error));
  std::vector<uint64_t> counts;
  ASSERT_TRUE(writer.Finish(&counts));
  EXPECT_EQ(std::vector<uint64_t>{2}, counts);
  test::Entries got;
  ASSERT_TRUE(test::ReadEntries(ShardRunWriter::RunPath(dir_.File("runs"), "t"), &got));
  // Each key behind its shard's number: one byte, 0 of one shard.
  EXPECT_EQ((test::Entries{{std::string("\0a\tb", 4), std::string("v\0\r", 3)},
                           {std::string("\0b", 2), "w"}}),
            got);

  // The hex form.
  WriteFile("in.hex", "6b00\t0A0d\n6b\tzz\n");
  ShardRunWriter hex(dir_.File("runs"), "h", 1, "FingerprintSharding", 1 << 20);
  EXPECT_FALSE(AddTextRange(dir_.File("in.hex"), 0, 100, kHex, &hex, &lines, &bad_input, &error));
  EXPECT_EQ(2, lines);
  EXPECT_NE(std::string::npos, error.find("in.hex:2: malformed line: not a hexadecimal digit"))
      << error;
  // The entry read before the bad line remains in the writer and is written by Finish.
  ASSERT_TRUE(hex.Finish(&counts));
  ASSERT_TRUE(test::ReadEntries(ShardRunWriter::RunPath(dir_.File("runs"), "h"), &got));
  // Upper and lower case hex digits both decode, and the key gets the one-byte shard number in
  // front.
  EXPECT_EQ((test::Entries{{std::string("\0k\0", 3), "\n\r"}}), got);

  EXPECT_FALSE(AddTextRange(dir_.File("absent"), 0, 10, kEscaped, &writer, &lines, &bad_input,
                            &error));
  // A file that cannot be read is not bad input, and its path appears in the reason.
  EXPECT_FALSE(bad_input);
  EXPECT_NE(std::string::npos, error.find("absent")) << error;
}

}  // namespace
}  // namespace sstable
}  // namespace file
