// A test fixture for readers of text files: one temporary file per test,
// written whole by Write and removed after the test. path_ names it.
#ifndef FILE_SSTABLE_INTERNAL_TEXT_FILE_TEST_UTIL_H_
#define FILE_SSTABLE_INTERNAL_TEXT_FILE_TEST_UTIL_H_

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"

namespace file {
namespace sstable {

class TextFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/varotable_text_file_test_XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = name;
  }
  void TearDown() override { unlink(path_.c_str()); }

  // Replaces the file's contents with contents.
  void Write(const std::string& contents) {
    FILE* f = fopen(path_.c_str(), "wb");
    ASSERT_TRUE(f != nullptr);
    ASSERT_EQ(contents.size(), fwrite(contents.data(), 1, contents.size(), f));
    fclose(f);
  }

  std::string path_;
};

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_TEXT_FILE_TEST_UTIL_H_
