#include "file/sstable/internal/line_range_reader.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "file/sstable/internal/text_file_test_util.h"
#include "gtest/gtest.h"

namespace file {
namespace sstable {
namespace {

struct Line {
  std::string text;
  uint64_t offset;
  bool operator==(const Line& other) const {
    return text == other.text && offset == other.offset;
  }
};

class LineRangeReaderTest : public TextFileTest {
 protected:
  std::vector<Line> Read(uint64_t begin, uint64_t end) {
    LineRangeReader reader;
    EXPECT_TRUE(reader.Open(path_, begin, end).ok());
    std::vector<Line> lines;
    const char* data;
    size_t size;
    uint64_t offset;
    while (reader.Next(&data, &size, &offset)) lines.push_back({std::string(data, size), offset});
    EXPECT_TRUE(reader.status().ok()) << reader.status().message();
    return lines;
  }
};

TEST_F(LineRangeReaderTest, RangeOwnsTheLinesThatStartInIt) {
  // "ab\n" at 0, "cde\n" at 3, "f" at 7 (no newline).
  const std::string file = "ab\ncde\nf";
  struct Case {
    uint64_t begin, end;
    std::vector<Line> lines;
  } cases[] = {
      {0, 8, {{"ab", 0}, {"cde", 3}, {"f", 7}}},
      {0, 1, {{"ab", 0}}},                 // a line longer than its range
      {1, 3, {}},                          // starts inside a line: skips it
      {1, 4, {{"cde", 3}}},
      {3, 4, {{"cde", 3}}},                // begins right after a newline
      {2, 3, {}},                          // begins at the newline itself
      {4, 100, {{"f", 7}}},                // end past the file
      {7, 8, {{"f", 7}}},                  // the last line without newline
      {8, 9, {}},                          // begins at the end of the file
      {5, 5, {}},                          // empty range
  };
  Write(file);
  for (const Case& c : cases) {
    EXPECT_EQ(c.lines, Read(c.begin, c.end)) << c.begin << ".." << c.end;
  }
}

TEST_F(LineRangeReaderTest, EveryCutReadsEveryLineOnce) {
  // CRLF (the '\r' stays in the line), escaped tabs of the text form, an
  // empty line, a line longer than the reader's buffer and no final newline.
  const std::string long_line = "k\t" + std::string(3 << 19, 'v');
  const std::vector<std::string> files = {
      "a\tb\r\nc\\td\t\\t\r\n\r\ne\tf",
      "x\ty\n\nz\\t\\\\\tw\n",
      "one\t1\n" + long_line + "\ntwo\t2",
  };
  for (const std::string& file : files) {
    Write(file);
    const std::vector<Line> whole = Read(0, file.size());
    // Every byte of the small files; around the long line in the big one.
    std::vector<uint64_t> cuts;
    if (file.size() < 100) {
      for (uint64_t at = 0; at <= file.size(); ++at) cuts.push_back(at);
    } else {
      cuts = {0, 5, 6, 7, 8, 1 << 20, long_line.size() / 2, file.size() - 7,
              file.size() - 6, file.size() - 1, file.size()};
    }
    for (uint64_t a : cuts) {
      for (uint64_t b : cuts) {
        if (b < a) continue;
        std::vector<Line> lines = Read(0, a);
        for (const Line& line : Read(a, b)) lines.push_back(line);
        for (const Line& line : Read(b, file.size())) lines.push_back(line);
        ASSERT_EQ(whole.size(), lines.size()) << a << ", " << b;
        ASSERT_TRUE(whole == lines) << a << ", " << b;
      }
    }
  }
  Write(files[0]);
  EXPECT_EQ((std::vector<Line>{{"a\tb\r", 0}, {"c\\td\t\\t\r", 5}, {"\r", 14}, {"e\tf", 16}}),
            Read(0, 100));
}

// Lines rewritten where they lie (a parse decoding over them) leave the
// lines after them as they are, across the reads of a larger file.
TEST_F(LineRangeReaderTest, RewritingALineLeavesTheOthers) {
  std::string contents;
  std::vector<std::string> expected;
  for (int i = 0; contents.size() < (size_t{3} << 19); ++i) {
    expected.push_back(std::to_string(i) + "\t" + std::string(i % 300, 'v'));
    contents += expected.back() + "\n";
  }
  Write(contents);
  LineRangeReader reader;
  ASSERT_TRUE(reader.Open(path_, 0, contents.size()).ok());
  char* data;
  size_t size;
  uint64_t offset;
  size_t count = 0;
  while (reader.Next(&data, &size, &offset)) {
    ASSERT_LT(count, expected.size());
    EXPECT_EQ(expected[count], std::string(data, size)) << count;
    memset(data, 'x', size);
    ++count;
  }
  EXPECT_TRUE(reader.status().ok());
  EXPECT_EQ(expected.size(), count);
}

TEST_F(LineRangeReaderTest, LineNumbers) {
  Write("a\n\nb\nc");
  const struct {
    uint64_t offset;
    int64_t number;
  } cases[] = {{0, 1}, {2, 2}, {3, 3}, {5, 4}};
  for (const auto& c : cases) {
    int64_t number = 0;
    ASSERT_TRUE(LineNumberAt(path_, c.offset, &number).ok());
    EXPECT_EQ(c.number, number) << c.offset;
  }
  int64_t number = 0;
  EXPECT_FALSE(LineNumberAt(path_, 100, &number).ok());
}

TEST_F(LineRangeReaderTest, MissingFile) {
  LineRangeReader reader;
  const Status s = reader.Open(path_ + ".absent", 0, 10);
  EXPECT_FALSE(s.ok());
  EXPECT_NE(std::string::npos, s.message().find(".absent")) << s.message();
  const char* data;
  size_t size;
  uint64_t offset;
  EXPECT_FALSE(reader.Next(&data, &size, &offset));
}

}  // namespace
}  // namespace sstable
}  // namespace file
