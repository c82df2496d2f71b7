/*
 * Exercises ScopedLogCapture through the real LOG and PLOG macros: what Text and empty hold after
 * messages of each severity, of another thread, of nested captures, and of messages the minimum
 * level drops.
 */
#include "base/log_capture.h"

#include <thread>

#include "base/logging.h"
#include "gtest/gtest.h"

namespace logging {
namespace {

TEST(ScopedLogCaptureTest, KeepsWarningsAndErrorsOfThisThreadOnly) {
  ScopedLogCapture capture;
  EXPECT_TRUE(capture.empty());
  LOG(INFO) << "not a reason";
  EXPECT_TRUE(capture.empty());
  LOG(WARNING) << "first";
  // current_capture is thread_local, so this thread's capture never sees the other thread's ERROR.
  std::thread other([] { LOG(ERROR) << "another thread"; });
  other.join();
  LOG(ERROR) << "second " << 2;
  EXPECT_EQ("first; second 2", capture.Text());
}

TEST(ScopedLogCaptureTest, InnermostCaptureRecordsAndOuterResumes) {
  ScopedLogCapture outer;
  {
    ScopedLogCapture inner;
    LOG(ERROR) << "inner";
    EXPECT_EQ("inner", inner.Text());
  }
  EXPECT_TRUE(outer.empty());
  LOG(ERROR) << "outer";
  EXPECT_EQ("outer", outer.Text());
}

TEST(ScopedLogCaptureTest, RecordsEvenWhenTheLogDropsTheMessage) {
  const int saved = GetMinLogLevel();
  SetMinLogLevel(LOG_FATAL);
  ScopedLogCapture capture;
  LOG(ERROR) << "quiet";
  PLOG(ERROR) << "with errno";
  SetMinLogLevel(saved);
  // The strerror text after ": " varies, so only the start is compared; Record runs before the
  // level check, so both dropped lines are kept.
  EXPECT_EQ(0u, capture.Text().find("quiet; with errno: "));
}

TEST(ScopedLogCaptureTest, NothingIsRecordedWithoutACapture) {
  LOG(ERROR) << "nobody listens";  // must not crash or leak into a later capture
  ScopedLogCapture capture;
  EXPECT_TRUE(capture.empty());
}

}  // namespace
}  // namespace logging
