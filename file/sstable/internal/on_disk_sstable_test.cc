#include "file/sstable/internal/on_disk_sstable.h"

#include <stdio.h>
#include <unistd.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/scoped_ptr.h"
#include "file/sstable/internal/sstable_test_util.h"
#include "gtest/gtest.h"

namespace file {
namespace sstable {
namespace {

using test::Entries;
using test::Entry;
using test::PartsOf;
using test::TableParts;

std::string Key(int i) {
  char buf[16];
  snprintf(buf, sizeof(buf), "k%06d", i);
  return buf;
}
std::string Value(int i) { return "value-" + std::to_string(i * 7919) + std::string(i % 50, 'v'); }

// n blocks of per_block entries, keys Key(0) ... in order.
std::vector<Entries> Blocks(int n, int per_block) {
  std::vector<Entries> blocks(n);
  for (int i = 0; i < n * per_block; ++i) blocks[i / per_block].push_back(Entry(Key(i), Value(i)));
  return blocks;
}

Entries Drain(SSTable::Iterator* it) {
  Entries out;
  for (; !it->done(); it->Next()) out.push_back(Entry(it->key(), it->value()));
  return out;
}

class OnDiskTest : public testing::Test {
 protected:
  OnDiskTest() : saved_cache_(FLAGS_on_disk_sstable_block_cache) {}
  ~OnDiskTest() { FLAGS_on_disk_sstable_block_cache = saved_cache_; }

  // Opens the table with a block cache of cache_blocks blocks.
  OnDiskSSTable* OpenTable(const TableParts& parts, int cache_blocks) {
    test::WriteBytes(dir_.File("t"), parts.Bytes());
    FLAGS_on_disk_sstable_block_cache = cache_blocks;
    return static_cast<OnDiskSSTable*>(SSTable::Open(dir_.File("t"), SSTable::ON_DISK));
  }

  // Four threads look up, seek and iterate both ways over one table.
  void ReadFromThreads(Compression_Codec::CompressionCodec codec);

  test::TempDir dir_;
  const int32 saved_cache_;
};

TEST_F(OnDiskTest, ReverseIterationYieldsEverythingBackwards) {
  std::vector<Entries> blocks = Blocks(4, 3);
  blocks[2].insert(blocks[2].begin(), blocks[1].back());  // a key straddling 1 and 2
  scoped_ptr<OnDiskSSTable> t(OpenTable(PartsOf(blocks), 128));
  ASSERT_TRUE(t.get() != NULL);
  Entries expect = test::Concat(blocks);
  Entries backward(expect.rbegin(), expect.rend());
  scoped_ptr<SSTable::Iterator> it(t->NewReverseIterator());
  EXPECT_EQ(backward, Drain(it.get()));
  it->Next();
  EXPECT_TRUE(it->done());
}

TEST_F(OnDiskTest, ReverseIterationSkipsBlocksWithoutEntries) {
  TableParts parts = PartsOf({{{"a", "1"}}, {}, {{"c", "3"}, {"d", "4"}}, {}});
  parts.blocks[1] = parts.blocks[3] = "DATABLK*";
  parts.first_keys[1] = "b";
  parts.first_keys[3] = "e";
  scoped_ptr<OnDiskSSTable> t(OpenTable(parts, 128));
  ASSERT_TRUE(t.get() != NULL);
  scoped_ptr<SSTable::Iterator> it(t->NewReverseIterator());
  EXPECT_EQ((Entries{{"d", "4"}, {"c", "3"}, {"a", "1"}}), Drain(it.get()));
}

TEST_F(OnDiskTest, ReverseIterationStopsAtADamagedBlock) {
  TableParts parts = PartsOf(Blocks(3, 2));
  parts.blocks[1] = "DATABLK*\x01";
  testing::internal::CaptureStderr();
  scoped_ptr<OnDiskSSTable> t(OpenTable(parts, 128));
  ASSERT_TRUE(t.get() != NULL);
  scoped_ptr<SSTable::Iterator> it(t->NewReverseIterator());
  EXPECT_EQ((Entries{{Key(5), Value(5)}, {Key(4), Value(4)}}), Drain(it.get()));
  testing::internal::GetCapturedStderr();
}

TEST_F(OnDiskTest, ReverseIteratorOfTableWithoutBlocksIsDone) {
  scoped_ptr<OnDiskSSTable> t(OpenTable(PartsOf({}), 128));
  ASSERT_TRUE(t.get() != NULL);
  scoped_ptr<SSTable::Iterator> it(t->NewReverseIterator());
  EXPECT_TRUE(it->done());
}

TEST_F(OnDiskTest, ReverseSeekKeyIsFatal) {
  scoped_ptr<OnDiskSSTable> t(OpenTable(PartsOf(Blocks(1, 2)), 128));
  ASSERT_TRUE(t.get() != NULL);
  scoped_ptr<SSTable::Iterator> it(t->NewReverseIterator());
  EXPECT_DEATH(it->SeekKey("a"), "Not supported!");
}

// A block comes from the cache exactly when the cache still holds it: the
// same object while cached, a fresh read once evicted.
TEST_F(OnDiskTest, CacheCapacityDecidesWhatIsReread) {
  const struct {
    int capacity;
    bool first_block_still_cached;
  } cases[] = {{0, false}, {1, false}, {2, true}, {-1, true}};
  for (const auto& c : cases) {
    scoped_ptr<OnDiskSSTable> t(OpenTable(PartsOf(Blocks(3, 2)), c.capacity));
    ASSERT_TRUE(t.get() != NULL);
    base::shared_ptr<BlockView> first = t->LoadDiskDataBlock(0);
    ASSERT_TRUE(first.get() != NULL);
    base::shared_ptr<BlockView> again = t->LoadDiskDataBlock(0);
    EXPECT_EQ(c.capacity != 0, first.get() == again.get()) << c.capacity;
    t->LoadDiskDataBlock(1);
    again = t->LoadDiskDataBlock(0);
    EXPECT_EQ(c.first_block_still_cached, first.get() == again.get()) << c.capacity;
    // Whatever the capacity, the values are right.
    for (int i : {0, 5, 1, 4, 2, 3}) {
      std::string value;
      EXPECT_TRUE(t->Lookup(Key(i), &value));
      EXPECT_EQ(Value(i), value);
    }
  }
}

TEST_F(OnDiskTest, EvictedBlockStaysReadableByItsIterator) {
  scoped_ptr<OnDiskSSTable> t(OpenTable(PartsOf(Blocks(4, 3)), 1));
  ASSERT_TRUE(t.get() != NULL);
  scoped_ptr<SSTable::Iterator> it(t->Seek(Key(0)));
  ASSERT_FALSE(it->done());
  // Other readers push block 0 out of the one-block cache.
  std::string value;
  EXPECT_TRUE(t->Lookup(Key(11), &value));
  EXPECT_TRUE(t->Lookup(Key(7), &value));
  it->Next();
  ASSERT_FALSE(it->done());
  EXPECT_EQ(Key(1), it->key());
  EXPECT_EQ(Value(1), it->value());
  it->Next();
  it->Next();
  ASSERT_FALSE(it->done());
  EXPECT_EQ(Key(3), it->key());
}

// A merged iterator reads its tables' iterators in place with copying off:
// entry() must follow every step across blocks, empty ones included, and
// stay readable while other readers push the iterator's block out of a
// one-block cache (read from the mapping or, without it, owned by the
// cache).
TEST_F(OnDiskTest, InPlaceEntriesFollowBothIteratorsAcrossBlocks) {
  std::vector<Entries> blocks = Blocks(4, 3);
  blocks.insert(blocks.begin() + 2, Entries());
  TableParts parts = PartsOf(blocks);
  parts.blocks[2] = "DATABLK*";
  parts.first_keys[2] = Key(6);
  const Entries forward = test::Concat(blocks);
  const Entries backward(forward.rbegin(), forward.rend());
  const bool saved_mmap = FLAGS_on_disk_sstable_mmap;
  for (bool mmap : {true, false}) {
    FLAGS_on_disk_sstable_mmap = mmap;
    scoped_ptr<OnDiskSSTable> t(OpenTable(parts, 1));
    FLAGS_on_disk_sstable_mmap = saved_mmap;
    ASSERT_TRUE(t.get() != NULL);
    for (bool reverse : {false, true}) {
      scoped_ptr<SSTable::Iterator> it(reverse ? t->NewReverseIterator() : t->Seek(""));
      InPlaceEntries* in_place = dynamic_cast<InPlaceEntries*>(it.get());
      ASSERT_TRUE(in_place != NULL);
      in_place->set_copy_entries(false);
      Entries got;
      std::string value;
      for (; !it->done(); it->Next()) {
        EXPECT_TRUE(t->Lookup(Key(reverse ? 0 : 11), &value));
        const EntryRef& e = in_place->entry();
        got.push_back(Entry(std::string(e.key, e.key_size), std::string(e.value, e.value_size)));
      }
      EXPECT_TRUE(it->status().ok());
      EXPECT_EQ(reverse ? backward : forward, got) << "mmap " << mmap << " reverse " << reverse;
    }
  }
}

// After the file is emptied behind the table's back, block reads fail: the
// on-disk table reports the keys absent and the failed read through its
// status, while the in-memory table answers from memory.
TEST_F(OnDiskTest, EmptiedFileEndsOnDiskReadsNotInMemoryOnes) {
  TableParts parts = PartsOf(Blocks(3, 2));
  scoped_ptr<OnDiskSSTable> t(OpenTable(parts, 0));
  ASSERT_TRUE(t.get() != NULL);
  scoped_ptr<SSTable> in_memory(SSTable::Open(dir_.File("t"), SSTable::IN_MEMORY));
  ASSERT_TRUE(in_memory.get() != NULL);
  ASSERT_EQ(0, truncate(dir_.File("t").c_str(), 0));
  std::string value;
  EXPECT_FALSE(t->Lookup(Key(2), &value));
  EXPECT_TRUE(t->GetStatus().IsIOError()) << t->GetStatus().ToString();
  EXPECT_NE(std::string::npos, t->GetStatus().message().find(": data block 0 at offset 0: short read"))
      << t->GetStatus().message();
  scoped_ptr<SSTable::Iterator> it(t->NewIterator());
  EXPECT_TRUE(it->done());
  EXPECT_TRUE(it->status().IsIOError()) << it->status().ToString();
  EXPECT_TRUE(in_memory->GetStatus().ok());
  EXPECT_TRUE(in_memory->Lookup(Key(2), &value));
  EXPECT_EQ(Value(2), value);
  it.reset(in_memory->NewIterator());
  EXPECT_EQ(test::Concat(Blocks(3, 2)), Drain(it.get()));
}

// A file truncated by someone else after the table mapped it: reading a
// cut-off page of the mapping raises SIGBUS. Without the mapping
// (--on_disk_sstable_mmap=false) the same read is a failed block.
TEST_F(OnDiskTest, TruncationAfterMappingFaultsUnlessTheMappingIsOff) {
  const TableParts parts = PartsOf(Blocks(40, 40));  // well over a page
  for (bool mapped : {true, false}) {
    SCOPED_TRACE(mapped);
    const bool saved = FLAGS_on_disk_sstable_mmap;
    FLAGS_on_disk_sstable_mmap = mapped;
    scoped_ptr<OnDiskSSTable> t(OpenTable(parts, 128));
    FLAGS_on_disk_sstable_mmap = saved;
    ASSERT_TRUE(t.get() != NULL);
    std::string value;
    ASSERT_TRUE(t->Lookup(Key(0), &value));  // maps the file when mapped
    ASSERT_EQ(0, truncate(dir_.File("t").c_str(), 0));
    if (mapped) {
      EXPECT_DEATH(t->Lookup(Key(1500), &value), "");
      continue;
    }
    EXPECT_FALSE(t->Lookup(Key(1500), &value));
    EXPECT_TRUE(t->GetStatus().IsIOError()) << t->GetStatus().ToString();
  }
}

// Threads sharing one table through a tiny cache: every value read must be
// the one written (run under ThreadSanitizer by scripts/test --tsan).
// Uncompressed blocks are read in place, their layouts made by whichever
// thread comes first; compressed ones go through the cache.
TEST_F(OnDiskTest, ThreadsShareOneTableWithATinyCache) {
  for (Compression_Codec::CompressionCodec codec :
       {Compression_Codec::kSnappy, Compression_Codec::kUnCompress}) {
    SCOPED_TRACE(codec);
    ReadFromThreads(codec);
  }
}

void OnDiskTest::ReadFromThreads(Compression_Codec::CompressionCodec codec) {
  const int kBlocks = 40, kPerBlock = 40, kTotal = kBlocks * kPerBlock;
  TableParts parts = PartsOf(Blocks(kBlocks, kPerBlock), codec);
  scoped_ptr<OnDiskSSTable> t(OpenTable(parts, 2));
  ASSERT_TRUE(t.get() != NULL);
  std::vector<std::thread> threads;
  std::vector<int> errors(4, 0);
  for (int n = 0; n < 4; ++n) {
    threads.emplace_back([&, n] {
      std::mt19937 rng(n);
      for (int round = 0; round < 300; ++round) {
        int i = rng() % kTotal;
        std::string value;
        if (!t->Lookup(Key(i), &value) || value != Value(i)) ++errors[n];
        if (t->Lookup(Key(i) + "x", &value)) ++errors[n];
        scoped_ptr<SSTable::Iterator> it(t->Seek(Key(i)));
        for (int j = i; j < i + 8 && j < kTotal; ++j, it->Next()) {
          if (it->done() || it->key() != Key(j) || it->value() != Value(j)) ++errors[n];
        }
      }
      scoped_ptr<SSTable::Iterator> rit(t->NewReverseIterator());
      for (int j = kTotal - 1; j >= 0; --j, rit->Next()) {
        if (rit->done() || rit->key() != Key(j)) ++errors[n];
      }
    });
  }
  for (size_t i = 0; i < threads.size(); ++i) threads[i].join();
  EXPECT_EQ(std::vector<int>(4, 0), errors);
}

// Lookups walk blocks in place and stop early once a block's framing has
// been found sound; a damaged block never is, so a key before the damage
// stays absent on every lookup, as when the whole block is parsed.
TEST_F(OnDiskTest, KeyBeforeTheDamageInABlockStaysAbsent) {
  TableParts parts = PartsOf({{{"a", "1"}, {"b", "2"}, {"c", "3"}}, {{"e", "5"}}});
  parts.blocks[0].resize(parts.blocks[0].size() - 1);
  testing::internal::CaptureStderr();
  scoped_ptr<OnDiskSSTable> t(OpenTable(parts, 128));
  ASSERT_TRUE(t.get() != NULL);
  std::string value;
  for (int round = 0; round < 2; ++round) {
    EXPECT_FALSE(t->Lookup("a", &value)) << round;
    EXPECT_FALSE(t->Lookup("b", &value)) << round;
  }
  EXPECT_NE(std::string::npos,
            testing::internal::GetCapturedStderr().find("not a complete data block, "));
}

}  // namespace
}  // namespace sstable
}  // namespace file
