#include "file/sstable/internal/merged_sstable.h"

#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/callback_spec.h"
#include "base/logging.h"
#include "file/sstable/internal/sstable_test_util.h"
#include "file/sstable/public/sstable_builder.h"
#include "file/sstable/public/types.h"
#include "gtest/gtest.h"
#include "util/sharding/sharding.h"

namespace file {
namespace {

using sstable::test::Entries;
using sstable::test::Entry;
using sstable::test::TempDir;

std::vector<std::string>* g_log = nullptr;
bool CaptureLog(int severity, const std::string& line) {
  if (g_log != nullptr) g_log->push_back(line);
  return true;
}

// Every entry of an iterator, in the order it yields them.
Entries Drain(SSTable::Iterator* it) {
  Entries out;
  for (; !it->done(); it->Next()) out.push_back(Entry(it->key(), it->value()));
  return out;
}
Entries Drain(std::unique_ptr<SSTable::Iterator> it) { return Drain(it.get()); }

Entries E(std::initializer_list<Entry> list) { return Entries(list); }

class MergedSSTableTest : public ::testing::Test {
 public:  // for the cases of SetsMustBeWhole
  void SetUp() override {
    g_log = &log_;
    logging::SetLogMessageHandler(CaptureLog);
  }
  void TearDown() override {
    logging::SetLogMessageHandler(nullptr);
    g_log = nullptr;
    FLAGS_ignore_sstable_setid = false;
    FLAGS_allow_incomplete_sets = false;
  }

  // A table of entries (any order; equal keys keep their order) with the
  // given user metadata.
  std::string Build(const std::string& name, const Entries& entries, const Entries& meta = {},
                    int codec = Compression_Codec::kUnCompress, int block_size = 64) {
    SSTableBuildOption option;
    option.SetPath(dir_.File(name));
    option.SetCompressionCodec(codec);
    option.SetBlockSize(block_size);
    SingleSSTableBuilder builder(option);
    for (const Entry& e : entries) EXPECT_TRUE(builder.Add(e.first, e.second));
    for (const Entry& m : meta) builder.AddMetaData(m.first, m.second);
    EXPECT_TRUE(builder.Flush()) << name;
    return option.GetPath();
  }

  static Entries ShardMeta(const std::string& set_id, const std::string& policy,
                           const std::string& num_shard, const std::string& shard_id) {
    return E({{sstable::kSSTableSetID, set_id},
              {sstable::kShardPolicy, policy},
              {sstable::kShardTotalNum, num_shard},
              {sstable::kShardID, shard_id}});
  }

  // The shards of entries under policy, named as the sharding builder names
  // them; a shard that gets no entry, or is skip, is not written.
  std::vector<std::string> BuildShards(const std::string& name, const std::string& policy_name,
                                       int n, const std::string& set_id, const Entries& entries,
                                       int skip = -1) {
    std::unique_ptr<util::ShardingPolicy> policy(
        util::ShardingPolicyRegisterer::GetInstanceByName(policy_name));
    policy->SetShardingNumber(n);
    std::vector<Entries> shards(n);
    for (const Entry& e : entries) shards[policy->ShardIndex(e.first)].push_back(e);
    std::vector<std::string> paths;
    for (int i = 0; i < n; ++i) {
      if (i == skip || shards[i].empty()) continue;
      char file_name[256];
      snprintf(file_name, sizeof(file_name), "%s-%05d-of-%05d", name.c_str(), i, n);
      paths.push_back(Build(file_name, shards[i],
                            ShardMeta(set_id, policy_name, std::to_string(n), std::to_string(i))));
    }
    return paths;
  }

  bool Logged(const std::string& text) const { return Count(text) > 0; }
  int Count(const std::string& text) const {
    int n = 0;
    for (const std::string& line : log_) n += line.find(text) != std::string::npos;
    return n;
  }
  int Warnings() const { return Count(":WARNING:"); }

  TempDir dir_;
  std::vector<std::string> log_;
  Entries shard_entries_;  // for SetsMustBeWhole's cases
};

// ---- Merged order -------------------------------------------------------------------

TEST_F(MergedSSTableTest, TwoTablesForwardAndBackward) {
  MergedSSTable merged;
  ASSERT_TRUE(merged.Open({Build("a", E({{"a", "1"}, {"c", "3"}})),
                           Build("b", E({{"b", "2"}, {"c", "0"}}))},
                          SSTable::ON_DISK, false));
  EXPECT_EQ(E({{"a", "1"}, {"b", "2"}, {"c", "0"}, {"c", "3"}}),
            Drain(std::unique_ptr<SSTable::Iterator>(merged.NewIterator())));
  EXPECT_EQ(E({{"c", "3"}, {"c", "0"}, {"b", "2"}, {"a", "1"}}),
            Drain(std::unique_ptr<SSTable::Iterator>(merged.NewReverseIterator())));
  EXPECT_EQ(E({{"c", "0"}, {"c", "3"}}),
            Drain(std::unique_ptr<SSTable::Iterator>(merged.Seek("c"))));
  EXPECT_EQ(E({{"b", "2"}, {"c", "0"}, {"c", "3"}}),
            Drain(std::unique_ptr<SSTable::Iterator>(merged.Seek("a\xff"))));
  std::unique_ptr<SSTable::Iterator> past(merged.Seek("d"));
  EXPECT_TRUE(past->done());
  EXPECT_TRUE(past->status().ok());

  // Next after the end leaves the iterator done.
  std::unique_ptr<SSTable::Iterator> it(merged.Seek("c"));
  it->Next();
  it->Next();
  EXPECT_TRUE(it->done());
  it->Next();
  EXPECT_TRUE(it->done());

  // A second SeekKey starts afresh, also after the end.
  it->SeekKey("b");
  EXPECT_EQ(E({{"b", "2"}, {"c", "0"}, {"c", "3"}}), Drain(it.get()));
  it->SeekKey("");
  it->Next();
  it->SeekKey("a");
  EXPECT_EQ("a", it->key());
  EXPECT_EQ(4u, Drain(it.get()).size());
}

TEST_F(MergedSSTableTest, EqualKeysAndDuplicates) {
  for (SSTable::Type type : {SSTable::ON_DISK, SSTable::IN_MEMORY}) {
    MergedSSTable merged;
    // The same pair in two tables is returned twice.
    ASSERT_TRUE(merged.Open({Build("x", E({{"k", "v"}})), Build("y", E({{"k", "v"}}))}, type,
                            false));
    EXPECT_EQ(E({{"k", "v"}, {"k", "v"}}),
              Drain(std::unique_ptr<SSTable::Iterator>(merged.NewIterator())));
    // At each step the smallest current (key, value) is taken.
    ASSERT_TRUE(merged.Open({Build("p", E({{"k", "5"}, {"k", "1"}})), Build("q", E({{"k", "3"}}))},
                            type, false));
    EXPECT_EQ(E({{"k", "3"}, {"k", "5"}, {"k", "1"}}),
              Drain(std::unique_ptr<SSTable::Iterator>(merged.NewIterator())));
    // Equal current entries: the one queued first goes first, and an
    // iterator queued again goes after its equals.
    ASSERT_TRUE(merged.Open({Build("r", E({{"k", "3"}, {"k", "1"}})),
                             Build("s", E({{"k", "3"}, {"k", "0"}}))},
                            type, false));
    EXPECT_EQ(E({{"k", "3"}, {"k", "1"}, {"k", "3"}, {"k", "0"}}),
              Drain(std::unique_ptr<SSTable::Iterator>(merged.NewIterator())));
  }
}

TEST_F(MergedSSTableTest, NoTablesAtAll) {
  MergedSSTable merged;
  EXPECT_TRUE(std::unique_ptr<SSTable::Iterator>(merged.NewIterator())->done());
  EXPECT_TRUE(std::unique_ptr<SSTable::Iterator>(merged.Seek("x"))->done());
  EXPECT_TRUE(std::unique_ptr<SSTable::Iterator>(merged.NewReverseIterator())->done());
  std::string value = "untouched";
  EXPECT_FALSE(merged.Lookup("x", &value));
  EXPECT_EQ("untouched", value);
  EXPECT_EQ(0, merged.EntryCount());
  EXPECT_EQ("", merged.GetMetaData("NumShard"));
  EXPECT_EQ("", merged.GetPath());
  EXPECT_TRUE(merged.GetStatus().ok());
}

// The order an ordered multiset of per-table cursors gives, each compared
// on copies of its current entry and inserted after its equals: the
// reference the merged iterators must match exactly.
template <bool kReverse>
Entries ReferenceMerge(const std::vector<Entries>& tables) {
  typedef std::pair<size_t, size_t> Cursor;  // table, position
  auto entry = [&tables](const Cursor& c) {
    const Entries& t = tables[c.first];
    return kReverse ? t[t.size() - 1 - c.second] : t[c.second];
  };
  auto less = [&entry](const Cursor& a, const Cursor& b) {
    return kReverse ? entry(b) < entry(a) : entry(a) < entry(b);
  };
  std::multiset<Cursor, decltype(less)> queue(less);
  for (size_t i = 0; i < tables.size(); ++i) {
    if (!tables[i].empty()) queue.insert(Cursor(i, 0));
  }
  Entries out;
  while (!queue.empty()) {
    Cursor c = *queue.begin();
    queue.erase(queue.begin());
    out.push_back(entry(c));
    if (++c.second < tables[c.first].size()) queue.insert(c);
  }
  return out;
}

TEST_F(MergedSSTableTest, ManyTablesMatchTheOrderedQueue) {
  std::mt19937 rng(7);
  std::vector<Entries> tables(9);
  std::vector<std::string> paths;
  for (size_t t = 0; t < tables.size(); ++t) {
    Entries entries;
    const int n = t == 4 ? 1 : 20 + rng() % 200;
    for (int i = 0; i < n; ++i) {
      // Few distinct keys and values, so equal keys and equal entries
      // across and within tables are common; values unsorted within a key.
      // Keys of up to 8 bytes, with 0 bytes and bytes above 0x7f, and keys
      // that share their first 8 bytes and differ later.
      std::string key = std::string(1, 'a' + rng() % 6) + std::to_string(rng() % 8);
      if (rng() % 3 == 0) key += std::string("\0\xff", 1 + rng() % 2);
      if (rng() % 3 == 0) key += "-shared-" + std::string(rng() % 3, '\0') + "\x80" + std::to_string(rng() % 3);
      // Keys whose first 8 bytes are all 0xff or all 0 (or that are
      // empty), whose prefixes tie with that of a table that has ended.
      if (rng() % 16 == 0) key = std::string(8 + rng() % 2, rng() % 2 ? '\xff' : '\0');
      if (rng() % 32 == 0) key.clear();
      entries.push_back(Entry(key, std::to_string(rng() % 4)));
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.first < b.first; });
    tables[t] = entries;
    paths.push_back(Build("t" + std::to_string(t), entries));
  }
  MergedSSTable merged;
  ASSERT_TRUE(merged.Open(paths, SSTable::ON_DISK, false));
  EXPECT_EQ(ReferenceMerge<false>(tables),
            Drain(std::unique_ptr<SSTable::Iterator>(merged.NewIterator())));
  EXPECT_EQ(ReferenceMerge<true>(tables),
            Drain(std::unique_ptr<SSTable::Iterator>(merged.NewReverseIterator())));
  // On-disk tables are read in place, in-memory ones through their
  // strings: both kinds in one merge, forward.
  MergedSSTable mixed;
  for (size_t t = 0; t < paths.size(); ++t) {
    ASSERT_TRUE(mixed.LoadSSTable(paths[t], t % 2 ? SSTable::IN_MEMORY : SSTable::ON_DISK, false));
  }
  EXPECT_EQ(ReferenceMerge<false>(tables),
            Drain(std::unique_ptr<SSTable::Iterator>(mixed.NewIterator())));
}

TEST(MergedSSTableDeathTest, ReverseSeekKeyIsFatal) {
  MergedSSTable merged;
  std::unique_ptr<SSTable::Iterator> it(merged.NewReverseIterator());
  EXPECT_DEATH(it->SeekKey("a"), "Not supported!");
}

// ---- Opening --------------------------------------------------------------------------

TEST_F(MergedSSTableTest, OpensTheShardsOfOneOutput) {
  Entries entries;
  for (int i = 0; i < 400; ++i) entries.push_back(Entry("key" + std::to_string(i), "v" + std::to_string(i)));
  std::vector<std::string> paths = BuildShards("out", "FingerprintSharding", 4, "42", entries);
  ASSERT_EQ(4u, paths.size());
  std::vector<std::string> shuffled = {paths[2], paths[0], paths[3], paths[1]};
  MergedSSTable merged;
  ASSERT_TRUE(merged.Open(shuffled, SSTable::ON_DISK, false));
  EXPECT_EQ(400, merged.EntryCount());
  EXPECT_EQ(400, merged.EntryCount64());
  std::vector<std::string> got = {"stale"};
  merged.GetPaths(&got);
  EXPECT_EQ(shuffled, got);
  EXPECT_EQ("4", merged.GetMetaData("NumShard"));
  EXPECT_EQ("42", merged.GetMetaData(sstable::kSSTableSetID));
  EXPECT_EQ("2", merged.GetMetaData(sstable::kShardID));  // the first table's
  EXPECT_EQ(0, Warnings());

  // Routed lookups: every key, no warning.
  for (const Entry& e : entries) {
    std::string value;
    ASSERT_TRUE(merged.Lookup(e.first, &value)) << e.first;
    EXPECT_EQ(e.second, value);
  }
  std::string value = "untouched";
  EXPECT_FALSE(merged.Lookup("missing", &value));
  EXPECT_EQ("untouched", value);
  EXPECT_EQ(0, Warnings());

  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, Drain(std::unique_ptr<SSTable::Iterator>(merged.NewIterator())));

  // OpenByPatterns finds the same shards; a pattern matching nothing fails
  // with one ERROR line naming it.
  ASSERT_TRUE(merged.OpenByPatterns(dir_.File("out-*-of-00004"), SSTable::IN_MEMORY, false));
  EXPECT_EQ(400, merged.EntryCount());
  merged.GetPaths(&got);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, got);
  log_.clear();
  EXPECT_FALSE(merged.OpenByPatterns(dir_.File("nothing-*"), SSTable::ON_DISK, false));
  ASSERT_EQ(1u, log_.size());
  EXPECT_TRUE(Logged(":ERROR:"));
  EXPECT_TRUE(Logged(dir_.File("nothing-*")));
  EXPECT_EQ(0, merged.EntryCount());
}

TEST_F(MergedSSTableTest, OpeningRules) {
  const std::string a = Build("a", E({{"a", "1"}}), ShardMeta("7", "DocIDSharding", "2", "0"));
  const std::string b = Build("b", E({{"b", "2"}}), ShardMeta("7", "DocIDSharding", "2", "1"));
  sstable::test::TableParts empty_parts;
  const std::string empty = dir_.File("empty");
  sstable::test::WriteBytes(empty, empty_parts.Bytes());

  MergedSSTable merged;
  // A shard listed twice loads once.
  EXPECT_TRUE(merged.Open({a, b, a}, SSTable::ON_DISK, false));
  std::vector<std::string> paths;
  merged.GetPaths(&paths);
  EXPECT_EQ(std::vector<std::string>({a, b}), paths);
  EXPECT_EQ(2, merged.EntryCount());
  EXPECT_TRUE(Logged("index 0 is already in!"));

  // An empty table fails, even with ignore_bad_files.
  for (bool ignore : {false, true}) {
    log_.clear();
    EXPECT_FALSE(merged.Open({a, empty, b}, SSTable::ON_DISK, ignore));
    EXPECT_TRUE(Logged("sstable " + empty + " is empty."));
    merged.GetPaths(&paths);
    EXPECT_EQ(std::vector<std::string>({a}), paths);  // loaded before it
  }
  // An empty list, and a table that cannot be opened.
  EXPECT_FALSE(merged.Open({}, SSTable::ON_DISK, false));
  EXPECT_EQ(0, merged.EntryCount());
  log_.clear();
  EXPECT_FALSE(merged.Open({a, dir_.File("missing")}, SSTable::ON_DISK, true));
  EXPECT_TRUE(Logged("Failed to open sstable:" + dir_.File("missing")));
  // LoadSSTable adds beside what is loaded.
  EXPECT_TRUE(merged.LoadSSTable(b, SSTable::ON_DISK, false));
  EXPECT_EQ(2, merged.EntryCount());
}

TEST_F(MergedSSTableTest, BadShardNumbers) {
  // A number that does not parse still yields a value (0 for most), and
  // the loaded-shard check runs on it before the table is set aside; the
  // good shard is therefore shard 1, so the bad ones never collide with it.
  struct Case {
    const char* num_shard;
    const char* shard_id;
    const char* log;
    bool tolerated;  // kept with ignore_bad_files
  } cases[] = {
      {"2", "x", "bad shard id: x", true},
      {"2", "", "bad shard id: ", true},
      {"2", "0x", "bad shard id: 0x", true},
      {"two", "0", "bad num shard: two, path: ", true},
      {"99999999999", "0", "bad num shard: 99999999999, path: ", true},
      {"", "0", "bad num shard: , path: ", true},
      // Numbers, but not a shard of this set.
      {"2", "-1", "index out of range: -1[0, 2]", false},
      {"2", "2", "index out of range: 2[0, 2]", false},
      {"-2", "0", "sharding number mismatch!", false},
      {"3", "0", "sharding number mismatch!", false},
  };
  const std::string good =
      Build("good", E({{"01", "g"}}), ShardMeta("9", "DocIDSharding", "2", "1"));
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.num_shard) + "/" + c.shard_id);
    const std::string bad = Build("bad" + std::to_string(n++), E({{"00", "b"}}),
                                  ShardMeta("9", "DocIDSharding", c.num_shard, c.shard_id));
    MergedSSTable merged;
    log_.clear();
    EXPECT_FALSE(merged.Open({good, bad}, SSTable::ON_DISK, false));
    EXPECT_TRUE(Logged(c.log));
    // Without the bad table the good one's set lacks shard 0.
    log_.clear();
    EXPECT_FALSE(merged.Open({good, bad}, SSTable::ON_DISK, true));
    EXPECT_TRUE(Logged(c.tolerated ? "shard 0 of 2 is missing" : c.log));
    merged.AllowIncompleteSets(true);
    log_.clear();
    EXPECT_EQ(c.tolerated, merged.Open({good, bad}, SSTable::ON_DISK, true));
    EXPECT_TRUE(Logged(c.log));
    if (!c.tolerated) continue;
    // A tolerated bad table is iterated and counted, never looked up.
    EXPECT_EQ(2, merged.EntryCount());
    EXPECT_EQ(E({{"00", "b"}, {"01", "g"}}),
              Drain(std::unique_ptr<SSTable::Iterator>(merged.NewIterator())));
    std::string value;
    EXPECT_TRUE(merged.Lookup("01", &value));
    EXPECT_FALSE(merged.Lookup("00", &value));
  }
  // A bad table whose number reads as a shard already loaded is dropped
  // as a copy of it.
  const std::string zero =
      Build("zero", E({{"02", "z"}}), ShardMeta("9", "DocIDSharding", "2", "0"));
  const std::string bad_x =
      Build("bad_x", E({{"00", "b"}}), ShardMeta("9", "DocIDSharding", "2", "x"));
  MergedSSTable merged;
  merged.AllowIncompleteSets(true);
  log_.clear();
  EXPECT_TRUE(merged.Open({zero, bad_x}, SSTable::ON_DISK, true));
  EXPECT_TRUE(Logged("index 0 is already in!"));
  EXPECT_EQ(1, merged.EntryCount());
  // A negative shard count in the first table of a set: the set cannot
  // hold any shard.
  const std::string negative =
      Build("negative", E({{"01", "b"}}), ShardMeta("5", "DocIDSharding", "-4", "1"));
  log_.clear();
  EXPECT_FALSE(merged.Open({negative}, SSTable::ON_DISK, true));
  EXPECT_TRUE(Logged("index out of range: 1[0, -4]"));
}

bool CountItem(const std::string& key, const std::string& value, int* calls) {
  ++*calls;
  return false;
}
bool CollectItem(const std::string& key, const std::string& value, Entries* items) {
  items->push_back(Entry(key, value));
  return true;
}

TEST_F(MergedSSTableTest, Metadata) {
  MergedSSTable merged;
  ASSERT_TRUE(merged.Open({Build("a", E({{"a", "1"}})),
                           Build("b", E({{"b", "1"}}), E({{"x", "1"}, {"y", ""}})),
                           Build("c", E({{"c", "1"}}), E({{"only", "third"}, {"x", "3"}}))},
                          SSTable::ON_DISK, false));
  EXPECT_EQ("third", merged.GetMetaData("only"));
  EXPECT_EQ("1", merged.GetMetaData("x"));
  EXPECT_EQ("", merged.GetMetaData("y"));
  int calls = 0;
  std::unique_ptr<base::ResultCallback2<bool, const std::string&, const std::string&> > count(
      base::NewPermanentCallback(&CountItem, &calls));
  merged.IterMetaData(count.get());
  EXPECT_EQ(2, calls);  // once per table that has an item
  Entries items;
  std::unique_ptr<base::ResultCallback2<bool, const std::string&, const std::string&> > collect(
      base::NewPermanentCallback(&CollectItem, &items));
  merged.IterMetaData(collect.get());
  EXPECT_EQ(E({{"x", "1"}, {"y", ""}, {"only", "third"}, {"x", "3"}}), items);
}

TEST_F(MergedSSTableTest, EntryCountDoesNotOverflow) {
  // Trailers claiming 2^31 - 1 entries each (the blocks hold one).
  sstable::test::TableParts parts = sstable::test::PartsOf({E({{"k", "v"}})});
  parts.entry_count = std::numeric_limits<int>::max();
  const std::string a = dir_.File("a"), b = dir_.File("b");
  sstable::test::WriteBytes(a, parts.Bytes());
  sstable::test::WriteBytes(b, parts.Bytes());
  MergedSSTable merged;
  ASSERT_TRUE(merged.Open({a, b}, SSTable::ON_DISK, false));
  EXPECT_EQ(std::numeric_limits<int>::max(), merged.EntryCount());
  EXPECT_EQ(2 * static_cast<int64_t>(std::numeric_limits<int>::max()), merged.EntryCount64());
  // A negative count is damage: the table is refused.
  parts.entry_count = -5;
  sstable::test::WriteBytes(b, parts.Bytes());
  EXPECT_FALSE(merged.Open({a, b}, SSTable::ON_DISK, true));
  EXPECT_TRUE(Logged("trailer: entry count -5 is negative"));
}

// ---- Sets -------------------------------------------------------------------------------

TEST_F(MergedSSTableTest, PlainTablesTakeTheSlowPath) {
  MergedSSTable merged;
  ASSERT_TRUE(merged.Open({Build("x", E({{"k", "x"}, {"only", "1"}})), Build("w", E({{"k", "w"}}))},
                          SSTable::ON_DISK, false));
  EXPECT_EQ(2, Count("sstable with empty set id"));
  std::string value;
  log_.clear();
  ASSERT_TRUE(merged.Lookup("k", &value));
  EXPECT_EQ("w", value);
  EXPECT_TRUE(Logged("invalid sharding policy: , the performance may suffer! (table #: 2)"));
  ASSERT_TRUE(merged.Lookup("only", &value));
  EXPECT_EQ("1", value);
  value = "stale";
  EXPECT_FALSE(merged.Lookup("none", &value));
  EXPECT_EQ("", value);  // the slow path clears it

  // The smallest value wins, but an empty value counts as none.
  struct Case {
    std::vector<std::string> values;
    std::string want;
  } cases[] = {{{"b", "", "a"}, "a"}, {{"b", ""}, ""}, {{"", "c"}, "c"}, {{"c", "b", "d"}, "b"}};
  int n = 0;
  for (const Case& c : cases) {
    std::vector<std::string> paths;
    for (const std::string& v : c.values) {
      paths.push_back(Build("v" + std::to_string(n++), E({{"k", v}})));
    }
    ASSERT_TRUE(merged.Open(paths, SSTable::ON_DISK, false));
    ASSERT_TRUE(merged.Lookup("k", &value));
    EXPECT_EQ(c.want, value);
  }
}

// The slow path's warning is logged once per set, not per lookup (the
// throttle's minute is tested with its own clock in base/log_throttle_test).
// A plain set and a set whose policy is unknown each log theirs once;
// missing keys, ruled out by the filters, take the same path.
TEST_F(MergedSSTableTest, SlowPathWarnsOncePerSet) {
  Entries plain_entries, other_entries;
  for (int i = 0; i < 50; ++i) {
    plain_entries.push_back(Entry("p" + std::to_string(1000 + i), "v" + std::to_string(i)));
    other_entries.push_back(Entry("q" + std::to_string(1000 + i), std::string(40, 'w')));
  }
  SSTableBuildOption option;
  option.SetFilterBitsPerKey(10);
  std::vector<std::string> paths;
  for (int t = 0; t < 3; ++t) {
    option.SetPath(dir_.File("f" + std::to_string(t)));
    SingleSSTableBuilder builder(option);
    for (size_t i = t; i < plain_entries.size(); i += 3) {
      ASSERT_TRUE(builder.Add(plain_entries[i].first, plain_entries[i].second));
    }
    ASSERT_TRUE(builder.Flush());
    paths.push_back(option.GetPath());
  }
  paths.push_back(Build("u0", other_entries, ShardMeta("7", "NoSuchSharding", "1", "0")));
  MergedSSTable merged;
  ASSERT_TRUE(merged.Open(paths, SSTable::ON_DISK, false));
  log_.clear();
  std::string value;
  for (int round = 0; round < 20; ++round) {
    for (const Entry& e : plain_entries) {
      ASSERT_TRUE(merged.Lookup(e.first, &value));
      ASSERT_EQ(e.second, value);
    }
    for (const Entry& e : other_entries) {
      ASSERT_TRUE(merged.Lookup(e.first, &value));
      ASSERT_EQ(e.second, value);
    }
    EXPECT_FALSE(merged.Lookup("p1000x", &value));
    EXPECT_FALSE(merged.Lookup("zz", &value));
  }
  EXPECT_EQ(1, Count("invalid sharding policy: , the performance may suffer! (table #: 3)"));
  EXPECT_EQ(1, Count("invalid sharding policy: NoSuchSharding, the performance may suffer! "
                     "(table #: 1)"));
  EXPECT_EQ(2, Warnings());
}

TEST_F(MergedSSTableTest, RoutedLookupAsksOnlyTheNamedShard) {
  Entries entries;
  for (int i = 0; i < 256; ++i) {
    char key[8];
    snprintf(key, sizeof(key), "%02x", i);
    entries.push_back(Entry(key, "v" + std::to_string(i)));
  }
  // Shard 2 missing: its keys are absent, the others found, no warning.
  std::vector<std::string> paths = BuildShards("doc", "DocIDSharding", 4, "1", entries, 2);
  ASSERT_EQ(3u, paths.size());
  // A key that belongs to shard 2 but sits in shard 1 is not found there.
  const std::string misplaced = Build("misplaced", E({{"06", "wrong"}, {"05", "v5"}}),
                                      ShardMeta("1", "DocIDSharding", "4", "1"));
  paths[1] = misplaced;
  MergedSSTable merged;
  // Read only when asked for, as the set is not whole.
  EXPECT_FALSE(merged.Open(paths, SSTable::ON_DISK, false));
  merged.AllowIncompleteSets(true);
  ASSERT_TRUE(merged.Open(paths, SSTable::ON_DISK, false));
  log_.clear();
  for (int i = 0; i < 256; ++i) {
    std::string value;
    const bool found = merged.Lookup(entries[i].first, &value);
    if (i % 4 == 2 || (i % 4 == 1 && i != 5)) {
      EXPECT_FALSE(found) << i;
    } else {
      EXPECT_TRUE(found) << i;
      EXPECT_EQ(entries[i].second, value);
    }
  }
  EXPECT_EQ(0, Warnings());
}

TEST_F(MergedSSTableTest, RangePolicyTopOfKeySpaceIsFoundInTheLastShard) {
  // With 2 shards the id fffffffffffffffe is past the second range; the
  // writer and the reader both put it in the last shard.
  Entries entries = E({{"0000000000000001", "low"},
                       {"8000000000000000", "high"},
                       {"fffffffffffffffe", "top"},
                       {"ffffffffffffffff", "wraps"}});
  std::vector<std::string> paths = BuildShards("range", "DocIDRangeSharding", 2, "3", entries);
  ASSERT_EQ(2u, paths.size());
  MergedSSTable merged;
  ASSERT_TRUE(merged.Open(paths, SSTable::ON_DISK, false));
  for (const Entry& e : entries) {
    std::string value;
    EXPECT_TRUE(merged.Lookup(e.first, &value)) << e.first;
    EXPECT_EQ(e.second, value);
  }
  EXPECT_EQ(0, Warnings());
}

TEST_F(MergedSSTableTest, SetRules) {
  const std::string s0 = Build("s0", E({{"k", "a"}}), ShardMeta("1", "FingerprintSharding", "4", "0"));
  const std::string s7 = Build("s7", E({{"k", "b"}}), ShardMeta("1", "FingerprintSharding", "4", "7"));
  const std::string other = Build("o", E({{"k", "c"}}), ShardMeta("1", "DocIDSharding", "4", "1"));
  MergedSSTable merged;
  EXPECT_FALSE(merged.Open({s0, s7}, SSTable::ON_DISK, false));
  EXPECT_TRUE(Logged("index out of range: 7[0, 4]"));
  log_.clear();
  EXPECT_FALSE(merged.Open({s0, other}, SSTable::ON_DISK, false));
  EXPECT_TRUE(Logged("sharding policy mismatch!"));

  // An unregistered policy: lookups take the slow path.
  const std::string u0 = Build("u0", E({{"k", "u0"}}), ShardMeta("2", "NoSuchSharding", "2", "0"));
  const std::string u1 = Build("u1", E({{"k", "u1"}, {"m", "1"}}), ShardMeta("2", "NoSuchSharding", "2", "1"));
  log_.clear();
  ASSERT_TRUE(merged.Open({u1, u0}, SSTable::ON_DISK, false));
  EXPECT_TRUE(Logged("Can get inst of sharding_polity named:NoSuchSharding"));
  std::string value;
  ASSERT_TRUE(merged.Lookup("m", &value));
  EXPECT_EQ("1", value);
  ASSERT_TRUE(merged.Lookup("k", &value));
  EXPECT_EQ("u0", value);
  EXPECT_TRUE(Logged("invalid sharding policy: NoSuchSharding, the performance may suffer! (table #: 2)"));

  // A policy with a count of 0 cannot route either.
  const std::string z = Build("z", E({{"k", "z"}}), ShardMeta("3", "FingerprintSharding", "0", "0"));
  log_.clear();
  EXPECT_FALSE(merged.Open({z}, SSTable::ON_DISK, false));
  EXPECT_TRUE(Logged("index out of range: 0[0, 0]"));

  // Two sets holding the same key: the set whose id sorts first answers,
  // whatever the load order; plain tables (empty id) sort before both.
  const std::string second = Build("second", E({{"k", "second"}}), ShardMeta("20", "FingerprintSharding", "1", "0"));
  const std::string first = Build("first", E({{"k", "first"}}), ShardMeta("10", "FingerprintSharding", "1", "0"));
  ASSERT_TRUE(merged.Open({second, first}, SSTable::ON_DISK, false));
  ASSERT_TRUE(merged.Lookup("k", &value));
  EXPECT_EQ("first", value);
  const std::string plain = Build("plain", E({{"k", "plain"}}));
  ASSERT_TRUE(merged.Open({second, first, plain}, SSTable::ON_DISK, false));
  ASSERT_TRUE(merged.Lookup("k", &value));
  EXPECT_EQ("plain", value);
}

TEST_F(MergedSSTableTest, IgnoreSetIdGivesPlainTablesThePolicyOfTheFirst) {
  Entries entries;
  for (int i = 0; i < 50; ++i) entries.push_back(Entry("k" + std::to_string(i), std::to_string(i)));
  // Shards without a set id; loaded in shard order they are numbered so.
  std::unique_ptr<util::ShardingPolicy> policy(
      util::ShardingPolicyRegisterer::GetInstanceByName("FingerprintSharding"));
  policy->SetShardingNumber(2);
  Entries shards[2];
  for (const Entry& e : entries) shards[policy->ShardIndex(e.first)].push_back(e);
  std::vector<std::string> paths;
  for (int i = 0; i < 2; ++i) {
    paths.push_back(Build("p" + std::to_string(i), shards[i],
                          ShardMeta("", "FingerprintSharding", "2", std::to_string(i))));
  }
  FLAGS_ignore_sstable_setid = true;
  MergedSSTable merged;
  ASSERT_TRUE(merged.Open(paths, SSTable::ON_DISK, false));
  log_.clear();
  for (const Entry& e : entries) {
    std::string value;
    ASSERT_TRUE(merged.Lookup(e.first, &value));
    EXPECT_EQ(e.second, value);
  }
  EXPECT_EQ(0, Warnings());  // routed, not the slow path
}

// A set is read only when whole: every way of breaking one, refused with
// one ERROR line naming what is wrong, and read after a WARNING with the
// same text when asked for.
TEST_F(MergedSSTableTest, SetsMustBeWhole) {
  Entries entries;
  for (int i = 0; i < 200; ++i) entries.push_back(Entry("key" + std::to_string(i), "v"));
  struct Case {
    const char* name;
    // Breaks the set NAME-*-of-00004 whose shard paths are given; returns
    // the paths to open.
    std::vector<std::string> (*spoil)(MergedSSTableTest* test, const std::string& name,
                                      std::vector<std::string> shards);
    std::vector<std::string> problems;  // "@" stands for the directory
    int64_t entries_when_allowed;       // -1: all of them
  } cases[] = {
      {"missing",
       [](MergedSSTableTest*, const std::string&, std::vector<std::string> shards) {
         EXPECT_EQ(0, unlink(shards[2].c_str()));
         shards.erase(shards.begin() + 2);
         return shards;
       },
       {"set @/missing-*-of-00004 is incomplete: shard 2 of 4 is missing"},
       -2},
      {"two_missing",
       [](MergedSSTableTest*, const std::string&, std::vector<std::string> shards) {
         return std::vector<std::string>{shards[1], shards[2]};
       },
       {"set @/two_missing-*-of-00004 is incomplete: shards 0, 3 of 4 are missing"},
       -2},
      {"foreign",  // shard 2 of another build of the same entries in its place
       [](MergedSSTableTest* test, const std::string& name, std::vector<std::string> shards) {
         std::vector<std::string> other =
             test->BuildShards(name + "_other", "FingerprintSharding", 4, "66",
                               test->shard_entries_);
         EXPECT_EQ(0, rename(other[2].c_str(), shards[2].c_str()));
         return shards;
       },
       {"@/foreign-00002-of-00004 belongs to another set (set id 66, not 55)",
        "set @/foreign-*-of-00004 is incomplete: shard 2 of 4 is missing"},
       -1},
      {"stray_copy",  // a copy of shard 1 beside the set, matched with it
       [](MergedSSTableTest* test, const std::string& name, std::vector<std::string> shards) {
         const std::string copy = test->dir_.File(name + "-x-00001-of-00004");
         std::ifstream in(shards[1], std::ios::binary);
         sstable::test::WriteBytes(copy, std::string(std::istreambuf_iterator<char>(in), {}));
         shards.push_back(copy);
         return shards;
       },
       {"shard 1 of 4 of set @/stray_copy-*-of-00004 is duplicated: @/stray_copy-00001-of-00004 "
        "and @/stray_copy-x-00001-of-00004"},
       -1},
      {"swapped",  // shards 1 and 3 swapped by name
       [](MergedSSTableTest* test, const std::string& name, std::vector<std::string> shards) {
         const std::string tmp = shards[1] + ".tmp";
         EXPECT_EQ(0, rename(shards[1].c_str(), tmp.c_str()));
         EXPECT_EQ(0, rename(shards[3].c_str(), shards[1].c_str()));
         EXPECT_EQ(0, rename(tmp.c_str(), shards[3].c_str()));
         return shards;
       },
       {"@/swapped-00001-of-00004 is named shard 1 of 4 but holds shard 3 of 4",
        "@/swapped-00003-of-00004 is named shard 3 of 4 but holds shard 1 of 4"},
       -1},
  };
  shard_entries_ = entries;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> shards =
        BuildShards(c.name, "FingerprintSharding", 4, "55", entries);
    ASSERT_EQ(4u, shards.size());
    // Whole, it opens without a word.
    MergedSSTable merged;
    log_.clear();
    ASSERT_TRUE(merged.Open(shards, SSTable::ON_DISK, false));
    EXPECT_EQ(0, Warnings());
    EXPECT_EQ("", merged.set_problems());

    const std::vector<std::string> paths = c.spoil(this, c.name, shards);
    std::string want;
    for (const std::string& problem : c.problems) {
      std::string text = problem;
      for (size_t at; (at = text.find('@')) != std::string::npos;) {
        text.replace(at, 1, dir_.path());
      }
      want += (want.empty() ? "" : "; ") + text;
    }
    for (bool flag : {false, true}) {
      MergedSSTable refused;
      log_.clear();
      EXPECT_FALSE(refused.Open(paths, SSTable::ON_DISK, false));
      EXPECT_EQ(1, Count(":ERROR:"));
      EXPECT_TRUE(Logged(want)) << want << "\n" << (log_.empty() ? "" : log_.back());
      EXPECT_EQ(want, refused.set_problems());
      // Nothing of a refused set stays readable.
      EXPECT_EQ(0, refused.EntryCount());
      EXPECT_TRUE(std::unique_ptr<SSTable::Iterator>(refused.NewIterator())->done());

      // Asked for, by the object or by the flag: read, with the warning.
      MergedSSTable allowed;
      if (flag) {
        FLAGS_allow_incomplete_sets = true;
      } else {
        allowed.AllowIncompleteSets(true);
      }
      log_.clear();
      ASSERT_TRUE(allowed.Open(paths, SSTable::ON_DISK, false));
      EXPECT_EQ(0, Count(":ERROR:"));
      EXPECT_TRUE(Logged(want + " (read anyway: incomplete sets allowed)"));
      EXPECT_EQ(want, allowed.set_problems());
      if (c.entries_when_allowed == -1) {
        EXPECT_EQ(200, allowed.EntryCount());
      }
      if (c.entries_when_allowed == -2) {
        EXPECT_GT(200, allowed.EntryCount());
      }
      FLAGS_allow_incomplete_sets = false;
      // An explicit refusal wins over the flag.
      FLAGS_allow_incomplete_sets = flag;
      allowed.AllowIncompleteSets(false);
      EXPECT_FALSE(allowed.Open(paths, SSTable::ON_DISK, false));
      FLAGS_allow_incomplete_sets = false;
    }
  }
  // The same file under two names is one table, as a path listed twice is.
  std::vector<std::string> shards = BuildShards("twice", "FingerprintSharding", 2, "77", entries);
  std::vector<std::string> paths = shards;
  paths.push_back(shards[0]);
  paths.push_back(dir_.path() + "/./twice-00001-of-00002");
  MergedSSTable merged;
  ASSERT_TRUE(merged.Open(paths, SSTable::ON_DISK, false));
  EXPECT_EQ(200, merged.EntryCount());
  // Two whole sets read together are fine; a pattern finds the set.
  ASSERT_TRUE(merged.Open({shards[0], shards[1], BuildShards("one", "DocIDSharding", 1, "78",
                                                             entries)[0]},
                          SSTable::ON_DISK, false));
  EXPECT_EQ(400, merged.EntryCount());
  log_.clear();
  EXPECT_FALSE(merged.OpenByPatterns(dir_.File("missing-*-of-00004"), SSTable::ON_DISK, false));
  EXPECT_TRUE(Logged("shard 2 of 4 is missing"));
}

TEST(SSTableSetDeathTest, WrongSetIdIsFatal) {
  SSTableSet set("1", "", 0);
  EXPECT_DEATH(set.AddSSTable(nullptr, "2", "", 0, 0), "Check failed: set_id == set_id_. wrong set id: 2");
  EXPECT_DEATH(set.AlreadyIn("", "", 0, 0), "wrong set id: ");
}

// ---- Damage -----------------------------------------------------------------------------

TEST_F(MergedSSTableTest, DamagedMemberBlock) {
  // Two shards by DocIDSharding of keys 00..3f; shard 1's second block is
  // damaged (keys from its second block on cannot be read).
  std::vector<Entries> blocks[2];
  Entries all[2];
  for (int i = 0; i < 64; ++i) {
    char key[8];
    snprintf(key, sizeof(key), "%02x", i);
    all[i % 2].push_back(Entry(key, "v"));
  }
  std::vector<std::string> paths;
  for (int s = 0; s < 2; ++s) {
    for (size_t i = 0; i < all[s].size(); i += 8) {
      blocks[s].push_back(Entries(all[s].begin() + i, all[s].begin() + i + 8));
    }
    sstable::test::TableParts parts = sstable::test::PartsOf(blocks[s]);
    parts.meta = ShardMeta("1", "DocIDSharding", "2", std::to_string(s));
    if (s == 1) parts.blocks[1][0] ^= 0x55;  // the block's magic
    paths.push_back(dir_.File("d" + std::to_string(s)));
    sstable::test::WriteBytes(paths.back(), parts.Bytes());
  }
  for (SSTable::Type type : {SSTable::ON_DISK, SSTable::IN_MEMORY}) {
    MergedSSTable merged;
    ASSERT_TRUE(merged.Open(paths, type, false));
    std::unique_ptr<SSTable::Iterator> it(merged.NewIterator());
    Entries got = Drain(it.get());
    Entries want = all[0];
    want.insert(want.end(), blocks[1][0].begin(), blocks[1][0].end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, got);
    EXPECT_FALSE(it->status().ok());
    EXPECT_NE(std::string::npos, it->status().ToString().find(paths[1])) << it->status().ToString();
    // A seek into the damaged block: shard 1 is done at once, shard 0
    // goes on.
    it.reset(merged.Seek("10"));
    EXPECT_EQ(Entries(all[0].begin() + 8, all[0].end()), Drain(it.get()));
    EXPECT_FALSE(it->status().ok());
    // A seek beyond it: an on-disk shard reads its later blocks; an
    // in-memory one holds nothing past the damage and reports it.
    it.reset(merged.Seek("3c"));
    if (type == SSTable::ON_DISK) {
      EXPECT_EQ(E({{"3c", "v"}, {"3d", "v"}, {"3e", "v"}, {"3f", "v"}}), Drain(it.get()));
      EXPECT_TRUE(it->status().ok());
    } else {
      EXPECT_EQ(E({{"3c", "v"}, {"3e", "v"}}), Drain(it.get()));
      EXPECT_FALSE(it->status().ok());
    }
    // A clean start after SeekKey: a range that avoids the damage is OK.
    it->SeekKey("00");
    it->Next();
    EXPECT_TRUE(it->status().ok());
    if (type == SSTable::ON_DISK) {
      it.reset(merged.NewReverseIterator());
      got = Drain(it.get());
      EXPECT_FALSE(it->status().ok());
      // Backward, shard 1 fails at once on its last block... or at the
      // damaged one; shard 0 is complete either way.
      for (const Entry& e : all[0]) {
        EXPECT_NE(got.end(), std::find(got.begin(), got.end(), e)) << e.first;
      }
    }
    // Lookups routed to shard 0 all work; shard 1's first block too.
    for (const Entry& e : all[0]) {
      std::string value;
      EXPECT_TRUE(merged.Lookup(e.first, &value)) << e.first;
    }
    std::string value;
    EXPECT_TRUE(merged.Lookup("01", &value));
    EXPECT_FALSE(merged.Lookup("11", &value));
  }
}

// ---- Threads ------------------------------------------------------------------------------

TEST_F(MergedSSTableTest, ThreadsLookUpAndIterateOneMergedTable) {
  logging::SetLogMessageHandler(nullptr);  // the capture is not thread-safe
  Entries entries;
  for (int i = 0; i < 3000; ++i) {
    entries.push_back(Entry("key" + std::to_string(i * 7919 % 100000), std::string(20, 'a' + i % 26)));
  }
  std::vector<std::string> paths = BuildShards("mt", "FingerprintSharding", 8, "5", entries);
  std::sort(entries.begin(), entries.end());
  MergedSSTable merged;
  ASSERT_TRUE(merged.Open(paths, SSTable::ON_DISK, false));
  std::vector<int> failures(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&merged, &entries, &failures, t]() {
      for (int round = 0; round < 2; ++round) {
        for (size_t i = t; i < entries.size(); i += 3) {
          std::string value;
          if (!merged.Lookup(entries[i].first, &value) || value != entries[i].second) ++failures[t];
        }
        std::unique_ptr<SSTable::Iterator> it(merged.NewIterator());
        if (Drain(it.get()) != entries) ++failures[t];
        it.reset(merged.NewReverseIterator());
        Entries back = Drain(it.get());
        std::reverse(back.begin(), back.end());
        if (back != entries) ++failures[t];
        it.reset(merged.Seek(entries[entries.size() / 2].first));
        if (Drain(it.get()).size() != entries.size() - entries.size() / 2) ++failures[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(std::vector<int>(4, 0), failures);
}

}  // namespace
}  // namespace file
