/*
 * Checks the gzip codec against zlib itself: the exact header and little-endian trailer,
 * byte-identical level 9 output, empty input in both directions, malloc ownership in the free
 * functions, the loose output limit, first-member-only reads, refusal of truncations and of
 * data-changing flips, the INFO log lines, and CHECK deaths. The fixture mutes logging below FATAL
 * and restores INFO afterwards, while the log test routes lines through Capture instead.
 */
#include "util/compression/gzip_compression.h"

#include <stdlib.h>
#include <zlib.h>

#include <string>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "gtest/gtest.h"

namespace util {
namespace {

class GzipCompressionTest : public ::testing::Test {
 protected:
  void SetUp() override { logging::SetMinLogLevel(logging::LOG_FATAL); }
  void TearDown() override { logging::SetMinLogLevel(logging::LOG_INFO); }
  GzipCompression codec_;
};

TEST_F(GzipCompressionTest, WritesOneMemberWithZlibsDefaultHeader) {
  std::string out;
  ASSERT_TRUE(codec_.Compress("abc", &out));
  const unsigned char header[] = {0x1F, 0x8B, 0x08, 0x00, 0, 0, 0, 0, 0x02, 0x03};
  // The output must hold the 10-byte header, the 8-byte trailer and some deflate data.
  ASSERT_GT(out.size(), sizeof(header) + 8);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(header), sizeof(header)),
            out.substr(0, sizeof(header)));
  // Trailer: CRC-32 and input size, little-endian.
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>("abc"), 3);
  const unsigned char* t = reinterpret_cast<const unsigned char*>(out.data() + out.size() - 8);
  // t[3] is widened before the shift by 24 so that a set high bit cannot overflow int.
  EXPECT_EQ(crc, t[0] | t[1] << 8 | t[2] << 16 | static_cast<uLong>(t[3]) << 24);
  EXPECT_EQ(3u, t[4] | t[5] << 8 | t[6] << 16 | static_cast<unsigned>(t[7]) << 24);
  std::string back;
  ASSERT_TRUE(codec_.Uncompress(out, &back));
  EXPECT_EQ("abc", back);
}

TEST_F(GzipCompressionTest, UsesLevelNine) {
  // Level 9 and level 6 differ on this input; the stored bytes must be level 9.
  std::string input;
  for (int i = 0; i < 20000; ++i) input += static_cast<char>('a' + (i * i) % 23);
  // The 1000 spare bytes let a single Z_FINISH call finish; with too little room, deflate would
  // not return Z_STREAM_END.
  std::string expected(input.size() + 1000, '\0');
  z_stream s = {};
  // 31 is 16 + MAX_WBITS, the gzip wrapper, with memory level 9 as in GzipCompressData.
  ASSERT_EQ(Z_OK, deflateInit2(&s, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY));
  s.next_in = reinterpret_cast<Bytef*>(&input[0]);
  s.avail_in = input.size();
  s.next_out = reinterpret_cast<Bytef*>(&expected[0]);
  s.avail_out = expected.size();
  ASSERT_EQ(Z_STREAM_END, deflate(&s, Z_FINISH));
  expected.resize(s.total_out);
  deflateEnd(&s);
  std::string out;
  ASSERT_TRUE(codec_.Compress(input, &out));
  EXPECT_TRUE(expected == out);
}

TEST_F(GzipCompressionTest, EmptyInputGivesEmptyOutputBothWays) {
  std::string out = "x";
  ASSERT_TRUE(codec_.Compress("", &out));
  EXPECT_EQ("", out);
  out = "x";
  ASSERT_TRUE(codec_.Uncompress("", &out));
  EXPECT_EQ("", out);
  char* buffer = NULL;
  uint64 size = 7;
  // For empty input the free function still hands out a 1-byte malloc buffer, so buffer becomes
  // non-null and size drops from 7 to 0.
  ASSERT_TRUE(GzipCompressData("", 0, &buffer, &size));
  EXPECT_TRUE(buffer != NULL);
  EXPECT_EQ(0u, size);
  free(buffer);
}

TEST_F(GzipCompressionTest, FreeFunctionsHandOverMallocBuffers) {
  std::string input(300000, 'k');
  char* packed = NULL;
  uint64 packed_size = 0;
  ASSERT_TRUE(GzipCompressData(input.data(), input.size(), &packed, &packed_size));
  char* unpacked = NULL;
  uint64 unpacked_size = 0;
  ASSERT_TRUE(GzipDecompressData(packed, packed_size, 0, &unpacked, &unpacked_size));
  EXPECT_EQ(input, std::string(unpacked, unpacked_size));
  free(packed);
  free(unpacked);
}

TEST_F(GzipCompressionTest, OutputLimitStopsGrowth) {
  std::string zeros(1000000, '\0'), packed, out;
  ASSERT_TRUE(codec_.Compress(zeros, &packed));
  // The first buffer, twice the packed size, already exceeds 10, so the call fails at its first
  // grow; a limit of 0 means none.
  EXPECT_FALSE(codec_.Uncompress(packed, 10, &out));
  ASSERT_TRUE(codec_.Uncompress(packed, 0, &out));
  EXPECT_TRUE(zeros == out);
  ASSERT_TRUE(codec_.Uncompress(packed, zeros.size(), &out));
  EXPECT_TRUE(zeros == out);
  // The limit is checked against the capacity before it doubles, so up to
  // twice the limit can still come back.
  char* buffer = NULL;
  uint64 size = 0;
  EXPECT_FALSE(GzipDecompressData(packed.data(), packed.size(), 10, &buffer, &size));
}

TEST_F(GzipCompressionTest, ReadsOnlyTheFirstMember) {
  std::string a, b, out;
  ASSERT_TRUE(codec_.Compress("first", &a));
  ASSERT_TRUE(codec_.Compress("second", &b));
  // Bytes after the first member, here a whole second member, are ignored.
  ASSERT_TRUE(codec_.Uncompress(a + b, &out));
  EXPECT_EQ("first", out);
}

TEST_F(GzipCompressionTest, RefusesTruncatedAndFlippedMembers) {
  std::string input;
  for (int i = 0; i < 400; ++i) input += "row" + std::to_string(i * 17);
  std::string good, out;
  ASSERT_TRUE(codec_.Compress(input, &good));
  for (size_t cut = 1; cut < good.size(); ++cut) {
    // Every proper prefix, down to one byte, must be refused.
    EXPECT_FALSE(codec_.Uncompress(good.data(), cut, &out)) << cut;
  }
  // The header rules, the CRC and the size catch every flip that changes
  // the data; flips in unchecked header fields (text flag, time, extra
  // flags, system) or in the padding after the last block change nothing.
  for (size_t i = 0; i < good.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string damaged = good;
      damaged[i] ^= static_cast<char>(1 << bit);
      if (codec_.Uncompress(damaged, &out)) {
        EXPECT_TRUE(input == out) << i << ":" << bit;
      }
    }
  }
}

// Points at the running log test's vector while Capture is installed.
std::vector<std::pair<int, std::string>>* captured = NULL;

bool Capture(int severity, const std::string& line) {
  captured->push_back(std::make_pair(severity, line));
  return true;
}

TEST(GzipCompressionLogTest, DamagedMemberLogsCodeAndMessageAtInfo) {
  GzipCompression codec;
  std::string packed, out;
  ASSERT_TRUE(codec.Compress("some bytes to damage", &packed));
  // The last trailer byte is the high byte of the stored input size, so inflate reports
  // Z_DATA_ERROR (-3) with an incorrect length check.
  packed[packed.size() - 1] ^= 1;  // the stored input size
  std::vector<std::pair<int, std::string>> lines;
  captured = &lines;
  logging::SetLogMessageHandler(Capture);
  EXPECT_FALSE(codec.Uncompress(packed, &out));
  // The handler is reset before any ASSERT can return, so it never outlives lines.
  logging::SetLogMessageHandler(NULL);
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(logging::LOG_INFO, lines[0].first);
  // Decompress logs the code and zlib's message as separate lines; the message's own leading space
  // gives two spaces after the prefix.
  EXPECT_NE(std::string::npos, lines[0].second.find("] Unknown inflate() return value: -3\n"));
  EXPECT_NE(std::string::npos, lines[1].second.find("]  message: incorrect length check\n"))
      << lines[1].second;
}

TEST(GzipCompressionDeathTest, NullOutputArgumentsAreFatal) {
  uint64 size;
  char* buffer;
  // The dot is escaped because the pattern is a regular expression.
  EXPECT_DEATH(GzipCompressData("a", 1, NULL, &size), "Check failed: out\\. ");
  EXPECT_DEATH(GzipDecompressData("a", 1, 0, &buffer, NULL), "Check failed: out_size\\. ");
}

}  // namespace
}  // namespace util
