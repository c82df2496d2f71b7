/*
 * Tests the "lzo" codec's byte format and how it refuses bad input. The expected records are built
 * with the LZO library directly through Chunk and Record, so Compress is checked against the
 * library's own output rather than against itself. The tests cover chunk boundaries, a record
 * split into two pieces, a table of malformed tails after one good record, and a single-bit flip
 * in each bit of the first two records' length words.
 */
#include "util/compression/lzo_compression.h"

#include <lzo/lzo1x.h>

#include <string>
#include <vector>

#include "base/string_util.h"
#include "gtest/gtest.h"

namespace util {
namespace {

// Writes the 4-byte header word; the first test pins its layout as big-endian, and the tests use
// it to forge zero, negative or oversized lengths.
std::string Word(int v) { return IntToBytes(v); }

// Reads a header word back, here to locate the second record.
int WordAt(const std::string& s, size_t pos) {
  const char* p = s.data() + pos;
  return BytesToInt(&p);
}

// The library's own output for data, as a record carries it.
std::string Chunk(const std::string& data) {
  // Sized to the worst case n + n/16 + 64 + 3, the same bound the codec uses.
  std::vector<unsigned char> out(data.size() + data.size() / 16 + 67);
  std::vector<unsigned char> work(LZO1X_1_MEM_COMPRESS);
  lzo_uint size = 0;
  EXPECT_EQ(LZO_E_OK,
            lzo1x_1_compress(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                             out.data(), &size, work.data()));
  return std::string(reinterpret_cast<const char*>(out.data()), size);
}

std::string Record(const std::string& data) {
  std::string chunk = Chunk(data);
  // A record is n, then c, then the c compressed bytes.
  return Word(data.size()) + Word(chunk.size()) + chunk;
}

TEST(LzoCompressionTest, WritesOneRecordPerChunk) {
  LzoCompression codec;
  std::string out;
  ASSERT_TRUE(codec.Compress("abc", &out));
  EXPECT_EQ(Record("abc"), out);
  EXPECT_EQ(std::string("\0\0\0\3", 4), out.substr(0, 4));

  // 262144 equals IN_LEN, so exactly one full record results and no empty one follows.
  std::string full(262144, 'a'), back;
  ASSERT_TRUE(codec.Compress(full, &out));
  EXPECT_EQ(Record(full), out);

  // One byte over IN_LEN gives a full record and then a one-byte record.
  std::string over = full + "b";
  ASSERT_TRUE(codec.Compress(over, &out));
  EXPECT_EQ(Record(full) + Record("b"), out);
  EXPECT_EQ(262144, WordAt(out, 0));
  ASSERT_TRUE(codec.Uncompress(out, &back));
  EXPECT_TRUE(over == back);

  // An empty input yields no records, and decoding no records gives an empty result.
  ASSERT_TRUE(codec.Compress("", &out));
  EXPECT_EQ("", out);
  ASSERT_TRUE(codec.Uncompress("", &back));
  EXPECT_EQ("", back);
}

TEST(LzoCompressionTest, ReadsARecordSplitIntoSeveralPieces) {
  // One header with n = 11 (6 + 5) covers two separately compressed pieces, so the decoder must
  // fill n from both before it reads the next record's header.
  std::string first = Chunk("hello "), second = Chunk("world");
  std::string input = Word(11) + Word(first.size()) + first + Word(second.size()) + second +
                      Record("!");
  LzoCompression codec;
  std::string out;
  ASSERT_TRUE(codec.Uncompress(input, &out));
  EXPECT_EQ("hello world!", out);
}

TEST(LzoCompressionTest, RefusesMalformedRecords) {
  const std::string good = Record("first record");
  const std::string abc = Chunk("abc");
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"length word cut short", good + std::string("\0\0\0", 3)},
      {"no compressed length", good + Word(3)},
      {"zero n", good + Word(0) + Word(abc.size()) + abc},
      {"negative n", good + Word(-3) + Word(abc.size()) + abc},
      {"n above the chunk size", good + Word(262145) + Word(abc.size()) + abc},
      {"zero c", good + Word(3) + Word(0) + abc},
      {"negative c", good + Word(3) + Word(-1) + abc},
      {"c past the input", good + Word(3) + Word(abc.size() + 1) + abc},
      {"c above the worst case", good + Word(3) + Word(LzoCompression::OUT_LEN + 1) + abc},
      {"chunk decodes to more than n", good + Word(2) + Word(abc.size()) + abc},
      {"chunk decodes to less than n", good + Word(4) + Word(abc.size()) + abc},
      {"trailing byte", good + "x"},
      {"damaged chunk", good + Word(3) + Word(abc.size()) + std::string(abc.size(), '\xff')},
  };
  LzoCompression codec;
  for (const Case& c : cases) {
    // Starting from "junk" shows that the result is resized to the good prefix rather than
    // appended to.
    std::string out = "junk";
    EXPECT_FALSE(codec.Uncompress(c.bytes, &out)) << c.what;
    // The records before the bad one are kept.
    EXPECT_EQ("first record", out) << c.what;
  }
}

TEST(LzoCompressionTest, FlippedLengthWordsAreRefused) {
  LzoCompression codec;
  std::string input(300000, 'q'), packed, out;
  // At 300000 bytes the input spans two chunks, and every seventh byte varies.
  for (size_t i = 0; i < input.size(); i += 7) input[i] = static_cast<char>('a' + i % 13);
  ASSERT_TRUE(codec.Compress(input, &packed));
  // The second header starts after the first record's 8 header bytes and its c bytes.
  size_t second = 8 + WordAt(packed, 4);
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
