#include "tools/line_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace varotable {
namespace {

// The lines of text read through a pipe-less temporary file with reads of
// chunk bytes; *numbers gets the line number after each line.
std::vector<std::string> ReadAll(const std::string& text, size_t chunk,
                                 std::vector<int64_t>* numbers = nullptr) {
  FILE* f = tmpfile();
  EXPECT_TRUE(f != nullptr);
  EXPECT_EQ(text.size(), fwrite(text.data(), 1, text.size(), f));
  fflush(f);
  lseek(fileno(f), 0, SEEK_SET);
  LineReader reader(fileno(f), chunk);
  std::vector<std::string> lines;
  const char* data;
  size_t size;
  while (reader.Next(&data, &size)) {
    lines.push_back(std::string(data, size));
    if (numbers != nullptr) numbers->push_back(reader.line_number());
  }
  EXPECT_FALSE(reader.error());
  fclose(f);
  return lines;
}

// Every chunk size, from one byte (each line straddles reads and outgrows
// the buffer) to one larger than the input, gives the same lines: NUL and
// '\r' bytes kept, empty lines kept, a last line without newline kept, no
// empty line after a final newline.
TEST(LineReaderTest, LinesDoNotDependOnTheChunkSize) {
  const std::string long_line(300, 'x');
  const struct {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a\tb\nc\td\n", {"a\tb", "c\td"}},
      {"a\tb\nno newline", {"a\tb", "no newline"}},
      {std::string("nul\0in\r\n\n\nend", 13), {std::string("nul\0in\r", 7), "", "", "end"}},
      {"k\t" + long_line + "\nshort\n" + long_line, {"k\t" + long_line, "short", long_line}},
  };
  for (const auto& c : cases) {
    for (size_t chunk : {1, 2, 3, 7, 64, 4096, 1 << 20}) {
      SCOPED_TRACE(testing::Message() << "chunk " << chunk << " text of " << c.text.size());
      std::vector<int64_t> numbers;
      EXPECT_EQ(c.lines, ReadAll(c.text, chunk, &numbers));
      for (size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(static_cast<int64_t>(i + 1), numbers[i]);
    }
  }
}

// A file of many lines crossing many 1 MiB reads comes back whole, in order.
TEST(LineReaderTest, ManyChunksOfLines) {
  std::string text;
  std::vector<std::string> expected;
  for (int i = 0; i < 200000; ++i) {
    expected.push_back(std::to_string(i) + "\t" + std::string(i % 37, 'v'));
    text += expected.back() + "\n";
  }
  ASSERT_LT(size_t{3} << 20, text.size());
  EXPECT_EQ(expected, ReadAll(text, 1 << 20));
}

TEST(LineReaderTest, CopyingNextReusesTheString) {
  FILE* f = tmpfile();
  ASSERT_TRUE(f != nullptr);
  fputs("one\ntwo", f);
  fflush(f);
  lseek(fileno(f), 0, SEEK_SET);
  LineReader reader(fileno(f));
  std::string line;
  ASSERT_TRUE(reader.Next(&line));
  EXPECT_EQ("one", line);
  ASSERT_TRUE(reader.Next(&line));
  EXPECT_EQ("two", line);
  EXPECT_EQ(2, reader.line_number());
  EXPECT_FALSE(reader.Next(&line));
  fclose(f);
}

// A caller may rewrite a line where it lies (a parse decoding escapes over
// it): the lines after it, across refills, are unchanged.
TEST(LineReaderTest, RewritingALineLeavesTheOthers) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "line " + std::to_string(i) + "\n";
  FILE* f = tmpfile();
  ASSERT_TRUE(f != nullptr);
  ASSERT_EQ(text.size(), fwrite(text.data(), 1, text.size(), f));
  fflush(f);
  lseek(fileno(f), 0, SEEK_SET);
  LineReader reader(fileno(f), 7);
  char* data;
  size_t size;
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(reader.Next(&data, &size));
    EXPECT_EQ("line " + std::to_string(i), std::string(data, size));
    memset(data, 'x', size);
  }
  EXPECT_FALSE(reader.Next(&data, &size));
  EXPECT_FALSE(reader.error());
  fclose(f);
}

// A read that fails ends the lines with its errno, not as the end of input.
TEST(LineReaderTest, ReadErrorIsNotTheEnd) {
  const int fd = open("/tmp", O_RDONLY | O_DIRECTORY);
  ASSERT_LE(0, fd);
  LineReader reader(fd);
  const char* data;
  size_t size;
  EXPECT_FALSE(reader.Next(&data, &size));
  EXPECT_TRUE(reader.error());
  EXPECT_EQ(EISDIR, reader.error_number());
  close(fd);
}

}  // namespace
}  // namespace varotable
