/*
 * Tests the helpers declared in base/string_util.h at their edges. The formatting tests cover the
 * 1024-byte stack buffer, the 32 MiB cap and arguments that alias the destination. The other tests
 * cover integer limits as text and as big-endian bytes, strict parsing, split and trim results,
 * case-insensitive comparison, and replacement. Most tests are case tables run through one loop,
 * with the input added to each failure message.
 */
#include "base/string_util.h"

#include <limits.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

TEST(StringPrintfTest, FormatsAndAppends) {
  EXPECT_EQ("a 1 b -2", StringPrintf("a %d %s %lld", 1, "b", -2LL));
  EXPECT_EQ("", StringPrintf("%s", ""));

  std::string s = "x";
  StringAppendF(&s, "%05d", 42);
  EXPECT_EQ("x00042", s);
  // SStringPrintf discards the earlier "x00042" before formatting and returns a reference to s
  // itself.
  EXPECT_EQ("y", SStringPrintf(&s, "%c", 'y'));
  EXPECT_EQ("y", s);
}

TEST(StringPrintfTest, LengthsAroundTheStackBuffer) {
  // 1023 bytes fit the first attempt; 1024 and larger take the heap path.
  for (size_t n : {1022u, 1023u, 1024u, 1025u, 5000u, 100000u}) {
    std::string text(n, 'q');
    // The last character differs from the rest, so an output cut short by one byte fails the
    // comparison.
    text[n - 1] = 'z';
    std::string out = StringPrintf("%s", text.c_str());
    EXPECT_EQ(n, out.size());
    EXPECT_EQ(text, out);
    std::string prefix = "pre";
    StringAppendF(&prefix, "%s", text.c_str());
    EXPECT_EQ("pre" + text, prefix);
  }
}

TEST(StringPrintfTest, ArgumentMayAliasDestination) {
  // At 1500 bytes, the aliasing argument goes through the heap path; the 2-byte "ab" below covers
  // the stack path.
  std::string s(1500, 'a');
  StringAppendF(&s, "%s", s.c_str());
  EXPECT_EQ(std::string(3000, 'a'), s);
  std::string t = "ab";
  StringAppendF(&t, "%s", t.c_str());
  EXPECT_EQ("abab", t);
}

TEST(StringPrintfTest, RefusesOutputBeyond32MiB) {
  std::string s = "keep";
  // A field width of 40 MiB makes vsnprintf report a length above the cap, so nothing is appended
  // and "keep" stays intact.
  StringAppendF(&s, "%*d", 40 * 1024 * 1024, 1);
  EXPECT_EQ("keep", s);
  // Just under the limit is produced.
  std::string ok;
  // The result is 32 MiB - 1, so the buffer is exactly 32 MiB, which is not above the limit.
  StringAppendF(&ok, "%*d", 32 * 1024 * 1024 - 1, 7);
  EXPECT_EQ(32u * 1024 * 1024 - 1, ok.size());
  EXPECT_EQ('7', ok.back());
}

TEST(IntToStringTest, Limits) {
  EXPECT_EQ("0", IntToString(0));
  EXPECT_EQ("-42", IntToString(-42));
  EXPECT_EQ("2147483647", IntToString(INT_MAX));
  // INT_MIN has no positive int counterpart; its magnitude comes out right only through the
  // unsigned negation in SignedToString.
  EXPECT_EQ("-2147483648", IntToString(INT_MIN));
  EXPECT_EQ("-9223372036854775808", Int64ToString(INT64_MIN));
  EXPECT_EQ("9223372036854775807", Int64ToString(INT64_MAX));
  EXPECT_EQ("18446744073709551615", Uint64ToString(UINT64_MAX));
  EXPECT_EQ("10", Uint64ToString(10));
}

TEST(StringToIntTest, Cases) {
  struct Case {
    std::string input;
    bool ok;
    int value;
  } cases[] = {
      {"42", true, 42},
      {"-42", true, -42},
      {"+7", true, 7},
      {"0", true, 0},
      {"2147483647", true, INT_MAX},
      {"-2147483648", true, INT_MIN},
      {"", false, 0},
      {" 42", false, 42},
      {"\t42", false, 42},
      {"42 ", false, 42},
      {"4x", false, 4},
      {"0x10", false, 0},
      {"2147483648", false, INT_MAX},
      {"-2147483649", false, INT_MIN},
      {"99999999999999999999999", false, INT_MAX},
      {std::string("12\0" "3", 4), false, 12},
      {"-", false, 0},
  };
  for (const Case& c : cases) {
    // The value is filled with a sentinel first, so each case proves what StringToInt wrote, also
    // when it fails.
    int value = -12345;
    // Both the result and the stored value are checked. For example, " 42" fails but stores 42,
    // and "2147483648" fails but stores INT_MAX.
    EXPECT_EQ(c.ok, StringToInt(c.input, &value)) << "input '" << c.input << "'";
    EXPECT_EQ(c.value, value) << "input '" << c.input << "'";
  }
}

TEST(BytesTest, BigEndianRoundTrip) {
  EXPECT_EQ(std::string("\x00\x00\x00\x01", 4), IntToBytes(1));
  EXPECT_EQ(std::string("\xff\xff\xff\xfe", 4), IntToBytes(-2));
  EXPECT_EQ(std::string("\x12\x34\x56\x78", 4), IntToBytes(0x12345678));

  // Three values are read back in sequence, which checks that each call advances the pointer by
  // exactly 4.
  std::string both = IntToBytes(1) + IntToBytes(-2) + IntToBytes(INT_MIN);
  const char* p = both.data();
  EXPECT_EQ(1, BytesToInt(&p));
  EXPECT_EQ(both.data() + 4, p);
  EXPECT_EQ(-2, BytesToInt(&p));
  EXPECT_EQ(INT_MIN, BytesToInt(&p));
  EXPECT_EQ(both.data() + 12, p);

  EXPECT_EQ(std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8),
            Int64ToBytes(0x0102030405060708LL));
  // The values include all ones, the sign bit alone and an alternating byte pattern, so any byte
  // placed in the wrong position would show.
  for (int64 v : {int64(0), int64(-1), int64(INT64_MIN), int64(INT64_MAX),
                  int64(0x00ff00ff00ff00ffLL)}) {
    std::string bytes = Int64ToBytes(v);
    ASSERT_EQ(8u, bytes.size());
    const char* q = bytes.data();
    EXPECT_EQ(v, BytesToInt64(&q));
    EXPECT_EQ(bytes.data() + 8, q);
  }
}

TEST(SplitStringTest, PiecesAreOneMoreThanSeparators) {
  struct Case {
    const char* input;
    bool trim;
    std::vector<std::string> pieces;
  } cases[] = {
      {", a, b ,,", true, {"", "a", "b", "", ""}},
      {", a, b ,,", false, {"", " a", " b ", "", ""}},
      {"", true, {""}},
      {"   ", true, {""}},
      {"abc", true, {"abc"}},
      {",", true, {"", ""}},
      {"\ta\r\n,\vb\f", true, {"a", "b"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> r;
    if (c.trim) {
      SplitString(c.input, ',', &r);
    } else {
      SplitStringDontTrim(c.input, ',', &r);
    }
    // The vector is new for each case, so it holds only what this split appended.
    EXPECT_EQ(c.pieces, r) << "input '" << c.input << "'";
  }
  // The output vector is appended to, not cleared.
  std::vector<std::string> r = {"old"};
  SplitString("x,y", ',', &r);
  EXPECT_EQ((std::vector<std::string>{"old", "x", "y"}), r);
}

TEST(TrimTest, Cases) {
  struct Case {
    const char* input;
    TrimPositions positions;
    const char* output;
    TrimPositions result;
  } cases[] = {
      {"  ab ", TRIM_ALL, "ab", TRIM_ALL},
      {"   ", TRIM_ALL, "", TRIM_ALL},
      {"   ", TRIM_LEADING, "", TRIM_LEADING},
      {"", TRIM_ALL, "", TRIM_NONE},
      {"ab", TRIM_ALL, "ab", TRIM_NONE},
      {"  ab ", TRIM_LEADING, "ab ", TRIM_LEADING},
      {"  ab ", TRIM_TRAILING, "  ab", TRIM_TRAILING},
      {"  ab ", TRIM_NONE, "  ab ", TRIM_NONE},
      {"\t\n\v\f\r a b \r\n", TRIM_ALL, "a b", TRIM_ALL},
      {"\xa0" "a", TRIM_ALL, "\xa0" "a", TRIM_NONE},  // only ASCII white space
  };
  for (const Case& c : cases) {
    // The output starts as "junk" so that even an empty result is seen to overwrite it.
    std::string out = "junk";
    EXPECT_EQ(c.result, TrimWhitespaceASCII(c.input, c.positions, &out))
        << "input '" << c.input << "'";
    EXPECT_EQ(c.output, out);
    // Calling TrimWhitespace again on the same input must give the same return value as
    // TrimWhitespaceASCII.
    EXPECT_EQ(c.result, TrimWhitespace(c.input, c.positions, &out));
  }
  std::string same = " in place ";
  // Input and output are the same string, which works because the substring is built before the
  // assignment.
  TrimWhitespaceASCII(same, TRIM_ALL, &same);
  EXPECT_EQ("in place", same);
}

TEST(CompareTest, StartsAndEnds) {
  EXPECT_TRUE(StartsWithASCII("abc", "", false));
  EXPECT_TRUE(StartsWithASCII("abc", "", true));
  EXPECT_TRUE(StartsWithASCII("abc", "ab", true));
  EXPECT_FALSE(StartsWithASCII("abc", "AB", true));
  EXPECT_TRUE(StartsWithASCII("abc", "AB", false));
  EXPECT_FALSE(StartsWithASCII("ab", "abc", true));
  EXPECT_FALSE(StartsWithASCII("ab", "abc", false));
  // Embedded NULs do not end the comparison.
  EXPECT_FALSE(StartsWithASCII(std::string("a\0x", 3), std::string("a\0y", 3), false));

  EXPECT_TRUE(EndsWith("abc", "", true));
  EXPECT_TRUE(EndsWith("abc", "bc", true));
  EXPECT_FALSE(EndsWith("abc", "BC", true));
  EXPECT_TRUE(EndsWith("abc", "BC", false));
  EXPECT_FALSE(EndsWith("bc", "abc", false));
  EXPECT_FALSE(EndsWith("abc", "ab", true));

  EXPECT_TRUE(LowerCaseEqualsASCII("HeLLo", "hello"));
  EXPECT_FALSE(LowerCaseEqualsASCII("hello", "hell"));
  EXPECT_FALSE(LowerCaseEqualsASCII("hell", "hello"));
  EXPECT_TRUE(LowerCaseEqualsASCII("", ""));

  // Only 3 bytes are compared, so the differing fourth bytes are never reached.
  EXPECT_EQ(0, base::StrnCaseCmp("ABCx", "abcy", 3));
  EXPECT_LT(base::StrnCaseCmp("abc", "abd", 3), 0);
}

TEST(ReplaceTest, Cases) {
  struct Case {
    const char* str;
    size_t offset;
    const char* find;
    const char* replace;
    const char* expected;
  } cases[] = {
      {"aaaa", 0, "aa", "a", "aa"},
      {"aaa", 0, "a", "aa", "aaaaaa"},
      {"abcabc", 1, "abc", "X", "abcX"},
      {"abcabc", 0, "abc", "", ""},
      {"abc", 0, "x", "y", "abc"},
      {"a.b.c", 0, ".", "::", "a::b::c"},
      {"abc", 3, "c", "d", "abc"},  // offset at the end: nothing happens
      {"abc", std::string::npos, "", "d", "abc"},
      {"", 0, "", "x", ""},  // empty text: the offset check comes first
  };
  for (const Case& c : cases) {
    std::string s = c.str;
    // The table checks that matches do not overlap ("aaaa"), that inserted text is not searched
    // again ("aaa" grows only to 6) and that an empty result is allowed.
    ReplaceSubstringsAfterOffset(&s, c.offset, c.find, c.replace);
    EXPECT_EQ(c.expected, s) << c.str << " / " << c.find << " -> " << c.replace;
  }
}

TEST(ReplaceDeathTest, EmptyFindIsFatal) {
  std::string s = "abc";
  // The regular expression escapes the parentheses of the CHECK message text.
  EXPECT_DEATH(ReplaceSubstringsAfterOffset(&s, 0, "", "x"),
               "Check failed: !find_this.empty\\(\\). ");
}

}  // namespace
