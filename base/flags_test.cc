#include "base/flags.h"

#include <gtest/gtest.h>

#include "base/logging.h"

DEFINE_int32(test_int32, 7, "an int32 for tests");
DEFINE_string(test_string, "abc", "a string for tests");
DEFINE_bool(test_bool, false, "a bool for tests");

namespace base {
namespace {

TEST(FlagsRegistrationTest, DefinedFlagsAreRegistered) {
  std::string value;
  EXPECT_TRUE(GetCommandLineOption("test_int32", &value));
  EXPECT_EQ("7", value);
  EXPECT_TRUE(GetCommandLineOption("test_string", &value));
  EXPECT_EQ("abc", value);
  EXPECT_TRUE(GetCommandLineOption("v", &value));
  EXPECT_EQ("-1", value);
  EXPECT_TRUE(GetCommandLineOption("flagfile", &value));
  EXPECT_TRUE(GetCommandLineOption("is_unit_test", &value));
  EXPECT_FALSE(GetCommandLineOption("no_such_flag", &value));
}

}  // namespace
}  // namespace base
