/*
 * Checks StringPiece, a view over a byte range given by a pointer and a length. The tests cover
 * building it from null pointers, C strings and std::string, and comparing it byte by byte. They
 * also cover how its search, slicing and copy members treat positions past the end, empty
 * arguments and embedded NULs. Each test builds its own pieces from literals and shares nothing
 * with the others.
 */
#include "base/string_piece.h"

#include <sstream>
#include <string>

#include "gtest/gtest.h"

namespace base {
namespace {

TEST(StringPieceTest, Construction) {
  EXPECT_EQ(0u, StringPiece().size());
  // A default piece refers to no storage at all, so its data() is null rather than pointing at an
  // empty literal.
  EXPECT_EQ(NULL, StringPiece().data());
  const char* null_str = NULL;
  // Built from a null C string, the piece must not read through the pointer; the test expects an
  // empty piece.
  StringPiece from_null(null_str);
  EXPECT_EQ(0u, from_null.size());
  EXPECT_TRUE(from_null.empty());

  std::string with_nul("a\0b", 3);
  StringPiece from_string(with_nul);
  EXPECT_EQ(3u, from_string.size());
  EXPECT_EQ(with_nul, from_string.as_string());
  // From a literal the length stops at the first NUL, so only "a" counts, while the std::string
  // constructor above keeps all 3 bytes.
  EXPECT_EQ(1u, StringPiece("a\0b").size());
  EXPECT_EQ(2u, StringPiece("abc", 2).size());
}

TEST(StringPieceTest, CompareOrdersBytesUnsignedAndPrefixFirst) {
  EXPECT_LT(StringPiece("ab").compare("abc"), 0);
  EXPECT_GT(StringPiece("abc").compare("ab"), 0);
  EXPECT_EQ(0, StringPiece("abc").compare("abc"));
  EXPECT_EQ(0, StringPiece().compare(StringPiece("")));
  EXPECT_LT(StringPiece("\x7f").compare("\x80"), 0);  // 0x80 is not negative
  EXPECT_TRUE(StringPiece("abc") == std::string("abc"));
  EXPECT_FALSE(StringPiece("abc") == StringPiece("abcd"));
  // A default piece has a null pointer and a piece from "" does not, yet the two are expected to
  // be equal: equality follows the bytes, not the pointer.
  EXPECT_TRUE(StringPiece() == StringPiece(""));
}

TEST(StringPieceTest, PrefixSuffixAndRemove) {
  StringPiece p("hello world");
  EXPECT_TRUE(p.starts_with("hello"));
  EXPECT_TRUE(p.starts_with(""));
  EXPECT_FALSE(p.starts_with("world"));
  EXPECT_TRUE(p.ends_with("world"));
  // A suffix longer than the piece is a plain mismatch, with no read before the start of the
  // piece.
  EXPECT_FALSE(StringPiece("ld").ends_with("world"));
  // remove_prefix(6) drops "hello " including the blank, leaving "world"; remove_suffix(2) then
  // drops "ld".
  p.remove_prefix(6);
  EXPECT_EQ("world", p.as_string());
  p.remove_suffix(2);
  EXPECT_EQ("wor", p.as_string());
  p.clear();
  EXPECT_TRUE(p.empty());
}

TEST(StringPieceTest, Substr) {
  StringPiece p("abcd");
  // A start past the end gives an empty piece instead of throwing as std::string::substr does. A
  // length past the end is cut to what remains, so substr(2, 100) of "abcd" is "cd".
  EXPECT_EQ("", p.substr(10, 5).as_string());
  EXPECT_EQ("", p.substr(4).as_string());
  EXPECT_EQ("cd", p.substr(2, 100).as_string());
  EXPECT_EQ("bc", p.substr(1, 2).as_string());
  EXPECT_EQ("abcd", p.substr(0).as_string());
}

TEST(StringPieceTest, Find) {
  StringPiece p("abcabc");
  const StringPiece::size_type npos = StringPiece::npos;
  EXPECT_EQ(0u, p.find("abc"));
  EXPECT_EQ(3u, p.find("abc", 1));
  EXPECT_EQ(npos, p.find("abc", 4));
  EXPECT_EQ(npos, p.find("abd"));
  // An empty needle matches at any start up to size(). At 2 it returns 2, but at 7, one past the
  // 6-byte size, it returns npos.
  EXPECT_EQ(2u, p.find("", 2));
  EXPECT_EQ(npos, p.find("", 7));
  EXPECT_EQ(2u, p.find('c'));
  EXPECT_EQ(npos, p.find('c', 6));
  EXPECT_EQ(npos, StringPiece().find('a'));
  EXPECT_EQ(npos, StringPiece().find("a"));

  EXPECT_EQ(3u, p.rfind("abc"));
  EXPECT_EQ(0u, p.rfind("abc", 2));
  // For an empty needle, rfind returns the size, 6, which is the last place an empty match can
  // start.
  EXPECT_EQ(6u, p.rfind(""));
  EXPECT_EQ(npos, p.rfind("abcabca"));
  EXPECT_EQ(5u, p.rfind('c'));
  EXPECT_EQ(2u, p.rfind('c', 4));
  EXPECT_EQ(npos, p.rfind('x'));
  EXPECT_EQ(npos, StringPiece().rfind('x'));
}

TEST(StringPieceTest, FindSets) {
  StringPiece p("  ab, cd  ");
  const StringPiece::size_type npos = StringPiece::npos;
  EXPECT_EQ(4u, p.find_first_of(",d"));
  EXPECT_EQ(7u, p.find_first_of("d"));
  EXPECT_EQ(npos, p.find_first_of("xyz"));
  // An empty set matches nothing, so the result is npos. The mirror case, find_last_not_of(""),
  // matches every byte and returns the last index, 9.
  EXPECT_EQ(npos, p.find_first_of(""));
  EXPECT_EQ(2u, p.find_first_not_of(" "));
  EXPECT_EQ(2u, p.find_first_not_of(' '));
  // The set " a" skips both blanks and the 'a', stopping at 'b' at index 3.
  EXPECT_EQ(3u, p.find_first_not_of(" a"));
  EXPECT_EQ(npos, StringPiece("   ").find_first_not_of(" \t"));
  EXPECT_EQ(7u, p.find_last_of("cd"));
  // The search runs backward from index 6, past 'c' and the blank, to the comma at 4.
  EXPECT_EQ(4u, p.find_last_of(",", 6));
  EXPECT_EQ(7u, p.find_last_not_of(" "));
  EXPECT_EQ(7u, p.find_last_not_of(' '));
  EXPECT_EQ(6u, p.find_last_not_of(" d"));
  EXPECT_EQ(npos, StringPiece("  ").find_last_not_of(' '));
  EXPECT_EQ(9u, p.find_last_not_of(""));
  // Bytes above 0x7f are found like any other.
  EXPECT_EQ(1u, StringPiece("a\xff").find_first_of("\xff\xfe"));
}

TEST(StringPieceTest, CopyAndStrings) {
  StringPiece p("abcdef");
  char buf[8] = {0};
  // copy writes at most 3 bytes starting at position 2 and returns how many it wrote. From 5 only
  // 'f' remains, giving 1; from 6, the size, it writes nothing and returns 0.
  EXPECT_EQ(3u, p.copy(buf, 3, 2));
  EXPECT_EQ(std::string("cde"), std::string(buf, 3));
  EXPECT_EQ(1u, p.copy(buf, 3, 5));
  EXPECT_EQ(0u, p.copy(buf, 3, 6));

  std::string s = "old";
  p.CopyToString(&s);
  EXPECT_EQ("abcdef", s);
  StringPiece("gh").AppendToString(&s);
  EXPECT_EQ("abcdefgh", s);
  // Copying an empty piece replaces the old contents with nothing instead of leaving them.
  StringPiece().CopyToString(&s);
  EXPECT_EQ("", s);

  std::ostringstream out;
  // All 3 bytes reach the stream, NUL included, so output follows the length and not C-string
  // termination.
  out << StringPiece("x\0y", 3);
  EXPECT_EQ(std::string("x\0y", 3), out.str());

  std::string collected(p.begin(), p.end());
  EXPECT_EQ("abcdef", collected);
}

}  // namespace
}  // namespace base
