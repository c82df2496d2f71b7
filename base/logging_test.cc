#include "base/logging.h"

#include <gtest/gtest.h>

namespace {

TEST(LoggingTest, CheckFailureTraps) {
  EXPECT_DEATH({ CHECK(1 == 2) << "boom"; }, "Check failed: 1 == 2. boom");
  EXPECT_DEATH({ CHECK_EQ(1, 2); }, "Check failed: 1 == 2 \\(1 vs. 2\\)");
}

}  // namespace
