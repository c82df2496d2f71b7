/*
 * Tests FilePosix through the FileBase entry points: scheme classification, registry lookup,
 * opening, reading in each mode, positioned ReadAt, writing, and the static directory operations.
 * Each TEST_F works in its own temporary directory, and test files are written through
 * FileBase::Open with kWrite. The file is closed when its object is destroyed, so the data is on
 * disk before the test reads it. Captured log output lets tests check messages. Death tests first
 * clear the log message handler so that the fatal message ends the child process. One
 * parameterized suite runs the same read expectations with positioned reads (kRead) and with the C
 * stream (kWrite, kAppend).
 */
#include "file/file_posix.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/at_exit.h"
#include "base/logging.h"
#include "file/file_base.h"
#include "base/test_util.h"
#include "gtest/gtest.h"

namespace file {
namespace {

// dir_ is initialized from temp_, so temp_ must stay declared first: members are built in
// declaration order, and swapping them would read an unconstructed TempDir.
class FilePosixTest : public ::testing::Test {
 protected:
  // Always inserts "/", so a name may hold subdirectories such as "t/a"; the fixture never passes
  // an absolute name.
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // The file closes when f leaves scope, before the caller's next step runs. An ASSERT failing
  // here only returns from this helper, so the calling test continues.
  void WriteFile(const std::string& name, const std::string& contents) {
    std::unique_ptr<FileBase> f(FileBase::Open(Path(name), FileBase::kWrite));
    ASSERT_TRUE(f.get() != NULL);
    ASSERT_TRUE(f->Write(contents.data(), contents.size()).ok());
  }

  // One read of up to 1 << 20 = 1048576 bytes covers every file the tests pass in. A missing file
  // gives "<missing>", so an EXPECT_EQ fails with a readable value instead of dereferencing NULL.
  std::string ReadAll(const std::string& path) {
    std::unique_ptr<FileBase> f(FileBase::Open(path, FileBase::kRead));
    if (f.get() == NULL) return "<missing>";
    std::string data;
    EXPECT_TRUE(f->Read(1 << 20, &data).ok());
    return data;
  }

  bool Logged(const std::string& text) const { return log_.Contains(text); }

  base::test::TempDir temp_{"file_posix_test"};
  const std::string dir_ = temp_.path();
  base::test::LogCapture log_;
};

TEST(FileTypeTest, ClassifiesBySchemeBeforeFirstSeparator) {
  struct Case {
    const char* path;
    FSType type;
  } cases[] = {
      {"/tmp/a", kPosix},       {"relative/a", kPosix},   {"", kPosix},
      {"file:///tmp/a", kPosix}, {"socket://h/p", kSocket}, {"hdfs://a/b", kUnknown},
      {"://x", kUnknown},       {"FILE:///a", kUnknown},  {"Socket://h", kUnknown},
      {"file:/a", kPosix},      {"x/file://y", kUnknown},
  };
  // Streaming the path into the failure message names the row that failed.
  for (size_t i = 0; i < VAROTABLE_ARRAYSIZE(cases); ++i) {
    EXPECT_EQ(cases[i].type, GetFileType(cases[i].path)) << cases[i].path;
  }
}

// Each GetInstanceByName call builds a new object (a != b), lookup is case-sensitive, and an
// unknown name gives NULL.
TEST(FileRegistryTest, FilePosixIsRegisteredAtLoadTime) {
  std::unique_ptr<FileBase> a(FileBaseRegisterer::GetInstanceByName("FilePosix"));
  std::unique_ptr<FileBase> b(FileBaseRegisterer::GetInstanceByName("FilePosix"));
  ASSERT_TRUE(a.get() != NULL);
  ASSERT_TRUE(b.get() != NULL);
  EXPECT_NE(a.get(), b.get());
  EXPECT_TRUE(dynamic_cast<FilePosix*>(a.get()) != NULL);
  EXPECT_TRUE(FileBaseRegisterer::IsValid("FilePosix"));
  EXPECT_TRUE(FileBaseRegisterer::GetInstanceByName("fileposix") == NULL);

  // The singleton is asked for while an AtExitManager is alive. Unlike the fresh instances above,
  // both calls return the same object.
  base::AtExitManager exit_manager(true);
  FileBase* shared = FileBaseRegisterer::GetSingletonInstanceByName("FilePosix");
  EXPECT_TRUE(dynamic_cast<FilePosix*>(shared) != NULL);
  EXPECT_EQ(shared, FileBaseRegisterer::GetSingletonInstanceByName("FilePosix"));
}

// Opening is a separate step from creation. The three-argument form hands back the unopened object
// along with the IOError, and the caller must delete it. The short form returns NULL instead.
TEST_F(FilePosixTest, OpenMissingFileForReading) {
  const std::string path = Path("x");
  FileBase* file = NULL;
  Status s = FileBase::Open(path, FileBase::kRead, &file);
  EXPECT_TRUE(s.IsIOError());
  EXPECT_EQ("path " + path + " with mode r: No such file or directory", s.message());
  ASSERT_TRUE(file != NULL);  // unopened, owned by the caller
  delete file;
  EXPECT_TRUE(FileBase::Open(path, FileBase::kRead) == NULL);
  EXPECT_FALSE(FileBase::Exists(path));  // kRead never creates
}

TEST_F(FilePosixTest, OpenRejectsUnknownAndUnregisteredSchemes) {
  // A non-null marker value that Open must leave unchanged when the scheme is unknown.
  FileBase* file = reinterpret_cast<FileBase*>(0x1);
  Status s = FileBase::Open("hdfs://a/b", FileBase::kRead, &file);
  EXPECT_TRUE(s.IsUnsupported());
  EXPECT_EQ("hdfs://a/b", s.message());
  EXPECT_EQ(reinterpret_cast<FileBase*>(0x1), file);  // untouched

  file = NULL;
  s = FileBase::Open("socket://h/p", FileBase::kRead, &file);
  EXPECT_TRUE(s.IsUnsupported());
  EXPECT_EQ("not found implement for path: socket://h/p", s.message());
  EXPECT_TRUE(file == NULL);
  EXPECT_TRUE(Logged("Get instance FileSocket failed."));
}

TEST_F(FilePosixTest, FileSchemeReachesFopenUnchanged) {
  WriteFile("a", "x");
  EXPECT_TRUE(FileBase::Open("file://" + Path("a"), FileBase::kRead) == NULL);
}

// Text after an embedded NUL makes the path name nothing. None of these calls acts on the file
// "a", which the text before the NUL names, and it is still there afterwards.
TEST_F(FilePosixTest, PathWithNulNamesNothing) {
  WriteFile("a", "x");
  const std::string cut = Path("a") + std::string(1, '\0') + "b";
  EXPECT_FALSE(FileBase::Exists(cut));
  EXPECT_TRUE(FileBase::Open(cut, FileBase::kRead) == NULL);
  EXPECT_FALSE(FileBase::DeleteRecursively(cut).ok());
  EXPECT_TRUE(FileBase::Exists(Path("a")));
}

// Reads behave the same whether the file was opened for reading (positioned
// reads) or for writing (the C stream).
class FilePosixReadTest : public FilePosixTest,
                          public ::testing::WithParamInterface<FileBase::Mode> {
 protected:
  // kRead needs the file to exist first, so it is written and then reopened. For kWrite and
  // kAppend, the same object writes the ten bytes and leaves its position at the end, which is why
  // every test seeks before reading. Callers check for NULL.
  FileBase* OpenTen() {
    const std::string data = "0123456789";
    if (GetParam() == FileBase::kRead) {
      WriteFile("ten", data);
      return FileBase::Open(Path("ten"), FileBase::kRead);
    }
    FileBase* f = FileBase::Open(Path("ten"), GetParam());
    if (f != NULL) f->Write(data.data(), data.size());
    return f;
  }
};

// Trace over ten bytes: Seek(-4, end) gives position 6. Read(100) returns the 4 bytes "6789" with
// OK, sets Eof and reaches position 10. got starting as "stale" shows the result replaces the
// string instead of appending to it. Later: Read(3) at 2 gives "234" and position 5, Seek(1, cur)
// moves to 6, and Read(2) gives "67" and position 8, short of the end, so Eof stays false.
TEST_P(FilePosixReadTest, ShortReadAtEndIsOkWithEof) {
  std::unique_ptr<FileBase> f(OpenTen());
  ASSERT_TRUE(f.get() != NULL);
  std::string got = "stale";
  ASSERT_TRUE(f->Seek(-4, FileBase::kSeekEnd).ok());
  EXPECT_FALSE(f->Eof());
  EXPECT_EQ(6, f->Position());
  ASSERT_TRUE(f->Read(100, &got).ok());
  EXPECT_EQ("6789", got);
  EXPECT_TRUE(f->Eof());
  EXPECT_EQ(10, f->Position());

  ASSERT_TRUE(f->Read(5, &got).ok());  // at the end: empty, still OK
  EXPECT_EQ("", got);

  ASSERT_TRUE(f->Seek(2, FileBase::kSeekSet).ok());
  EXPECT_FALSE(f->Eof());  // a seek clears the end-of-file state
  // A zero-length read neither fails nor sets the end-of-file state.
  ASSERT_TRUE(f->Read(0, &got).ok());
  EXPECT_EQ("", got);
  EXPECT_FALSE(f->Eof());
  ASSERT_TRUE(f->Read(3, &got).ok());
  EXPECT_EQ("234", got);
  ASSERT_TRUE(f->Seek(1, FileBase::kSeekCur).ok());
  ASSERT_TRUE(f->Read(2, &got).ok());
  EXPECT_EQ("67", got);
  EXPECT_FALSE(f->Eof());
}

// Seeking before the start fails in both forms: -1 absolute, and -20 from the end of 10 bytes,
// which is -10. The position stays at 3, so the next byte read is "3".
TEST_P(FilePosixReadTest, BadSeekFailsAndKeepsPosition) {
  std::unique_ptr<FileBase> f(OpenTen());
  ASSERT_TRUE(f.get() != NULL);
  ASSERT_TRUE(f->Seek(3, FileBase::kSeekSet).ok());
  Status s = f->Seek(-1, FileBase::kSeekSet);
  EXPECT_TRUE(s.IsIOError());
  EXPECT_EQ("file seek error!: Invalid argument", s.message());
  EXPECT_TRUE(Logged("file seek error!: Invalid argument"));
  EXPECT_FALSE(f->Seek(-20, FileBase::kSeekEnd).ok());
  EXPECT_EQ(3, f->Position());
  std::string got;
  ASSERT_TRUE(f->Read(1, &got).ok());
  EXPECT_EQ("3", got);
}

// A request of 2^50 bytes returns just the 10 that exist. A negative length is an IOError that
// also empties got. Seeking to 2^40, far past the end, succeeds, and a read there is an empty OK.
TEST_P(FilePosixReadTest, HugeOrNegativeLengthsAreSafe) {
  std::unique_ptr<FileBase> f(OpenTen());
  ASSERT_TRUE(f.get() != NULL);
  ASSERT_TRUE(f->Seek(0, FileBase::kSeekSet).ok());
  std::string got;
  ASSERT_TRUE(f->Read(int64(1) << 50, &got).ok());
  EXPECT_EQ("0123456789", got);
  EXPECT_TRUE(f->Eof());
  EXPECT_TRUE(f->Read(-1, &got).IsIOError());
  EXPECT_EQ("", got);
  ASSERT_TRUE(f->Seek(int64(1) << 40, FileBase::kSeekSet).ok());  // past the end is allowed
  ASSERT_TRUE(f->Read(4, &got).ok());
  EXPECT_EQ("", got);
}

// kRead uses positioned reads; kWrite ("w+") and kAppend ("a+") read through the C stream.
INSTANTIATE_TEST_SUITE_P(Modes, FilePosixReadTest,
                         ::testing::Values(FileBase::kRead, FileBase::kWrite, FileBase::kAppend));

// 3 MiB plus 17 bytes, so the last piece is partial. The request asks for 5 bytes beyond the end,
// so the read must stop at end of file, still return OK and set Eof. Each byte is i*7 truncated to
// char, so a misplaced piece changes the content.
TEST_F(FilePosixTest, ReadBeyondOneChunkCrossesChunkBoundaries) {
  std::string big(3 * 1024 * 1024 + 17, 'a');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  WriteFile("big", big);
  std::unique_ptr<FileBase> f(FileBase::Open(Path("big"), FileBase::kRead));
  ASSERT_TRUE(f.get() != NULL);
  std::string got;
  ASSERT_TRUE(f->Read(big.size() + 5, &got).ok());
  EXPECT_TRUE(got == big);
  EXPECT_TRUE(f->Eof());
}

// ReadAt reads where it is told, short only at the end, and leaves the
// position and the end-of-file state alone; files without positioned reads
// may not use it.
TEST_F(FilePosixTest, ReadAtLeavesThePosition) {
  WriteFile("ten", "0123456789");
  std::unique_ptr<FileBase> f(FileBase::Open(Path("ten"), FileBase::kRead));
  ASSERT_TRUE(f.get() != NULL);
  FilePosix* posix = dynamic_cast<FilePosix*>(f.get());
  ASSERT_TRUE(posix != NULL);
  ASSERT_TRUE(f->Seek(2, FileBase::kSeekSet).ok());
  char buf[16];
  // Starting at -1 proves ReadAt writes *read on every call.
  FileBase::size_type got = -1;
  // ReadAt(5, 3) gives "567". ReadAt(7, 16) is short, with the 3 bytes "789". ReadAt(40, 4), past
  // the end, gives 0 bytes with OK. The position stays at 2 and Eof stays false.
  ASSERT_TRUE(posix->ReadAt(5, 3, buf, &got).ok());
  EXPECT_EQ("567", std::string(buf, got));
  ASSERT_TRUE(posix->ReadAt(7, 16, buf, &got).ok());
  EXPECT_EQ("789", std::string(buf, got));
  ASSERT_TRUE(posix->ReadAt(40, 4, buf, &got).ok());
  EXPECT_EQ(0, got);
  EXPECT_EQ(2, f->Position());
  EXPECT_FALSE(f->Eof());

  // A kWrite file uses the C stream, so ReadDescriptor() is -1 and ReadAt's fatal check fires.
  std::unique_ptr<FileBase> w(FileBase::Open(Path("w"), FileBase::kWrite));
  ASSERT_TRUE(w.get() != NULL);
  logging::SetLogMessageHandler(NULL);  // let the fatal message stop the child
  EXPECT_DEATH(dynamic_cast<FilePosix*>(w.get())->ReadAt(0, 1, buf, &got),
               "not read with positioned reads");
}

// "a+" keeps "abc" and adds "de". Flush makes the data visible to a second reader while f is still
// open. The later kWrite ("w+") cuts the file back to "x".
TEST_F(FilePosixTest, WriteModeTruncatesAppendModeAppends) {
  WriteFile("a", "abc");
  {
    std::unique_ptr<FileBase> f(FileBase::Open(Path("a"), FileBase::kAppend));
    ASSERT_TRUE(f.get() != NULL);
    ASSERT_TRUE(f->Write("de", 2).ok());
    ASSERT_TRUE(f->Flush().ok());
    EXPECT_EQ("abcde", ReadAll(Path("a")));  // visible after Flush
  }
  WriteFile("a", "x");
  EXPECT_EQ("x", ReadAll(Path("a")));
}

// The "r" stream rejects the write with the system's error text. Flush still returns OK because
// nothing is pending, and the contents stay "abc".
TEST_F(FilePosixTest, ReadOnlyFileRejectsWrites) {
  WriteFile("a", "abc");
  std::unique_ptr<FileBase> f(FileBase::Open(Path("a"), FileBase::kRead));
  ASSERT_TRUE(f.get() != NULL);
  Status s = f->Write("x", 1);
  EXPECT_TRUE(s.IsIOError());
  EXPECT_EQ("write fail: Bad file descriptor", s.message());
  EXPECT_TRUE(f->Flush().ok());
  EXPECT_EQ("abc", ReadAll(Path("a")));
}

// The failure surfaces at Read with the system's "Is a directory" text, not at Open.
TEST_F(FilePosixTest, ReadingADirectoryFails) {
  std::unique_ptr<FileBase> f(FileBase::Open(dir_, FileBase::kRead));
  ASSERT_TRUE(f.get() != NULL);  // fopen accepts a directory for reading
  std::string got;
  Status s = f->Read(10, &got);
  EXPECT_TRUE(s.IsIOError());
  EXPECT_EQ("read faile: Is a directory", s.message());
}

// OpenOrDie CHECKs the object returned by Open, so a missing file ends the process.
TEST_F(FilePosixTest, OpenOrDieStopsOnMissingFile) {
  logging::SetLogMessageHandler(NULL);  // let the fatal message stop the child
  EXPECT_DEATH(FileBase::OpenOrDie(Path("missing"), FileBase::kRead),
               "Check failed: file_obj. ");
}

// Non-posix paths get Unsupported with an empty message. Move and MoveFile compare the kinds of
// the two paths first: mixed kinds get their own message, while two hdfs paths reach the plain
// Unsupported.
TEST_F(FilePosixTest, StaticsRejectOtherSchemes) {
  EXPECT_FALSE(FileBase::Exists("hdfs://a"));
  EXPECT_FALSE(FileBase::IsDir("socket://a"));
  EXPECT_EQ(Status::Unsupported(""), FileBase::CreateDir("hdfs://a"));
  std::vector<std::string> out;
  EXPECT_EQ(Status::Unsupported(""), FileBase::GetFilesInDir("hdfs://a", &out));
  EXPECT_EQ(Status::Unsupported(""), FileBase::GetDirsInDir("hdfs://a", &out));
  EXPECT_EQ(Status::Unsupported(""), FileBase::DeleteRecursively("hdfs://a"));
  const Status mixed = Status::Unsupported("the type old path and new path should be the same");
  EXPECT_EQ(mixed, FileBase::MoveFile("/a", "hdfs://b"));
  EXPECT_EQ(mixed, FileBase::Move("socket://a", "/b"));
  EXPECT_EQ(Status::Unsupported(""), FileBase::Move("hdfs://a", "hdfs://b"));
}

// CreateDir fails on an existing directory ("File exists") and on a missing parent ("x/y"). Exists
// follows the symbolic link to d, but IsDir does not treat the link as a directory.
TEST_F(FilePosixTest, CreateDirAndIsDir) {
  EXPECT_TRUE(FileBase::CreateDir(Path("d")).ok());
  EXPECT_TRUE(FileBase::IsDir(Path("d")));
  EXPECT_EQ(Status::IOError(Path("d") + ": File exists"), FileBase::CreateDir(Path("d")));
  EXPECT_EQ(Status::IOError(Path("x/y") + ": No such file or directory"),
            FileBase::CreateDir(Path("x/y")));
  struct stat st;
  ASSERT_EQ(0, stat(Path("d").c_str(), &st));
  EXPECT_EQ(0755u, st.st_mode & 0777 & ~0u) << "umask may clear bits only";
  ASSERT_EQ(0, symlink(Path("d").c_str(), Path("link").c_str()));
  EXPECT_TRUE(FileBase::Exists(Path("link")));
  EXPECT_FALSE(FileBase::IsDir(Path("link")));
  EXPECT_FALSE(FileBase::IsDir(Path("missing")));
}

TEST_F(FilePosixTest, MoveOntoDirectoryFileAndNothing) {
  ASSERT_TRUE(FileBase::CreateDir(Path("t")).ok());
  ASSERT_TRUE(FileBase::CreateDir(Path("d")).ok());
  WriteFile("t/a", "A");
  WriteFile("f", "F");

  // The target d is an existing directory, so t/a is moved in as d/a.
  EXPECT_TRUE(FileBase::Move(Path("t/a"), Path("d")).ok());
  EXPECT_EQ("A", ReadAll(Path("d/a")));
  EXPECT_FALSE(FileBase::Exists(Path("t/a")));

  EXPECT_EQ(Status::IOError("new path exists as a file"), FileBase::Move(Path("d/a"), Path("f")));
  EXPECT_EQ("A", ReadAll(Path("d/a")));
  EXPECT_EQ("F", ReadAll(Path("f")));

  // A directory given with a trailing "/" moves in under its own name.
  ASSERT_TRUE(FileBase::CreateDir(Path("t/sub")).ok());
  ASSERT_TRUE(FileBase::CreateDir(Path("empty")).ok());
  // The source's last component is taken with its trailing "/" dropped, so it lands as empty/sub,
  // not under an empty name.
  EXPECT_TRUE(FileBase::Move(Path("t/sub/"), Path("empty")).ok());
  EXPECT_TRUE(FileBase::IsDir(Path("empty/sub")));

  // Nothing exists at "new", so this is a plain rename.
  EXPECT_TRUE(FileBase::Move(Path("d/a"), Path("new")).ok());
  EXPECT_EQ("A", ReadAll(Path("new")));

  // MoveFile replaces an existing file.
  EXPECT_TRUE(FileBase::MoveFile(Path("new"), Path("f")).ok());
  EXPECT_EQ("A", ReadAll(Path("f")));
  // The error carries only the system text, without either path.
  EXPECT_EQ(Status::IOError("No such file or directory"),
            FileBase::MoveFile(Path("new"), Path("g")));
}

// The symbolic link to directory b is listed among the files, not the directories, and b's
// contents are not listed. The system's order is unspecified, so the result is sorted. The
// starting "old" entry is replaced, not kept.
TEST_F(FilePosixTest, ListingsSeparateFilesFromDirectories) {
  WriteFile("a", "");
  ASSERT_TRUE(FileBase::CreateDir(Path("b")).ok());
  WriteFile("b/inner", "");
  ASSERT_EQ(0, symlink(Path("b").c_str(), Path("link").c_str()));

  std::vector<std::string> files(1, "old");
  ASSERT_TRUE(FileBase::GetFilesInDir(dir_, &files).ok());
  std::sort(files.begin(), files.end());
  ASSERT_EQ(2u, files.size());
  EXPECT_EQ(Path("a"), files[0]);
  EXPECT_EQ(Path("link"), files[1]);

  std::vector<std::string> dirs;
  // With dir_ ending in "/", JoinPath adds no second separator.
  ASSERT_TRUE(FileBase::GetDirsInDir(dir_ + "/", &dirs).ok());
  ASSERT_EQ(1u, dirs.size());
  EXPECT_EQ(Path("b"), dirs[0]);  // no doubled "/"

  Status s = FileBase::GetFilesInDir(Path("missing"), &files);
  EXPECT_EQ(Status::IOError("cannot open directory: " + Path("missing") +
                            ": No such file or directory"),
            s);
  EXPECT_EQ(2u, files.size());  // left as it was
}

// A plain tree is removed completely: nested directories first, then t itself.
TEST_F(FilePosixTest, DeleteRecursivelyRemovesTreeButNotLinkTargets) {
  ASSERT_TRUE(FileBase::CreateDir(Path("outside")).ok());
  WriteFile("outside/keep", "k");
  ASSERT_TRUE(FileBase::CreateDir(Path("t")).ok());
  ASSERT_TRUE(FileBase::CreateDir(Path("t/x")).ok());
  ASSERT_TRUE(FileBase::CreateDir(Path("t/x/y")).ok());
  WriteFile("t/f", "");
  WriteFile("t/x/y/g", "");
  EXPECT_TRUE(FileBase::DeleteRecursively(Path("t")).ok());
  EXPECT_FALSE(FileBase::Exists(Path("t")));

  // A link inside the tree stays (and so does its directory); its target is
  // never entered.
  ASSERT_TRUE(FileBase::CreateDir(Path("u")).ok());
  WriteFile("u/f", "");
  ASSERT_EQ(0, symlink(Path("outside").c_str(), Path("u/link").c_str()));
  // u/f goes, but u/link stays, so removing u fails with "Directory not empty", and that failure
  // is the result. The target directory "outside" is never entered.
  Status s = FileBase::DeleteRecursively(Path("u"));
  EXPECT_EQ(Status::IOError(Path("u") + ": Directory not empty"), s);
  EXPECT_FALSE(FileBase::Exists(Path("u/f")));
  EXPECT_TRUE(FileBase::Exists(Path("u/link")));
  EXPECT_EQ("k", ReadAll(Path("outside/keep")));

  // A link given as the path itself is left alone, also with a trailing "/".
  EXPECT_TRUE(FileBase::DeleteRecursively(Path("u/link")).ok());
  EXPECT_TRUE(FileBase::DeleteRecursively(Path("u/link/")).ok());
  EXPECT_TRUE(FileBase::Exists(Path("outside/keep")));
  // Doubled trailing slashes still name the directory, which is removed with its contents.
  EXPECT_TRUE(FileBase::DeleteRecursively(Path("outside//")).ok());
  EXPECT_FALSE(FileBase::Exists(Path("outside")));

  EXPECT_EQ(Status::IOError(Path("missing") + ": No such file or directory"),
            FileBase::DeleteRecursively(Path("missing")));
}

// Re-exposes the protected JoinPath and OpenInternal through using-declarations so the tests can
// call them directly.
class JoinPathProbe : public FilePosix {
 public:
  using FilePosix::JoinPath;
  using FilePosix::OpenInternal;
};

TEST_F(FilePosixTest, OpenInternalMisuseIsFatal) {
  logging::SetLogMessageHandler(NULL);  // let the fatal messages stop the child
  JoinPathProbe probe;
  ASSERT_TRUE(probe.OpenInternal(Path("a"), FileBase::kWrite).ok());
  // A second OpenInternal on an open object is fatal, whatever the mode.
  EXPECT_DEATH(probe.OpenInternal(Path("a"), FileBase::kRead),
               "Check failed: file_ == NULL. the file is already opened.");
  JoinPathProbe fresh;
  // A value outside the defined modes stops the process with the value in the message.
  EXPECT_DEATH(fresh.OpenInternal(Path("b"), static_cast<FileBase::Mode>(7)),
               "Check failed: false. invalid mode type: 7");
}

// An empty dirname does not end with "/", so one is added ("" + "y" gives "/y"). An empty basename
// leaves a trailing "/" ("x/"). An absolute basename replaces the directory.
TEST(FilePosixJoinPathTest, Table) {
  struct Case {
    const char* dir;
    const char* base;
    const char* joined;
  } cases[] = {
      {"/x/", "y", "/x/y"}, {"/x", "y", "/x/y"}, {"/x", "/y", "/y"},
      {"", "y", "/y"},      {"x", "", "x/"},     {"/", "y", "/y"},
  };
  for (size_t i = 0; i < VAROTABLE_ARRAYSIZE(cases); ++i) {
    EXPECT_EQ(cases[i].joined, JoinPathProbe::JoinPath(cases[i].dir, cases[i].base));
  }
}

}  // namespace
}  // namespace file
