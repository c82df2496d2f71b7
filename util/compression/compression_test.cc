#include "util/compression/compression.h"

#include <stdlib.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/logging.h"
#include "gtest/gtest.h"

namespace util {
namespace {

// Table-like text: sorted hexadecimal keys, values of repeated letters.
std::string Compressible(size_t size) {
  std::string s;
  for (uint64 i = 0; s.size() < size; ++i) {
    char key[32];
    snprintf(key, sizeof(key), "%016llx", static_cast<unsigned long long>(i * 7919));
    s += key;
    s.append(40, static_cast<char>('a' + i % 26));
  }
  s.resize(size);
  return s;
}

std::string Random(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(rng());
  return s;
}

TEST(CompressionFactoryTest, KnowsExactlyTheFourNames) {
  std::vector<std::string> names = Compression::GetAllAlgorithm();
  ASSERT_EQ(4u, names.size());
  EXPECT_EQ(4, g_algo_num);
  EXPECT_EQ("snappy", names[0]);
  EXPECT_EQ("zlib", names[1]);
  EXPECT_EQ("lzo", names[2]);
  EXPECT_EQ("gzip", names[3]);
  for (const std::string& name : names) {
    std::unique_ptr<Compression> codec(Compression::GetCompressionAlgorithm(name));
    EXPECT_TRUE(codec != NULL) << name;
  }
  for (const std::string& name :
       {std::string("Zlib"), std::string("none"), std::string(), std::string("lzo "),
        std::string("snappy\0", 7)}) {
    EXPECT_TRUE(Compression::GetCompressionAlgorithm(name) == NULL) << name;
  }
}

TEST(CompressionFactoryTest, BaseClassPassesBytesThrough) {
  Compression codec;
  std::string out = "previous";
  ASSERT_TRUE(codec.Compress("abc", &out));
  EXPECT_EQ("abc", out);
  ASSERT_TRUE(codec.Uncompress(std::string("a\0c", 3), &out));
  EXPECT_EQ(std::string("a\0c", 3), out);
  EXPECT_TRUE(codec.UncompressWithLimit("abc", 3, 3, &out));
  EXPECT_FALSE(codec.UncompressWithLimit("abc", 3, 2, &out));
}

class CodecTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    codec_.reset(Compression::GetCompressionAlgorithm(GetParam()));
    // Damaged input logs a line per call; keep the test output readable.
    logging::SetMinLogLevel(logging::LOG_FATAL);
  }
  void TearDown() override { logging::SetMinLogLevel(logging::LOG_INFO); }

  // Compresses and uncompresses input with this fixture's codec object,
  // starting from result strings that hold unrelated bytes.
  void ExpectRoundTrip(const std::string& input) {
    std::string compressed(input.size() + 100, 'x');
    ASSERT_TRUE(codec_->Compress(input, &compressed));
    std::string restored(3 * input.size() + 17, 'y');
    ASSERT_TRUE(codec_->Uncompress(compressed, &restored));
    ASSERT_EQ(input.size(), restored.size());
    EXPECT_TRUE(input == restored);
  }

  std::unique_ptr<Compression> codec_;
};

TEST_P(CodecTest, RoundTripsEveryShapeOfInput) {
  const size_t sizes[] = {0, 1, 3, 100, 65536, 218422, 218423, 262144, 262145, 700001};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    ExpectRoundTrip(Random(size, static_cast<unsigned>(size)));
    ExpectRoundTrip(Compressible(size));
    ExpectRoundTrip(std::string(size, '\0'));
  }
}

TEST_P(CodecTest, TruncatedOutputIsRefused) {
  std::string input = Compressible(5000) + Random(3000, 1);
  std::string compressed, out;
  ASSERT_TRUE(codec_->Compress(input, &compressed));
  for (size_t cut = 1; cut < compressed.size(); ++cut) {
    EXPECT_FALSE(codec_->Uncompress(compressed.data(), cut, &out)) << cut;
  }
  // The object is still sound after the failures.
  ASSERT_TRUE(codec_->Uncompress(compressed, &out));
  EXPECT_TRUE(input == out);
}

TEST_P(CodecTest, BitFlipsNeverReadOrWriteOutOfBounds) {
  // Codecs without a checksum may decode a flipped literal to other bytes;
  // what must hold is a clean answer without touching memory it does not
  // own (checked under the sanitizers).
  std::string input = Compressible(3000) + Random(500, 2);
  std::string compressed, out;
  ASSERT_TRUE(codec_->Compress(input, &compressed));
  for (size_t i = 0; i < compressed.size(); ++i) {
    for (int bit = 0; bit < 8; bit += 3) {
      std::string damaged = compressed;
      damaged[i] ^= static_cast<char>(1 << bit);
      codec_->Uncompress(damaged, &out);
    }
  }
}

TEST_P(CodecTest, OutputLimitIsExactAndBoundsTheBuffer) {
  const std::string inputs[] = {std::string(), Compressible(700001), std::string(600000, '\0')};
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input.size());
    std::string compressed, out;
    ASSERT_TRUE(codec_->Compress(input, &compressed));
    ASSERT_TRUE(codec_->UncompressWithLimit(compressed.data(), compressed.size(), input.size(),
                                            &out));
    EXPECT_TRUE(input == out);
    if (input.empty()) continue;
    // One byte short, and far short (a "zip bomb" against a small block):
    // refused, with no output buffer beyond the limit and its one extra byte.
    for (uint64 limit : {static_cast<uint64>(input.size() - 1), static_cast<uint64>(4096)}) {
      std::string small;
      EXPECT_FALSE(
          codec_->UncompressWithLimit(compressed.data(), compressed.size(), limit, &small));
      EXPECT_LE(small.capacity(), limit + 1);
    }
  }
  // The object is still sound after the refusals.
  std::string compressed, out;
  ASSERT_TRUE(codec_->Compress("abc", &compressed));
  ASSERT_TRUE(codec_->Uncompress(compressed, &out));
  EXPECT_EQ("abc", out);
}

// The caller's buffer is written only inside its capacity: exactly sized,
// one byte short, far short, and under bit flips (heap buffers, so the
// sanitizers see any write past them).
TEST_P(CodecTest, UncompressIntoStaysInsideTheBuffer) {
  const std::string inputs[] = {std::string(), Compressible(300000), Random(5000, 3)};
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input.size());
    std::string compressed;
    ASSERT_TRUE(codec_->Compress(input, &compressed));
    std::unique_ptr<char[]> out(new char[input.size() + 1]);
    uint64 out_size = 12345;
    ASSERT_TRUE(codec_->UncompressInto(compressed.data(), compressed.size(), out.get(),
                                       input.size(), &out_size));
    ASSERT_EQ(input.size(), out_size);
    EXPECT_TRUE(input == std::string(out.get(), out_size));
    if (input.empty()) continue;
    for (uint64 capacity : {static_cast<uint64>(input.size() - 1), static_cast<uint64>(100)}) {
      std::unique_ptr<char[]> small(new char[capacity]);
      EXPECT_FALSE(codec_->UncompressInto(compressed.data(), compressed.size(), small.get(),
                                          capacity, &out_size));
    }
  }
  std::string input = Compressible(3000);
  std::string compressed;
  ASSERT_TRUE(codec_->Compress(input, &compressed));
  for (size_t i = 0; i < compressed.size(); i += 7) {
    std::string damaged = compressed;
    damaged[i] ^= 0x11;
    std::unique_ptr<char[]> out(new char[input.size()]);
    uint64 out_size;
    if (codec_->UncompressInto(damaged.data(), damaged.size(), out.get(), input.size(),
                               &out_size)) {
      EXPECT_LE(out_size, input.size());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllCodecs, CodecTest,
                         ::testing::Values("snappy", "zlib", "lzo", "gzip"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace
}  // namespace util
