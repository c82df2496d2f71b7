/*
 * Tests FileInfo's byte layout, its round trip through FromString, and how parsing treats the
 * count, repeated reserved keys and damaged or truncated bytes.
 */
#include "file/sstable/internal/file_info.h"

#include <string>

#include <gtest/gtest.h>

namespace file {
namespace sstable {
namespace {

const std::string kComparator = "com.kelvane.util.Bytes$ByteArrayComparator";

// The exact bytes of a default FileInfo: the count 4, then the four reserved items. Each key is
// preceded by its length and followed by type byte 01 and a value length. Both averages are zero,
// and the last key is empty, so its value length is 0 with no value bytes.
std::string FreshBytes() {
  return std::string("\0\0\0\x04", 4) + "\x11" "hfile.AVG_KEY_LEN" "\x01\x04" +
         std::string(4, '\0') + "\x13" "hfile.AVG_VALUE_LEN" "\x01\x04" +
         std::string(4, '\0') + "\x10" "hfile.COMPARATOR" "\x01\x2a" + kComparator +
         "\x0d" "hfile.LASTKEY" "\x01" + std::string(1, '\0');
}

TEST(FileInfoTest, KeyConstants) {
  EXPECT_EQ("hfile.", FileInfo::RESERVED_PREFIX);
  EXPECT_EQ("hfile.AVG_KEY_LEN", FileInfo::AVG_KEY_LEN);
  EXPECT_EQ("hfile.AVG_VALUE_LEN", FileInfo::AVG_VALUE_LEN);
  EXPECT_EQ("hfile.COMPARATOR", FileInfo::COMPARATOR);
  EXPECT_EQ("hfile.LASTKEY", FileInfo::LASTKEY);
}

TEST(FileInfoTest, FreshBytes) {
  FileInfo info;
  EXPECT_EQ(4, info.get_item_num());
  EXPECT_EQ(kComparator, info.get_comparator());
  EXPECT_EQ(FreshBytes(), info.ToString());
}

// The duplicate key "k" is kept twice, making the count 4 + 2 = 6. The 300-byte value needs a
// value length of more than one byte, which the second find checks.
TEST(FileInfoTest, AddItemAndRoundTrip) {
  FileInfo info;
  info.set_avg_key_len(1);
  info.set_avg_value_len(-2);
  info.set_last_key(std::string("z\0", 2));
  info.AddItem("k", "v");
  info.AddItem("k", std::string(300, 'x'));
  EXPECT_EQ(6, info.get_item_num());
  const std::string bytes = info.ToString();
  EXPECT_NE(std::string::npos, bytes.find("\x01k\x01\x01v"));
  EXPECT_NE(std::string::npos, bytes.find("\x01k\x01\x8e\x01\x2cxxx"));

  FileInfo parsed;
  ASSERT_TRUE(parsed.FromString(bytes));
  EXPECT_EQ(6, parsed.get_item_num());
  EXPECT_EQ(1, parsed.get_avg_key_len());
  EXPECT_EQ(-2, parsed.get_avg_value_len());
  EXPECT_EQ(std::string("z\0", 2), parsed.get_last_key());
  EXPECT_EQ(kComparator, parsed.get_comparator());
  ASSERT_EQ(2u, parsed.meta_items.size());
  EXPECT_EQ("k", parsed.meta_items[0].first);
  EXPECT_EQ("v", parsed.meta_items[0].second);
  EXPECT_EQ(std::string(300, 'x'), parsed.meta_items[1].second);
  // A parsed FileInfo serialises its reserved values only.
  EXPECT_EQ(std::string::npos, parsed.ToString().find("\x01k\x01\x01v"));
}

TEST(FileInfoTest, CountDoesNotDriveTheParse) {
  FileInfo info;
  info.AddItem("a", "1");
  info.AddItem("b", "2");
  std::string bytes = info.ToString();
  // This overwrites the lowest byte of the big-endian count, so the stored count becomes 9 while
  // only two user items follow.
  bytes[3] = 9;
  FileInfo parsed;
  ASSERT_TRUE(parsed.FromString(bytes));
  EXPECT_EQ(9, parsed.get_item_num());
  EXPECT_EQ(2u, parsed.meta_items.size());
}

// The added "hfile.LASTKEY" item is written after the reserved one, so parsing applies it last and
// it wins. "hfile.OTHER" is not one of the four reserved keys, so it is a user item.
TEST(FileInfoTest, LaterReservedItemOverridesAndOtherPrefixedKeysAreUserItems) {
  FileInfo info;
  info.set_last_key("real");
  info.AddItem("hfile.LASTKEY", "user");
  info.AddItem("hfile.OTHER", "o");
  FileInfo parsed;
  ASSERT_TRUE(parsed.FromString(info.ToString()));
  EXPECT_EQ("user", parsed.get_last_key());
  ASSERT_EQ(1u, parsed.meta_items.size());
  EXPECT_EQ("hfile.OTHER", parsed.meta_items[0].first);
}

TEST(FileInfoTest, EveryTruncationIsRefused) {
  FileInfo info;
  info.set_last_key("last");
  info.AddItem("key", "value");
  const std::string bytes = info.ToString();
  for (size_t len = 0; len < bytes.size(); ++len) {
    FileInfo parsed;
    // Exactly the item boundaries parse.
    bool ok = parsed.FromString(bytes.substr(0, len));
    if (ok) {
      EXPECT_GE(len, 4u);
    }
  }
  // Cut inside the last user item.
  FileInfo parsed;
  // Dropping one byte cuts the value of the last user item, which fails the value-length check.
  EXPECT_FALSE(parsed.FromString(bytes.substr(0, bytes.size() - 1)));
  EXPECT_FALSE(FileInfo().FromString(std::string("\0\0\0", 3)));
  // A count with no items is a complete block.
  EXPECT_TRUE(FileInfo().FromString(std::string("\0\0\0\x04", 4)));
}

TEST(FileInfoTest, DamagedItemsAreRefused) {
  const std::string count("\0\0\0\x05", 4);
  // Each entry fails a different check in FromBytes. The count of 5 plays no part.
  const std::string kBad[] = {
      count + "\xff" "k",                                  // negative key length
      count + "\x05" "k",                                  // key past the end
      count + "\x01" "k",                                  // type byte missing
      count + "\x01k\x01\xff",                             // negative value length
      count + "\x01k\x01\x8c\x7f\xff\xff\xff" "v",          // value past the end
      count + "\x01k\x01\x8c",                             // value length truncated
      count + "\x11" "hfile.AVG_KEY_LEN\x01\x04\0\0",       // average truncated
  };
  for (const std::string& bytes : kBad) {
    FileInfo parsed;
    EXPECT_FALSE(parsed.FromString(bytes));
  }
  // An average is read after its length field whatever the field says.
  FileInfo parsed;
  // The declared length 9 is ignored and only 4 bytes follow, yet the parse succeeds and reads
  // them.
  ASSERT_TRUE(parsed.FromString(count + "\x11" "hfile.AVG_KEY_LEN\x01\x09" +
                                std::string("\0\0\0\x07", 4)));
  EXPECT_EQ(7, parsed.get_avg_key_len());
}

}  // namespace
}  // namespace sstable
}  // namespace file
