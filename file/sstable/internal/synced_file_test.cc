#include "file/sstable/internal/synced_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "file/file.h"
#include "file/sstable/internal/sstable_test_util.h"

namespace file {
namespace sstable {
namespace {

using test::TempDir;

class SyncedFileTest : public ::testing::Test {
 protected:
  // Takes the name "t.sstmp" for the output "t".
  SyncedFile* Take(Status* status) {
    return SyncedFile::CreateLocked(dir_.File("t.sstmp"), dir_.File("t"), status);
  }

  static std::string Read(const std::string& path) {
    std::string bytes;
    EXPECT_TRUE(File::ReadFileToString(path, &bytes)) << path;
    return bytes;
  }

  static ino_t Inode(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }

  TempDir dir_;
};

// Whatever stands at the name, the file written is a regular file of its
// own there; nothing it pointed at or shared an inode with is touched.
TEST_F(SyncedFileTest, TakesTheNameWhateverStandsThere) {
  const std::string name = dir_.File("t.sstmp");
  const std::string victim = dir_.File("victim");
  struct Case {
    const char* what;
    std::function<void()> plant;
  } const kCases[] = {
      {"nothing", [] {}},
      {"a file an ended build left", [&] { test::WriteBytes(name, std::string(5000, 'x')); }},
      {"a symbolic link", [&] { ASSERT_EQ(0, symlink(victim.c_str(), name.c_str())); }},
      {"a dangling symbolic link", [&] { ASSERT_EQ(0, symlink("gone", name.c_str())); }},
      {"a hard link", [&] { ASSERT_EQ(0, link(victim.c_str(), name.c_str())); }},
      {"a directory", [&] { ASSERT_EQ(0, mkdir(name.c_str(), 0755)); }},
      {"a FIFO", [&] { ASSERT_EQ(0, mkfifo(name.c_str(), 0644)); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    test::WriteBytes(victim, "victim");
    c.plant();
    Status status;
    std::unique_ptr<SyncedFile> file(Take(&status));
    ASSERT_TRUE(file != nullptr) << status.ToString();
    ASSERT_TRUE(file->Write("abc", 3).ok());
    ASSERT_TRUE(file->Close().ok());
    struct stat st;
    ASSERT_EQ(0, lstat(name.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ("abc", Read(name));
    EXPECT_EQ("victim", Read(victim));
    ASSERT_EQ(0, rename(name.c_str(), dir_.File("t").c_str()));
  }
}

// While one holder writes, a second one fails at once and neither removes
// nor truncates the holder's file; once the holder is gone the name is free.
TEST_F(SyncedFileTest, SecondHolderOfTheNameFails) {
  Status status;
  std::unique_ptr<SyncedFile> first(Take(&status));
  ASSERT_TRUE(first != nullptr) << status.ToString();
  ASSERT_TRUE(first->Write("first", 5).ok());
  ASSERT_TRUE(first->Flush().ok());
  const ino_t inode = Inode(dir_.File("t.sstmp"));

  std::unique_ptr<SyncedFile> second(Take(&status));
  EXPECT_TRUE(second == nullptr);
  EXPECT_EQ("another build is writing " + dir_.File("t"), status.message());
  EXPECT_EQ(inode, Inode(dir_.File("t.sstmp")));
  EXPECT_EQ("first", Read(dir_.File("t.sstmp")));

  // The lock outlives the stream: it is held until the rename is done.
  ASSERT_TRUE(first->Close().ok());
  EXPECT_TRUE(Take(&status) == nullptr);
  first.reset();
  second.reset(Take(&status));
  EXPECT_TRUE(second != nullptr) << status.ToString();
}

// A holder destroyed before its file was renamed away removes it; one whose
// file was renamed leaves the renamed table and any new file at the name.
TEST_F(SyncedFileTest, DestroyedHolderRemovesOnlyItsOwnFile) {
  Status status;
  std::unique_ptr<SyncedFile> dropped(Take(&status));
  ASSERT_TRUE(dropped != nullptr) << status.ToString();
  ASSERT_TRUE(dropped->Write("partial", 7).ok());
  dropped.reset();
  EXPECT_FALSE(File::Exists(dir_.File("t.sstmp")));

  std::unique_ptr<SyncedFile> renamed(Take(&status));
  ASSERT_TRUE(renamed != nullptr) << status.ToString();
  ASSERT_TRUE(renamed->Write("table", 5).ok());
  ASSERT_TRUE(renamed->Close().ok());
  ASSERT_EQ(0, rename(dir_.File("t.sstmp").c_str(), dir_.File("t").c_str()));
  test::WriteBytes(dir_.File("t.sstmp"), "someone else's");
  renamed.reset();
  EXPECT_EQ("table", Read(dir_.File("t")));
  EXPECT_EQ("someone else's", Read(dir_.File("t.sstmp")));
}

TEST_F(SyncedFileTest, UncreatableNameGivesTheReason) {
  Status status;
  std::unique_ptr<SyncedFile> file(
      SyncedFile::CreateLocked(dir_.File("missing/t.sstmp"), dir_.File("missing/t"), &status));
  EXPECT_TRUE(file == nullptr);
  EXPECT_EQ(dir_.File("missing/t.sstmp") + ": No such file or directory", status.message());

  // A directory that cannot be removed stays, and says why.
  ASSERT_EQ(0, mkdir(dir_.File("t.sstmp").c_str(), 0755));
  test::WriteBytes(dir_.File("t.sstmp/inside"), "kept");
  file.reset(Take(&status));
  EXPECT_TRUE(file == nullptr);
  EXPECT_EQ(dir_.File("t.sstmp") + ": Is a directory", status.message());
  EXPECT_EQ("kept", Read(dir_.File("t.sstmp/inside")));
}

// Small writes go through the stream and large ones straight to the file:
// mixed, they land in order, and positions and relative seeks count both,
// also when the disk is started on the bytes while they are written (the
// sizes pass the write-behind step more than once, in both kinds of write).
TEST_F(SyncedFileTest, SmallAndLargeWritesLandInOrder) {
  for (bool write_behind : {false, true}) {
    SCOPED_TRACE(write_behind ? "write-behind" : "plain");
    Status status;
    std::unique_ptr<SyncedFile> file(Take(&status));
    ASSERT_TRUE(file != nullptr) << status.ToString();
    file->SetWriteBehind(write_behind);
    std::string expected;
    const size_t kStep = SyncedFile::kWriteBehindBytes;
    const size_t sizes[] = {10, 1 << 20, 3, 300000, 1, 700000, 5, kStep + 7, 200000, 9};
    for (size_t i = 0; i < sizeof(sizes) / sizeof(sizes[0]); ++i) {
      const std::string bytes(sizes[i], static_cast<char>('a' + i));
      ASSERT_TRUE(file->Write(bytes.data(), bytes.size()).ok());
      expected += bytes;
      EXPECT_EQ(static_cast<int64_t>(expected.size()), file->Position());
    }
    for (size_t i = 0; i < kStep / 1000 + 1; ++i) {  // past the next step in small writes
      const std::string bytes(1000, static_cast<char>('0' + i % 10));
      ASSERT_TRUE(file->Write(bytes.data(), bytes.size()).ok());
      expected += bytes;
    }
    // Back over the last write and the one before, then over it again.
    ASSERT_TRUE(file->Seek(-1006, FileBase::kSeekCur).ok());
    ASSERT_TRUE(file->Write("XY", 2).ok());
    expected.replace(expected.size() - 1006, 2, "XY");
    EXPECT_EQ(static_cast<int64_t>(expected.size() - 1004), file->Position());
    ASSERT_TRUE(file->Sync().ok());
    ASSERT_TRUE(file->Close().ok());
    EXPECT_TRUE(Read(dir_.File("t.sstmp")) == expected);
  }
}

}  // namespace
}  // namespace sstable
}  // namespace file
