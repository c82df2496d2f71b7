#include "file/sstable/public/codec_table.h"

#include <memory>

#include <gtest/gtest.h>

#include "util/compression/compression.h"

namespace file {
namespace {

// The numbers are the file format: each entry must sit at its own number,
// and each algorithm name must be one the codec registry knows.
TEST(CodecTableTest, EntriesSitAtTheirNumbersAndNameKnownAlgorithms) {
  ASSERT_EQ(static_cast<size_t>(Compression_Codec::kUnknown), kCodecCount);
  for (size_t i = 0; i < kCodecCount; ++i) {
    const CodecInfo& info = kCodecTable[i];
    EXPECT_EQ(static_cast<int>(i), static_cast<int>(info.codec));
    EXPECT_EQ(&info, FindCodec(static_cast<int>(i)));
    EXPECT_EQ(&info, FindCodecByName(info.name));
    EXPECT_EQ(&info, FindCodecByEnumerator(info.enumerator));
    if (info.algorithm == nullptr) {
      EXPECT_EQ(Compression_Codec::kUnCompress, info.codec);
      continue;
    }
    std::unique_ptr<util::Compression> codec(
        util::Compression::GetCompressionAlgorithm(info.algorithm));
    EXPECT_NE(nullptr, codec.get()) << info.algorithm;
  }
}

TEST(CodecTableTest, NumbersAndNamesOutsideTheTableFindNothing) {
  for (int number : {-1, 5, 9, 1 << 30}) {
    EXPECT_EQ(nullptr, FindCodec(number)) << number;
    EXPECT_STREQ("unknown", CodecName(number));
  }
  EXPECT_STREQ("none", CodecName(Compression_Codec::kUnCompress));
  EXPECT_EQ(nullptr, FindCodecByName("kLzo"));
  EXPECT_EQ(nullptr, FindCodecByName(""));
  EXPECT_EQ(nullptr, FindCodecByEnumerator("lzo"));
}

}  // namespace
}  // namespace file
