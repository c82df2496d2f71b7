/*
 * Tests the option defaults and setters, the refusing base builder, the temporary-path rule under
 * both settings of its flags, and the flag defaults. The path test changes global flags and
 * restores them at its end, so later tests still see the defaults.
 */
#include "file/sstable/internal/sstable_builder.h"

#include <string>

#include <gtest/gtest.h>

#include "base/hash.h"

namespace file {
namespace {

TEST(SSTableBuildOptionTest, DefaultsAndCopies) {
  SSTableBuildOption option;
  EXPECT_EQ(Compression_Codec::kUnCompress, option.GetCompressionCodec());
  EXPECT_EQ(65536u, option.GetBlockSize());
  EXPECT_EQ("", option.GetPath());
  EXPECT_EQ("", option.ShardingPolicy());

  option.SetPath("/x/y");
  // SetBlockSize rejects nothing: -1 is stored and read back as the largest size_t.
  option.SetBlockSize(-1);
  option.SetCompressionCodec(Compression_Codec::kSnappy);
  option.SetShardingPolicy("FingerprintSharding");
  EXPECT_EQ(static_cast<size_t>(-1), option.GetBlockSize());
  // A copy must keep every field that was set; path, codec and policy are checked on the copy
  // only.
  SSTableBuildOption copy = option;
  EXPECT_EQ("/x/y", copy.GetPath());
  EXPECT_EQ(Compression_Codec::kSnappy, copy.GetCompressionCodec());
  EXPECT_EQ("FingerprintSharding", copy.ShardingPolicy());
}

// The patterns match CHECK's failure text; the escaped dot and trailing space pin the end of the
// condition.
TEST(SSTableBuildOptionDeathTest, CodecOutOfRangeIsFatal) {
  SSTableBuildOption option;
  EXPECT_DEATH(option.SetCompressionCodec(5),
               "Check failed: codec < Compression_Codec::kUnknown\\. ");
  EXPECT_DEATH(option.SetCompressionCodec(-1), "Check failed: codec >= 0\\. ");
}

// Exposes the protected path rule.
class PathBuilder : public SSTableBuilder {
 public:
  explicit PathBuilder(const SSTableBuildOption& option) : SSTableBuilder(option) {}
  using SSTableBuilder::GetTempSSTablePath;
};

// Add refuses, so AddOrDie dies with its CHECK condition followed by the streamed message.
TEST(SSTableBuilderTest, BaseBuildsNothing) {
  SSTableBuildOption option;
  PathBuilder builder(option);
  EXPECT_FALSE(builder.Add("k", "v"));
  builder.AddMetaData("k", "v");
  EXPECT_FALSE(builder.Flush());
  EXPECT_DEATH(builder.AddOrDie("k", "v"), "Check failed: Add\\(key, value\\)\\. add entry error!");
}

TEST(SSTableBuilderTest, TemporaryPathFollowsTheFlags) {
  // The extra parentheses keep this line a variable definition rather than a function declaration.
  PathBuilder builder((SSTableBuildOption()));
  EXPECT_EQ("/x/y.sstmp", builder.GetTempSSTablePath("/x/y"));

  // The globals are saved here and restored at the end, because other tests, FlagDefaults among
  // them, read the defaults.
  const bool saved_flag = FLAGS_output_path_as_temp_sstable_dir;
  const std::string saved_dir = FLAGS_temp_sstable_dir;
  FLAGS_output_path_as_temp_sstable_dir = false;
  FLAGS_temp_sstable_dir = "/scratch";
  const std::string fp = base::FingerprintToString(base::Fingerprint(std::string("/x/y")));
  // The fingerprint string has 16 characters whatever the path's length.
  EXPECT_EQ(16u, fp.size());
  EXPECT_EQ("/scratch/" + fp + ".sstmp", builder.GetTempSSTablePath("/x/y"));
  // A trailing slash on the directory gives the same result, so JoinPath does not double the
  // separator.
  FLAGS_temp_sstable_dir = "/scratch/";
  EXPECT_EQ("/scratch/" + fp + ".sstmp", builder.GetTempSSTablePath("/x/y"));
  FLAGS_output_path_as_temp_sstable_dir = saved_flag;
  FLAGS_temp_sstable_dir = saved_dir;
}

// Pins the defaults, which depend on the path test restoring the flags when tests share a process.
TEST(SSTableBuilderTest, FlagDefaults) {
  EXPECT_EQ("/tmp/tmp_sstable", FLAGS_tmp_dir_and_prefix);
  EXPECT_EQ("/tmp", FLAGS_temp_sstable_dir);
  EXPECT_EQ("lzo", FLAGS_codec);
  EXPECT_TRUE(FLAGS_output_path_as_temp_sstable_dir);
}

}  // namespace
}  // namespace file
