// Reading behaviour shared by every table kind: each test runs against every
// reader in kKinds (the on-disk table with and without its file mapping, and
// the in-memory table), which must yield the same entries.
#include "file/sstable/internal/sstable.h"

#include <stdio.h>
#include <unistd.h>

#include <limits>
#include <string>
#include <vector>

#include "base/callback_spec.h"
#include "base/flags.h"
#include "base/scoped_ptr.h"
#include "file/sstable/internal/on_disk_sstable.h"
#include "file/sstable/internal/sstable_test_util.h"
#include "file/sstable/public/sstable.h"
#include "gtest/gtest.h"

namespace file {
namespace sstable {
namespace {

using test::Entries;
using test::Entry;
using test::PartsOf;
using test::TableParts;
using test::TempDir;

const Compression_Codec::CompressionCodec kNone = Compression_Codec::kUnCompress;

// A way of reading one table file. Every reader kind must pass the shared
// tests; a new kind (a merged table over one file, say) adds a line to
// kKinds below.
struct TableKind {
  const char* name;
  SSTable* (*open)(const std::string& path);
  bool has_reverse;     // supports NewReverseIterator
  bool reads_on_open;   // every data block is read by Open
};

SSTable* OpenOnDisk(const std::string& path) { return SSTable::Open(path, SSTable::ON_DISK); }
// Every block read with pread into the block cache.
SSTable* OpenOnDiskUnmapped(const std::string& path) {
  const bool saved = FLAGS_on_disk_sstable_mmap;
  FLAGS_on_disk_sstable_mmap = false;
  SSTable* table = SSTable::Open(path, SSTable::ON_DISK);
  FLAGS_on_disk_sstable_mmap = saved;
  return table;
}
SSTable* OpenInMemory(const std::string& path) { return SSTable::Open(path, SSTable::IN_MEMORY); }

const TableKind kKinds[] = {
    {"OnDisk", &OpenOnDisk, true, false},
    {"OnDiskUnmapped", &OpenOnDiskUnmapped, true, false},
    {"InMemory", &OpenInMemory, false, true},
};

std::string Name(const testing::TestParamInfo<TableKind>& info) { return info.param.name; }

// Entries from it on to the end (or max_steps entries).
Entries Drain(SSTable::Iterator* it, size_t max_steps = 1u << 20) {
  Entries out;
  for (; !it->done() && out.size() < max_steps; it->Next()) {
    out.push_back(Entry(it->key(), it->value()));
  }
  return out;
}

// Three blocks of two entries each, first keys "b", "d", "f".
std::vector<Entries> ThreeBlocks() {
  return {{{"b", "vb"}, {"c", "vc"}},
          {{"d", "vd"}, {"e", "ve"}},
          {{"f", "vf"}, {"g", "vg"}}};
}

class TableTest : public testing::TestWithParam<TableKind> {
 protected:
  // Writes the table under name and opens it with the kind under test.
  SSTable* OpenTable(const std::string& bytes, const std::string& name = "t.sst") {
    path_ = dir_.File(name);
    test::WriteBytes(path_, bytes);
    return GetParam().open(path_);
  }
  SSTable* OpenTable(const TableParts& parts, const std::string& name = "t.sst") {
    return OpenTable(parts.Bytes(), name);
  }

  TempDir dir_;
  std::string path_;
};

TEST_P(TableTest, SeeksOnThreeBlocks) {
  scoped_ptr<SSTable> t(OpenTable(PartsOf(ThreeBlocks())));
  ASSERT_TRUE(t.get() != NULL);
  const struct {
    const char* key;
    const char* expect;  // first key reached, or null for done
  } cases[] = {
      {"", "b"},  {"a", "b"}, {"b", "b"},  {"c", "c"},  {"cc", "d"},
      {"d", "d"}, {"e", "e"}, {"ee", "f"}, {"g", "g"},  {"h", NULL},
  };
  const Entries all = test::Concat(ThreeBlocks());
  for (const auto& c : cases) {
    scoped_ptr<SSTable::Iterator> it(t->Seek(c.key));
    if (c.expect == NULL) {
      EXPECT_TRUE(it->done()) << c.key;
      continue;
    }
    ASSERT_FALSE(it->done()) << c.key;
    EXPECT_EQ(c.expect, it->key()) << c.key;
    EXPECT_EQ(std::string("v") + c.expect, it->value()) << c.key;
    // The rest of the table follows in order.
    Entries rest = Drain(it.get());
    Entries expect;
    for (const Entry& e : all) {
      if (e.first >= c.expect) expect.push_back(e);
    }
    EXPECT_EQ(expect, rest) << c.key;
  }
}

TEST_P(TableTest, FullScanThenDoneStaysDone) {
  scoped_ptr<SSTable> t(OpenTable(PartsOf(ThreeBlocks())));
  ASSERT_TRUE(t.get() != NULL);
  scoped_ptr<SSTable::Iterator> it(t->NewIterator());
  EXPECT_EQ(test::Concat(ThreeBlocks()), Drain(it.get()));
  EXPECT_TRUE(it->done());
  it->Next();
  EXPECT_TRUE(it->done());
}

TEST_P(TableTest, SeekKeyRepositionsAnIterator) {
  scoped_ptr<SSTable> t(OpenTable(PartsOf(ThreeBlocks())));
  ASSERT_TRUE(t.get() != NULL);
  scoped_ptr<SSTable::Iterator> it(t->Seek("e"));
  it->SeekKey("z");
  EXPECT_TRUE(it->done());
  it->SeekKey("c");
  ASSERT_FALSE(it->done());
  EXPECT_EQ("c", it->key());
  it->SeekKey("b");  // Backward within the same block.
  ASSERT_FALSE(it->done());
  EXPECT_EQ("b", it->key());
  it->SeekKey("ff");
  ASSERT_FALSE(it->done());
  EXPECT_EQ("g", it->key());
}

// Equal keys that end one block and begin the next: seeks and lookups find
// the first of them, and they form one group in memory.
TEST_P(TableTest, EqualKeysStraddlingABlockBoundary) {
  std::vector<Entries> blocks = {{{"a", "0"}, {"k", "1"}, {"k", "2"}},
                                 {{"k", "3"}, {"m", "4"}},
                                 {{"n", "5"}}};
  scoped_ptr<SSTable> t(OpenTable(PartsOf(blocks)));
  ASSERT_TRUE(t.get() != NULL);
  scoped_ptr<SSTable::Iterator> it(t->Seek("k"));
  EXPECT_EQ((Entries{{"k", "1"}, {"k", "2"}, {"k", "3"}, {"m", "4"}, {"n", "5"}}),
            Drain(it.get()));
  std::string value;
  EXPECT_TRUE(t->Lookup("k", &value));
  EXPECT_EQ("1", value);
  it.reset(t->Seek("j"));
  ASSERT_FALSE(it->done());
  EXPECT_EQ("1", it->value());
}

TEST_P(TableTest, GroupsOfEqualKeys) {
  scoped_ptr<SSTable> t(OpenTable(PartsOf({{{"a", "1"}, {"a", "2"}, {"b", "3"}}})));
  ASSERT_TRUE(t.get() != NULL);
  scoped_ptr<SSTable::Iterator> it(t->Seek("a"));
  EXPECT_EQ((Entries{{"a", "1"}, {"a", "2"}, {"b", "3"}}), Drain(it.get()));
  it.reset(t->Seek("aa"));
  ASSERT_FALSE(it->done());
  EXPECT_EQ(Entry("b", "3"), Entry(it->key(), it->value()));
  it->SeekKey("a");
  ASSERT_FALSE(it->done());
  EXPECT_EQ(Entry("a", "1"), Entry(it->key(), it->value()));
  it.reset(t->Seek("c"));
  EXPECT_TRUE(it->done());
}

TEST_P(TableTest, Lookup) {
  scoped_ptr<SSTable> t(
      OpenTable(PartsOf({{{"a", "1"}, {"b", "2"}}, {{"b", "3"}, {"d", std::string("x\0y", 3)}}})));
  ASSERT_TRUE(t.get() != NULL);
  std::string value = "unchanged";
  EXPECT_FALSE(t->Lookup("c", &value));
  EXPECT_FALSE(t->Lookup("", &value));
  EXPECT_FALSE(t->Lookup("e", &value));
  EXPECT_FALSE(t->Lookup("bb", &value));
  EXPECT_EQ("unchanged", value);
  EXPECT_TRUE(t->Lookup("b", &value));
  EXPECT_EQ("2", value);
  EXPECT_TRUE(t->Lookup("d", &value));
  EXPECT_EQ(std::string("x\0y", 3), value);
  EXPECT_TRUE(t->Lookup("a", &value));
  EXPECT_EQ("1", value);
}

TEST_P(TableTest, KeysWithNulAndHighBytesInByteOrder) {
  // Unsigned byte order: "\x7f" < "\x80" < "\xff", and a prefix first.
  Entries entries = {{std::string("\0", 1), "nul"}, {std::string("\0\0", 2), "nulnul"},
                     {"\x7f", "7f"}, {"\x80", "80"}, {"\xff", "ff"}, {"\xff\x01", "ff01"}};
  scoped_ptr<SSTable> t(OpenTable(PartsOf({{entries[0], entries[1]},
                                           {entries[2], entries[3]},
                                           {entries[4], entries[5]}})));
  ASSERT_TRUE(t.get() != NULL);
  for (const Entry& e : entries) {
    std::string value;
    EXPECT_TRUE(t->Lookup(e.first, &value)) << e.second;
    EXPECT_EQ(e.second, value);
  }
  scoped_ptr<SSTable::Iterator> it(t->Seek("\x81"));
  ASSERT_FALSE(it->done());
  EXPECT_EQ("ff", it->value());
}

TEST_P(TableTest, TableWithoutBlocks) {
  scoped_ptr<SSTable> t(OpenTable(PartsOf({})));
  ASSERT_TRUE(t.get() != NULL);
  for (const char* key : {"", "a"}) {
    scoped_ptr<SSTable::Iterator> it(t->Seek(key));
    EXPECT_TRUE(it->done());
    std::string value;
    EXPECT_FALSE(t->Lookup(key, &value));
  }
  EXPECT_EQ(0, t->EntryCount());
}

// What the streaming builder writes for no entries: one data block of zero
// bytes, recorded as 0 bytes uncompressed. It reads as a table without
// entries, with no failure anywhere; the same block holding a byte is
// damage.
TEST_P(TableTest, OnlyDataBlockEmpty) {
  TableParts parts = PartsOf({{}});
  ASSERT_EQ("", parts.blocks[0]);
  parts.data_sizes[0] = 0;
  scoped_ptr<SSTable> t(OpenTable(parts));
  ASSERT_TRUE(t.get() != NULL);
  scoped_ptr<SSTable::Iterator> it(t->Seek(""));
  EXPECT_TRUE(it->done());
  EXPECT_TRUE(it->status().ok()) << it->status().ToString();
  std::string value;
  EXPECT_FALSE(t->Lookup("", &value));
  EXPECT_TRUE(t->GetStatus().ok()) << t->GetStatus().ToString();

  parts.blocks[0] = "x";
  EXPECT_TRUE(OpenTable(parts, "holds_a_byte") == nullptr);
}

// A block holding only its magic is passed over by iteration and seeks.
TEST_P(TableTest, BlockWithoutEntriesIsSkipped) {
  TableParts parts = PartsOf({{{"a", "1"}}, {}, {{"c", "3"}}, {}});
  parts.blocks[1] = "DATABLK*";
  parts.first_keys[1] = "b";
  parts.blocks[3] = "DATABLK*";
  parts.first_keys[3] = "d";
  scoped_ptr<SSTable> t(OpenTable(parts));
  ASSERT_TRUE(t.get() != NULL);
  scoped_ptr<SSTable::Iterator> it(t->NewIterator());
  EXPECT_EQ((Entries{{"a", "1"}, {"c", "3"}}), Drain(it.get()));
  for (const char* key : {"b", "bb", "c"}) {
    it.reset(t->Seek(key));
    ASSERT_FALSE(it->done()) << key;
    EXPECT_EQ("c", it->key()) << key;
  }
  it.reset(t->Seek("d"));
  EXPECT_TRUE(it->done());
  std::string value;
  EXPECT_TRUE(t->Lookup("c", &value));
  EXPECT_EQ("3", value);
}

// A damaged block ends what every kind yields: the entries before it, and
// the iterator then says which block of which table failed, as does the
// table's GetStatus.
TEST_P(TableTest, DamagedMiddleBlockEndsTheTable) {
  TableParts parts = PartsOf({{{"a", "1"}, {"b", "2"}}, {{"c", "3"}}, {{"e", "5"}}});
  parts.blocks[1].resize(parts.blocks[1].size() - 1);  // entry runs past the end
  const std::string failure =
      ": data block 1 at offset " + std::to_string(parts.blocks[0].size()) + ": ";
  testing::internal::CaptureStderr();
  scoped_ptr<SSTable> t(OpenTable(parts));
  ASSERT_TRUE(t.get() != NULL);
  EXPECT_EQ(GetParam().reads_on_open, !t->GetStatus().ok()) << t->GetStatus().ToString();
  scoped_ptr<SSTable::Iterator> it(t->NewIterator());
  EXPECT_TRUE(it->status().ok());
  EXPECT_EQ((Entries{{"a", "1"}, {"b", "2"}}), Drain(it.get()));
  EXPECT_TRUE(it->status().IsCorruption()) << it->status().ToString();
  EXPECT_EQ(path_ + failure + "does not decompress or parse", it->status().message());
  it->Next();
  EXPECT_TRUE(it->done());
  EXPECT_FALSE(it->status().ok());
  EXPECT_EQ(it->status(), t->GetStatus());
  // Seeks into the damage end there too; a seek before it starts afresh.
  for (const char* key : {"c", "d"}) {
    it->SeekKey(key);
    EXPECT_TRUE(it->done()) << key;
    EXPECT_EQ(path_ + failure + "does not decompress or parse", it->status().message())
        << key;
  }
  it->SeekKey("b");
  ASSERT_FALSE(it->done());
  EXPECT_TRUE(it->status().ok());
  if (GetParam().has_reverse) {
    it.reset(t->NewReverseIterator());
    EXPECT_EQ((Entries{{"e", "5"}}), Drain(it.get()));
    EXPECT_EQ(path_ + failure + "does not decompress or parse", it->status().message());
  }
  std::string value;
  EXPECT_TRUE(t->Lookup("b", &value));
  EXPECT_FALSE(t->Lookup("c", &value));
  EXPECT_FALSE(t->Lookup("e", &value));
  EXPECT_NE(std::string::npos,
            testing::internal::GetCapturedStderr().find("not a complete data block, "));
}

// A sound table reports OK to the end, in every direction.
TEST_P(TableTest, StatusStaysOkOnASoundTable) {
  scoped_ptr<SSTable> t(OpenTable(PartsOf(ThreeBlocks(), Compression_Codec::kSnappy)));
  ASSERT_TRUE(t.get() != NULL);
  scoped_ptr<SSTable::Iterator> it(t->NewIterator());
  EXPECT_EQ(6u, Drain(it.get()).size());
  EXPECT_TRUE(it->status().ok());
  it.reset(t->Seek("zz"));
  EXPECT_TRUE(it->done());
  EXPECT_TRUE(it->status().ok());
  if (GetParam().has_reverse) {
    it.reset(t->NewReverseIterator());
    EXPECT_EQ(6u, Drain(it.get()).size());
    EXPECT_TRUE(it->status().ok());
  }
  std::string value;
  EXPECT_FALSE(t->Lookup("a", &value));
  EXPECT_TRUE(t->GetStatus().ok()) << t->GetStatus().ToString();
}

// A file cut short after Open: the kinds that read blocks later meet a short
// read (the mapping is made on first use, so it is not made for a file that
// has already shrunk), and say so; the in-memory table has it all.
TEST_P(TableTest, FileTruncatedAfterOpen) {
  const TableParts parts = PartsOf(ThreeBlocks());
  scoped_ptr<SSTable> t(OpenTable(parts));
  ASSERT_TRUE(t.get() != NULL);
  const size_t cut = parts.blocks[0].size() + parts.blocks[1].size() + 3;
  ASSERT_EQ(0, truncate(path_.c_str(), cut));
  scoped_ptr<SSTable::Iterator> it(t->NewIterator());
  if (GetParam().reads_on_open) {
    EXPECT_EQ(test::Concat(ThreeBlocks()), Drain(it.get()));
    EXPECT_TRUE(it->status().ok());
    return;
  }
  EXPECT_EQ(4u, Drain(it.get()).size());
  const std::string expect = path_ + ": data block 2 at offset " +
                             std::to_string(cut - 3) + ": short read, 3 of " +
                             std::to_string(parts.blocks[2].size()) + " bytes";
  EXPECT_TRUE(it->status().IsIOError());
  EXPECT_EQ(0u, it->status().message().find(expect)) << it->status().message();
  EXPECT_EQ(it->status(), t->GetStatus());
  if (GetParam().has_reverse) {
    it.reset(t->NewReverseIterator());
    EXPECT_TRUE(it->done());
    EXPECT_EQ(0u, it->status().message().find(expect)) << it->status().message();
  }
}

TEST_P(TableTest, EveryCodecReadsBack) {
  std::vector<Entries> blocks(5);
  for (int i = 0; i < 100; ++i) {
    char key[16];
    snprintf(key, sizeof(key), "key%05d", i);
    blocks[i / 20].push_back(Entry(key, std::string(i % 37, 'a' + i % 26)));
  }
  const Entries all = test::Concat(blocks);
  for (Compression_Codec::CompressionCodec codec :
       {Compression_Codec::kLzo, Compression_Codec::kZlib, Compression_Codec::kUnCompress,
        Compression_Codec::kGzip, Compression_Codec::kSnappy}) {
    scoped_ptr<SSTable> t(OpenTable(PartsOf(blocks, codec), "codec" + std::to_string(codec)));
    ASSERT_TRUE(t.get() != NULL) << codec;
    scoped_ptr<SSTable::Iterator> it(t->NewIterator());
    EXPECT_EQ(all, Drain(it.get())) << codec;
    for (const Entry& e : all) {
      std::string value;
      ASSERT_TRUE(t->Lookup(e.first, &value)) << codec << " " << e.first;
      EXPECT_EQ(e.second, value);
    }
    EXPECT_EQ(100, t->EntryCount());
  }
}

// A compressed block that inflates far beyond the size its index entry
// records is refused as it decompresses, as a damaged block is.
TEST_P(TableTest, BlockLargerThanItsRecordedSizeEndsTheTable) {
  for (Compression_Codec::CompressionCodec codec :
       {Compression_Codec::kZlib, Compression_Codec::kGzip}) {
    TableParts parts = PartsOf({{{"a", "1"}, {"b", "2"}}, {{"c", "3"}}, {{"e", "5"}}}, codec);
    parts.blocks[1] = test::DeflatedZeros(16 << 20, codec == Compression_Codec::kGzip);
    testing::internal::CaptureStderr();
    scoped_ptr<SSTable> t(OpenTable(parts, "bomb" + std::to_string(codec)));
    ASSERT_TRUE(t.get() != NULL) << codec;
    scoped_ptr<SSTable::Iterator> it(t->NewIterator());
    EXPECT_EQ((Entries{{"a", "1"}, {"b", "2"}}), Drain(it.get())) << codec;
    EXPECT_TRUE(it->status().IsCorruption()) << codec;
    EXPECT_EQ(it->status(), t->GetStatus()) << codec;
    std::string value;
    EXPECT_FALSE(t->Lookup("c", &value)) << codec;
    EXPECT_NE(std::string::npos,
              testing::internal::GetCapturedStderr().find("uncompress failed!"))
        << codec;
  }
}

// The recorded uncompressed size bounds a block's output: a block that fits
// in it reads back whatever the record says beyond that (an overstated,
// absent or huge record), one byte less than its content refuses it.
TEST_P(TableTest, RecordedSizeBoundsButNeedNotMatchTheBlock) {
  const std::vector<Entries> blocks = {{{"a", "1"}, {"b", "2"}}, {{"c", "3"}}, {{"e", "5"}}};
  for (Compression_Codec::CompressionCodec codec :
       {Compression_Codec::kLzo, Compression_Codec::kZlib, Compression_Codec::kGzip,
        Compression_Codec::kSnappy}) {
    const TableParts base = PartsOf(blocks, codec);
    const int32 real = base.data_sizes[1];
    const struct {
      int32 recorded;
      bool readable;
    } cases[] = {{real, true}, {real + 1000, true}, {0, true}, {-5, true},
                 {std::numeric_limits<int32>::max(), true}, {real - 1, false}};
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << codec << " recorded " << c.recorded);
      TableParts parts = base;
      parts.data_sizes[1] = c.recorded;
      testing::internal::CaptureStderr();
      scoped_ptr<SSTable> t(OpenTable(parts, "sized" + std::to_string(codec)));
      ASSERT_TRUE(t.get() != NULL);
      scoped_ptr<SSTable::Iterator> it(t->NewIterator());
      const Entries expected =
          c.readable ? test::Concat(blocks) : Entries{{"a", "1"}, {"b", "2"}};
      EXPECT_EQ(expected, Drain(it.get()));
      EXPECT_EQ(c.readable, it->status().ok());
      std::string value;
      EXPECT_EQ(c.readable, t->Lookup("c", &value));
      EXPECT_EQ(c.readable, t->GetStatus().ok());
      testing::internal::GetCapturedStderr();
    }
  }
}

bool Collect(const std::string& key, const std::string& value, Entries* out) {
  out->push_back(Entry(key, value));
  return out->size() < 2;
}

TEST_P(TableTest, MetadataShowsUserItemsOnly) {
  TableParts parts = PartsOf({{{"a", "1"}}});
  parts.meta = {{"ShardID", "3"}, {"hfile.OTHER", "x"}, {"ShardID", "4"}, {"NumShard", "9"}};
  parts.entry_count = 42;  // The trailer's count is reported as it stands.
  scoped_ptr<SSTable> t(OpenTable(parts));
  ASSERT_TRUE(t.get() != NULL);
  EXPECT_EQ("3", t->GetMetaData("ShardID"));
  EXPECT_EQ("x", t->GetMetaData("hfile.OTHER"));
  EXPECT_EQ("", t->GetMetaData("hfile.LASTKEY"));
  EXPECT_EQ("", t->GetMetaData("hfile.COMPARATOR"));
  EXPECT_EQ("", t->GetMetaData("missing"));
  EXPECT_EQ(42, t->EntryCount());
  EXPECT_EQ(path_, t->GetPath());

  // The callback returns false on the second item: exactly two calls.
  Entries seen;
  scoped_ptr<base::ResultCallback2<bool, const std::string&, const std::string&> > cb(
      base::NewPermanentCallback(&Collect, &seen));
  t->IterMetaData(cb.get());
  EXPECT_EQ((Entries{{"ShardID", "3"}, {"hfile.OTHER", "x"}}), seen);
}

TEST_P(TableTest, TrailerVersionIsNotChecked) {
  std::string bytes = PartsOf(ThreeBlocks()).Bytes();
  bytes[bytes.size() - 1] = 2;  // version 2
  scoped_ptr<SSTable> t(OpenTable(bytes));
  ASSERT_TRUE(t.get() != NULL);
  std::string value;
  EXPECT_TRUE(t->Lookup("e", &value));
}

TEST_P(TableTest, MissingPathAndTinyFileGiveNull) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(NULL, GetParam().open(dir_.File("missing")));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, log.find("open sstable failed: " + dir_.File("missing")));

  testing::internal::CaptureStderr();
  EXPECT_EQ(NULL, OpenTable("0123456789"));
  log = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, log.find("Read file trailer failed."));
}

// Fields that a damaged or hostile trailer or index can carry. Each must be
// refused by Open (one ERROR line naming the problem) or give a table that
// reads without crashing. Counts the file cannot hold are refused.
TEST_P(TableTest, HostileFixedBlocks) {
  const TableParts good = PartsOf(ThreeBlocks());
  const std::string bytes = good.Bytes();
  const size_t t0 = bytes.size() - 60;  // trailer start
  auto with_field = [&](size_t offset, int width, int64 v) {
    std::string b = bytes;
    for (int i = width - 1; i >= 0; --i, v >>= 8) b[t0 + offset + i] = static_cast<char>(v & 0xff);
    return b;
  };
  const struct {
    const char* name;
    std::string bytes;
    const char* log;  // expected in the log when Open refuses; null if it may open
  } cases[] = {
      {"info offset negative", with_field(8, 8, -5), "offset outside the file"},
      {"info offset huge", with_field(8, 8, int64(1) << 60), "offset outside the file"},
      {"index offset beyond file", with_field(16, 8, 100000), "offset outside the file"},
      {"index before info", with_field(16, 8, 3), "get invalid file info length: "},
      {"meta index offset beyond file", with_field(28, 8, 1 << 30), "meta index offset outside"},
      {"meta index before index", with_field(28, 8, 1), "get invalid data index length: "},
      {"codec 7", with_field(52, 4, 7), "unsupported compression codec in trailer: 7"},
      {"codec -1", with_field(52, 4, -1), "unsupported compression codec in trailer: -1"},
      {"codec 5", with_field(52, 4, 5), "unsupported compression codec in trailer: 5"},
      {"block count larger than index", with_field(24, 4, 1000),
       "trailer: 1000 data blocks, but the index lists 3"},
      {"block count negative", with_field(24, 4, -1), "data index count -1 is negative"},
      {"entry count negative", with_field(48, 4, -7), "entry count -7 is negative"},
      {"uncompressed bytes not the index's", with_field(40, 8, 5),
       "trailer: 5 uncompressed bytes, but the index records"},
      {"bad trailer magic", with_field(0, 1, 'X'), "parse file trailer failed, invalid format!"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    scoped_ptr<SSTable> t(OpenTable(c.bytes));
    std::string log = testing::internal::GetCapturedStderr();
    if (c.log != NULL) {
      EXPECT_EQ(NULL, t.get()) << c.name;
      EXPECT_NE(std::string::npos, log.find(c.log)) << c.name << ": " << log;
      continue;
    }
    ASSERT_TRUE(t.get() != NULL) << c.name;
    scoped_ptr<SSTable::Iterator> it(t->NewIterator());
    EXPECT_EQ(test::Concat(ThreeBlocks()), Drain(it.get())) << c.name;
  }
}

// The file info and the index are read together, but their faults are
// reported in file order: a damaged file info before a bad index extent, and
// a damaged index only once the file info parsed.
TEST_P(TableTest, FileInfoFaultsComeBeforeIndexFaults) {
  const TableParts parts = PartsOf(ThreeBlocks());
  const std::string good = parts.Bytes();
  const size_t info = parts.blocks[0].size() + parts.blocks[1].size() + parts.blocks[2].size();
  const size_t index = good.find("IDXBLK)+");
  ASSERT_NE(std::string::npos, index);
  std::string bad_info = good;
  bad_info[info + 4] = '\x85';                   // a key length past the end
  std::string bad_both = bad_info;
  bad_both[bad_both.size() - 60 + 28] = '\x40';  // meta index offset far beyond the file
  std::string bad_index = good;
  bad_index[index] = 'X';
  const struct {
    std::string bytes;
    const char* log;
    const char* absent;
  } cases[] = {
      {bad_info, "parse file info failed, invalid format!", "data index"},
      {bad_both, "parse file info failed, invalid format!", "meta index offset outside"},
      {bad_index, "invalid data index header", "file info"},
      {bad_index, "parse data index failed, invalid format.", "file info"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    scoped_ptr<SSTable> t(OpenTable(c.bytes));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(NULL, t.get()) << c.log;
    EXPECT_NE(std::string::npos, log.find(c.log)) << log;
    EXPECT_EQ(std::string::npos, log.find(c.absent)) << log;
  }
}

// Index offsets that point outside the data region make the block unreadable
// instead of reading elsewhere.
TEST_P(TableTest, HostileBlockOffsets) {
  const std::vector<std::pair<int64, int64> > offsets = {
      {0, 1 << 30}, {0, -40}, {-1, 10}, {30, 10}};
  for (const auto& o : offsets) {
    TableParts parts = PartsOf(ThreeBlocks());
    std::string bytes = parts.Bytes();
    // Rewrite the offsets of the first two index entries in place.
    const size_t index_start = bytes.find("IDXBLK)+");
    ASSERT_NE(std::string::npos, index_start);
    size_t entry1 = index_start + 8 + 8 + 4 + 1 + 1;  // after entry 0 ("b")
    for (int i = 7; i >= 0; --i) {
      bytes[index_start + 8 + i] = static_cast<char>((o.first >> (8 * (7 - i))) & 0xff);
      bytes[entry1 + i] = static_cast<char>((o.second >> (8 * (7 - i))) & 0xff);
    }
    testing::internal::CaptureStderr();
    scoped_ptr<SSTable> t(OpenTable(bytes));
    ASSERT_TRUE(t.get() != NULL);
    scoped_ptr<SSTable::Iterator> it(t->NewIterator());
    Entries got = Drain(it.get());
    std::string value;
    t->Lookup("b", &value);
    t->Lookup("f", &value);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(got.empty()) << o.first << " " << o.second;
    EXPECT_TRUE(it->status().IsCorruption()) << it->status().ToString();
    EXPECT_NE(std::string::npos, it->status().message().find(": invalid extent"))
        << it->status().message();
  }
}

// Every truncation and many byte flips of a small compressed table: Open
// gives null or a table that seeks, looks up and iterates to the end.
TEST_P(TableTest, TruncatedAndFlippedFilesNeverCrash) {
  for (Compression_Codec::CompressionCodec codec :
       {Compression_Codec::kUnCompress, Compression_Codec::kSnappy, Compression_Codec::kZlib}) {
    TableParts parts = PartsOf(ThreeBlocks(), codec);
    parts.meta = {{"k", "v"}};
    const std::string bytes = parts.Bytes();
    std::vector<std::string> variants;
    for (size_t len = 0; len < bytes.size(); ++len) variants.push_back(bytes.substr(0, len));
    for (size_t pos = 0; pos < bytes.size(); ++pos) {
      for (int mask : {0x01, 0x80, 0xff}) {
        std::string b = bytes;
        b[pos] = static_cast<char>(b[pos] ^ mask);
        variants.push_back(b);
      }
    }
    testing::internal::CaptureStderr();
    int opened = 0;
    for (size_t v = 0; v < variants.size(); ++v) {
      // A fresh name each time: rewriting one file in place makes some file
      // systems flush it to disk on every close.
      scoped_ptr<SSTable> t(OpenTable(variants[v], "v" + std::to_string(v)));
      unlink(path_.c_str());
      if (t.get() == NULL) continue;
      ++opened;
      scoped_ptr<SSTable::Iterator> it(t->NewIterator());
      EXPECT_LE(Drain(it.get()).size(), 6u);
      for (const char* key : {"", "b", "d", "dd", "g", "z"}) {
        it.reset(t->Seek(key));
        Drain(it.get());
        std::string value;
        t->Lookup(key, &value);
      }
      t->GetMetaData("k");
      if (GetParam().has_reverse) {
        it.reset(t->NewReverseIterator());
        EXPECT_LE(Drain(it.get()).size(), 6u);
      }
    }
    testing::internal::GetCapturedStderr();
    EXPECT_GT(opened, 0) << codec;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, TableTest, testing::ValuesIn(kKinds), Name);

// Operations on paths that need no table.

class StaticReadTest : public testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(StaticReadTest, GetMetaDataReadsUserItems) {
  TableParts parts = PartsOf({{{"a", "1"}}});
  parts.meta = {{"name", "value"}, {"empty", ""}};
  test::WriteBytes(dir_.File("t"), parts.Bytes());
  std::string value;
  EXPECT_TRUE(SSTable::GetMetaData(dir_.File("t"), "name", &value));
  EXPECT_EQ("value", value);
  EXPECT_FALSE(SSTable::GetMetaData(dir_.File("t"), "empty", &value));
  EXPECT_EQ("", value);
  EXPECT_FALSE(SSTable::GetMetaData(dir_.File("t"), "hfile.LASTKEY", &value));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(SSTable::GetMetaData(dir_.File("none"), "name", &value));
  EXPECT_NE(std::string::npos,
            testing::internal::GetCapturedStderr().find("open sstable failed: "));
}

TEST_F(StaticReadTest, GetEntryCountReadsOnlyTheTrailer) {
  TableParts parts = PartsOf(ThreeBlocks());
  std::string bytes = parts.Bytes();
  // Damage the file info: the count still reads.
  bytes[parts.blocks[0].size() + parts.blocks[1].size() + parts.blocks[2].size() + 4] = '\x85';
  test::WriteBytes(dir_.File("t"), bytes);
  int count = 0;
  EXPECT_TRUE(SSTable::GetEntryCount(dir_.File("t"), &count));
  EXPECT_EQ(6, count);
  testing::internal::CaptureStderr();
  EXPECT_EQ(NULL, SSTable::Open(dir_.File("t"), SSTable::ON_DISK));
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find(
                                   "parse file info failed, invalid format!"));
  test::WriteBytes(dir_.File("short"), "short");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(SSTable::GetEntryCount(dir_.File("short"), &count));
  testing::internal::GetCapturedStderr();
}

TEST(SSTableDeathTest, OpenOnHadoopIsFatal) {
  TempDir dir;
  test::WriteBytes(dir.File("t"), PartsOf(ThreeBlocks()).Bytes());
  EXPECT_DEATH(SSTable::Open(dir.File("t"), SSTable::ON_HADOOP),
               "Check failed: false. invalid sstable type: 2");
}

TEST(SSTableDeathTest, InMemoryHasNoReverseIterator) {
  TempDir dir;
  test::WriteBytes(dir.File("t"), PartsOf(ThreeBlocks()).Bytes());
  scoped_ptr<SSTable> t(SSTable::Open(dir.File("t"), SSTable::IN_MEMORY));
  ASSERT_TRUE(t.get() != NULL);
  EXPECT_DEATH(t->NewReverseIterator(), "NewReverseIterator not supported!");
}

TEST(SSTableDeathTest, LoadingTwiceIsFatal) {
  TempDir dir;
  test::WriteBytes(dir.File("t"), PartsOf(ThreeBlocks()).Bytes());
  SSTable::Impl impl;
  EXPECT_TRUE(impl.LoadFile(dir.File("t")));
  EXPECT_DEATH(impl.LoadFile(dir.File("t")),
               "Check failed: !file_base_.get\\(\\). the sstable is already opened.");
}

}  // namespace
}  // namespace sstable
}  // namespace file
