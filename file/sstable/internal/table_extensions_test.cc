#include "file/sstable/internal/table_extensions.h"

#include <math.h>

#include <memory>
#include <string>
#include <vector>

#include "base/test_util.h"
#include "file/file.h"
#include "file/file_base.h"
#include "file/sstable/internal/coding.h"
#include "file/sstable/internal/crc32c.h"
#include "file/sstable/internal/sstable_internal.h"
#include "file/sstable/internal/table_loader.h"
#include "file/sstable/public/sstable.h"
#include "file/sstable/public/sstable_builder.h"
#include "gtest/gtest.h"

namespace file {
namespace sstable {
namespace {

// Known CRC-32C values (RFC 3720, B.4, and the usual check value).
TEST(Crc32cTest, BothPathsGiveKnownValues) {
  struct Case {
    std::string data;
    uint32_t crc;
  };
  std::string ascending(32, '\0'), descending(32, '\0');
  for (int i = 0; i < 32; ++i) {
    ascending[i] = static_cast<char>(i);
    descending[i] = static_cast<char>(31 - i);
  }
  const Case cases[] = {
      {"", 0},
      {"123456789", 0xE3069283u},
      {std::string(32, '\0'), 0x8A9136AAu},
      {std::string(32, '\xff'), 0x62A8AB43u},
      {ascending, 0x46DD794Eu},
      {descending, 0x113FDB5Cu},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.crc, crc32c::ValueWithTable(c.data.data(), c.data.size())) << c.data.size();
    EXPECT_EQ(c.crc, crc32c::Value(c.data.data(), c.data.size())) << c.data.size();
    if (crc32c::HardwareAvailable()) {
      EXPECT_EQ(c.crc, crc32c::ValueWithInstruction(c.data.data(), c.data.size()));
    }
  }
  // Lengths around the instruction's 8-byte steps agree with the table.
  std::string text;
  for (int i = 0; i < 100; ++i) text.push_back(static_cast<char>(i * 37 + 11));
  for (size_t n = 0; n <= text.size() && crc32c::HardwareAvailable(); ++n) {
    EXPECT_EQ(crc32c::ValueWithTable(text.data(), n), crc32c::ValueWithInstruction(text.data(), n));
  }
}

TEST(KeyFilterTest, NoFalseNegativesAndRateNearTheory) {
  const int kKeys = 100000;
  const int kBits = 10;
  KeyFilterBuilder builder(kBits);
  for (int i = 0; i < kKeys; ++i) {
    const std::string key = "key" + std::to_string(i);
    builder.AddKey(key.data(), key.size());
  }
  KeyFilter filter;
  std::string why;
  ASSERT_TRUE(filter.Parse(builder.Finish(), &why)) << why;
  for (int i = 0; i < kKeys; ++i) {
    const std::string key = "key" + std::to_string(i);
    ASSERT_TRUE(filter.MayContain(key.data(), key.size())) << key;
  }
  const int kMissing = 1000000;
  int positives = 0;
  for (int i = 0; i < kMissing; ++i) {
    const std::string key = "missing" + std::to_string(i);
    if (filter.MayContain(key.data(), key.size())) ++positives;
  }
  const int k = 7;  // round(0.69 * 10)
  const double theory = pow(1 - exp(-static_cast<double>(k) / kBits), k);
  const double rate = static_cast<double>(positives) / kMissing;
  EXPECT_NEAR(theory, rate, theory * 0.2) << "rate " << rate << ", theory " << theory;
}

TEST(KeyFilterTest, ImpossibleFiltersAreRefused) {
  KeyFilter filter;
  std::string why;
  EXPECT_FALSE(filter.Parse("", &why));
  EXPECT_FALSE(filter.Parse(std::string(1, '\x07'), &why));
  EXPECT_FALSE(filter.Parse(std::string("\x00\xff", 2), &why));
  EXPECT_FALSE(filter.Parse(std::string("\x1f\xff", 2), &why));
  EXPECT_NE(std::string::npos, why.find("probe count 31")) << why;
  EXPECT_TRUE(filter.empty());
  EXPECT_TRUE(filter.MayContain("x", 1));
}

class TableExtensionsTest : public testing::Test {
 protected:
  // Builds a table of 200 entries in 64-byte blocks; returns its bytes.
  std::string Build(const std::string& name, int codec, bool checksums, int bits) {
    const std::string path = dir_.File(name);
    SSTableBuildOption option;
    option.SetPath(path);
    option.SetCompressionCodec(codec);
    option.SetBlockSize(64);
    option.SetBlockChecksums(checksums);
    option.SetFilterBitsPerKey(bits);
    SingleSSTableBuilder builder(option);
    for (int i = 0; i < 200; ++i) builder.Add("key" + std::to_string(1000 + i), "value");
    builder.AddMetaData("user", "item");
    EXPECT_TRUE(builder.Flush());
    std::string bytes;
    EXPECT_TRUE(File::ReadFileToString(path, &bytes));
    return bytes;
  }

  void Load(const std::string& name, FileTrailer* trailer, FileInfo* info, DataIndex* index) {
    std::unique_ptr<FileBase> file(FileBase::Open(dir_.File(name), FileBase::kRead));
    ASSERT_TRUE(file != nullptr);
    ASSERT_TRUE(LoadTableBlocks(file.get(), trailer, info, index, nullptr).ok());
  }

  base::test::TempDir dir_;
};

TEST_F(TableExtensionsTest, WriterAddsItemsAfterTheUserItemsAndKeepsTheData) {
  for (int codec = 0; codec < Compression_Codec::kUnknown; ++codec) {
    const std::string plain = Build("plain", codec, false, 0);
    const std::string with = Build("with", codec, true, 10);
    FileTrailer trailer, with_trailer;
    FileInfo info, with_info;
    DataIndex index, with_index;
    Load("plain", &trailer, &info, &index);
    Load("with", &with_trailer, &with_info, &with_index);
    // Default options: no item of the library.
    ASSERT_EQ(1u, info.meta_items.size());
    // The data blocks are byte for byte those of the plain table.
    const int64 data_end = trailer.get_file_info_offset();
    ASSERT_EQ(data_end, with_trailer.get_file_info_offset());
    EXPECT_EQ(plain.substr(0, data_end), with.substr(0, data_end));
    ASSERT_EQ(3u, with_info.meta_items.size());
    EXPECT_EQ("user", with_info.meta_items[0].first);
    EXPECT_EQ(kBlockChecksumsItem, with_info.meta_items[1].first);
    EXPECT_EQ(kKeyFilterItem, with_info.meta_items[2].first);

    TableExtensions extensions;
    std::vector<std::string> problems;
    const int blocks = with_trailer.get_data_index_count();
    ASSERT_GT(blocks, 10);
    LoadTableExtensions(with_info.meta_items, blocks, &extensions, &problems);
    EXPECT_TRUE(problems.empty());
    ASSERT_EQ(static_cast<size_t>(blocks), extensions.checksums.size());
    for (int i = 0; i < blocks; ++i) {
      const int64 begin = with_index.GetOffset(i);
      const int64 end = i + 1 < blocks ? with_index.GetOffset(i + 1) : data_end;
      EXPECT_EQ(crc32c::Value(with.data() + begin, end - begin), extensions.checksums[i]) << i;
    }
    EXPECT_FALSE(extensions.filter.empty());
    EXPECT_TRUE(extensions.filter.MayContain("key1000", 7));
  }
}

TEST(LoadTableExtensionsTest, DamagedItemsAreReportedAndIgnored) {
  TableExtensions extensions;
  std::vector<std::string> problems;
  LoadTableExtensions({{kBlockChecksumsItem, std::string(7, 'x')}, {kKeyFilterItem, "\x40z"}},
                      2, &extensions, &problems);
  EXPECT_TRUE(extensions.checksums.empty());
  EXPECT_TRUE(extensions.filter.empty());
  ASSERT_EQ(2u, problems.size());
  EXPECT_NE(std::string::npos, problems[0].find("7 bytes do not match 2 data blocks"));
}

}  // namespace
}  // namespace sstable
}  // namespace file
