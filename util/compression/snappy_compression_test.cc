/*
 * Tests the "snappy" codec's byte format and how it refuses bad input, in the same pattern as the
 * LZO tests. Chunk uses snappy's own compressor, whose output starts with the varint of the
 * uncompressed length, so Record rebuilds exactly what Compress should write. The malformed cases
 * add the check that n must equal the chunk's own length and that a huge n is refused before
 * anything is allocated for it.
 */
#include "util/compression/snappy_compression.h"

#include <snappy.h>

#include <string>

#include "base/string_util.h"
#include "gtest/gtest.h"

namespace util {
namespace {

std::string Word(int v) { return IntToBytes(v); }

int WordAt(const std::string& s, size_t pos) {
  const char* p = s.data() + pos;
  return BytesToInt(&p);
}

// The library's own output for data, as a record carries it.
std::string Chunk(const std::string& data) {
  // snappy::Compress writes the same raw format that the codec's RawCompress does.
  std::string out;
  snappy::Compress(data.data(), data.size(), &out);
  return out;
}

std::string Record(const std::string& data) {
  std::string chunk = Chunk(data);
  return Word(data.size()) + Word(chunk.size()) + chunk;
}

TEST(SnappyCompressionTest, WritesOneRecordPerChunk) {
  SnappyCompression codec;
  std::string out, back;
  ASSERT_TRUE(codec.Compress("abc", &out));
  EXPECT_EQ(Record("abc"), out);
  EXPECT_EQ(std::string("\0\0\0\3", 4), out.substr(0, 4));

  // 218422 is UN_COMPRESS_BUF_LEN, so this input fills exactly one record.
  std::string full(218422, 's');
  ASSERT_TRUE(codec.Compress(full, &out));
  EXPECT_EQ(Record(full), out);

  std::string over = full + "t";
  ASSERT_TRUE(codec.Compress(over, &out));
  EXPECT_EQ(Record(full) + Record("t"), out);
  // The second record's n sits at 8 plus the first record's c, and it must be the single extra
  // byte.
  EXPECT_EQ(1, WordAt(out, 8 + WordAt(out, 4)));
  ASSERT_TRUE(codec.Uncompress(out, &back));
  EXPECT_TRUE(over == back);

  ASSERT_TRUE(codec.Compress("", &out));
  EXPECT_EQ("", out);
  ASSERT_TRUE(codec.Uncompress("", &back));
  EXPECT_EQ("", back);
}

TEST(SnappyCompressionTest, RefusesMalformedRecords) {
  const std::string good = Record("first record");
  const std::string abc = Chunk("abc");
  // A valid snappy chunk that is longer than any record may hold; its n is
  // refused before anything is allocated for it.
  const std::string big = Chunk(std::string(218423, 'b'));
  // Each case appends one bad record after a good one; in "damaged chunk" only the varint of 3
  // survives, so the length checks pass and decoding itself must fail.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"length word cut short", good + std::string("\0\0", 2)},
      {"no compressed length", good + Word(3)},
      {"zero n", good + Word(0) + Word(abc.size()) + abc},
      {"negative n", good + Word(-3) + Word(abc.size()) + abc},
      {"n above the chunk size", good + Word(218423) + Word(big.size()) + big},
      {"huge n", good + Word(0x7fffffff) + Word(abc.size()) + abc},
      {"n differs from the chunk's own length", good + Word(4) + Word(abc.size()) + abc},
      {"zero c", good + Word(3) + Word(0) + abc},
      {"negative c", good + Word(3) + Word(-1) + abc},
      {"c past the input", good + Word(3) + Word(abc.size() + 1) + abc},
      {"c above the worst case", good + Word(3) + Word(254858) + abc},
      {"trailing byte", good + "x"},
      {"damaged chunk", good + Word(3) + Word(abc.size()) + abc.substr(0, 1) + "\xff\xff\xff"},
  };
  SnappyCompression codec;
  for (const Case& c : cases) {
    std::string out = "junk";
    // Every case fails with the good first record kept in out.
    EXPECT_FALSE(codec.Uncompress(c.bytes, &out)) << c.what;
    EXPECT_EQ("first record", out) << c.what;
  }
}

TEST(SnappyCompressionTest, FlippedLengthWordsAreRefused) {
  SnappyCompression codec;
  // 250000 bytes span two chunks, and every fifth byte varies.
  std::string input(250000, 'q'), packed, out;
  for (size_t i = 0; i < input.size(); i += 5) input[i] = static_cast<char>('a' + i % 11);
  ASSERT_TRUE(codec.Compress(input, &packed));
  size_t second = 8 + WordAt(packed, 4);
  // Each single-bit flip in n or c of either record must be refused.
  for (size_t word : {size_t(0), size_t(4), second, second + 4}) {
    for (int bit = 0; bit < 32; ++bit) {
      std::string damaged = packed;
      damaged[word + bit / 8] ^= static_cast<char>(1 << (bit % 8));
      EXPECT_FALSE(codec.Uncompress(damaged, &out)) << word << ":" << bit;
    }
  }
}

}  // namespace
}  // namespace util
