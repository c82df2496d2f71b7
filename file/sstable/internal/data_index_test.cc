/*
 * Tests DataIndex as a writer and a reader. A writer is filled with AddDataBlockInfo and
 * serialised by ToString; a second DataIndex parses those bytes with FromString or FromBuffer.
 * Only the parsed side reports blocks, offsets, sizes and keys. The tests cover which block
 * FindMinimalBlock picks, offsets summed from the first AddDataBlockInfo argument, and that every
 * truncated or damaged input is refused with a known log line. They also check that a failed parse
 * keeps the entries it read before the failure. Stderr is captured around failing parses so that
 * their log lines can be searched.
 */
#include "file/sstable/internal/data_index.h"

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace file {
namespace sstable {
namespace {

// A buffer holding bytes, as FromBuffer takes it.
std::unique_ptr<char[]> Buffer(const std::string& bytes) {
  // The bytes are copied with no terminator, so the buffer is exactly bytes.size() long and a
  // parse that reads past the end would overrun it.
  std::unique_ptr<char[]> buffer(new char[bytes.size()]);
  memcpy(buffer.get(), bytes.data(), bytes.size());
  return buffer;
}

// Every block gets compressed size 10 and data size 20, so only the keys differ between cases. The
// caller owns the returned index. EXPECT_TRUE is used rather than ASSERT_TRUE because gtest's
// fatal assertions can only appear in functions returning void.
DataIndex* IndexWithKeys(const std::vector<std::string>& keys) {
  DataIndex writer;
  for (const std::string& k : keys) writer.AddDataBlockInfo(10, 20, k);
  DataIndex* index = new DataIndex;
  EXPECT_TRUE(index->FromString(writer.ToString()));
  return index;
}

// FindMinimalBlock returns the index of the first block whose first key is not less than the key,
// minus one, and never less than 0. For keys b, d, f and key "e", the first such block is 2 ("f"),
// so the result is 1. Key "d" gives 1 - 1 = 0, because an entry equal to "d" may also end block 0.
// Key "a" gives 0 - 1, which is raised to 0. The "\xff" cases only pass if bytes compare unsigned:
// "b" lands before "\xff", giving 2 - 1 = 1.
TEST(DataIndexTest, FindMinimalBlockStartsBeforeEqualFirstKeys) {
  struct Case {
    std::vector<std::string> keys;
    std::string key;
    int block;
  } const kCases[] = {
      {{"b", "d", "f"}, "a", 0}, {{"b", "d", "f"}, "b", 0}, {{"b", "d", "f"}, "c", 0},
      {{"b", "d", "f"}, "d", 0}, {{"b", "d", "f"}, "e", 1}, {{"b", "d", "f"}, "f", 1},
      {{"b", "d", "f"}, "g", 2}, {{"a", "b", "b", "c"}, "b", 0},
      {{"a", "b", "b", "c"}, "c", 2}, {{"a", "b", "b", "c"}, "d", 3},
      {{"k"}, "", 0},           {{"k"}, "k", 0},          {{"k"}, "z", 0},
      // Unsigned bytes and prefixes.
      {{"a", "ab", std::string("\xff", 1)}, "aa", 0},
      {{"a", "ab", std::string("\xff", 1)}, "b", 1},
      {{"a", "ab", std::string("\xff", 1)}, std::string("\xff\x00", 2), 2},
  };
  for (const Case& c : kCases) {
    std::unique_ptr<DataIndex> index(IndexWithKeys(c.keys));
    EXPECT_EQ(c.block, index->FindMinimalBlock(c.key)) << c.key;
  }
}

// The offset of block i is the sum of the first AddDataBlockInfo arguments before it: 0, then 100,
// then 100 + 50 = 150. The second argument is what GetDataSize returns.
TEST(DataIndexTest, OffsetsAccumulateCompressedSizes) {
  DataIndex writer;
  writer.AddDataBlockInfo(100, 300, "a");
  writer.AddDataBlockInfo(50, 70, "b");
  writer.AddDataBlockInfo(1, 1, "c");
  // The writer's block list stays empty; entries become readable only after a parse.
  EXPECT_EQ(0, writer.GetBlockSize());
  DataIndex index;
  ASSERT_TRUE(index.FromString(writer.ToString()));
  ASSERT_EQ(3, index.GetBlockSize());
  EXPECT_EQ(0, index.GetOffset(0));
  EXPECT_EQ(100, index.GetOffset(1));
  EXPECT_EQ(150, index.GetOffset(2));
  EXPECT_EQ(70, index.GetDataSize(1));
  EXPECT_EQ("c", index.GetKey(2));
  // An index outside the parsed entries is a fatal CHECK, not an error return.
  EXPECT_DEATH(index.GetOffset(3), "Check failed: index < block_info_.size\\(\\)\\. ");
}

// A parse of exactly the 8 header bytes succeeds with no entries. Anything shorter fails on the
// header. Any cut inside the one entry fails as an incomplete file.
TEST(DataIndexTest, SingleEntryBytesAndTruncation) {
  DataIndex writer;
  EXPECT_EQ("", writer.ToString());
  writer.AddDataBlockInfo(19, 19, "k");
  const std::string bytes = writer.ToString();
  // An empty writer serialises to nothing, but a writer with one entry serialises to 22 bytes: the
  // header, then the entry.
  EXPECT_EQ(std::string("IDXBLK)+\0\0\0\0\0\0\0\0\0\0\0\x13\x01k", 22), bytes);

  DataIndex index;
  ASSERT_TRUE(index.FromString(bytes));
  ASSERT_EQ(1, index.GetBlockSize());
  EXPECT_EQ(0, index.GetOffset(0));
  EXPECT_EQ(19, index.GetDataSize(0));
  EXPECT_EQ("k", index.GetKey(0));

  // Every shorter prefix is refused without reading past its end.
  for (size_t len = 0; len < bytes.size(); ++len) {
    DataIndex damaged;
    testing::internal::CaptureStderr();
    bool ok = damaged.FromString(bytes.substr(0, len));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(len == 8, ok) << len;
    if (len < 8) {
      EXPECT_NE(std::string::npos, log.find("invalid data index header")) << len;
    } else if (len > 8) {
      EXPECT_NE(std::string::npos, log.find("incomplete file, begin: 0x")) << log;
    }
  }
}

// Each damaged tail follows a complete first entry and an entry head. The parse fails on the
// second key's length or bytes, yet entry 0 stays readable.
TEST(DataIndexTest, DamagedKeyLengthsAreRefusedKeepingEarlierEntries) {
  DataIndex writer;
  writer.AddDataBlockInfo(19, 19, "k");
  const std::string good = writer.ToString();
  const std::string entry_head("\0\0\0\0\0\0\0\x13\0\0\0\x13", 12);
  const std::string kBad[] = {
      good + entry_head + "\xff",                            // negative length
      good + entry_head + "\x8c\x7f\xff",                     // vint past the end
      good + entry_head + std::string("\x8c\x7f\xff\xff\xff", 5) + "xy",  // huge key
      good + entry_head + "\x05" "ab",                        // key past the end
  };
  for (const std::string& bytes : kBad) {
    DataIndex index;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(index.FromString(bytes));
    EXPECT_NE(std::string::npos,
              testing::internal::GetCapturedStderr().find("incomplete file, "));
    ASSERT_EQ(1, index.GetBlockSize());
    EXPECT_EQ("k", index.GetKey(0));
  }
}

// A parse refused for its header leaves the entries of the earlier successful parse in place.
TEST(DataIndexTest, MissingMagicKeepsParsedEntries) {
  std::unique_ptr<DataIndex> index(IndexWithKeys({"a", "b"}));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(index->FromString("IDXBLK)-"));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(2, index->GetBlockSize());
  EXPECT_EQ("b", index->GetKey(1));
  EXPECT_EQ(std::string("a"), std::string(index->KeyData(0), index->KeySize(0)));
}

// FromBuffer parses the index after a prefix of the buffer it takes over;
// whatever the expected count, it gives what FromString gives. Keys of 128
// bytes and more have lengths of several bytes.
TEST(DataIndexTest, FromBufferMatchesFromString) {
  DataIndex writer;
  const std::vector<std::string> keys = {"", "a", std::string(127, 'b'), std::string(128, 'c'),
                                         std::string(300, 'd'), "e"};
  for (size_t i = 0; i < keys.size(); ++i) {
    writer.AddDataBlockInfo(static_cast<int>(i + 1) * 1000, static_cast<int>(i) * 7, keys[i]);
  }
  const std::string bytes = writer.ToString();
  DataIndex reference;
  ASSERT_TRUE(reference.FromString(bytes));
  ASSERT_EQ(6, reference.GetBlockSize());
  for (size_t expected : {0, 1, 6, 7, 1 << 30}) {
    const std::string prefixed = "file info bytes" + bytes;
    std::unique_ptr<char[]> buffer = Buffer(prefixed);
    DataIndex index;
    ASSERT_TRUE(index.FromBuffer(&buffer, prefixed.size(), 15, expected)) << expected;
    ASSERT_EQ(reference.GetBlockSize(), index.GetBlockSize()) << expected;
    for (int i = 0; i < index.GetBlockSize(); ++i) {
      EXPECT_EQ(reference.GetOffset(i), index.GetOffset(i));
      EXPECT_EQ(reference.GetDataSize(i), index.GetDataSize(i));
      EXPECT_EQ(keys[i], index.GetKey(i));
      EXPECT_EQ(keys[i], std::string(index.KeyData(i), index.KeySize(i)));
    }
    EXPECT_EQ(3, index.FindMinimalBlock(std::string(200, 'c')));
    EXPECT_EQ(5, index.FindMinimalBlock("z"));
  }

  // Damage after the prefix: the same log line, the entries before kept.
  const std::string damaged = "xx" + bytes.substr(0, bytes.size() - 1);
  std::unique_ptr<char[]> buffer = Buffer(damaged);
  DataIndex index;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(index.FromBuffer(&buffer, damaged.size(), 2, 6));
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("incomplete file, "));
  ASSERT_EQ(5, index.GetBlockSize());
  EXPECT_EQ(keys[4], index.GetKey(4));

  // No magic at begin: refused, nothing taken over.
  buffer = Buffer(bytes);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(index.FromBuffer(&buffer, bytes.size(), 1, 0));
  EXPECT_NE(std::string::npos,
            testing::internal::GetCapturedStderr().find("invalid data index header"));
  EXPECT_EQ(bytes, std::string(buffer.get(), bytes.size()));
  EXPECT_EQ(5, index.GetBlockSize());
}

// Keys of one length take the parse's fast path; a cut in the last of them
// is still found wherever it falls.
TEST(DataIndexTest, EqualLengthKeysCutAnywhere) {
  DataIndex writer;
  for (int i = 0; i < 5; ++i) writer.AddDataBlockInfo(10, 20, std::string(3, 'a' + i));
  const std::string bytes = writer.ToString();
  for (size_t cut = 0; cut <= 16; ++cut) {
    DataIndex index;
    testing::internal::CaptureStderr();
    const bool ok = index.FromString(bytes.substr(0, bytes.size() - cut));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(cut == 0 || cut == 16, ok) << cut;
    ASSERT_EQ(cut == 0 ? 5 : 4, index.GetBlockSize()) << cut;
    EXPECT_EQ("ddd", index.GetKey(3));
    EXPECT_EQ(30, index.GetOffset(3));
  }
}

}  // namespace
}  // namespace sstable
}  // namespace file
