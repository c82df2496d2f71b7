/*
 * Tests that the "zlib" codec writes byte for byte what zlib's compress() writes, even when one
 * object is reused across calls, and that it reads streams back. Decoding is tested beyond four
 * times the input size, at another compression level with trailing bytes, and on empty, truncated
 * and bit-flipped input. A separate test installs a log handler to check that empty input logs
 * exactly one ERROR line.
 */
#include "util/compression/zlib_compression.h"

#include <zlib.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "gtest/gtest.h"

namespace util {
namespace {

// What zlib's own compress() writes for input: the stored byte format.
std::string ZlibReference(const std::string& input) {
  // compressBound gives room for any input, and size comes back as the length actually written.
  uLongf size = compressBound(input.size());
  std::string out(size, '\0');
  EXPECT_EQ(Z_OK, compress(reinterpret_cast<Bytef*>(&out[0]), &size,
                           reinterpret_cast<const Bytef*>(input.data()), input.size()));
  out.resize(size);
  return out;
}

class ZlibCompressionTest : public ::testing::Test {
 protected:
  // Silences the ERROR lines that the damaged-input cases log; TearDown restores the INFO level.
  void SetUp() override { logging::SetMinLogLevel(logging::LOG_FATAL); }
  void TearDown() override { logging::SetMinLogLevel(logging::LOG_INFO); }
  ZlibCompression codec_;
};

TEST_F(ZlibCompressionTest, WritesExactlyWhatCompressWrites) {
  // A fixed seed keeps the data the same from run to run: about one byte in five is random, the
  // rest are 'q'.
  std::mt19937 rng(7);
  std::string mixed;
  for (int i = 0; i < 200000; ++i) mixed += static_cast<char>(rng() % 5 == 0 ? rng() : 'q');
  // One object for all inputs: a reused stream must not change the bytes.
  for (const std::string& input :
       {std::string("abc"), std::string(), mixed, std::string("abc"), mixed.substr(7, 70000)}) {
    std::string out;
    ASSERT_TRUE(codec_.Compress(input, &out));
    EXPECT_TRUE(ZlibReference(input) == out) << input.size();
    std::string back;
    ASSERT_TRUE(codec_.Uncompress(out, &back));
    EXPECT_TRUE(input == back);
  }
  std::string abc;
  ASSERT_TRUE(codec_.Compress("abc", &abc));
  EXPECT_EQ(0x78, static_cast<unsigned char>(abc[0]));
  EXPECT_EQ(0x9C, static_cast<unsigned char>(abc[1]));
}

TEST_F(ZlibCompressionTest, GrowsOutputBeyondFourTimesTheInput) {
  // 100000 zeros compress to less than a quarter of that size, so decoding overruns the first 4x
  // capacity and must grow the output.
  std::string zeros(100000, '\0'), out, back;
  ASSERT_TRUE(codec_.Compress(zeros, &out));
  ASSERT_LT(out.size() * 4, zeros.size());
  ASSERT_TRUE(codec_.Uncompress(out, &back));
  EXPECT_TRUE(zeros == back);
}

TEST_F(ZlibCompressionTest, ReadsStreamsOfOtherLevelsAndIgnoresTrailingBytes) {
  std::string input(5000, 'z');
  uLongf size = compressBound(input.size());
  std::string stream(size, '\0');
  ASSERT_EQ(Z_OK, compress2(reinterpret_cast<Bytef*>(&stream[0]), &size,
                            reinterpret_cast<const Bytef*>(input.data()), input.size(), 1));
  stream.resize(size);
  std::string back;
  // A level-1 stream still decodes, and the bytes after its end are ignored.
  ASSERT_TRUE(codec_.Uncompress(stream + "trailing", &back));
  EXPECT_EQ(input, back);
}

TEST_F(ZlibCompressionTest, RefusesEmptyTruncatedAndFlippedInput) {
  std::string out;
  EXPECT_FALSE(codec_.Uncompress("", &out));
  std::string input;
  for (int i = 0; i < 300; ++i) input += "key" + std::to_string(i * 31);
  std::string good;
  ASSERT_TRUE(codec_.Compress(input, &good));
  // The header check and the Adler-32 trailer catch every single-bit flip
  // except in the padding bits after the last block, which change nothing.
  for (size_t i = 0; i < good.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string damaged = good;
      damaged[i] ^= static_cast<char>(1 << bit);
      // A flip may pass only if it decodes to the original input.
      if (codec_.Uncompress(damaged, &out)) {
        EXPECT_TRUE(input == out) << i << ":" << bit;
      }
    }
  }
  // Dropping the last byte, part of the Adler-32, leaves the stream truncated.
  EXPECT_FALSE(codec_.Uncompress(good.data(), good.size() - 1, &out));
}

// Points at the vector that the handler appends to while it is installed.
std::vector<std::pair<int, std::string>>* captured = NULL;

bool Capture(int severity, const std::string& line) {
  captured->push_back(std::make_pair(severity, line));
  return true;
}

TEST(ZlibCompressionLogTest, DamagedInputLogsOneErrorLine) {
  std::vector<std::pair<int, std::string>> lines;
  captured = &lines;
  logging::SetLogMessageHandler(Capture);
  ZlibCompression codec;
  std::string out;
  // Empty input makes inflate report no progress with no input left, which the codec turns into
  // Z_DATA_ERROR and logs once.
  EXPECT_FALSE(codec.Uncompress("", &out));
  // Removed before the asserts so that a failing one does not leave the handler writing into a
  // dead vector.
  logging::SetLogMessageHandler(NULL);
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(logging::LOG_ERROR, lines[0].first);
  EXPECT_NE(std::string::npos, lines[0].second.find("] invalid or incomplete deflate data\n"))
      << lines[0].second;
}

}  // namespace
}  // namespace util
