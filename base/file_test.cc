/*
 * Checks the file predicates inside a fresh temporary directory that the fixture makes for each
 * test. It covers existence and directory tests for a missing path, a plain file and a symbolic
 * link. It also checks that CreateDir makes one level only and fails on an existing path.
 */
#include "base/file.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/test_util.h"
#include "gtest/gtest.h"

namespace {

class BaseFileTest : public ::testing::Test {
 protected:
  // Declared before dir_, so it is constructed first and dir_ can copy its path.
  base::test::TempDir temp_{"base_file_test"};
  const std::string dir_ = temp_.path();
};

TEST_F(BaseFileTest, ExistsAndIsDir) {
  EXPECT_TRUE(base::file::Exists(dir_));
  EXPECT_TRUE(base::file::IsDir(dir_));
  EXPECT_FALSE(base::file::Exists(dir_ + "/missing"));
  EXPECT_FALSE(base::file::IsDir(dir_ + "/missing"));

  const std::string plain = dir_ + "/plain";
  FILE* f = fopen(plain.c_str(), "w");
  ASSERT_TRUE(f != NULL);
  fclose(f);
  EXPECT_TRUE(base::file::Exists(plain));
  EXPECT_FALSE(base::file::IsDir(plain));

  // A link to a directory is not itself a directory.
  const std::string link = dir_ + "/link";
  ASSERT_EQ(0, symlink(dir_.c_str(), link.c_str()));
  EXPECT_TRUE(base::file::Exists(link));
  EXPECT_FALSE(base::file::IsDir(link));
}

TEST_F(BaseFileTest, CreateDirOneLevelOnly) {
  const std::string sub = dir_ + "/sub";
  EXPECT_TRUE(base::file::CreateDir(sub, 0755));
  EXPECT_TRUE(base::file::IsDir(sub));
  EXPECT_FALSE(base::file::CreateDir(sub, 0755));  // already there
  EXPECT_FALSE(base::file::CreateDir(dir_ + "/a/b", 0755));
  EXPECT_FALSE(base::file::Exists(dir_ + "/a"));
}

}  // namespace
