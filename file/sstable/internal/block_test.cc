/*
 * Checks the integer encodings against fixed byte strings and by round trip, the magics and their
 * matching rules, and WriteToFile against a fake file that records or refuses writes. Hex renders
 * bytes so that the expected encodings read as text.
 */
#include "file/sstable/internal/block.h"

#include <string>

#include <gtest/gtest.h>

#include "file/file_base.h"
#include "file/sstable/internal/coding.h"

namespace file {
namespace sstable {
namespace {

// Uppercase, two digits per byte, separated by single spaces; the bytes 01 and AB give "01 AB".
std::string Hex(const std::string& s) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i) out += ' ';
    unsigned char c = s[i];
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

struct VintCase {
  int32 value;
  const char* hex;
};

// For each value, the test checks the exact bytes, checks that VintLength of the first byte equals
// the encoded length, and checks that ReadVint returns the value and moves the cursor exactly past
// the encoding.
TEST(BlockTest, VintWorkedValuesRoundTrip) {
  const VintCase kCases[] = {
      {0, "00"},           {127, "7F"},          {128, "8F 80"},
      {255, "8F FF"},      {256, "8E 01 00"},    {65535, "8E FF FF"},
      {65536, "8D 01 00 00"}, {16777216, "8C 01 00 00 00"},
      {2147483647, "8C 7F FF FF FF"}, {-1, "FF"}, {-112, "90"},
      {-113, "87 70"},     {-256, "87 FF"},      {-257, "86 01 00"},
      {-2147483647 - 1, "84 7F FF FF FF"},       {300, "8E 01 2C"},
  };
  for (const VintCase& c : kCases) {
    std::string bytes = Block::WriteVint(c.value);
    EXPECT_EQ(c.hex, Hex(bytes)) << c.value;
    EXPECT_EQ(static_cast<int>(bytes.size()), coding::VintLength(bytes[0])) << c.value;
    const char* cursor = bytes.data();
    EXPECT_EQ(c.value, Block::ReadVint(&cursor));
    EXPECT_EQ(bytes.data() + bytes.size(), cursor) << c.value;
  }
}

// The first byte announces nine bytes, which is more than WriteVint ever produces. The 64-bit
// payload has 1 in its high word and 2 in its low word, so only 2 survives.
TEST(BlockTest, ReadVintAcceptsWidePayloadKeepingLow32Bits) {
  const std::string bytes("\x88\x00\x00\x00\x01\x00\x00\x00\x02", 9);
  const char* cursor = bytes.data();
  EXPECT_EQ(9, coding::VintLength(bytes[0]));
  EXPECT_EQ(2, Block::ReadVint(&cursor));
  EXPECT_EQ(bytes.data() + 9, cursor);
}

TEST(BlockTest, ReadVintCheckedRefusesTruncatedInteger) {
  const std::string bytes("\x8C\x7F\xFF\xFF\xFF", 5);
  int32 value = 0;
  // Every prefix shorter than the full five bytes is refused, and the cursor stays at the start.
  for (size_t len = 0; len < bytes.size(); ++len) {
    const char* cursor = bytes.data();
    EXPECT_FALSE(coding::ReadVintChecked(&cursor, bytes.data() + len, &value)) << len;
    EXPECT_EQ(bytes.data(), cursor);
  }
  const char* cursor = bytes.data();
  ASSERT_TRUE(coding::ReadVintChecked(&cursor, bytes.data() + 5, &value));
  EXPECT_EQ(2147483647, value);
}

TEST(BlockTest, FixedIntegersAreBigEndian) {
  EXPECT_EQ("00 00 00 01", Hex(Block::WriteInt32(1)));
  EXPECT_EQ("FF FF FF FF FF FF FF FF", Hex(Block::WriteInt64(-1)));
  // The high word 1 comes before the low word 2, so the most significant byte is first.
  EXPECT_EQ("00 00 00 01 00 00 00 02", Hex(Block::WriteInt64(0x100000002LL)));
  // After one 4-byte and one 8-byte integer, the cursor should stand at offset 12.
  const std::string bytes = Block::WriteInt32(-2) + Block::WriteInt64(1LL << 40);
  const char* cursor = bytes.data();
  EXPECT_EQ(-2, Block::ReadInt32(&cursor));
  EXPECT_EQ(1LL << 40, Block::ReadInt64(&cursor));
  EXPECT_EQ(bytes.data() + 12, cursor);
}

TEST(BlockTest, MagicsAndMatching) {
  EXPECT_EQ("DATABLK*", std::string(BlockInfo::kDataBlockMagic, 8));
  EXPECT_EQ("IDXBLK)+", std::string(BlockInfo::kIndexBlockMagic, 8));
  EXPECT_EQ("METABLKc", std::string(BlockInfo::kMetaBlockMagic, 8));
  EXPECT_EQ("TRABLK\"$", std::string(BlockInfo::kTrailerBlockMagic, 8));
  // A NUL in the last position breaks the match, so all 8 bytes are compared.
  const std::string with_nul("DATABLK\0", 8);
  EXPECT_FALSE(BlockInfo::MatchMagic(with_nul.data(), 8, BlockInfo::kDataBlockMagic));
  // Seven bytes never match, even though they equal the magic's prefix; a longer buffer matches on
  // its first 8 bytes.
  EXPECT_FALSE(BlockInfo::MatchMagic("DATABLK", 7, BlockInfo::kDataBlockMagic));
  EXPECT_TRUE(BlockInfo::MatchMagic("DATABLK*xyz", 11, BlockInfo::kDataBlockMagic));
  EXPECT_EQ(BlockInfo::kTrailer, BlockInfo::GetBlockType("TRABLK\"$"));
  EXPECT_EQ(BlockInfo::kUnknown, BlockInfo::GetBlockType("DATA"));
}

// Records writes, or refuses them.
class FakeFile : public FileBase {
 public:
  explicit FakeFile(bool fail) : fail_(fail), writes_(0) {}
  // Counts every call, even a refused one, so a test can tell that no write was attempted.
  Status Write(const void* buffer, size_type length) override {
    ++writes_;
    if (fail_) return Status::IOError("write fail");
    data_.append(static_cast<const char*>(buffer), length);
    return Status::OK();
  }
  Status Read(size_type, std::string*) override { return Status::OK(); }
  Status Seek(size_type, SeekPos) override { return Status::OK(); }
  Status Flush() override { return Status::OK(); }
  size_type Position() const override { return data_.size(); }
  bool Eof() const override { return false; }
  const std::string& data() const { return data_; }
  int writes() const { return writes_; }

 protected:
  Status OpenInternal(const std::string&, Mode) override { return Status::OK(); }
  bool IsSeekable() const override { return true; }

 private:
  bool fail_;
  int writes_;
  std::string data_;
};

// Only ToString is overridden, so FromString and SerializeForWrite are the base versions.
class FixedBlock : public Block {
 public:
  explicit FixedBlock(const std::string& bytes) : bytes_(bytes) {}
  const std::string ToString() const override { return bytes_; }

 private:
  std::string bytes_;
};

TEST(BlockTest, WriteToFile) {
  FakeFile ok(false);
  // An empty serialisation returns true without calling Write at all.
  FixedBlock empty("");
  EXPECT_TRUE(empty.WriteToFile(&ok));
  EXPECT_EQ(0, ok.writes());

  FixedBlock block("abc");
  EXPECT_TRUE(block.WriteToFile(&ok));
  EXPECT_EQ("abc", ok.data());

  FakeFile failing(true);
  // The failed write's status text is expected in the WARNING that WriteToFile logs.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(block.WriteToFile(&failing));
  EXPECT_NE(std::string::npos,
            testing::internal::GetCapturedStderr().find("IO error : write fail"));
}

TEST(BlockTest, BaseBlockSerialisesToNothingAndParsesNothing) {
  FixedBlock block("");
  // The qualified calls skip FixedBlock's override and reach the base versions directly.
  EXPECT_FALSE(block.Block::FromString("x"));
  EXPECT_EQ("", block.Block::ToString());
}

}  // namespace
}  // namespace sstable
}  // namespace file
