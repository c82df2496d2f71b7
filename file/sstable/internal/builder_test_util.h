// Helpers for builder tests (beside those of sstable_test_util.h): reading a
// built table back through the public reader, a file size limit that makes
// writes fail as a full disk does, and a fixture whose intermediate tables
// go to a directory of their own.
#ifndef FILE_SSTABLE_INTERNAL_BUILDER_TEST_UTIL_H_
#define FILE_SSTABLE_INTERNAL_BUILDER_TEST_UTIL_H_

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/flags.h"
#include "file/file.h"
#include "file/sstable/internal/sstable_builder.h"
#include "file/sstable/internal/sstable_test_util.h"
#include "file/sstable/public/sstable.h"
#include "gtest/gtest.h"

namespace file {
namespace sstable {
namespace test {

// Every entry of the table at path, in file order.
inline ::testing::AssertionResult ReadEntries(const std::string& path, Entries* entries) {
  entries->clear();
  std::unique_ptr<SSTable> table(SSTable::Open(path, SSTable::ON_DISK));
  if (table == nullptr) return ::testing::AssertionFailure() << "cannot open " << path;
  std::unique_ptr<SSTable::Iterator> it(table->NewIterator());
  for (; !it->done(); it->Next()) entries->push_back(std::make_pair(it->key(), it->value()));
  if (!it->status().ok()) return ::testing::AssertionFailure() << it->status().ToString();
  if (table->EntryCount() != static_cast<int>(entries->size()))
    return ::testing::AssertionFailure() << "entry count " << table->EntryCount();
  return ::testing::AssertionSuccess();
}

// While it lives, files of this process cannot grow beyond limit bytes: a
// write past it fails with EFBIG (SIGXFSZ ignored), as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved_;
    limited.rlim_cur = limit;
    EXPECT_EQ(0, setrlimit(RLIMIT_FSIZE, &limited));
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit saved_;
  sighandler_t old_handler_;
};

// A directory in which nobody, root included, can create a file.
inline std::string UnwritableDir() { return "/proc/self"; }

// Lines of a captured log.
inline int LogLines(const std::string& log) {
  return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
}

// A fresh directory for the outputs, with mid/ inside it for the
// intermediate tables (flag tmp_dir_and_prefix); every flag is restored
// after the test.
class IntermediateDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(File::CreateDir(dir_.File("mid"), 0755));
    FLAGS_tmp_dir_and_prefix = dir_.File("mid/");
  }
  void TearDown() override { File::DeleteRecursively(dir_.File("mid")); }

  // The intermediate tables on disk.
  std::vector<std::string> Intermediate() const {
    std::vector<std::string> files;
    File::GetFilesInDir(dir_.File("mid"), &files);
    return files;
  }

  base::FlagSaver flag_saver_;
  TempDir dir_;
};

}  // namespace test
}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_BUILDER_TEST_UTIL_H_
