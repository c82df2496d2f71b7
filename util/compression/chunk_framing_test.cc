// The chunk framing of the LZO and snappy codecs, tested on both: the
// records they write and the damaged framings they must refuse.
#include "util/compression/chunk_framing.h"

#include <lzo/lzo1x.h>
#include <snappy.h>

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "util/compression/lzo_compression.h"
#include "util/compression/snappy_compression.h"

namespace util {
namespace {

// The length word as the codecs write it, four big-endian bytes from IntToBytes; Word(3) is
// "\0\0\0\3", as WritesOneRecordPerChunk checks.
std::string Word(int v) { return IntToBytes(v); }

// BytesToInt advances the pointer it is given, so a local copy is passed and s stays as it was.
int WordAt(const std::string& s, size_t pos) {
  const char* p = s.data() + pos;
  return BytesToInt(&p);
}

std::string LzoChunk(const std::string& data) {
  // Sized for LZO1X-1's worst-case growth of its input; Record compares the codec's output against
  // this chunk byte for byte.
  std::vector<unsigned char> out(data.size() + data.size() / 16 + 67);
  std::vector<unsigned char> work(LZO1X_1_MEM_COMPRESS);
  lzo_uint size = 0;
  EXPECT_EQ(LZO_E_OK,
            lzo1x_1_compress(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                             out.data(), &size, work.data()));
  return std::string(reinterpret_cast<const char*>(out.data()), size);
}

std::string SnappyChunk(const std::string& data) {
  std::string out;
  snappy::Compress(data.data(), data.size(), &out);
  return out;
}

// One framed codec: how to make it, the library's own output for a chunk,
// the chunk size and the largest compressed length a record may carry.
struct FramedCodec {
  const char* name;
  Compression* (*make)();
  std::string (*chunk)(const std::string& data);
  int chunk_size;
  int max_compressed;
};

// max_compressed is LZO's OUT_LEN, or snappy's worst case for a full chunk; "c above the worst
// case" puts one more than it into a record.
const FramedCodec kCodecs[] = {
    {"lzo", [] { return static_cast<Compression*>(new LzoCompression()); }, &LzoChunk,
     LzoCompression::IN_LEN, LzoCompression::OUT_LEN},
    {"snappy", [] { return static_cast<Compression*>(new SnappyCompression()); }, &SnappyChunk,
     SnappyCompression::UN_COMPRESS_BUF_LEN,
     static_cast<int>(snappy::MaxCompressedLength(SnappyCompression::UN_COMPRESS_BUF_LEN))},
};

class ChunkFramingTest : public testing::TestWithParam<FramedCodec> {
 protected:
  // Each test makes its own codec from the parameter, so no state carries over from one test to
  // the next.
  ChunkFramingTest() : codec_(GetParam().make()) {}

  // A record as the codec writes it: n, c and the library's chunk.
  std::string Record(const std::string& data) const {
    // The expected record: n is the input's length, and c is the length of the library's chunk for
    // it.
    const std::string chunk = GetParam().chunk(data);
    return Word(data.size()) + Word(chunk.size()) + chunk;
  }

  std::unique_ptr<Compression> codec_;
};

TEST_P(ChunkFramingTest, WritesOneRecordPerChunk) {
  std::string out, back;
  ASSERT_TRUE(codec_->Compress("abc", &out));
  EXPECT_EQ(Record("abc"), out);
  EXPECT_EQ(std::string("\0\0\0\3", 4), out.substr(0, 4));

  // An input of exactly chunk_size bytes fits one record; one byte more makes a second record
  // whose n is 1.
  const std::string full(GetParam().chunk_size, 's');
  ASSERT_TRUE(codec_->Compress(full, &out));
  EXPECT_EQ(Record(full), out);

  const std::string over = full + "t";
  ASSERT_TRUE(codec_->Compress(over, &out));
  EXPECT_EQ(Record(full) + Record("t"), out);
  EXPECT_EQ(GetParam().chunk_size, WordAt(out, 0));
  // The second record starts after the first one's 8 header bytes and its c compressed bytes, and
  // c is the word at offset 4.
  EXPECT_EQ(1, WordAt(out, 8 + WordAt(out, 4)));
  ASSERT_TRUE(codec_->Uncompress(out, &back));
  EXPECT_TRUE(over == back);

  ASSERT_TRUE(codec_->Compress("", &out));
  EXPECT_EQ("", out);
  ASSERT_TRUE(codec_->Uncompress("", &back));
  EXPECT_EQ("", back);
}

// Each damaged framing follows a sound record, which stays decoded.
TEST_P(ChunkFramingTest, RefusesDamagedFramings) {
  const std::string good = Record("first record");
  const std::string abc = GetParam().chunk("abc");
  // A sound chunk longer than any record may hold: its n is refused before
  // anything is allocated for it.
  const std::string big = GetParam().chunk(std::string(GetParam().chunk_size + 1, 'b'));
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"length word cut short", good + std::string("\0\0\0", 3)},
      {"no compressed length", good + Word(3)},
      {"zero n", good + Word(0) + Word(abc.size()) + abc},
      {"negative n", good + Word(-3) + Word(abc.size()) + abc},
      {"n above the chunk size",
       good + Word(GetParam().chunk_size + 1) + Word(abc.size()) + abc},
      {"sound chunk above the chunk size",
       good + Word(GetParam().chunk_size + 1) + Word(big.size()) + big},
      {"huge n", good + Word(0x7fffffff) + Word(abc.size()) + abc},
      {"zero c", good + Word(3) + Word(0) + abc},
      {"negative c", good + Word(3) + Word(-1) + abc},
      {"c past the input", good + Word(3) + Word(abc.size() + 1) + abc},
      {"c above the worst case", good + Word(3) + Word(GetParam().max_compressed + 1) + abc},
      {"chunk decodes to more than n", good + Word(2) + Word(abc.size()) + abc},
      {"chunk decodes to less than n", good + Word(4) + Word(abc.size()) + abc},
      {"trailing byte", good + "x"},
      {"damaged chunk", good + Word(3) + Word(abc.size()) + std::string(abc.size(), '\xff')},
  };
  for (const auto& c : cases) {
    // out starts as junk, so each case shows that the sound first record replaced it and is still
    // there after the refusal.
    std::string out = "junk";
    EXPECT_FALSE(codec_->Uncompress(c.bytes, &out)) << c.what;
    EXPECT_EQ("first record", out) << c.what;
  }
}

TEST_P(ChunkFramingTest, FlippedLengthWordsAreRefused) {
  std::string input(300000, 'q'), packed, out;
  for (size_t i = 0; i < input.size(); i += 7) input[i] = static_cast<char>('a' + i % 13);
  ASSERT_TRUE(codec_->Compress(input, &packed));
  // The offset of the second record's n word: 8 header bytes plus the first record's c.
  const size_t second = 8 + WordAt(packed, 4);
  // Each of the 32 bits of both length words of the first two records is flipped in turn, and the
  // codec must refuse every damaged stream.
  for (size_t word : {size_t(0), size_t(4), second, second + 4}) {
    for (int bit = 0; bit < 32; ++bit) {
      std::string damaged = packed;
      damaged[word + bit / 8] ^= static_cast<char>(1 << (bit % 8));
      EXPECT_FALSE(codec_->Uncompress(damaged, &out)) << word << ":" << bit;
    }
  }
}

// Each instance is named after its codec, so a failure names lzo or snappy.
INSTANTIATE_TEST_SUITE_P(BothCodecs, ChunkFramingTest, testing::ValuesIn(kCodecs),
                         [](const testing::TestParamInfo<FramedCodec>& info) {
                           return std::string(info.param.name);
                         });

// LZO alone may split one record's n bytes over several compressed pieces.
TEST(LzoFramingTest, ReadsARecordSplitIntoSeveralPieces) {
  // One record with n = 11 is carried as two pieces of 6 and 5 bytes, each with its own c word. A
  // new record with n = 1 follows them.
  const std::string first = LzoChunk("hello "), second = LzoChunk("world"),
                    last = LzoChunk("!");
  const std::string input = Word(11) + Word(first.size()) + first + Word(second.size()) +
                            second + Word(1) + Word(last.size()) + last;
  LzoCompression codec;
  std::string out;
  ASSERT_TRUE(codec.Uncompress(input, &out));
  EXPECT_EQ("hello world!", out);
}

}  // namespace
}  // namespace util
