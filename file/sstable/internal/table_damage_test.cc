// Damage to a table's filter, checksum items, trailer or index is never
// answered with a success: every present key is found with its value or its
// lookup reports the damage, through SSTable, CheckedLookup and the C
// interface, and a trailer whose counts cannot be the table's refuses to
// open.

#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/test_util.h"
#include "file/file.h"
#include "file/sstable/internal/checked_lookup.h"
#include "file/sstable/internal/coding.h"
#include "file/sstable/internal/table_extensions.h"
#include "file/sstable/public/sstable.h"
#include "file/sstable/public/sstable_builder.h"
#include "file/sstable/public/table_c.h"
#include "gtest/gtest.h"

namespace file {
namespace sstable {
namespace {

const int kEntries = 300;

std::string Key(int i) { return "key" + std::to_string(10000 + i); }
std::string Value(int i) { return "value" + std::to_string(i); }

// Where the value of the file-info item name starts in bytes, and its
// length.
void FindItem(const std::string& bytes, const std::string& name, size_t* at, size_t* size) {
  const size_t found = bytes.find(name);
  ASSERT_NE(std::string::npos, found) << name;
  const char* cursor = bytes.data() + found + name.size() + 1;  // past the type byte
  int32 length = 0;
  ASSERT_TRUE(coding::ReadVintChecked(&cursor, bytes.data() + bytes.size(), &length));
  *at = static_cast<size_t>(cursor - bytes.data());
  *size = static_cast<size_t>(length);
}

void ClearFilterBitOf(const std::string& key, std::string* bytes) {
  size_t at, size;
  FindItem(*bytes, kKeyFilterItem, &at, &size);
  // The key's first probe (FORMAT_EXTENSIONS.md): bit h1 mod m of the array
  // that follows the probe count byte.
  const uint64_t hash = KeyFilterHash(key.data(), key.size());
  const uint64_t bit = (hash & 0xffffffffu) % ((size - 1) * 8);
  (*bytes)[at + 1 + bit / 8] &= static_cast<char>(~(1 << (bit % 8)));
}

void ZeroFilter(std::string* bytes) {
  size_t at, size;
  FindItem(*bytes, kKeyFilterItem, &at, &size);
  memset(&(*bytes)[at + 1], 0, size - 1);
}

void FlipChecksumItem(std::string* bytes) {
  size_t at, size;
  FindItem(*bytes, kBlockChecksumsItem, &at, &size);
  (*bytes)[at + size / 2] ^= 0x01;
}

// The first key of the index's second block, made to sort after the block's
// keys.
void DamageIndexKey(std::string* bytes) {
  const size_t index = bytes->find("IDXBLK)+");
  ASSERT_NE(std::string::npos, index);
  const size_t key = bytes->find("key", bytes->find("key", index) + 1);
  (*bytes)[key + 4] = '9';
}

// Hides the integrity item from readers: a table written before it existed.
void RemoveIntegrityItem(std::string* bytes) {
  const size_t at = bytes->find(kIntegrityItem);
  ASSERT_NE(std::string::npos, at);
  (*bytes)[at + strlen(kIntegrityItem) - 1] ^= 0x01;
}

class TableDamageTest : public testing::Test {
 protected:
  // A snappy table of kEntries entries in a dozen blocks, with or without
  // the library's items; returns its bytes.
  std::string Build(bool extensions) {
    SSTableBuildOption option;
    option.SetPath(dir_.File("sound"));
    option.SetCompressionCodec(Compression_Codec::kSnappy);
    option.SetBlockSize(400);
    option.SetBlockChecksums(extensions);
    option.SetFilterBitsPerKey(extensions ? 10 : 0);
    SingleSSTableBuilder builder(option);
    for (int i = 0; i < kEntries; ++i) builder.Add(Key(i), Value(i));
    EXPECT_TRUE(builder.Flush());
    std::string bytes;
    EXPECT_TRUE(File::ReadFileToString(dir_.File("sound"), &bytes));
    return bytes;
  }

  base::test::TempDir dir_;
};

// How a damaged table must answer.
enum Answer {
  kAllFound,      // opens; every key found (the damage cannot mislead)
  kFoundOrError,  // opens; every key found or its lookup reports damage,
                  // at least one of them
  kRefused,       // does not open: Corruption
};

TEST_F(TableDamageTest, PresentKeysAreFoundOrTheDamageIsReported) {
  const std::string with = Build(true);
  const std::string plain = Build(false);
  auto trailer_byte = [](int offset) {
    return [offset](std::string* b) { (*b)[b->size() - 60 + offset] ^= 0x10; };
  };
  const struct {
    const char* name;
    bool extensions;
    std::function<void(std::string*)> damage;
    Answer answer;
    const char* why;  // in the log or the status
  } cases[] = {
      {"filter bit cleared", true, [](std::string* b) { ClearFilterBitOf(Key(7), b); }, kAllFound,
       "key filter damaged"},
      {"filter zeroed", true, ZeroFilter, kAllFound, "key filter damaged"},
      {"checksum item damaged", true, FlipChecksumItem, kFoundOrError,
       "block checksums item damaged"},
      {"entry count, high byte", true, trailer_byte(48), kRefused, "entry count"},
      {"entry count, low byte", true, trailer_byte(51), kRefused, "entry count"},
      {"block count", true, trailer_byte(27), kRefused, "data index count"},
      {"uncompressed bytes", true, trailer_byte(46), kRefused, "uncompressed bytes"},
      {"codec", true, [](std::string* b) { (*b)[b->size() - 60 + 55] = 1; }, kRefused,
       "codec number"},
      {"plain: entry count, high byte", false, trailer_byte(48), kRefused, "entry count"},
      {"plain: entry count, third byte", false, trailer_byte(50), kRefused, "entry count"},
      {"plain: entry count negative", false,
       [](std::string* b) { (*b)[b->size() - 60 + 48] = '\x80'; }, kRefused, "is negative"},
      {"plain: block count", false, trailer_byte(27), kRefused, "data blocks, but the index"},
      {"index key", true, DamageIndexKey, kFoundOrError, "first key differs"},
      {"plain: index key", false, DamageIndexKey, kFoundOrError, "first key differs"},
      {"no integrity item, sound", true, RemoveIntegrityItem, kAllFound, ""},
  };
  const std::string path = dir_.File("damaged");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = c.extensions ? with : plain;
    c.damage(&bytes);
    ASSERT_NE(bytes, c.extensions ? with : plain);
    ASSERT_TRUE(File::WriteStringToFile(bytes, path));
    for (SSTable::Type type : {SSTable::ON_DISK, SSTable::IN_MEMORY}) {
      SCOPED_TRACE(type);
      base::test::LogCapture log;
      Status status;
      std::unique_ptr<SSTable> table(SSTable::Open(path, type, &status));
      char* error = nullptr;
      varotable_t* c_table = varotable_open(path.c_str(), type == SSTable::IN_MEMORY, &error);
      if (c.answer == kRefused) {
        EXPECT_TRUE(table == nullptr);
        EXPECT_TRUE(status.IsCorruption()) << status.ToString();
        EXPECT_NE(std::string::npos, status.message().find(c.why)) << status.ToString();
        EXPECT_TRUE(c_table == nullptr);
        ASSERT_TRUE(error != nullptr);
        EXPECT_NE(nullptr, strstr(error, c.why)) << error;
        varotable_free(error);
        continue;
      }
      ASSERT_TRUE(table != nullptr) << status.ToString();
      ASSERT_TRUE(c_table != nullptr) << error;
      int errors = 0;
      for (int i = 0; i < kEntries; ++i) {
        std::string value;
        if (CheckedLookup(*table, Key(i), &value, &status)) {
          EXPECT_EQ(Value(i), value);
        } else {
          // Absent with no error would be a lie.
          ASSERT_FALSE(status.ok()) << Key(i);
          EXPECT_TRUE(status.IsCorruption()) << status.ToString();
          ++errors;
        }
        size_t length = 0;
        char* found = varotable_get(c_table, Key(i).data(), Key(i).size(), &length, &error);
        if (found != nullptr) {
          EXPECT_EQ(Value(i), std::string(found, length));
          varotable_free(found);
        } else {
          ASSERT_TRUE(error != nullptr) << Key(i);
          varotable_free(error);
          error = nullptr;
        }
      }
      varotable_close(c_table);
      if (c.answer == kAllFound) {
        EXPECT_EQ(0, errors);
      } else if (type == SSTable::ON_DISK) {
        // An in-memory table needs no index to find a key: only the
        // checksum item's damage reaches it.
        EXPECT_GT(errors, 0);
      }
      if (*c.why != '\0' && (type == SSTable::ON_DISK || c.answer == kAllFound ||
                             strstr(c.why, "checksums") != nullptr)) {
        EXPECT_TRUE(log.Contains(c.why)) << c.why;
      }
    }
  }
}

// One WARNING at open for a filter that fails its check, not one per lookup.
TEST_F(TableDamageTest, DamagedFilterIsReportedOncePerOpen) {
  std::string bytes = Build(true);
  ZeroFilter(&bytes);
  const std::string path = dir_.File("damaged");
  ASSERT_TRUE(File::WriteStringToFile(bytes, path));
  base::test::LogCapture log;
  std::unique_ptr<SSTable> table(SSTable::Open(path, SSTable::ON_DISK));
  ASSERT_TRUE(table != nullptr);
  std::string value;
  for (int i = 0; i < kEntries; ++i) ASSERT_TRUE(table->Lookup(Key(i), &value)) << i;
  int lines = 0;
  for (const std::string& line : log.lines()) {
    if (line.find("key filter damaged") != std::string::npos) ++lines;
  }
  EXPECT_EQ(1, lines);
  EXPECT_TRUE(table->GetStatus().ok());
  EXPECT_TRUE(table->MayContain("absent"));  // the filter is not used
}

// The streaming builder without entries writes one block holding nothing:
// a table of no entries, read with no failure by either kind.
TEST_F(TableDamageTest, EmptyStreamingTableReadsAsEmpty) {
  for (int codec = 0; codec < Compression_Codec::kUnknown; ++codec) {
    for (bool extensions : {false, true}) {
      SCOPED_TRACE(testing::Message() << codec << " " << extensions);
      SSTableBuildOption option;
      option.SetPath(dir_.File("empty"));
      option.SetCompressionCodec(codec);
      option.SetBlockChecksums(extensions);
      option.SetFilterBitsPerKey(extensions ? 10 : 0);
      UnsortedSSTableBuilder builder(option);
      ASSERT_TRUE(builder.Flush());
      for (SSTable::Type type : {SSTable::ON_DISK, SSTable::IN_MEMORY}) {
        Status status;
        std::unique_ptr<SSTable> table(SSTable::Open(dir_.File("empty"), type, &status));
        ASSERT_TRUE(table != nullptr) << status.ToString();
        EXPECT_EQ(0, table->EntryCount());
        std::unique_ptr<SSTable::Iterator> it(table->NewIterator());
        EXPECT_TRUE(it->done());
        EXPECT_TRUE(it->status().ok()) << it->status().ToString();
        std::string value;
        EXPECT_FALSE(CheckedLookup(*table, "k", &value, &status));
        EXPECT_TRUE(status.ok()) << status.ToString();
        EXPECT_TRUE(table->GetStatus().ok()) << table->GetStatus().ToString();
        if (type == SSTable::ON_DISK) {
          std::unique_ptr<SSTable::Iterator> back(table->NewReverseIterator());
          EXPECT_TRUE(back->done());
          EXPECT_TRUE(back->status().ok());
        }
      }
    }
  }
}

}  // namespace
}  // namespace sstable
}  // namespace file
