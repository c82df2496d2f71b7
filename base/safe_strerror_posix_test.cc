/*
 * Tests safe_strerror texts, and safe_strerror_r's truncation, termination, errno preservation and
 * no-op on a null or zero-length buffer.
 */
#include "base/safe_strerror_posix.h"

#include <errno.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(SafeStrerrorTest, Texts) {
  EXPECT_EQ("No such file or directory", safe_strerror(ENOENT));
  EXPECT_EQ("Unknown error 99999", safe_strerror(99999));
}

TEST(SafeStrerrorTest, TruncatesTerminatesAndKeepsErrno) {
  char buf[5];
  memset(buf, 'z', sizeof(buf));
  errno = EAGAIN;
  safe_strerror_r(ENOENT, buf, sizeof(buf));
  // A 5-byte buffer keeps len - 1 = 4 bytes of text plus the terminator, so the ENOENT text
  // becomes "No s".
  EXPECT_STREQ("No s", buf);
  EXPECT_EQ(EAGAIN, errno);

  char one = 'z';
  safe_strerror_r(ENOENT, &one, 1);
  EXPECT_EQ('\0', one);

  // Nothing to write into: nothing happens.
  safe_strerror_r(ENOENT, NULL, 10);
  one = 'z';
  safe_strerror_r(ENOENT, &one, 0);
  EXPECT_EQ('z', one);
}

}  // namespace
