// The in-memory table's two-thread load, held against the on-disk table on
// tables of many blocks: the same entries, the same failure and the same
// log lines, wherever the damage lies relative to the split. (The shared
// reader tests in sstable_test.cc cover the table's behaviour otherwise.)
#include "file/sstable/internal/in_memory_sstable.h"

#include <stdio.h>

#include <string>
#include <vector>

#include "base/flags.h"
#include "base/scoped_ptr.h"
#include "file/sstable/internal/sstable_test_util.h"
#include "file/sstable/public/sstable.h"
#include "gtest/gtest.h"

namespace file {
namespace sstable {
namespace {

using test::Entries;
using test::Entry;

const int kBlocks = 24;

// kBlocks blocks of 8 entries; keys ascend, except that blocks 9 to 14
// (across the middle) hold one key, "k", with values in file order.
std::vector<Entries> ManyBlocks() {
  std::vector<Entries> blocks(kBlocks);
  for (int b = 0; b < kBlocks; ++b) {
    for (int i = 0; i < 8; ++i) {
      char key[16], value[16];
      snprintf(key, sizeof(key), "%c%05d", b < 9 ? 'a' : b <= 14 ? 'k' : 'p', b * 8 + i);
      snprintf(value, sizeof(value), "v%d", b * 8 + i);
      blocks[b].push_back(Entry(b >= 9 && b <= 14 ? std::string("k") : std::string(key),
                                std::string(value) + std::string(b % 5 * 7, 'x')));
    }
  }
  return blocks;
}

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

struct Read {
  Entries entries;
  Status end_status, table_status;
  std::string log;
};

// Opens path as kind and reads it all; stderr of the open and the scan.
Read ReadAll(const std::string& path, SSTable::Type type) {
  Read read;
  testing::internal::CaptureStderr();
  scoped_ptr<SSTable> t(SSTable::Open(path, type));
  if (t.get() != nullptr) {
    scoped_ptr<SSTable::Iterator> it(t->NewIterator());
    for (; !it->done(); it->Next()) read.entries.push_back(Entry(it->key(), it->value()));
    read.end_status = it->status();
    read.table_status = t->GetStatus();
  }
  read.log = testing::internal::GetCapturedStderr();
  return read;
}

// Loaded by the opening thread alone (false) or on two threads (true).
class InMemoryLoadTest : public testing::TestWithParam<bool> {
 protected:
  InMemoryLoadTest() { FLAGS_in_memory_sstable_parallel_load = GetParam(); }

  base::FlagSaver saver_;
};

INSTANTIATE_TEST_SUITE_P(Threads, InMemoryLoadTest, testing::Bool());

TEST_P(InMemoryLoadTest, MatchesTheOnDiskTable) {
  const Compression_Codec::CompressionCodec kNone = Compression_Codec::kUnCompress;
  const Compression_Codec::CompressionCodec kSnappy = Compression_Codec::kSnappy;
  const struct {
    const char* name;
    Compression_Codec::CompressionCodec codec;
    std::vector<int> damaged;  // blocks made unreadable
    int overstated;            // a block whose recorded size is too large, or -1
    const char* failure_line;  // logged once for the first damaged block
  } cases[] = {
      {"sound", kNone, {}, -1, nullptr},
      {"sound snappy", kSnappy, {}, -1, nullptr},
      {"first half", kNone, {3}, -1, "not a complete data block"},
      {"second half", kNone, {17}, -1, "not a complete data block"},
      {"both halves", kNone, {3, 17}, -1, "not a complete data block"},
      {"both halves snappy", kSnappy, {5, 20}, -1, "uncompress failed!"},
      {"last block", kSnappy, {kBlocks - 1}, -1, "uncompress failed!"},
      {"overstated size in the first half", kSnappy, {}, 2, nullptr},
      {"overstated size, damage after", kNone, {19}, 4, "not a complete data block"},
  };
  const std::vector<Entries> blocks = ManyBlocks();
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TableParts parts = test::PartsOf(blocks, c.codec);
    for (int b : c.damaged) {
      if (c.codec == kNone) {
        parts.blocks[b].resize(parts.blocks[b].size() - 1);  // entry runs past the end
      } else {
        parts.blocks[b] = std::string(parts.blocks[b].size(), '\x7f');
      }
    }
    if (c.overstated >= 0) parts.data_sizes[c.overstated] += 100;
    const std::string path = dir.File("t.sst");
    test::WriteBytes(path, parts.Bytes());

    const Read disk = ReadAll(path, SSTable::ON_DISK);
    const Read memory = ReadAll(path, SSTable::IN_MEMORY);
    size_t expected = 0;
    for (int b = 0; b < (c.damaged.empty() ? kBlocks : c.damaged[0]); ++b) {
      expected += blocks[b].size();
    }
    EXPECT_EQ(expected, disk.entries.size());
    EXPECT_EQ(disk.entries, memory.entries);
    EXPECT_EQ(disk.end_status, memory.end_status) << memory.end_status.ToString();
    EXPECT_EQ(disk.end_status, memory.table_status);
    EXPECT_EQ(c.damaged.empty(), memory.table_status.ok());
    if (c.failure_line != nullptr) {
      EXPECT_EQ(1, Count(memory.log, c.failure_line)) << memory.log;
      EXPECT_EQ(Count(disk.log, c.failure_line), Count(memory.log, c.failure_line));
    }

    // Lookups and seeks agree with the on-disk table, for present keys and
    // the keys between them, up to the damage (beyond it the on-disk table
    // still reads blocks that a scan never reaches).
    scoped_ptr<SSTable> on_disk(SSTable::Open(path, SSTable::ON_DISK));
    scoped_ptr<SSTable> in_memory(SSTable::Open(path, SSTable::IN_MEMORY));
    ASSERT_TRUE(on_disk.get() != nullptr && in_memory.get() != nullptr);
    testing::internal::CaptureStderr();
    for (int b = 0; b < (c.damaged.empty() ? kBlocks : c.damaged[0]); ++b) {
      for (const Entry& e : blocks[b]) {
        for (const std::string& key : {e.first, e.first + '\0', e.first.substr(0, 3)}) {
          std::string a, b;
          EXPECT_EQ(on_disk->Lookup(key, &a), in_memory->Lookup(key, &b)) << key;
          EXPECT_EQ(a, b) << key;
          scoped_ptr<SSTable::Iterator> x(on_disk->Seek(key)), y(in_memory->Seek(key));
          ASSERT_EQ(x->done(), y->done()) << key;
          if (!x->done()) {
            EXPECT_EQ(x->value(), y->value()) << key;
          }
        }
      }
    }
    testing::internal::GetCapturedStderr();
  }
}

// Keys sharing their first 8 bytes are told apart by the whole key, and
// keys shorter than 8 bytes by their length: in the in-memory table's key
// search and in the on-disk table's index search (one entry per block).
TEST(InMemorySSTableTest, KeysSharingAPrefix) {
  const std::vector<std::string> keys = {
      "", "a", "a\x01", "abcdefgh", std::string("abcdefgh\0", 9), "abcdefgh\x01",
      "abcdefghij", "abcdefghik", "abcdefgi", "b"};
  std::vector<Entries> blocks;
  for (size_t i = 0; i < keys.size(); ++i) blocks.push_back({Entry(keys[i], "v" + std::to_string(i))});
  test::TempDir dir;
  const std::string path = dir.File("t.sst");
  test::WriteBytes(path, test::PartsOf(blocks).Bytes());
  for (SSTable::Type type : {SSTable::ON_DISK, SSTable::IN_MEMORY}) {
    SCOPED_TRACE(type);
    scoped_ptr<SSTable> t(SSTable::Open(path, type));
    ASSERT_TRUE(t.get() != nullptr);
    for (size_t i = 0; i < keys.size(); ++i) {
      std::string value;
      EXPECT_TRUE(t->Lookup(keys[i], &value)) << i;
      EXPECT_EQ("v" + std::to_string(i), value) << i;
      // Just past the key (or on the key that is the key and a NUL): the
      // next key, or nothing.
      scoped_ptr<SSTable::Iterator> it(t->Seek(keys[i] + '\0'));
      const size_t next = i + 1;
      ASSERT_EQ(next >= keys.size(), it->done()) << i;
      if (next < keys.size()) {
        EXPECT_EQ(keys[next], it->key()) << i;
      }
    }
    std::string value;
    EXPECT_FALSE(t->Lookup("abcdefgh\x02", &value));
    EXPECT_FALSE(t->Lookup("abcdefg", &value));
    EXPECT_FALSE(t->Lookup("c", &value));
  }
}

}  // namespace
}  // namespace sstable
}  // namespace file
