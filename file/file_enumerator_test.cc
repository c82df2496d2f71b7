/*
 * Exercises FileEnumerator and MatchFile against a fresh temporary directory in each test. The
 * fixture builds files and directories under dir_, walks them, and compares the returned paths
 * (made relative to dir_) with the expected order. The cases cover ordering, pre-order recursion,
 * level-1 pattern filtering, literal wildcard roots, missing and overlong roots, symbolic links
 * and cycles, GetFindInfo, and MatchFile's splitting and trimming.
 */
#include "file/file_enumerator.h"

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "file/file.h"
#include "base/test_util.h"
#include "gtest/gtest.h"

namespace file {
namespace {

class FileEnumeratorTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Writing "" creates an empty file; a failure aborts the test.
  void Touch(const std::string& name) { ASSERT_TRUE(File::WriteStringToFile("", Path(name))); }
  // RecursivelyCreateDir fails on an existing directory, so each test creates each directory once;
  // "d1/inner" also creates d1 on the way.
  void MakeDir(const std::string& name) { ASSERT_TRUE(File::RecursivelyCreateDir(Path(name), 0755)); }

  // Everything the enumerator returns, with the temporary root cut off.
  std::vector<std::string> Walk(FileEnumerator* e) {
    std::vector<std::string> out;
    for (std::string p = e->Next(); !p.empty(); p = e->Next()) {
      // dir_ + "/c/z" becomes "c/z"; a path outside dir_ is kept whole.
      out.push_back(p.compare(0, dir_.size() + 1, dir_ + "/") == 0 ? p.substr(dir_.size() + 1)
                                                                   : p);
    }
    EXPECT_EQ("", e->Next());  // stays over
    return out;
  }
  std::vector<std::string> Walk(const std::string& root, bool recursive, int type) {
    FileEnumerator e(root, recursive, type);
    return Walk(&e);
  }
  std::vector<std::string> Walk(const std::string& root, bool recursive, int type,
                                const std::string& pattern) {
    FileEnumerator e(root, recursive, type, pattern);
    return Walk(&e);
  }

  base::test::TempDir temp_{"file_enumerator_test"};
  // Members initialize in declaration order, so temp_ already exists when dir_ reads its path;
  // declaring dir_ first would read an unbuilt object.
  const std::string dir_ = temp_.path();
};

typedef std::vector<std::string> Paths;

const int kBoth = FileEnumerator::FILES | FileEnumerator::DIRECTORIES;

TEST_F(FileEnumeratorTest, OrderDirectoriesFirstThenNames) {
  Touch("b");
  Touch("a");
  MakeDir("c");
  Touch("c/z");
  Touch("B");
  // "B" precedes "a" because uppercase letters have smaller byte values, and "c/z" is absent
  // because the walk is not recursive.
  EXPECT_EQ(Paths({"B", "a", "b"}), Walk(dir_, false, FileEnumerator::FILES));
  // "c" comes first as a directory although its name sorts after "b".
  EXPECT_EQ(Paths({"c", "B", "a", "b"}), Walk(dir_, false, kBoth));
  EXPECT_EQ(Paths({"c"}), Walk(dir_, false, FileEnumerator::DIRECTORIES));
  // One trailing "/" on the root changes nothing.
  EXPECT_EQ(Paths({"c", "B", "a", "b"}), Walk(dir_ + "/", false, kBoth));
}

TEST_F(FileEnumeratorTest, RecursionIsPreOrderDepthFirst) {
  MakeDir("d1/inner");
  Touch("d1/inner/x");
  Touch("d1/f");
  MakeDir("d2");
  Touch("top");
  // Pre-order depth first: inside d1 the directory inner (with its x) precedes the file f, and
  // d1's whole subtree precedes d2 and top.
  EXPECT_EQ(Paths({"d1", "d1/inner", "d1/inner/x", "d1/f", "d2", "top"}), Walk(dir_, true, kBoth));
  EXPECT_EQ(Paths({"d1/inner/x", "d1/f", "top"}), Walk(dir_, true, FileEnumerator::FILES));
}

TEST_F(FileEnumeratorTest, PatternFiltersOnlyTheFirstLevel) {
  Touch("x.sst");
  Touch("y.txt");
  MakeDir("d.sst");
  Touch("d.sst/any.name");
  MakeDir("other");
  Touch("other/z.sst");
  EXPECT_EQ(Paths({"x.sst"}), Walk(dir_, false, FileEnumerator::FILES, "*.sst"));
  // d.sst matches but is a directory, so FILES alone omits it. other/z.sst never appears because
  // "other" fails the filter and is not entered.
  EXPECT_EQ(Paths({"d.sst", "x.sst"}), Walk(dir_, false, kBoth, "*.sst"));
  // any.name passes although it does not match, since only level 1 is filtered.
  EXPECT_EQ(Paths({"d.sst", "d.sst/any.name", "x.sst"}), Walk(dir_, true, kBoth, "*.sst"));
  // "?.*" matches one-character names with a dot; d.sst is a directory and does not match either.
  EXPECT_EQ(Paths({"x.sst", "y.txt"}), Walk(dir_, false, FileEnumerator::FILES, "?.*"));
  // An absolute pattern is used as it stands.
  EXPECT_EQ(Paths({"y.txt"}), Walk(dir_, false, FileEnumerator::FILES, Path("*.txt")));
}

TEST_F(FileEnumeratorTest, RootWithWildcardCharactersIsLiteral) {
  MakeDir("data[1]");
  Touch("data[1]/part-0");
  Touch("data[1]/other");
  // Unescaped, "[1]" in the pattern would be a class matching only "1", and part-0 would not be
  // found.
  EXPECT_EQ(Paths({"data[1]/part-0"}),
            Walk(Path("data[1]"), false, FileEnumerator::FILES, "part-*"));
}

TEST_F(FileEnumeratorTest, MissingRootAndSymbolicLinks) {
  EXPECT_EQ(Paths(), Walk(Path("missing"), true, kBoth));
  // 5000 characters exceed the length limit, so the root is dropped before fts_open.
  EXPECT_EQ(Paths(), Walk(std::string(5000, 'a'), true, kBoth));

  MakeDir("real");
  Touch("real/f");
  ASSERT_EQ(0, symlink(Path("real").c_str(), Path("link").c_str()));
  ASSERT_EQ(0, symlink(Path("nowhere").c_str(), Path("broken").c_str()));
  ASSERT_EQ(0, symlink(dir_.c_str(), Path("real/loop").c_str()));
  // Links are followed and reported as what they point to; broken links and
  // the cycle back to the root are skipped.
  Paths got = Walk(dir_, true, kBoth);
  // link, a directory once followed, sorts before real. broken dangles and is left out, and
  // real/loop (like link/loop) leads back into the tree, so it is neither listed nor entered.
  EXPECT_EQ(Paths({"link", "link/f", "real", "real/f"}), got);
}

TEST_F(FileEnumeratorTest, FindInfoDescribesTheCurrentEntry) {
  ASSERT_TRUE(File::WriteStringToFile("12345", Path("f")));
  FileEnumerator e(dir_, false, FileEnumerator::FILES);
  FileEnumerator::FindInfo info;
  info.filename = "untouched";
  // No walk has started yet, so GetFindInfo must leave info alone.
  e.GetFindInfo(&info);  // outside a walk
  EXPECT_EQ("untouched", info.filename);
  EXPECT_EQ(Path("f"), e.Next());
  e.GetFindInfo(&info);
  EXPECT_EQ("f", info.filename);
  // The stat record is the file's: "12345" is 5 bytes.
  EXPECT_EQ(5, info.stat.st_size);
  EXPECT_DEATH(e.GetFindInfo(NULL), "Check failed: info. ");
  EXPECT_TRUE(FileEnumerator::ShouldSkip("."));
  EXPECT_TRUE(FileEnumerator::ShouldSkip(".."));
  // Only the exact strings "." and ".." are skipped.
  EXPECT_FALSE(FileEnumerator::ShouldSkip("./."));
}

TEST_F(FileEnumeratorTest, MatchFileExpandsEachPatternInOrder) {
  Touch("part-1");
  Touch("part-0");
  Touch("other");
  MakeDir("part-dir");
  MakeDir("sub");
  Touch("sub/x.sst");
  std::vector<std::string> files(1, "old");
  MatchFile(" " + Path("part-*") + " ,, " + Path("sub/x.sst") + "," + Path("part-0"), &files);
  // part-* gives part-0 then part-1 by name; part-dir matches but is a directory; the empty piece
  // between commas is skipped; part-0 named again appears twice.
  EXPECT_EQ(Paths({Path("part-0"), Path("part-1"), Path("sub/x.sst"), Path("part-0")}), files);

  MatchFile("", &files);
  EXPECT_TRUE(files.empty());
  files.push_back("old");
  // Pieces that are only white space trim to empty and are skipped, and *files is still cleared.
  MatchFile(" , \t", &files);
  EXPECT_TRUE(files.empty());
  // "x.sst" and "/x.sst" have an empty directory part, which cannot be walked; a missing directory
  // adds nothing.
  MatchFile("x.sst,/x.sst," + Path("missing/*"), &files);
  EXPECT_TRUE(files.empty());
}

}  // namespace
}  // namespace file
