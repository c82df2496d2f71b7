/*
 * Tests the File helpers built on FileBase. Whole-file write, append and read report a bool and
 * log the failing FileBase call. OrDie variants CHECK instead. Directory creation, flat and
 * recursive listing, FileSize, MakeTempFile, and the pure string functions BaseName, DirName,
 * GetExtension and JoinPath are also covered. Each TEST_F works in its own temporary directory,
 * and captured log lines let tests check the messages. Death tests clear the log handler first so
 * that the fatal message ends the child.
 */
#include "file/file.h"

#include <ctype.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "base/logging.h"
#include "base/test_util.h"
#include "gtest/gtest.h"

namespace file {
namespace {

class FileTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // ReadFileToString appends to its output, so data starts empty to hold just the file's contents.
  std::string Read(const std::string& name) {
    std::string data;
    EXPECT_TRUE(File::ReadFileToString(Path(name), &data));
    return data;
  }

  bool Logged(const std::string& text) const { return log_.Contains(text); }

  base::test::TempDir temp_{"file_test"};
  const std::string dir_ = temp_.path();
  base::test::LogCapture log_;
};

TEST_F(FileTest, WriteAppendAndReadWholeFiles) {
  ASSERT_TRUE(File::WriteStringToFile("abc", Path("f")));
  ASSERT_TRUE(File::AppendStringToFile("de", Path("f")));
  EXPECT_EQ("abcde", Read("f"));
  // Append creates a missing file. Write truncates an existing one.
  ASSERT_TRUE(File::AppendStringToFile("x", Path("new")));  // created
  EXPECT_EQ("x", Read("new"));
  ASSERT_TRUE(File::WriteStringToFile("z", Path("f")));  // truncates
  EXPECT_EQ("z", Read("f"));

  // Two reads into one string concatenate: "prefix:" + "z" + "x".
  std::string out = "prefix:";
  ASSERT_TRUE(File::ReadFileToString(Path("f"), &out));
  ASSERT_TRUE(File::ReadFileToString(Path("new"), &out));
  EXPECT_EQ("prefix:zx", out);  // appended, not replaced
}

TEST_F(FileTest, ReadFileToStringSizes) {
  // Sizes sit on either side of 4096 and 65536, plus zero. Bytes j*31+7 include NUL, so the
  // comparison is of whole std::string objects.
  const size_t sizes[] = {0, 1, 4095, 4096, 4097, 64 * 1024, 64 * 1024 + 1, 200000};
  for (size_t i = 0; i < VAROTABLE_ARRAYSIZE(sizes); ++i) {
    std::string data(sizes[i], '\0');
    for (size_t j = 0; j < data.size(); ++j) data[j] = static_cast<char>(j * 31 + 7);
    ASSERT_TRUE(File::WriteStringToFile(data, Path("f")));
    std::string got;
    ASSERT_TRUE(File::ReadFileToString(Path("f"), &got));
    EXPECT_TRUE(got == data) << sizes[i];
  }
}

// On failure the output is left unchanged, and the Open status text is logged with the path and
// mode name.
TEST_F(FileTest, ReadFileToStringOfMissingFileLogsAndKeepsOutput) {
  std::string out = "keep";
  EXPECT_FALSE(File::ReadFileToString(Path("missing"), &out));
  EXPECT_EQ("keep", out);
  EXPECT_TRUE(Logged("FileBase::Open(\"" + Path("missing") + "\", \"FileBase::kRead\"): " +
                     "IO error : path " + Path("missing") +
                     " with mode r: No such file or directory"));
}

TEST_F(FileTest, ReadFileToStringOfADirectoryFails) {
  std::string out;
  EXPECT_FALSE(File::ReadFileToString(dir_, &out));
  EXPECT_TRUE(
      Logged("FileBase::Read(\"" + dir_ + "\"): IO error : read faile: Is a directory"));
}

// Opening a FIFO blocks until the other end opens, so the writer runs on its own thread. Closing
// its descriptor gives the reader end of file after 5 bytes. A pipe is not a regular file, so it
// is read through the C stream. An ASSERT inside the lambda only ends the thread.
TEST_F(FileTest, ReadFileToStringOfAPipe) {
  ASSERT_EQ(0, mkfifo(Path("fifo").c_str(), 0600));
  std::thread writer([this]() {
    int fd = open(Path("fifo").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(5, write(fd, "hello", 5));
    close(fd);
  });
  std::string out;
  EXPECT_TRUE(File::ReadFileToString(Path("fifo"), &out));
  writer.join();
  EXPECT_EQ("hello", out);
}

TEST_F(FileTest, WriteFailuresAreReported) {
  // The missing directory makes the "w+" open fail, and the log shows both the mode name and the
  // fopen mode.
  EXPECT_FALSE(File::WriteStringToFile("x", Path("no/such/dir")));
  EXPECT_TRUE(Logged("FileBase::Open(\"" + Path("no/such/dir") + "\", \"FileBase::kWrite\"): " +
                     "IO error : path " + Path("no/such/dir") +
                     " with mode w+: No such file or directory"));
  EXPECT_FALSE(File::AppendStringToFile("x", Path("no/such/dir")));
  EXPECT_TRUE(Logged("\", \"FileBase::kAppend\"): IO error : path "));
  // Guarded because the device may be absent or not writable in the test environment.
  if (access("/dev/full", W_OK) == 0) {
    // The data only meets the full device when the stream is flushed.
    EXPECT_FALSE(File::WriteStringToFile("x", "/dev/full"));
    EXPECT_TRUE(Logged("FileBase::Write(\"/dev/full\"): IO error : flush fail"));
  }
}

// Each OrDie form CHECKs the bool form's result, and the message quotes the checked expression.
TEST_F(FileTest, OrDieFormsStopOnFailure) {
  logging::SetLogMessageHandler(NULL);  // let the fatal messages stop the child
  std::string out;
  std::vector<std::string> list;
  EXPECT_DEATH(File::ReadFileToStringOrDie(Path("missing"), &out),
               "Check failed: ReadFileToString\\(name, output\\). Could not read: ");
  EXPECT_DEATH(File::WriteStringToFileOrDie("x", Path("a/b")),
               "Check failed: WriteStringToFile\\(contents, name\\). ");
  EXPECT_DEATH(File::AppendStringToFileOrDie("x", Path("a/b")),
               "Check failed: AppendStringToFile\\(contents, name\\). ");
  EXPECT_DEATH(File::GetFilesInDirOrDie(Path("missing"), &list),
               "Check failed: GetFilesInDir\\(dir, files\\). ");
}

TEST_F(FileTest, RecursivelyCreateDir) {
  // Creates each missing component. The call is false when the final directory already exists
  // (a/b/c, dir_), true when only the last component is missing (a/x), false through a regular
  // file, and false for an empty path.
  EXPECT_TRUE(File::RecursivelyCreateDir(Path("a/b/c"), 0755));
  EXPECT_TRUE(File::IsDir(Path("a")));
  EXPECT_TRUE(File::IsDir(Path("a/b/c")));
  EXPECT_FALSE(File::RecursivelyCreateDir(Path("a/b/c"), 0755));  // exists
  EXPECT_FALSE(File::RecursivelyCreateDir(dir_, 0755));
  EXPECT_TRUE(File::RecursivelyCreateDir(Path("a/x"), 0755));
  ASSERT_TRUE(File::WriteStringToFile("", Path("file")));
  EXPECT_FALSE(File::RecursivelyCreateDir(Path("file/sub"), 0755));
  EXPECT_FALSE(File::CreateDir(Path("a"), 0755));
  EXPECT_FALSE(File::RecursivelyCreateDir("", 0755));
}

TEST_F(FileTest, ListingsAndRecursiveListing) {
  ASSERT_TRUE(File::RecursivelyCreateDir(Path("d/sub/deep"), 0755));
  ASSERT_TRUE(File::WriteStringToFile("", Path("d/f1")));
  ASSERT_TRUE(File::WriteStringToFile("", Path("d/sub/f2")));
  ASSERT_TRUE(File::WriteStringToFile("", Path("d/sub/deep/f3")));
  ASSERT_EQ(0, symlink(Path("d/sub").c_str(), Path("d/link").c_str()));

  std::vector<std::string> paths(1, "kept");
  // Results are appended after "kept". The files of d come first, in directory order, with the
  // link to sub listed as a file and not descended. Then come the files of sub, then of deep, so
  // f2 and f3 land at indexes 3 and 4.
  File::GetFilesInDirRecursively(Path("d"), &paths);
  ASSERT_EQ(5u, paths.size());
  EXPECT_EQ("kept", paths[0]);
  // The files of d (f1 and the link, in directory order), then sub, then deep.
  std::vector<std::string> top(paths.begin() + 1, paths.begin() + 3);
  std::sort(top.begin(), top.end());
  EXPECT_EQ(Path("d/f1"), top[0]);
  EXPECT_EQ(Path("d/link"), top[1]);
  EXPECT_EQ(Path("d/sub/f2"), paths[3]);
  EXPECT_EQ(Path("d/sub/deep/f3"), paths[4]);

  paths.clear();
  // A missing directory adds nothing and reports nothing, because this form returns no status.
  File::GetFilesInDirRecursively(Path("missing"), &paths);
  EXPECT_TRUE(paths.empty());
  EXPECT_FALSE(File::GetDirsInDir(Path("missing"), &paths));
}

// The status is dropped, so success is checked through Exists, and a missing path must simply not
// stop the test.
TEST_F(FileTest, DeleteRecursivelyDropsStatus) {
  ASSERT_TRUE(File::RecursivelyCreateDir(Path("d/e"), 0755));
  ASSERT_TRUE(File::WriteStringToFile("", Path("d/e/f")));
  File::DeleteRecursively(Path("d"));
  EXPECT_FALSE(File::Exists(Path("d")));
  File::DeleteRecursively(Path("missing"));
}

// The symbolic link is followed to its 5-byte target. A directory and a missing path give false,
// and log_ is cleared first to show that neither is logged.
TEST_F(FileTest, FileSize) {
  ASSERT_TRUE(File::WriteStringToFile("12345", Path("f")));
  ASSERT_EQ(0, symlink(Path("f").c_str(), Path("link").c_str()));
  size_t size = 99;
  ASSERT_TRUE(File::FileSize(Path("f"), &size));
  EXPECT_EQ(5u, size);
  ASSERT_TRUE(File::FileSize(Path("link"), &size));
  EXPECT_EQ(5u, size);
  log_.Clear();
  EXPECT_FALSE(File::FileSize(dir_, &size));
  EXPECT_FALSE(File::FileSize(Path("missing"), &size));
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(FileTest, MakeTempFileFormatAndCollisions) {
  const std::string base = Path("x");
  const std::string name = File::MakeTempFile(base);
  // x_ + YYYYMMDDhhmmss + mmm + pid (at least five digits).
  ASSERT_EQ(0u, name.find(base + "_"));
  // stamp[17:] skips 14 digits of UTC date-time and 3 of milliseconds, leaving the pid, padded to
  // at least 5 digits; hence the minimum length 22 = 17 + 5.
  const std::string stamp = name.substr(base.size() + 1);
  ASSERT_GE(stamp.size(), 22u);
  for (size_t i = 0; i < stamp.size(); ++i) ASSERT_TRUE(isdigit(stamp[i])) << stamp;
  char pid[32];
  snprintf(pid, sizeof(pid), "%05d", static_cast<int>(getpid()));
  EXPECT_EQ(pid, stamp.substr(17));
  const int year = atoi(stamp.substr(0, 4).c_str());
  EXPECT_GE(year, 2020);
  const time_t now = time(NULL);
  struct tm utc;
  gmtime_r(&now, &utc);
  EXPECT_EQ(utc.tm_year + 1900, year);
  EXPECT_FALSE(File::Exists(name));  // nothing is created

  // Names already taken (also by dangling links) are never handed out; when
  // a whole millisecond's names are taken the call waits for the next one.
  std::vector<std::string> taken;
  // Thirty names in a row, alternately taken by a regular file and by a dangling link. Each new
  // name must differ from every earlier one, so a name held only by a dangling link also counts as
  // taken.
  for (int i = 0; i < 30; ++i) {
    const std::string next = File::MakeTempFile(base);
    for (size_t j = 0; j < taken.size(); ++j) ASSERT_NE(taken[j], next);
    if (i % 2 == 0) {
      ASSERT_TRUE(File::WriteStringToFile("", next));
    } else {
      ASSERT_EQ(0, symlink(Path("nowhere").c_str(), next.c_str()));
    }
    taken.push_back(next);
  }
  // A missing directory makes every name free.
  EXPECT_EQ(0u, File::MakeTempFile(Path("missing/x")).find(Path("missing/x_")));
}

// DirName cuts before the last "/", so "/a" gives "" and "/a/b/" gives "/a/b". BaseName skips
// trailing slashes, so "a//" gives "a". Paths made only of slashes follow their own rows.
TEST(FilePathTest, BaseNameAndDirName) {
  struct Case {
    const char* path;
    const char* base;
    const char* dir;
  } cases[] = {
      {"/a/b/", "b", "/a/b"}, {"/a/b", "b", "/a"}, {"b", "b", ""},     {"/", "/", ""},
      {"//", "//", "/"},      {"///", "/", "//"},  {"", "", ""},       {"/a/", "a", "/a"},
      {"/a", "a", ""},        {"a//", "a", "a/"},  {"a/b//", "b", "a/b/"},
  };
  for (size_t i = 0; i < VAROTABLE_ARRAYSIZE(cases); ++i) {
    EXPECT_EQ(cases[i].base, File::BaseName(cases[i].path)) << cases[i].path;
    EXPECT_EQ(cases[i].dir, File::DirName(cases[i].path)) << cases[i].path;
  }
}

// A second dot-part is kept only in some cases. Short inner parts before ".gz" or ".z" stay
// (".ab.gz", ".abcd.z"), while a long or empty one is dropped. ".tar.zip" keeps only ".zip". A
// name starting with "." is its own extension, "." and ".." have none, and a trailing "/" is
// ignored.
TEST(FilePathTest, GetExtension) {
  struct Case {
    const char* path;
    const char* ext;
  } cases[] = {
      {"a.txt", ".txt"},          {"/x/y.TAR.GZ", ".TAR.GZ"}, {"a.tar.gz", ".tar.gz"},
      {"a.x.tar.gz", ".tar.gz"},  {"a.toolong.gz", ".gz"},    {"a..gz", ".gz"},
      {"a.ab.gz", ".ab.gz"},      {"a.abcd.z", ".abcd.z"},    {"a.tar.bz2", ".tar.bz2"},
      {"a.tar.zip", ".zip"},      {".bashrc", ".bashrc"},     {".tar.gz", ".tar.gz"},
      {"..", ""},                 {".", ""},                  {"dir.d/file", ""},
      {"noext", ""},              {"/a/b.c/", ".c"},          {"", ""},
  };
  for (size_t i = 0; i < VAROTABLE_ARRAYSIZE(cases); ++i) {
    EXPECT_EQ(cases[i].ext, File::GetExtension(cases[i].path)) << cases[i].path;
  }
}

// Same results as the FilePosix JoinPath table: an empty directory still gains a leading "/", and
// an absolute second part wins.
TEST(FilePathTest, JoinPath) {
  EXPECT_EQ("/x/y", File::JoinPath("/x/", "y"));
  EXPECT_EQ("/x/y", File::JoinPath("/x", "y"));
  EXPECT_EQ("/y", File::JoinPath("/x", "/y"));
  EXPECT_EQ("/y", File::JoinPath("", "y"));
}

}  // namespace
}  // namespace file
