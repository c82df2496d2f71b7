#include "file/sstable/internal/parallel_text_reader.h"

#include <stdio.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "file/sstable/internal/text_file_test_util.h"
#include "gtest/gtest.h"

namespace file {
namespace sstable {
namespace {

struct Entry {
  std::string key, value;
  int64_t line;
  bool operator==(const Entry& other) const {
    return key == other.key && value == other.value && line == other.line;
  }
};

class ParallelTextReaderTest : public TextFileTest {
 protected:
  // Every entry Next hands out, with its line number; *reader is left at
  // its end for the caller to inspect.
  std::vector<Entry> ReadAll(ParallelTextReader* reader, int threads, uint64_t piece,
                             TextFormat format = kEscaped) {
    EXPECT_TRUE(reader->Start(path_, format, threads, piece).ok());
    std::vector<Entry> entries;
    const char *key, *value;
    size_t key_size, value_size;
    while (reader->Next(&key, &key_size, &value, &value_size)) {
      entries.push_back({std::string(key, key_size), std::string(value, value_size),
                         reader->line_number()});
    }
    return entries;
  }
};

TEST_F(ParallelTextReaderTest, EntriesInFileOrderAtEveryPieceSize) {
  // A CRLF line (the '\r' is the value's), escaped tabs and newlines, an
  // empty value, a line longer than most pieces and a last line without a
  // newline.
  const std::string long_value(300, 'x');
  const std::string file = "a\t1\r\nb\\tc\td\\ne\n\t\nkey\tv\nlong\t" + long_value +
                           "\nx\\\\y\tz\nlast\tline";
  Write(file);
  const std::vector<Entry> expected = {
      {"a", "1\r", 1},  {"b\tc", "d\ne", 2},       {"", "", 3},
      {"key", "v", 4},  {"long", long_value, 5},  {"x\\y", "z", 6},
      {"last", "line", 7}};
  // The empty entry decodes (the caller decides what to store).
  for (uint64_t piece = 1; piece <= file.size() + 1; ++piece) {
    for (int threads = 1; threads <= 3; ++threads) {
      ParallelTextReader reader;
      EXPECT_EQ(expected, ReadAll(&reader, threads, piece))
          << "piece " << piece << ", threads " << threads;
      EXPECT_FALSE(reader.malformed());
      EXPECT_TRUE(reader.status().ok());
      EXPECT_EQ(file.size() + 1, reader.bytes());  // the last line counts a newline
    }
  }
}

TEST_F(ParallelTextReaderTest, ManyPiecesAndHexForm) {
  // Enough pieces that the threads run ahead of the caller and wait for it.
  std::string file;
  std::vector<Entry> expected;
  for (int i = 0; i < 20000; ++i) {
    char line[64];
    snprintf(line, sizeof(line), "%08x\t%02x\n", i * 7919, i % 256);
    file += line;
    std::string key(4, '\0');
    for (int b = 0; b < 4; ++b) key[b] = static_cast<char>((i * 7919) >> (24 - 8 * b));
    expected.push_back({key, std::string(1, static_cast<char>(i % 256)), i + 1});
  }
  Write(file);
  for (int threads : {1, 2, 4}) {
    ParallelTextReader reader;
    EXPECT_EQ(expected, ReadAll(&reader, threads, 4096, kHex)) << threads << " threads";
  }
}

TEST_F(ParallelTextReaderTest, StopsAtTheFirstMalformedLineWithItsNumber) {
  // Line 5000 has no tab; line 9000 is malformed too but never reached.
  std::string file;
  for (int i = 1; i <= 10000; ++i) {
    if (i == 5000) {
      file += "no tab here\n";
    } else if (i == 9000) {
      file += "bad\\q\tescape\n";
    } else {
      file += "k" + std::to_string(i) + "\tv\n";
    }
  }
  Write(file);
  for (uint64_t piece : {64, 4096, 1 << 20}) {
    for (int threads : {1, 3}) {
      ParallelTextReader reader;
      const std::vector<Entry> entries = ReadAll(&reader, threads, piece);
      ASSERT_EQ(4999u, entries.size());
      EXPECT_EQ("k4999", entries.back().key);
      EXPECT_TRUE(reader.malformed());
      EXPECT_EQ(5000, reader.line_number());
      EXPECT_NE(std::string::npos, reader.reason().find("tab")) << reader.reason();
      EXPECT_TRUE(reader.status().ok());
    }
  }
}

TEST_F(ParallelTextReaderTest, EmptyAndMissingFiles) {
  Write("");
  {
    ParallelTextReader reader;
    EXPECT_TRUE(ReadAll(&reader, 2, 0).empty());
    EXPECT_TRUE(reader.status().ok());
    EXPECT_FALSE(reader.malformed());
  }
  unlink(path_.c_str());
  ParallelTextReader reader;
  const Status s = reader.Start(path_, kEscaped, 2, 0);
  EXPECT_FALSE(s.ok());
  EXPECT_NE(std::string::npos, s.message().find(path_)) << s.message();
  const char *key, *value;
  size_t key_size, value_size;
  EXPECT_FALSE(reader.Next(&key, &key_size, &value, &value_size));
}

TEST_F(ParallelTextReaderTest, DestroyedBeforeTheEnd) {
  // The threads wait for slots the caller never frees; the destructor must
  // still stop them.
  std::string file;
  for (int i = 0; i < 50000; ++i) file += "key" + std::to_string(i) + "\tvalue\n";
  Write(file);
  ParallelTextReader reader;
  ASSERT_TRUE(reader.Start(path_, kEscaped, 3, 4096).ok());
  const char *key, *value;
  size_t key_size, value_size;
  ASSERT_TRUE(reader.Next(&key, &key_size, &value, &value_size));
  EXPECT_EQ("key0", std::string(key, key_size));
}

TEST(ParallelTextReaderPieceTest, PieceBytesFor) {
  EXPECT_EQ(4096u, ParallelTextReader::PieceBytesFor(0, 2));
  EXPECT_EQ(4096u, ParallelTextReader::PieceBytesFor(100000, 4));
  EXPECT_EQ(100000u, ParallelTextReader::PieceBytesFor(1600000, 2));
  EXPECT_EQ(512u << 10, ParallelTextReader::PieceBytesFor(uint64_t{1} << 34, 2));
}

}  // namespace
}  // namespace sstable
}  // namespace file
