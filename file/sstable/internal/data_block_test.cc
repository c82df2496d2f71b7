/*
 * Tests DataBlock's exact uncompressed bytes, its parsing of keys and values both in place and as
 * copies, and its byte-order comparison. They also cover refusal of damaged forms with the
 * expected log line and the entries kept, and a round trip through each codec. Last come the bound
 * that a recorded size puts on decompression, checked in a child process under an address-space
 * limit, and the fatal checks for bad codec numbers and indexes. Log output is captured from
 * stderr so that the tests can match the exact line each error writes.
 */
#include "file/sstable/internal/data_block.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <string>

#include <gtest/gtest.h>

#include "base/scoped_ptr.h"
#include "file/sstable/internal/sstable_test_util.h"
#include "util/compression/compression.h"

namespace file {
namespace sstable {
namespace {

// "DATABLK*", lengths 1 and 2, "a", "bc".
const std::string kOneEntry("DATABLK*\0\0\0\x01\0\0\0\x02" "abc", 19);

// Captures what FromString logs to stderr, so a case can check both the result and the error line.
std::string ParseLog(DataBlock* block, const std::string& bytes, bool* ok) {
  testing::internal::CaptureStderr();
  *ok = block->FromString(bytes);
  return testing::internal::GetCapturedStderr();
}

TEST(DataBlockTest, SingleEntryBytes) {
  DataBlock block(Compression_Codec::kUnCompress);
  EXPECT_EQ(0, block.GetUncompressedBufferSize());
  block.AddItem("a", "bc");
  // 19 is the 8-byte magic, two 4-byte lengths and the 3 bytes of "a" and "bc".
  EXPECT_EQ(19, block.GetUncompressedBufferSize());
  EXPECT_EQ(0, block.GetCompressedBufferSize());
  EXPECT_EQ(kOneEntry, block.ToString());
  EXPECT_EQ(19, block.GetCompressedBufferSize());
  block.ClearItems();
  EXPECT_EQ(0, block.GetUncompressedBufferSize());
  EXPECT_EQ(0, block.GetCompressedBufferSize());
  // With nothing added, no magic is written either, so the on-disk form is empty.
  EXPECT_EQ("", block.ToString());
}

TEST(DataBlockTest, EmptyEntryIsNotStoredButEmptyKeyIs) {
  DataBlock block(Compression_Codec::kUnCompress);
  block.AddItem("", "");
  EXPECT_EQ(0, block.GetUncompressedBufferSize());
  block.AddItem("", "x");
  // 17 bytes: the magic, a key length of 0, a value length of 1 and "x"; an empty key alone is
  // still stored.
  EXPECT_EQ(std::string("DATABLK*\0\0\0\0\0\0\0\x01x", 17), block.ToString());
}

TEST(DataBlockTest, ParseGivesEntriesInPlaceAndAsCopies) {
  DataBlock writer(Compression_Codec::kUnCompress);
  writer.AddItem("a", "bc");
  // A key holding a NUL and the byte 0xff checks that lengths, not terminators, bound a key, and
  // that high bytes survive.
  writer.AddItem(std::string("k\0\xff", 3), "");
  writer.AddItem("", "v");
  DataBlock block(Compression_Codec::kUnCompress);
  ASSERT_TRUE(block.FromString(writer.ToString()));
  ASSERT_EQ(3, block.GetDataItemSize());
  EXPECT_EQ("a", block.GetKey(0));
  EXPECT_EQ("bc", block.GetValue(0));
  EXPECT_EQ(std::string("k\0\xff", 3), block.GetKey(1));
  EXPECT_EQ("", block.GetValue(1));
  EXPECT_EQ("", block.GetKey(2));
  EXPECT_EQ("bc", std::string(block.ValueData(0), block.ValueSize(0)));
  EXPECT_EQ(3u, block.KeySize(1));
  // Byte order: the shorter first, bytes unsigned.
  EXPECT_EQ(0, block.CompareKey(0, "a", 1));
  EXPECT_LT(block.CompareKey(0, "ab", 2), 0);
  EXPECT_GT(block.CompareKey(0, "", 0), 0);
  // 0xff against 0x01 in the third byte gives a positive result, so bytes compare as unsigned.
  EXPECT_GT(block.CompareKey(1, "k\0\x01", 3), 0);
  // The second byte decides (0 against 1) before length does, so the longer key is still less.
  EXPECT_LT(block.CompareKey(1, "k\x01", 2), 0);
  EXPECT_EQ(0, block.CompareKey(2, "", 0));
  // The writing side does not feed the reading side.
  block.AddItem("z", "z");
  block.ClearItems();
  // AddItem and ClearItems touch only buffer_, so the three parsed entries stay.
  EXPECT_EQ(3, block.GetDataItemSize());
}

TEST(DataBlockTest, MagicAloneHasNoEntries) {
  DataBlock block(Compression_Codec::kUnCompress);
  // A form of just the magic parses as a valid block with zero entries.
  EXPECT_TRUE(block.FromString("DATABLK*"));
  EXPECT_EQ(0, block.GetDataItemSize());
  EXPECT_DEATH(block.GetKey(0),
               "Check failed: index < data_items_.size\\(\\) && !data_items_.empty\\(\\)\\. 0, 0");
}

TEST(DataBlockTest, IndexOutOfRangeIsFatal) {
  DataBlock block(Compression_Codec::kUnCompress);
  ASSERT_TRUE(block.FromString(kOneEntry));
  EXPECT_DEATH(block.GetValue(1), "Check failed: .*1, 1");
}

// Damaged uncompressed forms: each must be refused with the right line,
// reading nothing outside the block.
TEST(DataBlockTest, DamagedBlocksAreRefused) {
  // entries_kept is how many whole entries must remain after a refusal: 1 where the damage follows
  // a complete entry.
  struct Case {
    std::string bytes;
    const char* log;
    int entries_kept;
  } const kCases[] = {
      {"", "invalid data block header.", 0},
      {"DATABLK", "invalid data block header.", 0},
      {std::string("DATABLK\0\0\0\0\0\0\0\0\0", 16), "invalid data block header.", 0},
      {kOneEntry.substr(0, 18), "not a complete data block, begin: 0x", 0},
      {kOneEntry.substr(0, 15), "not a complete data block, ", 0},
      {kOneEntry + "x", "not a complete data block, ", 1},
      // Negative key length.
      {std::string("DATABLK*\xff\xff\xff\xff\0\0\0\0", 16), "not a complete data block, ", 0},
      // Lengths that together pass the end (and would overflow 32 bits).
      {std::string("DATABLK*\x7f\xff\xff\xff\x7f\xff\xff\xff", 16),
       "not a complete data block, ", 0},
      {kOneEntry + std::string("\0\0\0\x01\0\0\0\x05xyz", 11), "not a complete data block, ",
       1},
  };
  // A fresh block for each case means any entries kept can only come from that case's bytes.
  for (const Case& c : kCases) {
    DataBlock block(Compression_Codec::kUnCompress);
    bool ok = true;
    std::string log = ParseLog(&block, c.bytes, &ok);
    EXPECT_FALSE(ok) << c.log;
    EXPECT_NE(std::string::npos, log.find(c.log)) << log;
    EXPECT_EQ(c.entries_kept, block.GetDataItemSize()) << c.log;
  }
}

TEST(DataBlockTest, MissingMagicKeepsPreviousEntries) {
  DataBlock block(Compression_Codec::kUnCompress);
  ASSERT_TRUE(block.FromString(kOneEntry));
  bool ok = true;
  ParseLog(&block, "garbage!", &ok);
  EXPECT_FALSE(ok);
  ASSERT_EQ(1, block.GetDataItemSize());
  EXPECT_EQ("bc", block.GetValue(0));
}

TEST(DataBlockTest, FromStringSwapParsesTheSameBytes) {
  DataBlock block(Compression_Codec::kUnCompress);
  std::string bytes = kOneEntry;
  ASSERT_TRUE(block.FromStringSwap(&bytes));
  ASSERT_EQ(1, block.GetDataItemSize());
  EXPECT_EQ("a", block.GetKey(0));
}

class DataBlockCodecTest : public testing::TestWithParam<Compression_Codec::CompressionCodec> {};

TEST_P(DataBlockCodecTest, CompressedBlockRoundTrips) {
  DataBlock writer(GetParam());
  for (int i = 0; i < 200; ++i) {
    writer.AddItem("key" + std::to_string(i), std::string(i % 37, 'a' + i % 26));
  }
  const std::string disk = writer.ToString();
  // A compressed form of 200 entries is never empty, so an empty result here would mean a
  // compression failure.
  ASSERT_FALSE(disk.empty());
  EXPECT_EQ(static_cast<int64>(disk.size()), writer.GetCompressedBufferSize());

  // The algorithm name is chosen here independently of DataBlock, so the raw form is checked
  // through a separate codec object.
  scoped_ptr<util::Compression> codec(util::Compression::GetCompressionAlgorithm(
      GetParam() == Compression_Codec::kLzo    ? "lzo"
      : GetParam() == Compression_Codec::kZlib ? "zlib"
      : GetParam() == Compression_Codec::kGzip ? "gzip"
                                               : "snappy"));
  std::string raw;
  ASSERT_TRUE(codec.get()->Uncompress(disk.data(), disk.size(), &raw));
  EXPECT_EQ(writer.GetUncompressedBufferSize(), static_cast<int64>(raw.size()));
  EXPECT_EQ("DATABLK*", raw.substr(0, 8));

  DataBlock reader(GetParam());
  ASSERT_TRUE(reader.FromString(disk));
  ASSERT_EQ(200, reader.GetDataItemSize());
  EXPECT_EQ("key199", reader.GetKey(199));
  EXPECT_EQ(std::string(199 % 37, 'a' + 199 % 26), reader.GetValue(199));

  std::string copy = disk;
  DataBlock swapped(GetParam());
  ASSERT_TRUE(swapped.FromStringSwap(&copy));
  EXPECT_EQ(200, swapped.GetDataItemSize());

  // The size recorded in the index bounds the output: exactly that size
  // parses, one byte less is refused with one line, keeping what was parsed.
  const int32 recorded = static_cast<int32>(writer.GetUncompressedBufferSize());
  copy = disk;
  DataBlock bounded(GetParam());
  // Exactly the recorded size is enough room for decompression.
  ASSERT_TRUE(bounded.FromStringSwap(&copy, recorded));
  EXPECT_EQ(200, bounded.GetDataItemSize());
  copy = disk;
  testing::internal::CaptureStderr();
  // One byte short of the real size must be refused while the earlier 200 entries stay.
  EXPECT_FALSE(bounded.FromStringSwap(&copy, recorded - 1));
  std::string short_log = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, short_log.find("uncompress failed!")) << short_log;
  // The only newline is the last character, so the refusal logged exactly one line.
  EXPECT_EQ(short_log.find('\n'), short_log.size() - 1) << short_log;
  EXPECT_EQ(200, bounded.GetDataItemSize());

  bool ok = true;
  // Three 0xff bytes do not decompress under any of these codecs, and the 200 entries from the
  // earlier parse stay.
  std::string log = ParseLog(&reader, std::string(3, '\xff'), &ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(std::string::npos, log.find("uncompress failed!")) << log;
  EXPECT_EQ(200, reader.GetDataItemSize());
}

// kUnCompress is left out; it has no codec to round-trip through.
INSTANTIATE_TEST_SUITE_P(AllCodecs, DataBlockCodecTest,
                         testing::Values(Compression_Codec::kLzo, Compression_Codec::kZlib,
                                         Compression_Codec::kGzip,
                                         Compression_Codec::kSnappy));

#if defined(__SANITIZE_ADDRESS__)
// Defined when address sanitizer builds are detected, by either compiler's feature test.
#define VAROTABLE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VAROTABLE_ASAN 1
#endif
#endif

// Bytes of address space the process maps now.
size_t MappedBytes() {
  // The first field of /proc/self/statm is the process's total mapped size in pages.
  FILE* f = fopen("/proc/self/statm", "r");
  unsigned long pages = 0;
  if (f != NULL) {
    if (fscanf(f, "%lu", &pages) != 1) pages = 0;
    fclose(f);
  }
  // If the file cannot be read, pages stays 0 and so does the result.
  return pages * sysconf(_SC_PAGESIZE);
}

// In a child whose address space may grow by 64 MiB only: a 4 KiB block
// that inflates to 256 MiB must be refused, not allocated.
void ParseBombWithLittleMemory(Compression_Codec::CompressionCodec codec,
                               const std::string& bomb) {
  struct rlimit limit;
  getrlimit(RLIMIT_AS, &limit);
  // The limit is what is mapped now plus 64 MiB, far below the 256 MiB the bomb would inflate to.
  limit.rlim_cur = MappedBytes() + (64 << 20);
  if (setrlimit(RLIMIT_AS, &limit) != 0) exit(2);
  DataBlock block(codec);
  std::string bytes = bomb;
  // 4096 as the recorded size lets the parser refuse the block before allocating room for its full
  // output.
  bool ok = block.FromStringSwap(&bytes, 4096);
  // The exit code carries the result across the process boundary: 0 when refused, 1 when parsed,
  // and 2 when the limit could not be set.
  exit(ok ? 1 : 0);
}

TEST(DataBlockDeathTest, ZipBombIsRefusedWithoutAllocatingIt) {
#ifdef VAROTABLE_ASAN
  // Under the sanitizer the process maps too much for this limit to be meaningful.
  GTEST_SKIP() << "the address sanitizer maps more than an address-space limit allows";
#endif
  for (bool gzip : {false, true}) {
    const std::string bomb = test::DeflatedZeros(256 << 20, gzip);
    // The compressed bomb must stay under 1 MiB, so its input alone is far below the memory limit.
    ASSERT_LT(bomb.size(), 1u << 20);
    EXPECT_EXIT(ParseBombWithLittleMemory(
                    gzip ? Compression_Codec::kGzip : Compression_Codec::kZlib, bomb),
                testing::ExitedWithCode(0), "uncompress failed!")
        << gzip;
  }
}

TEST(DataBlockDeathTest, InvalidCodecNumberIsFatal) {
  EXPECT_DEATH(DataBlock(Compression_Codec::kUnknown),
               "Check failed: false\\. not supported yet!");
  // A negative number outside the codec table must fail the same way.
  EXPECT_DEATH(DataBlock(static_cast<Compression_Codec::CompressionCodec>(-1)),
               "not supported yet!");
}

}  // namespace
}  // namespace sstable
}  // namespace file
