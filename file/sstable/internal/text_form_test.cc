/*
 * Checks the text forms against fixed tables and random byte strings. It covers the exact text of
 * each field, round trips of fields and lines, the reason and column given for malformed input,
 * and agreement between DecodeLineInPlace and DecodeLine at each scan width. Random inputs come
 * from rand with fixed seeds, so every run sees the same samples. The scan width is shared by all
 * decoders, so the test that changes it sets it back to 32 at its end.
 */
#include "file/sstable/internal/text_form.h"

#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/string_util.h"

#include "gtest/gtest.h"

namespace file {
namespace sstable {
namespace {

// Builds strings from a pointer and a size, so embedded NUL bytes are kept rather than ending the
// string.
std::string Bytes(const char* data, size_t size) { return std::string(data, size); }

// Every byte value from 0 to 255, once each and in order, so one round trip meets each escape and
// each literal byte.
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
  // Each case is checked both ways: its bytes must encode to exactly the given text, and the text
  // must decode back to the bytes. For example "\r" is 0x0d, a byte below 0x20 that is neither tab
  // nor newline, so it is written "\x0d".
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    EXPECT_EQ(cases[i].text, EncodeField(cases[i].bytes, kEscaped)) << i;
    std::string back, error;
    ASSERT_TRUE(DecodeField(cases[i].text, kEscaped, &back, &error)) << i << " " << error;
    EXPECT_EQ(cases[i].bytes, back) << i;
  }
}

TEST(TextFormTest, HexWritesTwoLowerCaseDigitsPerByte) {
  EXPECT_EQ("", EncodeField("", kHex));
  // Each byte becomes two digits: 0x00 gives "00", 0xff gives "ff", newline 0x0a gives "0a" and
  // 'A' 0x41 gives "41".
  EXPECT_EQ("00ff0a41", EncodeField(Bytes("\0\xff\n" "A", 4), kHex));
  std::string back, error;
  // Reading takes digits in either case, so "00FFaB" gives 0x00, 0xff, 0xab.
  ASSERT_TRUE(DecodeField("00FFaB", kHex, &back, &error)) << error;
  EXPECT_EQ(Bytes("\0\xff\xab", 3), back);
}

TEST(TextFormTest, EveryByteStringRoundTripsInBothForms) {
  // A fixed seed makes the random samples the same on every run, so a failure can be repeated.
  srand(7);
  std::vector<std::string> samples;
  samples.push_back(AllBytes());
  // Each backslash is written as two, so this sample's text is 2000 bytes.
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
      // Encoded text never holds a tab or a newline, which is what lets a line split at its tab
      // and end at its newline.
      EXPECT_EQ(std::string::npos, text.find_first_of("\t\n")) << i;
      std::string back, error;
      ASSERT_TRUE(DecodeField(text, formats[f], &back, &error)) << error;
      EXPECT_EQ(samples[i], back) << "format " << f << " sample " << i;

      // Each sample is the key and the next sample is the value; the modulo pairs the last sample
      // with the first.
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
  // Reading accepts more than writing produces: UTF-8 bytes, a carriage return and 0x01 are taken
  // literally, though the encoder would escape all but the printable ones.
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
  // Columns count from 1. For an escape the column is that of its backslash, so "a\qb" fails at
  // column 2. An odd hex field is reported at its first column.
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    std::string bytes, error;
    EXPECT_FALSE(DecodeField(cases[i].text, cases[i].format, &bytes, &error)) << i;
    EXPECT_EQ(cases[i].error, error) << i;
  }
}

TEST(TextFormTest, LinesSplitAtTheirOnlyTab) {
  std::string key, value, error;
  // An empty key or an empty value is a valid side on its own.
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
  // An empty line has no tab, so it is refused like "no tab".
  EXPECT_FALSE(DecodeLine("", kEscaped, &key, &value, &error));
  EXPECT_FALSE(DecodeLine("a\tb\tc", kEscaped, &key, &value, &error));
  // The second tab is at index 3, so the reason names column 4.
  EXPECT_EQ("second tab at column 4 (a tab inside a field is written \\t)", error);
  // Columns of the value count over the whole line.
  EXPECT_FALSE(DecodeLine("ab\tc\\q", kEscaped, &key, &value, &error));
  // The backslash is at index 4 of the whole line, so the reason names column 5 and not column 2
  // of the value.
  EXPECT_EQ("bad escape \\q at column 5", error);
  EXPECT_FALSE(DecodeLine("61\t6", kHex, &key, &value, &error));
  // The value "6" starts at index 3, and an odd digit count is reported at the start of its field,
  // column 4.
  EXPECT_EQ("odd number of hexadecimal digits at column 4", error);
}

// DecodeLineInPlace on a copy of line: its result and reason, and the
// decoded sides as strings.
bool DecodeCopyInPlace(const std::string& line, TextFormat format, std::string* key,
                       std::string* value, std::string* error) {
  // A writable copy, because DecodeLineInPlace rewrites the line's bytes and the given string is
  // const.
  std::vector<char> buffer(line.begin(), line.end());
  base::StringPiece key_piece, value_piece;
  if (!DecodeLineInPlace(buffer.data(), buffer.size(), format, &key_piece, &value_piece, error)) {
    return false;
  }
  // Both sides lie inside the line's buffer.
  EXPECT_TRUE(key_piece.empty() || (key_piece.data() >= buffer.data() &&
                                    key_piece.data() + key_piece.size() <= buffer.data() + buffer.size()));
  EXPECT_TRUE(value_piece.empty() ||
              (value_piece.data() >= buffer.data() &&
               value_piece.data() + value_piece.size() <= buffer.data() + buffer.size()));
  *key = key_piece.as_string();
  *value = value_piece.as_string();
  return true;
}

TEST(TextFormTest, InPlaceDecodingAgreesWithCopyingDecoding) {
  srand(11);
  std::vector<std::string> lines = {
      "\tv", "k\t", "no tab", "", "a\tb\tc", "ab\tc\\q", "a\\tb\tc\\\\d", "k\\x41\t\\n",
      "a\nb\tc", "a\tb\nc", "\\\t", "61\t6", "6b\t00ff", "6B\tzz",
  };
  for (int n = 0; n < 300; ++n) {
    std::string key, value;
    for (int i = rand() % 40; i > 0; --i) key.push_back(static_cast<char>(rand() % 256));
    for (int i = rand() % 70; i > 0; --i) value.push_back(static_cast<char>(rand() % 256));
    // Even n gives kEscaped lines and odd n gives kHex lines. Each line is then decoded in both
    // formats, so many fail and their reasons are compared too.
    lines.push_back(EncodeLine(key, value, n % 2 == 0 ? kEscaped : kHex));
    // Now and then a byte of the text changed: often malformed.
    if (n % 3 == 0 && !lines.back().empty()) {
      // One byte picked at random becomes a tab, backslash, newline, 'x' or '0', the bytes most
      // likely to change how a line parses.
      lines.back()[rand() % lines.back().size()] = "\t\\\nx0"[rand() % 5];
    }
  }
  const TextFormat formats[] = {kEscaped, kHex};
  for (TextFormat format : formats) {
    for (size_t i = 0; i < lines.size(); ++i) {
      std::string key, value, error, in_place_key, in_place_value, in_place_error;
      const bool ok = DecodeLine(lines[i], format, &key, &value, &error);
      ASSERT_EQ(ok, DecodeCopyInPlace(lines[i], format, &in_place_key, &in_place_value,
                                      &in_place_error))
          << format << " " << i;
      if (ok) {
        EXPECT_EQ(key, in_place_key) << i;
        EXPECT_EQ(value, in_place_value) << i;
      } else {
        // On failure only the reasons are compared, since the in-place buffer and outputs are then
        // unspecified.
        EXPECT_EQ(error, in_place_error) << i;
      }
    }
  }
}

TEST(TextFormTest, InPlaceDecodingHandsPlainSidesOutWhereTheyStand) {
  char line[] = "key\tplain value";
  base::StringPiece key, value;
  std::string error;
  // sizeof counts the array's terminating NUL, which is not part of the line.
  ASSERT_TRUE(DecodeLineInPlace(line, sizeof(line) - 1, kEscaped, &key, &value, &error));
  EXPECT_EQ(line, key.data());
  EXPECT_EQ(3u, key.size());
  EXPECT_EQ(line + 4, value.data());
  EXPECT_EQ("plain value", value.as_string());

  // The key text "k\x41" (5 bytes) decodes to "kA" at the start of the buffer. The tab is at index
  // 5, so the value starts at offset 6, and "v\\w" decodes to "v\w" there.
  char escaped[] = "k\\x41\tv\\\\w";
  ASSERT_TRUE(DecodeLineInPlace(escaped, sizeof(escaped) - 1, kEscaped, &key, &value, &error));
  EXPECT_EQ(escaped, key.data());
  EXPECT_EQ("kA", key.as_string());
  EXPECT_EQ(escaped + 6, value.data());
  EXPECT_EQ("v\\w", value.as_string());
}

// The line is read 32 or 16 bytes a step (as wide as the machine allows),
// then its tail, or one byte at a time: with each of these scans, a tab, a
// second tab, an escape and a newline are found at every position of lines
// of every length around those steps.
TEST(TextFormTest, EveryPositionOfALineIsSeen) {
  for (int width : {32, 16, 0}) {
    // The setter returns the width actually in use, so a width this machine cannot scan is
    // skipped.
    if (SetLineScanWidthForTesting(width) != width) continue;  // not on this machine
    SCOPED_TRACE(width);
    // Sizes 1 to 70 cover lines shorter than one step, exact multiples of 16 and 32, and tails
    // after two 32-byte steps.
    for (size_t size = 1; size <= 70; ++size) {
      for (size_t tab = 0; tab < size; ++tab) {
        std::string line(size, 'a');
        line[tab] = '\t';
        std::string key, value, error;
        ASSERT_TRUE(DecodeCopyInPlace(line, kEscaped, &key, &value, &error)) << size << " " << tab;
        EXPECT_EQ(line.substr(0, tab), key);
        EXPECT_EQ(line.substr(tab + 1), value);
        for (size_t at = 0; at < size; ++at) {
          if (at == tab) continue;
          std::string bad = line;
          bad[at] = '\t';
          EXPECT_FALSE(DecodeCopyInPlace(bad, kEscaped, &key, &value, &error));
          // The second tab is the later of the two, so the column is max(at, tab) + 1.
          EXPECT_EQ(StringPrintf("second tab at column %zu (a tab inside a field is written \\t)",
                                 std::max(at, tab) + 1),
                    error);
          // The extra tab at this position becomes a newline, which is refused at its own column
          // wherever it falls.
          bad[at] = '\n';
          EXPECT_FALSE(DecodeCopyInPlace(bad, kEscaped, &key, &value, &error));
          EXPECT_EQ(StringPrintf("unescaped newline at column %zu", at + 1), error);
          // The two-byte escape "\n" must fit before the end and must not cover the tab. The
          // expected line replaces those two bytes with one newline byte and is then split at its
          // tab.
          if (at + 1 < size && at + 1 != tab) {
            std::string escape = line;
            escape[at] = '\\';
            escape[at + 1] = 'n';
            ASSERT_TRUE(DecodeCopyInPlace(escape, kEscaped, &key, &value, &error)) << error;
            const std::string expected = line.substr(0, at) + "\n" + line.substr(at + 2);
            EXPECT_EQ(expected.substr(0, expected.find('\t')), key);
            EXPECT_EQ(expected.substr(expected.find('\t') + 1), value);
          }
        }
      }
    }
  }
  // Puts back the widest scan for the tests that follow, since the width is process-wide.
  SetLineScanWidthForTesting(32);
}

TEST(TextFormTest, FormatNames) {
  TextFormat format = kHex;
  EXPECT_TRUE(ParseTextFormat("text", &format));
  EXPECT_EQ(kEscaped, format);
  EXPECT_TRUE(ParseTextFormat("hex", &format));
  EXPECT_EQ(kHex, format);
  // Format names are case-sensitive.
  EXPECT_FALSE(ParseTextFormat("HEX", &format));
  EXPECT_FALSE(ParseTextFormat("", &format));
}

}  // namespace
}  // namespace sstable
}  // namespace file
