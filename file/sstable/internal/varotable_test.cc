/*
 * Tests the varotable C++ entry point: builds tables with each builder kind, reads them back on
 * disk and in memory, and checks lookups, iteration, Status copying, sharded sets, and the kind,
 * text and error number of each failure. The fixture gives every test its own temporary directory.
 * Its Build helper writes kEntries numbered entries and returns the builder's Status. ExpectWhole
 * then checks that a table or set returns every entry by lookup and by scan. Most tests follow the
 * same order: Build, then Table::Open or TableSet::Open or OpenPattern, then compare against Key
 * and Value.
 */
#include "file/sstable/public/varotable.h"

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/flags.h"
#include "base/test_util.h"
#include "file/sstable/internal/sstable.h"
#include "file/sstable/internal/sstable_builder.h"
#include "file/sstable/public/sstable.h"
#include "gtest/gtest.h"

namespace varotable {
namespace {

// Kept under 100000, so Key's five zero-padded digits make byte order match numeric order, which
// the in-order scans rely on.
constexpr int kEntries = 500;

// For 42 this gives "key00042": 8 characters plus the terminator, well inside buf.
std::string Key(int i) {
  char buf[16];
  snprintf(buf, sizeof(buf), "key%05d", i);
  return buf;
}

// Multiplying by 7 keeps values distinct from keys; Value(3) is "value-21".
std::string Value(int i) { return "value-" + std::to_string(i * 7); }

// fclose is checked too, since buffered bytes reach the file only when it is closed.
bool WriteBytes(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

// Reads 4096 bytes at a time until fread returns 0, appending after clearing, so a reused string
// holds only this file.
bool ReadBytes(const std::string& path, std::string* bytes) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char buf[4096];
  size_t n;
  bytes->clear();
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) bytes->append(buf, n);
  fclose(f);
  return true;
}

class VaroTableTest : public testing::Test {
 protected:
  // Builds kEntries entries (added in reverse order unless the kind needs
  // them sorted) with small blocks; returns the builder's result.
  Status Build(TableBuilder::Kind kind, const std::string& path, BuildOptions options) {
    // options is a copy, so the caller's BuildOptions keep their own block size.
    options.block_size = 256;
    std::unique_ptr<TableBuilder> builder;
    Status s = TableBuilder::Open(options, kind, path, &builder);
    if (!s.ok()) return s;
    for (int n = 0; n < kEntries; ++n) {
      // The sorted builder refuses a key below the previous one, so it gets ascending order; the
      // others get n=0 → i=499 first and must sort for themselves.
      const int i = kind == TableBuilder::kSorted ? n : kEntries - 1 - n;
      s = builder->Add(Key(i), Value(i));
      if (!s.ok()) return s;
    }
    // Added after the entries and before Finish; the first test reads it back by its "origin" key.
    builder->AddMetadata("origin", "varotable_test");
    return builder->Finish();
  }

  // Every key found with its value, a missing one NotFound, and a forward
  // scan giving every entry in order.
  void ExpectWhole(const Table& table) {
    std::string value;
    for (int i = 0; i < kEntries; ++i) {
      ASSERT_TRUE(table.Get(Key(i), &value).ok()) << Key(i);
      EXPECT_EQ(Value(i), value);
    }
    // Set so the check below shows that a miss leaves the caller's string alone.
    value = "unchanged";
    // Sorts between Key(0) and Key(1), so it is absent but inside the table's key range.
    const Status absent = table.Get("key00000x", &value);
    EXPECT_TRUE(absent.IsNotFound()) << absent.ToString();
    EXPECT_EQ("unchanged", value);
    std::unique_ptr<Iterator> it = table.NewIterator();
    int n = 0;
    // n is both the count and the index of the key expected at this step.
    for (; it->Valid(); it->Next(), ++n) {
      ASSERT_EQ(Key(n), it->key());
      ASSERT_EQ(Value(n), it->value());
    }
    EXPECT_TRUE(it->status().ok()) << it->status().ToString();
    EXPECT_EQ(kEntries, n);
    EXPECT_EQ(static_cast<uint64_t>(kEntries), table.EntryCount());
    EXPECT_TRUE(table.status().ok());
  }

  base::test::TempDir dir_;
};

// kSharded is left out here; its shards are read as a set in the sharded test.
TEST_F(VaroTableTest, EveryBuilderKindGivesATableReadableBothWays) {
  const TableBuilder::Kind kinds[] = {TableBuilder::kInMemory, TableBuilder::kSorted,
                                      TableBuilder::kExternalSort};
  for (TableBuilder::Kind kind : kinds) {
    SCOPED_TRACE(kind);
    // The kind's number in the name gives each kind its own file.
    const std::string path = dir_.File("t" + std::to_string(kind));
    BuildOptions build;
    build.memory_budget = 2000;  // several batches for the external sort
    ASSERT_TRUE(Build(kind, path, build).ok());
    for (bool in_memory : {false, true}) {
      Options options;
      options.in_memory = in_memory;
      // Mapping applies only to on-disk reads, so it is off whenever the table is read into
      // memory.
      options.use_mmap = !in_memory;
      std::unique_ptr<Table> table;
      const Status s = Table::Open(options, path, &table);
      ASSERT_TRUE(s.ok()) << s.ToString();
      ExpectWhole(*table);
      std::string origin;
      EXPECT_TRUE(table->GetMetadata("origin", &origin).ok());
      EXPECT_EQ("varotable_test", origin);
      EXPECT_TRUE(table->GetMetadata("nothing", &origin).IsNotFound());
    }
  }
}

TEST_F(VaroTableTest, IteratorsSeekAndRunBackward) {
  const std::string path = dir_.File("t");
  ASSERT_TRUE(Build(TableBuilder::kInMemory, path, BuildOptions()).ok());
  std::unique_ptr<Table> table;
  ASSERT_TRUE(Table::Open(Options(), path, &table).ok());

  std::unique_ptr<Iterator> it = table->NewIterator();
  // "key00100x" sorts after Key(100) and before Key(101), so the seek lands on Key(101).
  it->Seek("key00100x");
  ASSERT_TRUE(it->Valid());
  EXPECT_EQ(Key(101), it->key());
  // "zzz" sorts after every "key…" entry, so the iterator ends, and its status stays OK.
  it->Seek("zzz");
  EXPECT_FALSE(it->Valid());
  EXPECT_TRUE(it->status().ok());

  ReadOptions reverse;
  reverse.reverse = true;
  it = table->NewIterator(reverse);
  // The backward scan starts at Key(499); the pre-decrement brings n to 0 after exactly 500 keys.
  int n = kEntries;
  for (; it->Valid(); it->Next()) ASSERT_EQ(Key(--n), it->key());
  EXPECT_EQ(0, n);
  // A reverse iterator refuses Seek; the refusal is kept and shows in status.
  it->Seek(Key(3));
  EXPECT_TRUE(it->status().IsInvalidArgument());

  // An in-memory table has no backward iterator: refused, not a crash.
  Options in_memory;
  in_memory.in_memory = true;
  ASSERT_TRUE(Table::Open(in_memory, path, &table).ok());
  it = table->NewIterator(reverse);
  EXPECT_FALSE(it->Valid());
  EXPECT_TRUE(it->status().IsNotSupported()) << it->status().ToString();
}

TEST_F(VaroTableTest, OpenFailuresTellTheirKindAndTheSystemsReason) {
  // 4096 bytes of 'x' are not a table; opening them is reported as Corruption.
  ASSERT_TRUE(WriteBytes(dir_.File("garbage"), std::string(4096, 'x')));
  ASSERT_EQ(0, mkdir(dir_.File("dir").c_str(), 0755));
  struct Case {
    std::string path;
    Status::Code code;
    std::string reason;  // found in the message
    int os_errno;
  } cases[] = {
      {dir_.File("missing"), Status::kNotFound, "No such file or directory", ENOENT},
      {dir_.File("garbage/t"), Status::kNotFound, "Not a directory", ENOTDIR},
      {dir_.File("garbage"), Status::kCorruption, dir_.File("garbage"), 0},
      {dir_.File("dir"), Status::kIOError, dir_.File("dir"), EISDIR},
      {"", Status::kInvalidArgument, "non-empty path", 0},
  };
  // For the Corruption and directory cases the reason is the path itself, which must appear in the
  // message. The empty path is refused before any file is touched, so its errno is 0.
  for (const Case& c : cases) {
    for (bool in_memory : {false, true}) {
      SCOPED_TRACE(c.path + (in_memory ? " in memory" : " on disk"));
      Options options;
      options.in_memory = in_memory;
      std::unique_ptr<Table> table;
      const Status s = Table::Open(options, c.path, &table);
      EXPECT_EQ(c.code, s.code()) << s.ToString();
      EXPECT_NE(std::string::npos, s.message().find(c.reason)) << s.ToString();
      EXPECT_EQ(c.os_errno, s.os_errno()) << s.ToString();
      EXPECT_EQ(nullptr, table);
      // The set is checked only for kind and errno; the empty path has no set case.
      if (c.path.empty()) continue;
      std::unique_ptr<TableSet> set;
      const Status in_set = TableSet::Open(options, {c.path}, &set);
      EXPECT_EQ(c.code, in_set.code()) << in_set.ToString();
      EXPECT_EQ(c.os_errno, in_set.os_errno()) << in_set.ToString();
    }
  }
  std::unique_ptr<Table> table;
  const Status missing = Table::Open(Options(), dir_.File("missing"), &table);
  // ToString puts the kind word and ": " before the message.
  EXPECT_EQ(0u, missing.ToString().find("NotFound: ")) << missing.ToString();
  EXPECT_EQ("OK", Status::OK().ToString());
}

TEST_F(VaroTableTest, DamagedBlockIsCorruptionNotAbsence) {
  const std::string path = dir_.File("t");
  ASSERT_TRUE(Build(TableBuilder::kInMemory, path, BuildOptions()).ok());
  std::string bytes;
  ASSERT_TRUE(ReadBytes(path, &bytes));
  // The first data block starts the file; its checksum no longer matches.
  bytes[20] ^= 0x55;
  // XOR with a nonzero mask always changes the byte, so both flipped bytes differ from what was
  // written.
  bytes[40] ^= 0x55;
  ASSERT_TRUE(WriteBytes(path, bytes));
  for (bool in_memory : {false, true}) {
    SCOPED_TRACE(in_memory ? "in memory" : "on disk");
    Options options;
    options.in_memory = in_memory;
    std::unique_ptr<Table> table;
    // Opening still succeeds in both modes; the damage shows only in lookups, scans and status.
    ASSERT_TRUE(Table::Open(options, path, &table).ok());
    std::string value = "unchanged";
    const Status s = table->Get(Key(0), &value);
    EXPECT_TRUE(s.IsCorruption()) << s.ToString();
    EXPECT_NE(std::string::npos, s.message().find(path)) << s.ToString();
    // A lookup that fails leaves the value unchanged, just as a miss does.
    EXPECT_EQ("unchanged", value);
    // A key past the damage is still found on disk; in memory the load
    // stopped at the damaged block, so it is reported, never "absent".
    const Status later = table->Get(Key(kEntries - 1), &value);
    if (in_memory) {
      EXPECT_TRUE(later.IsCorruption()) << later.ToString();
    } else {
      EXPECT_TRUE(later.ok()) << later.ToString();
    }
    std::unique_ptr<Iterator> it = table->NewIterator();
    while (it->Valid()) it->Next();
    EXPECT_TRUE(it->status().IsCorruption()) << it->status().ToString();
    EXPECT_TRUE(table->status().IsCorruption());
  }
}

TEST_F(VaroTableTest, BuilderMisuseIsInvalidArgument) {
  struct Case {
    const char* what;
    TableBuilder::Kind kind;
    BuildOptions options;
    const char* reason;
  };
  // no_budget keeps the defaults, which this case expects to leave the external sort without a
  // usable budget.
  BuildOptions bad_codec, bad_block, bad_policy, no_shards, no_budget;
  bad_codec.codec = "brotli";
  bad_block.block_size = 0;
  bad_policy.policy = "NoSuchSharding";
  no_shards.shards = 0;
  const Case cases[] = {
      {"codec", TableBuilder::kInMemory, bad_codec, "unknown compression codec: brotli"},
      {"block size", TableBuilder::kSorted, bad_block, "block size must be"},
      {"policy", TableBuilder::kSharded, bad_policy, "unknown sharding policy: NoSuchSharding"},
      {"shards", TableBuilder::kSharded, no_shards, "shard count"},
      {"budget", TableBuilder::kExternalSort, no_budget, "memory budget"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<TableBuilder> builder;
    const Status s = TableBuilder::Open(c.options, c.kind, dir_.File("t"), &builder);
    EXPECT_TRUE(s.IsInvalidArgument()) << s.ToString();
    EXPECT_NE(std::string::npos, s.message().find(c.reason)) << s.ToString();
    // Open resets the output first, so a refused build leaves it null.
    EXPECT_EQ(nullptr, builder);
  }
  std::unique_ptr<TableBuilder> builder;
  // An empty output path is refused as InvalidArgument, like an empty path to Table::Open.
  EXPECT_TRUE(
      TableBuilder::Open(BuildOptions(), TableBuilder::kInMemory, "", &builder).IsInvalidArgument());

  // Order, emptiness and finishing twice.
  ASSERT_TRUE(
      TableBuilder::Open(BuildOptions(), TableBuilder::kSorted, dir_.File("s"), &builder).ok());
  EXPECT_TRUE(builder->Add("b", "1").ok());
  // Equal keys pass: the order check is strictly "less than the last key".
  EXPECT_TRUE(builder->Add("b", "2").ok());
  // The refused entry is not counted, and the last key stays "b".
  EXPECT_TRUE(builder->Add("a", "3").IsInvalidArgument());
  EXPECT_TRUE(builder->Finish().ok());
  // finished_ is set by the first Finish, so a second Finish and any later Add are both refused.
  EXPECT_TRUE(builder->Finish().IsInvalidArgument());
  EXPECT_TRUE(builder->Add("c", "4").IsInvalidArgument());
  ASSERT_TRUE(
      TableBuilder::Open(BuildOptions(), TableBuilder::kInMemory, dir_.File("e"), &builder).ok());
  // With no entries Finish refuses, and because finished_ is set first, a retry is refused as
  // "already finished".
  EXPECT_TRUE(builder->Finish().IsInvalidArgument());
}

TEST_F(VaroTableTest, WriteFailureIsIOErrorWithTheSystemsReason) {
  std::unique_ptr<TableBuilder> builder;
  // Open succeeds even though the directory is missing; the failure shows only when Finish writes.
  ASSERT_TRUE(TableBuilder::Open(BuildOptions(), TableBuilder::kInMemory,
                                 dir_.File("no/such/dir/t"), &builder)
                  .ok());
  ASSERT_TRUE(builder->Add("k", "v").ok());
  const Status s = builder->Finish();
  EXPECT_TRUE(s.IsIOError()) << s.ToString();
  EXPECT_NE(std::string::npos, s.message().find("No such file or directory")) << s.ToString();
  // The errno comes from checking the output path's directory after the write fails.
  EXPECT_EQ(ENOENT, s.os_errno()) << s.ToString();
}

TEST(StatusTest, CopiesMovesAndFixedTexts) {
  const Status ok;
  EXPECT_TRUE(ok.ok());
  // A default Status is OK with an empty message and errno 0.
  EXPECT_EQ("", ok.message());
  EXPECT_EQ(0, ok.os_errno());
  Status failed = Status::IOError("disk full").WithOsErrno(ENOSPC);
  Status copy = failed;  // a copy owns its own text
  // Each constructed Status starts with errno 0, so the assignment also drops ENOSPC.
  failed = Status::Corruption("bad block");
  EXPECT_EQ("IOError: disk full", copy.ToString());
  EXPECT_EQ(ENOSPC, copy.os_errno());
  EXPECT_EQ("Corruption: bad block", failed.ToString());
  EXPECT_EQ(0, failed.os_errno());
  // Moving leaves copy as OK with no message; the copy-assignment below gives it its text back.
  Status moved = std::move(copy);
  EXPECT_EQ("IOError: disk full", moved.ToString());
  copy = moved;
  moved = std::move(failed);
  EXPECT_EQ("Corruption: bad block", moved.ToString());
  EXPECT_EQ("IOError: disk full", copy.ToString());
  copy = copy;  // NOLINT: self-assignment keeps the status
  EXPECT_EQ("IOError: disk full", copy.ToString());
}

// Get answers every key as file::SSTable::Lookup does, through the key
// filter or without it, whether the filter lets a missing key through or
// not: keys present, keys between them, before the first and after the
// last, and keys sharing the first 8 bytes with others.
TEST_F(VaroTableTest, GetAgreesWithLookupOnEveryKey) {
  const std::string path = dir_.File("t");
  ASSERT_TRUE(Build(TableBuilder::kInMemory, path, BuildOptions()).ok());
  // "" sorts before every key and "\xff" after every key; "key0" and "key00000" share prefixes
  // with real keys.
  std::vector<std::string> keys = {"", "a", "key", "key0", "\xff", "key00000", "zzz"};
  for (int i = 0; i < kEntries; ++i) {
    keys.push_back(Key(i));
    keys.push_back(Key(i) + "x");
    // A 7-byte prefix such as "key0004" sorts just before Key(40) and is absent.
    keys.push_back(Key(i).substr(0, 7));
  }
  for (bool filters : {true, false}) {
    // FlagSaver restores FLAGS_use_key_filters at the end of each pass.
    base::FlagSaver saver;
    FLAGS_use_key_filters = filters;
    // Mode 2: in memory, Get asking the key filter before it searches.
    for (int mode : {0, 1, 2}) {
      const bool in_memory = mode > 0;
      for (bool mmap : {false, true}) {
        SCOPED_TRACE(std::string(in_memory ? "in memory" : "on disk") +
                     (mode == 2 ? " filtered" : "") + (mmap ? " mapped" : "") +
                     (filters ? " with filters" : ""));
        Options options;
        options.in_memory = in_memory;
        // Modes 0 and 1 are on disk and in memory without the filter.
        options.filter_in_memory = mode == 2;
        options.use_mmap = mmap;
        std::unique_ptr<Table> table;
        ASSERT_TRUE(Table::Open(options, path, &table).ok());
        // The reference table is opened directly in the same memory mode, without the entry
        // point's read settings.
        std::unique_ptr<file::SSTable> plain(file::SSTable::Open(
            path, in_memory ? file::SSTable::IN_MEMORY : file::SSTable::ON_DISK));
        ASSERT_NE(nullptr, plain);
        for (const std::string& key : keys) {
          std::string expected = "unchanged", value = "unchanged";
          const bool found = plain->Lookup(key, &expected);
          const Status s = table->Get(key, &value);
          ASSERT_EQ(found, s.ok()) << key << ": " << s.ToString();
          if (!found) {
            // Every miss carries the same fixed text, whichever path Search took.
            ASSERT_EQ("NotFound: key not found", s.ToString()) << key;
          }
          // Both strings start as "unchanged", so on a miss Get must leave the value exactly as
          // Lookup does.
          ASSERT_EQ(expected, value) << key;
        }
      }
    }
  }
}

TEST_F(VaroTableTest, ShardedBuildReadAsAWholeOrIncompleteSet) {
  const std::string path = dir_.File("set");
  BuildOptions build;
  build.shards = 4;
  build.memory_budget = 4000;
  ASSERT_TRUE(Build(TableBuilder::kSharded, path, build).ok());
  std::vector<std::string> shards;
  // ShardPath gives the name the sharded builder used for shard i of 4.
  for (uint32_t i = 0; i < 4; ++i) shards.push_back(TableBuilder::ShardPath(path, i, 4));

  std::unique_ptr<TableSet> set;
  Status s = TableSet::Open(Options(), shards, &set);
  ASSERT_TRUE(s.ok()) << s.ToString();
  ExpectWhole(*set);
  EXPECT_TRUE(set->problems().empty());
  // path + "*" matches only the four shard files, whose names start with "set".
  s = TableSet::OpenPattern(Options(), path + "*", &set);
  ASSERT_TRUE(s.ok()) << s.ToString();
  ExpectWhole(*set);

  // Without shard 2 the set is refused unless incomplete sets are allowed;
  // then the keys of the other shards are still found.
  ASSERT_EQ(0, remove(shards[2].c_str()));
  std::vector<std::string> rest = {shards[0], shards[1], shards[3]};
  s = TableSet::Open(Options(), rest, &set);
  EXPECT_TRUE(s.IsCorruption()) << s.ToString();
  EXPECT_EQ(nullptr, set);
  Options incomplete;
  incomplete.allow_incomplete = true;
  s = TableSet::Open(incomplete, rest, &set);
  ASSERT_TRUE(s.ok()) << s.ToString();
  // An incomplete set opens, and problems says what is missing.
  EXPECT_FALSE(set->problems().empty());
  int found = 0;
  std::string value;
  for (int i = 0; i < kEntries; ++i) {
    const Status g = set->Get(Key(i), &value);
    // Keys of the removed shard come back NotFound, not as a failure.
    EXPECT_TRUE(g.ok() || g.IsNotFound()) << g.ToString();
    found += g.ok();
  }
  EXPECT_GT(found, 0);
  // 0 < found < 500 shows that shard 2 held some keys and the others held the rest.
  EXPECT_LT(found, kEntries);

  // A pattern that matches no file is NotFound, raised before any table is opened.
  EXPECT_TRUE(TableSet::OpenPattern(Options(), dir_.File("none*"), &set).IsNotFound());
  EXPECT_TRUE(TableSet::Open(Options(), {}, &set).IsInvalidArgument());
  // A single missing path gives NotFound, the same kind Table::Open gives.
  s = TableSet::Open(Options(), {dir_.File("missing")}, &set);
  EXPECT_TRUE(s.IsNotFound()) << s.ToString();
}

// The intermediate tables go where the options say, not where the flags do:
// with the flag's directory missing, a build given its own directory works,
// and one that leaves it to the flag fails for want of it. Merging them
// logs nothing about their lack of a set id (that is for a user's tables).
TEST_F(VaroTableTest, IntermediateTablesFollowTheOptionsNotTheFlags) {
  // The captured log is checked for a complaint about the intermediate tables' empty set id.
  base::test::LogCapture log;
  const std::string saved_prefix = FLAGS_tmp_dir_and_prefix;
  const std::string saved_codec = FLAGS_codec;
  // Points the flag at a missing directory, so any intermediate table placed by the flag cannot be
  // written.
  FLAGS_tmp_dir_and_prefix = dir_.File("no/such/dir/tmp_");
  // Differs from intermediate_codec, so a build that took the flag's codec would not match the
  // options.
  FLAGS_codec = "zlib";
  ASSERT_EQ(0, mkdir(dir_.File("scratch").c_str(), 0755));
  BuildOptions build;
  build.memory_budget = 2000;  // several intermediate tables
  build.temp_dir = dir_.File("scratch");
  build.intermediate_codec = "none";
  for (TableBuilder::Kind kind : {TableBuilder::kExternalSort, TableBuilder::kSharded}) {
    SCOPED_TRACE(kind);
    const std::string path = dir_.File("t" + std::to_string(kind));
    ASSERT_TRUE(Build(kind, path, build).ok());
    EXPECT_FALSE(log.Contains("empty set id"));
    std::unique_ptr<TableSet> set;
    ASSERT_TRUE(TableSet::OpenPattern(Options(), path + "*", &set).ok());
    ExpectWhole(*set);
    log.Clear();  // the external sort's output is a plain table
  }
  BuildOptions by_flag = build;
  // With no temp_dir the intermediate tables fall back to the flag's missing directory, so the
  // build must fail with IOError.
  by_flag.temp_dir.clear();
  const Status s = Build(TableBuilder::kExternalSort, dir_.File("by_flag"), by_flag);
  EXPECT_TRUE(s.IsIOError()) << s.ToString();
  FLAGS_tmp_dir_and_prefix = saved_prefix;
  FLAGS_codec = saved_codec;
}

}  // namespace
}  // namespace varotable
