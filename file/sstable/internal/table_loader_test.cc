/*
 * Tests LoadTableBlocks against one table that the fixture builds: 50 entries, no compression and
 * 64-byte blocks, with its bytes kept in sound_. Each test damages a copy of those bytes by
 * cutting it short, rewriting a trailer field or changing a byte inside a block. It then writes
 * the copy over the same path and loads it through Load, which also checks the log: nothing on
 * success, and on failure at most two lines, one of which holds the status message. The last test
 * goes through SSTable::Open to check that Open returns the loader's status.
 */
#include "file/sstable/internal/table_loader.h"

#include <memory>
#include <string>

#include "base/test_util.h"
#include "file/file.h"
#include "file/file_base.h"
#include "file/sstable/internal/coding.h"
#include "file/sstable/internal/sstable_internal.h"
#include "file/sstable/public/sstable.h"
#include "file/sstable/public/sstable_builder.h"
#include "gtest/gtest.h"

namespace file {
namespace sstable {
namespace {

class TableLoaderTest : public testing::Test {
 protected:
  // dir_ is declared before path_, so it already exists when path_ is built from it.
  TableLoaderTest() : path_(dir_.File("t.sst")) {
    SSTableBuildOption option;
    option.SetPath(path_);
    option.SetCompressionCodec(Compression_Codec::kUnCompress);
    // With 64-byte blocks the 50 entries fill many blocks, so the data index holds several
    // entries.
    option.SetBlockSize(64);
    SingleSSTableBuilder builder(option);
    // Counting from 100 gives every key three digits, so the keys sort as strings in the order
    // they are added.
    for (int i = 0; i < 50; ++i) builder.Add("key" + std::to_string(100 + i), "value");
    EXPECT_TRUE(builder.Flush());
    EXPECT_TRUE(File::ReadFileToString(path_, &sound_));
  }

  // The table with the trailer field at offset (from the trailer's start)
  // set to value, width 4 or 8 bytes.
  std::string WithTrailerField(int offset, int64 value, int width) const {
    std::string bytes = sound_;
    // The offset counts from the start of the 60-byte trailer. For example, offset 8 with width 8
    // overwrites bytes size-52 through size-45, most significant byte first.
    char* field = &bytes[bytes.size() - 60 + offset];
    if (width == 8) {
      coding::StoreBigEndian64(static_cast<uint64>(value), field);
    } else {
      coding::StoreBigEndian32(static_cast<uint32>(value), field);
    }
    return bytes;
  }

  Status Load(const std::string& bytes, TableExtents* extents = nullptr) {
    EXPECT_TRUE(File::WriteStringToFile(bytes, path_));
    std::unique_ptr<FileBase> file(FileBase::Open(path_, FileBase::kRead));
    EXPECT_TRUE(file != nullptr);
    FileTrailer trailer;
    FileInfo info;
    DataIndex index;
    base::test::LogCapture log;
    const Status status = LoadTableBlocks(file.get(), &trailer, &info, &index, extents);
    // The loader's one line, with the reason, after the block parser's own
    // line when a parser refused the block.
    if (status.ok()) {
      // gtest streams the message only when the check fails, so lines()[0] is read only when a
      // line exists.
      EXPECT_TRUE(log.lines().empty()) << log.lines()[0];
    } else {
      EXPECT_LE(log.lines().size(), 2u);
      EXPECT_TRUE(log.Contains(status.message())) << status.message();
    }
    return status;
  }

  base::test::TempDir dir_;
  const std::string path_;
  std::string sound_;
};

TEST_F(TableLoaderTest, SoundTableLoadsWithItsExtents) {
  TableExtents extents;
  ASSERT_TRUE(Load(sound_, &extents).ok());
  EXPECT_EQ(static_cast<int64>(sound_.size()), extents.file_size);
  // The trailer takes the last 60 bytes, and the data index ends where the trailer starts.
  EXPECT_EQ(extents.file_size - 60, extents.data_end);
  EXPECT_EQ(extents.data_end, extents.index_end);
}

// Each failure names the region, the field and the offset at fault.
TEST_F(TableLoaderTest, FailuresNameTheFieldAndOffset) {
  // The loader's data_end is computed the same way, so the expected messages can spell out the
  // region's bound.
  const int64 data_end = static_cast<int64>(sound_.size()) - 60;
  const struct {
    std::string bytes;
    Status::Code code;
    std::string message;
  } cases[] = {
      {sound_.substr(0, 59), Status::kCorruption,
       "file of 59 bytes is shorter than the 60-byte trailer"},
      {sound_.substr(0, sound_.size() - 1), Status::kCorruption,
       "trailer: no trailer magic in the last 60 bytes"},
      {WithTrailerField(8, -5, 8), Status::kCorruption,
       "trailer: file info offset -5 lies outside the file's data region [0, " +
           std::to_string(data_end) + "]"},
      {WithTrailerField(16, data_end + 1, 8), Status::kCorruption,
       "trailer: data index offset " + std::to_string(data_end + 1) +
           " lies outside the file's data region [0, " + std::to_string(data_end) + "]"},
      {WithTrailerField(8, data_end, 8), Status::kCorruption,
       "trailer: file info offset " + std::to_string(data_end) +
           " lies after the data index offset"},
      {WithTrailerField(28, 1, 8), Status::kCorruption,
       "trailer: meta index offset 1 lies before the data index offset"},
      {WithTrailerField(28, data_end + 7, 8), Status::kCorruption,
       "trailer: meta index offset " + std::to_string(data_end + 7) + " lies outside"},
  };
  for (const auto& c : cases) {
    const Status status = Load(c.bytes);
    EXPECT_EQ(c.code, status.code()) << status.ToString();
    // A result of 0 from find means the message starts with the expected text; anything after it
    // is not checked.
    EXPECT_EQ(0u, status.message().find(c.message)) << status.message();
  }
}

TEST_F(TableLoaderTest, DamagedBlocksAreNamedByOffset) {
  std::string bad_index = sound_;
  // The expected message reports this position as the data index offset, so the block begins at
  // these bytes. Changing the first one makes the index fail to parse.
  const size_t index = bad_index.find("IDXBLK)+");
  ASSERT_NE(std::string::npos, index);
  bad_index[index] = 'X';
  Status status = Load(bad_index);
  EXPECT_EQ("data index at offset " + std::to_string(index) + " does not parse",
            status.message());

  std::string bad_info = sound_;
  const size_t info = bad_info.find("hfile.AVG_KEY_LEN") - 5;  // the count, then a length
  bad_info[info + 4] = '\x85';  // a key length past the end
  status = Load(bad_info);
  // The file info is reported at info, which lies 5 bytes before the item's name.
  EXPECT_EQ("file info at offset " + std::to_string(info) + " does not parse", status.message());
}

// SSTable::Open hands the loader's status back, and an unknown codec is
// refused there rather than when a block is made.
TEST_F(TableLoaderTest, OpenReportsWhyATableIsRefused) {
  // The codec field is the 4 bytes at offset 52 of the trailer. Open refuses the value 9 before it
  // makes any block.
  ASSERT_TRUE(File::WriteStringToFile(WithTrailerField(52, 9, 4), path_));
  Status status;
  {
    base::test::LogCapture log;
    std::unique_ptr<SSTable> table(SSTable::Open(path_, SSTable::ON_DISK, &status));
    EXPECT_EQ(nullptr, table.get());
  }
  EXPECT_EQ("trailer: unknown codec number 9", status.message());

  {
    base::test::LogCapture log;
    EXPECT_EQ(nullptr, SSTable::Open(dir_.File("missing.sst"), SSTable::IN_MEMORY, &status));
  }
  EXPECT_FALSE(status.ok());
  // For a missing file the status carries the system's error text.
  EXPECT_NE(std::string::npos, status.message().find("No such file or directory"))
      << status.message();

  // Restoring the unchanged bytes shows that the same path opens again and reports all 50 entries.
  ASSERT_TRUE(File::WriteStringToFile(sound_, path_));
  std::unique_ptr<SSTable> table(SSTable::Open(path_, SSTable::ON_DISK, &status));
  ASSERT_NE(nullptr, table.get());
  EXPECT_TRUE(status.ok());
  EXPECT_EQ(50, table->EntryCount());
}

}  // namespace
}  // namespace sstable
}  // namespace file
