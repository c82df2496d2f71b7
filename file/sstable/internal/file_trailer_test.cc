/*
 * Checks FileTrailer's fixed 60-byte encoding: the bytes a default trailer writes, that set fields
 * survive ToString then FromString, that any version byte parses, and that a wrong size or magic
 * is refused with a logged reason.
 */
#include "file/sstable/internal/file_trailer.h"

#include <string>

#include <gtest/gtest.h>

namespace file {
namespace sstable {
namespace {

TEST(FileTrailerTest, DefaultBytes) {
  FileTrailer trailer;
  // 8 magic bytes, 16 bytes of 0xff, 28 zero bytes and 8 final bytes: 8 + 16 + 28 + 8 = 60, the
  // TrailerSize checked next.
  const std::string expected = std::string("TRABLK\"$") + std::string(16, '\xff') +
                               std::string(4 + 8 + 4 + 8 + 4, '\0') +
                               std::string("\0\0\0\x02\0\0\0\x01", 8);
  EXPECT_EQ(60, FileTrailer::TrailerSize());
  EXPECT_EQ(expected, trailer.ToString());
}

TEST(FileTrailerTest, RoundTripKeepsFull64BitValues) {
  FileTrailer trailer;
  trailer.set_file_info_offset(19);
  trailer.set_data_index_offset(151);
  trailer.set_data_index_count(1);
  trailer.set_total_uncompressed_bytes(1LL << 32);
  trailer.set_entry_count(7);
  trailer.set_compression_codec(Compression_Codec::kSnappy);
  const std::string bytes = trailer.ToString();
  ASSERT_EQ(60u, bytes.size());
  // The 8-byte field at offset 40 holds 2^32 big-endian as 00 00 00 01 00 00 00 00, so its high
  // half is not cut to 32 bits.
  EXPECT_EQ(std::string("\0\0\0\x01\0\0\0\0", 8), bytes.substr(40, 8));

  FileTrailer parsed;
  ASSERT_TRUE(parsed.FromString(bytes));
  EXPECT_EQ(19, parsed.get_file_info_offset());
  EXPECT_EQ(151, parsed.get_data_index_offset());
  EXPECT_EQ(0, parsed.get_meta_index_offset());
  EXPECT_EQ(1, parsed.get_data_index_count());
  EXPECT_EQ(1LL << 32, parsed.get_total_uncompressed_bytes());
  EXPECT_EQ(7, parsed.get_entry_count());
  EXPECT_EQ(Compression_Codec::kSnappy, parsed.get_compression_codec());
}

TEST(FileTrailerTest, AnyVersionParses) {
  std::string bytes = FileTrailer().ToString();
  // The version is read from the last byte, offset 59; the default writes 1 there.
  bytes[59] = 7;
  FileTrailer parsed;
  ASSERT_TRUE(parsed.FromString(bytes));
  EXPECT_EQ(7, parsed.get_version());
}

TEST(FileTrailerTest, WrongSizeOrMagicIsRefusedAndChangesNothing) {
  FileTrailer source;
  source.set_entry_count(3);
  const std::string good = source.ToString();
  struct Case {
    std::string bytes;
    const char* log;
  } const kCases[] = {
      {good.substr(0, 59), "error size: 59"},
      {good + "x", "error size: 61"},
      {"", "error size: 0"},
      {"TRABLK\"#" + good.substr(8), "invalid block magic."},
  };
  for (const Case& c : kCases) {
    FileTrailer parsed;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(parsed.FromString(c.bytes));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, log.find(c.log)) << log;
    // A refused input leaves every field as a default trailer has it, so FromString must not write
    // before size and magic pass.
    EXPECT_EQ(FileTrailer().ToString(), parsed.ToString());
  }
}

}  // namespace
}  // namespace sstable
}  // namespace file
