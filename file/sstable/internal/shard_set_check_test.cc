/*
 * Tests ParseShardPath on names it accepts and refuses, and CheckShardSets by the exact problem
 * text it joins. Each case table runs under SCOPED_TRACE, so a failure names its case. Member
 * paths need not exist: CheckShardSets then tells files apart by their path text, which is why "a"
 * listed twice counts as one table.
 */
#include "file/sstable/internal/shard_set_check.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace file {
namespace sstable {
namespace {

// "-00001-of-00004" parses with an empty base, since only "-of-" at the very start is refused.
// "00001-of-00004" fails because no dash comes before the shard digits.
TEST(ParseShardPathTest, Names) {
  struct Case {
    const char* path;
    bool ok;
    const char* base;
    int64 shard, count;
  } cases[] = {
      {"/d/out-00003-of-00016", true, "/d/out", 3, 16},
      {"out-x-00001-of-00004", true, "out-x", 1, 4},
      {"a-123456-of-999999", true, "a", 123456, 999999},
      {"out-00004-of-00004", false, "", 0, 0},   // shard not below the count
      {"out-0001-of-00004", false, "", 0, 0},    // four digits
      {"out-00001-of-0004", false, "", 0, 0},
      {"out-00001-of-00004.tmp", false, "", 0, 0},
      {"out-+0001-of-00004", false, "", 0, 0},
      {"-00001-of-00004", true, "", 1, 4},
      {"00001-of-00004", false, "", 0, 0},
      {"out.sst", false, "", 0, 0},
      {"out-0000000000000000001-of-0000000000000000009", false, "", 0, 0},  // 19 digits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string base;
    int64 shard = -1, count = -1;
    // ASSERT, not EXPECT: a refused name skips the field checks, since ParseShardPath writes its
    // outputs only on success.
    ASSERT_EQ(c.ok, ParseShardPath(c.path, &base, &shard, &count));
    if (!c.ok) continue;
    EXPECT_EQ(c.base, base);
    EXPECT_EQ(c.shard, shard);
    EXPECT_EQ(c.count, count);
  }
}

// Shard comes before count here, unlike the order of the stored fields; by default the count is
// "4" and the policy "P".
ShardSetMember M(const std::string& path, const std::string& set_id, const std::string& shard,
                 const std::string& count = "4", const std::string& policy = "P") {
  ShardSetMember member;
  member.path = path;
  member.set_id = set_id;
  member.policy = policy;
  member.num_shard = count;
  member.shard_id = shard;
  return member;
}

// The files need not exist: a path that cannot be examined is told from
// others by its text.
TEST(CheckShardSetsTest, Problems) {
  struct Case {
    const char* name;
    std::vector<ShardSetMember> members;
    std::string want;
  } cases[] = {
      {"whole", {M("o-00000-of-00002", "1", "0", "2"), M("o-00001-of-00002", "1", "1", "2")}, ""},
      {"plain tables", {M("a", "", ""), M("b", "", "")}, ""},
      {"whole, unnamed", {M("a", "1", "1", "2"), M("b", "1", "0", "2")}, ""},
      {"listed twice", {M("a", "1", "0", "1"), M("a", "1", "0", "1")}, ""},
      {"missing, unnamed", {M("a", "9", "1", "3")},
       "set with set id 9 is incomplete: shards 0, 2 of 3 are missing"},
      {"disagreeing count",
       {M("o-00000-of-00002", "1", "0", "2"), M("o-00001-of-00002", "1", "1", "3")},
       "o-00001-of-00002: policy 'P' and shard count '3' differ from 'P' and '2' of "
       "o-00000-of-00002; set o-*-of-00002 is incomplete: shard 1 of 2 is missing"},
      {"bad numbers", {M("a", "1", "x", "1"), M("b", "2", "0", "")},
       "a: shard id 'x' is not a number below 1; set with set id 1 is incomplete: shard 0 of 1 "
       "is missing; b: shard count '' is not a number above 0"},
      // Counts far beyond any file list are neither looped over nor listed.
      {"huge count", {M("a", "1", "5", "999999999999999999")},
       "set with set id 1 is incomplete: shards 0, 1, 2, 3, 4, 6, 7, 8, 9, 10, ... "
       "(999999999999999998 in all) of 999999999999999999 are missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, CheckShardSets(c.members));
  }
}

// Twenty members of set id 1, each with shard "x" of count 4, give 20 shard id problems plus one
// "incomplete" problem (4 missing), 21 in all. Only the first 12 are shown, t0 to t11, so 21 - 12
// = 9 more are counted.
TEST(CheckShardSetsTest, ManyProblemsAreCounted) {
  std::vector<ShardSetMember> members;
  for (int i = 0; i < 20; ++i) members.push_back(M("t" + std::to_string(i), "1", "x"));
  const std::string text = CheckShardSets(members);
  EXPECT_NE(std::string::npos, text.find("t11: shard id 'x'")) << text;
  EXPECT_EQ(std::string::npos, text.find("t12: ")) << text;
  EXPECT_NE(std::string::npos, text.find("; and 9 more problems")) << text;
}

}  // namespace
}  // namespace sstable
}  // namespace file
