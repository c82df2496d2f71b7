#include "file/sstable/internal/text_form.h"

#include <stdlib.h>

#include <string>

#include "gtest/gtest.h"

namespace file {
namespace sstable {
namespace {

std::string Bytes(const char* data, size_t size) { return std::string(data, size); }

std::string AllBytes() {
  std::string all;
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  return all;
}

TEST(TextFormTest, EscapesExactlyTheBytesThatNeedIt) {
  struct Case {
    std::string bytes;
    const char* text;
  } cases[] = {
      {"", ""},
      {"plain key 123", "plain key 123"},
      {" !~", " !~"},
      {"a\tb", "a\\tb"},
      {"line\n", "line\\n"},
      {"back\\slash", "back\\\\slash"},
      {Bytes("\0", 1), "\\x00"},
      {"\r", "\\x0d"},
      {"\x1f", "\\x1f"},
      {"\x7f", "\\x7f"},
      {"\x80\xff", "\\x80\\xff"},
      {"caf\xc3\xa9", "caf\\xc3\\xa9"},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    EXPECT_EQ(cases[i].text, EncodeField(cases[i].bytes, kEscaped)) << i;
    std::string back, error;
    ASSERT_TRUE(DecodeField(cases[i].text, kEscaped, &back, &error)) << i << " " << error;
    EXPECT_EQ(cases[i].bytes, back) << i;
  }
}

TEST(TextFormTest, HexWritesTwoLowerCaseDigitsPerByte) {
  EXPECT_EQ("", EncodeField("", kHex));
  EXPECT_EQ("00ff0a41", EncodeField(Bytes("\0\xff\n" "A", 4), kHex));
  std::string back, error;
  ASSERT_TRUE(DecodeField("00FFaB", kHex, &back, &error)) << error;
  EXPECT_EQ(Bytes("\0\xff\xab", 3), back);
}

TEST(TextFormTest, EveryByteStringRoundTripsInBothForms) {
  srand(7);
  std::vector<std::string> samples;
  samples.push_back(AllBytes());
  samples.push_back(std::string(1000, '\\'));
  samples.push_back("\\x41");  // the text of an escape, as data
  for (int n = 0; n < 200; ++n) {
    std::string s;
    int size = rand() % 40;
    for (int i = 0; i < size; ++i) s.push_back(static_cast<char>(rand() % 256));
    samples.push_back(s);
  }
  const TextFormat formats[] = {kEscaped, kHex};
  for (size_t f = 0; f < 2; ++f) {
    for (size_t i = 0; i < samples.size(); ++i) {
      std::string text = EncodeField(samples[i], formats[f]);
      EXPECT_EQ(std::string::npos, text.find_first_of("\t\n")) << i;
      std::string back, error;
      ASSERT_TRUE(DecodeField(text, formats[f], &back, &error)) << error;
      EXPECT_EQ(samples[i], back) << "format " << f << " sample " << i;

      std::string line = EncodeLine(samples[i], samples[(i + 1) % samples.size()], formats[f]);
      std::string key, value;
      ASSERT_TRUE(DecodeLine(line, formats[f], &key, &value, &error)) << error;
      EXPECT_EQ(samples[i], key);
      EXPECT_EQ(samples[(i + 1) % samples.size()], value);
    }
  }
}

TEST(TextFormTest, ReadingTakesOtherBytesLiterally) {
  // Raw UTF-8, a carriage return and high bytes read back as themselves.
  std::string back, error;
  ASSERT_TRUE(DecodeField("caf\xc3\xa9\r\x01", kEscaped, &back, &error)) << error;
  EXPECT_EQ("caf\xc3\xa9\r\x01", back);
  ASSERT_TRUE(DecodeField("\\xAb\\xcD", kEscaped, &back, &error)) << error;
  EXPECT_EQ("\xab\xcd", back);
}

TEST(TextFormTest, MalformedFieldsAreRefusedWithTheirColumn) {
  struct Case {
    TextFormat format;
    const char* text;
    const char* error;
  } cases[] = {
      {kEscaped, "abc\\", "lone backslash at column 4"},
      {kEscaped, "a\\qb", "bad escape \\q at column 2"},
      {kEscaped, "\\r", "bad escape \\r at column 1"},
      {kEscaped, "\\x4", "\\x without two hexadecimal digits at column 1"},
      {kEscaped, "\\xg1", "\\x without two hexadecimal digits at column 1"},
      {kEscaped, "a\tb", "unescaped tab at column 2"},
      {kEscaped, "a\nb", "unescaped newline at column 2"},
      {kHex, "abc", "odd number of hexadecimal digits at column 1"},
      {kHex, "0g", "not a hexadecimal digit at column 2"},
      {kHex, "zz", "not a hexadecimal digit at column 1"},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    std::string bytes, error;
    EXPECT_FALSE(DecodeField(cases[i].text, cases[i].format, &bytes, &error)) << i;
    EXPECT_EQ(cases[i].error, error) << i;
  }
}

TEST(TextFormTest, LinesSplitAtTheirOnlyTab) {
  std::string key, value, error;
  ASSERT_TRUE(DecodeLine("\tv", kEscaped, &key, &value, &error));
  EXPECT_EQ("", key);
  EXPECT_EQ("v", value);
  ASSERT_TRUE(DecodeLine("k\t", kEscaped, &key, &value, &error));
  EXPECT_EQ("k", key);
  EXPECT_EQ("", value);
  ASSERT_TRUE(DecodeLine("6b\t", kHex, &key, &value, &error));
  EXPECT_EQ("k", key);

  EXPECT_FALSE(DecodeLine("no tab", kEscaped, &key, &value, &error));
  EXPECT_EQ("no tab between key and value", error);
  EXPECT_FALSE(DecodeLine("", kEscaped, &key, &value, &error));
  EXPECT_FALSE(DecodeLine("a\tb\tc", kEscaped, &key, &value, &error));
  EXPECT_EQ("second tab at column 4 (a tab inside a field is written \\t)", error);
  // Columns of the value count over the whole line.
  EXPECT_FALSE(DecodeLine("ab\tc\\q", kEscaped, &key, &value, &error));
  EXPECT_EQ("bad escape \\q at column 5", error);
  EXPECT_FALSE(DecodeLine("61\t6", kHex, &key, &value, &error));
  EXPECT_EQ("odd number of hexadecimal digits at column 4", error);
}

TEST(TextFormTest, FormatNames) {
  TextFormat format = kHex;
  EXPECT_TRUE(ParseTextFormat("text", &format));
  EXPECT_EQ(kEscaped, format);
  EXPECT_TRUE(ParseTextFormat("hex", &format));
  EXPECT_EQ(kHex, format);
  EXPECT_FALSE(ParseTextFormat("HEX", &format));
  EXPECT_FALSE(ParseTextFormat("", &format));
}

}  // namespace
}  // namespace sstable
}  // namespace file
