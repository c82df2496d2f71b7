// A program that uses another logging and flags library includes every
// public header of the table library (file/sstable/public/*.h, listed by the
// build in public_headers.h) after that library's macros: the headers must
// neither redefine nor disturb them. Built with -Werror, so a redefined
// macro fails the build.
#include "file/sstable/public/testdata/other_library_macros.h"

#include "public_headers.h"

#if defined(BASE_LOGGING_H_) || defined(BASE_FLAGS_H_) || defined(BASE_BASICTYPES_H_) || \
    defined(BASE_SCOPED_PTR_H_) || defined(FILE_FILE_BASE_H_)
#error "a public header includes a header of the library's internals"
#endif
#if defined(DISALLOW_COPY_AND_ASSIGN) || defined(DECLARE_string) || defined(DEFINE_int32) || \
    defined(LOG_IF) || defined(DCHECK)
#error "a public header defines a macro of the library's internals"
#endif

#include <string>

#include "gtest/gtest.h"

DEFINE_string(table, "t.sst", "the other library's flag");

namespace {

TEST(PublicHeadersTest, TheOtherLibrarysMacrosStayInForce) {
  EXPECT_EQ("LOG(ERROR)", LOG(ERROR));
  EXPECT_EQ("VLOG(2)", VLOG(2));
  EXPECT_EQ("CHECK(1 < 2)", CHECK(1 < 2));
  EXPECT_EQ("t.sst", OTHER_FLAGS_table);
}

TEST(PublicHeadersTest, DeclaredTypesAreUsableBesideThem) {
  const file::Status status = file::Status::IOError("write fail");
  EXPECT_EQ("IO error : write fail", status.ToString());
  file::SSTableBuildOption option;
  option.SetPath(OTHER_FLAGS_table);
  option.SetCompressionCodec(file::Compression_Codec::kSnappy);
  EXPECT_EQ("t.sst", option.GetPath());
  EXPECT_STREQ("ShardID", file::sstable::kShardID);
}

}  // namespace
