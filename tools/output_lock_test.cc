#include "tools/output_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "base/test_util.h"
#include "gtest/gtest.h"

namespace varotable {
namespace {

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

TEST(OutputLockTest, LockFileIsBesideTheOutput) {
  const struct {
    const char* out;
    const char* lock;
  } cases[] = {
      {"out", ".out.lock"},
      {"data/out.sst", "data/.out.sst.lock"},
      {"/abs/dir/set", "/abs/dir/.set.lock"},
      {"/top", "/.top.lock"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.lock, OutputLock::LockPath(c.out)) << c.out;
}

TEST(OutputLockTest, OneHolderAtATimeAndNoFileLeftAfterRelease) {
  base::test::TempDir dir("output_lock_test");
  const std::string out = dir.File("t.sst");
  const std::string lock_path = OutputLock::LockPath(out);
  std::string error;
  OutputLock first;
  ASSERT_EQ(OutputLock::kLocked, first.Acquire(out, &error)) << error;
  EXPECT_TRUE(Exists(lock_path));
  {
    // A second holder (flock conflicts between open files, so within one
    // process too) is refused at once, and the holder keeps its lock.
    OutputLock second;
    EXPECT_EQ(OutputLock::kBusy, second.Acquire(out, &error));
    EXPECT_FALSE(second.held());
  }
  EXPECT_TRUE(Exists(lock_path));
  // Another output in the same directory is not affected.
  OutputLock other;
  EXPECT_EQ(OutputLock::kLocked, other.Acquire(dir.File("u.sst"), &error)) << error;
  first.Release();
  EXPECT_FALSE(Exists(lock_path));
  OutputLock third;
  EXPECT_EQ(OutputLock::kLocked, third.Acquire(out, &error)) << error;
}

TEST(OutputLockTest, LockFileOfAHolderThatDiedIsTakenOver) {
  base::test::TempDir dir("output_lock_test");
  const std::string out = dir.File("t.sst");
  // What a killed build leaves: the file, with no lock on it.
  int fd = open(OutputLock::LockPath(out).c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  close(fd);
  std::string error;
  OutputLock lock;
  EXPECT_EQ(OutputLock::kLocked, lock.Acquire(out, &error)) << error;
  lock.Release();
  EXPECT_FALSE(Exists(OutputLock::LockPath(out)));
}

TEST(OutputLockTest, ALockedFileUnlinkedByItsHolderDoesNotBlockTheNextBuild) {
  base::test::TempDir dir("output_lock_test");
  const std::string out = dir.File("t.sst");
  const std::string lock_path = OutputLock::LockPath(out);
  // A process that opened the file just before its holder released it
  // holds a lock on a file no longer at the path: that lock excludes no
  // one, so the next build makes and locks a new file.
  int stale = open(lock_path.c_str(), O_CREAT | O_RDWR, 0644);
  ASSERT_GE(stale, 0);
  ASSERT_EQ(0, flock(stale, LOCK_EX | LOCK_NB));
  ASSERT_EQ(0, unlink(lock_path.c_str()));
  std::string error;
  OutputLock lock;
  EXPECT_EQ(OutputLock::kLocked, lock.Acquire(out, &error)) << error;
  close(stale);
}

TEST(OutputLockTest, ALockFileThatCannotBeMadeSaysWhy) {
  base::test::TempDir dir("output_lock_test");
  std::string error;
  OutputLock lock;
  EXPECT_EQ(OutputLock::kFailed, lock.Acquire(dir.File("missing/t.sst"), &error));
  EXPECT_EQ("cannot make the lock file " + dir.File("missing/.t.sst.lock") +
                ": No such file or directory",
            error);
  EXPECT_FALSE(lock.held());
}

}  // namespace
}  // namespace varotable
