#include "base/safe_strerror_posix.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

namespace {

// The C library declares one of two strerror_r forms; overload resolution on
// its type picks the matching wrapper, so the code builds with either.

// GNU form: returns the text, which may or may not live in buf.
inline void WrapStrerror(char* (*strerror_r_ptr)(int, char*, size_t), int err,
                         char* buf, size_t len) {
  const char* text = strerror_r_ptr(err, buf, len);
  if (text != buf) {
    strncpy(buf, text, len - 1);
    buf[len - 1] = '\0';
  }
}

// XSI form: returns 0 or an error number and fills buf only on success.
inline void WrapStrerror(int (*strerror_r_ptr)(int, char*, size_t), int err,
                         char* buf, size_t len) {
  const int saved_errno = errno;
  const int result = strerror_r_ptr(err, buf, len);
  if (result == 0) {
    buf[len - 1] = '\0';
  } else {
    // Older C libraries return -1 and set errno; newer ones return the code.
    const int strerror_error = errno != saved_errno ? errno : result;
    snprintf(buf, len, "Error %d while retrieving error %d", strerror_error, err);
  }
  errno = saved_errno;
}

}  // namespace

void safe_strerror_r(int err, char* buf, size_t len) {
  if (buf == NULL || len == 0) return;
  const int saved_errno = errno;
  WrapStrerror(&strerror_r, err, buf, len);
  errno = saved_errno;
}

std::string safe_strerror(int err) {
  char buf[256];
  safe_strerror_r(err, buf, sizeof(buf));
  return std::string(buf);
}
