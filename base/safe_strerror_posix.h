// Thread-safe text of an errno value.
//
// Unlike strerror(), these never hand out a shared static buffer, so they may
// be called from any thread at any time.
#ifndef BASE_SAFE_STRERROR_POSIX_H_
#define BASE_SAFE_STRERROR_POSIX_H_

#include <stddef.h>

#include <string>

// Writes the text of err into buf, truncated to len - 1 bytes and always
// terminated. Does nothing when buf is null or len is 0. Leaves errno as it
// was on entry.
void safe_strerror_r(int err, char* buf, size_t len);

// Returns the text of err (at most 255 bytes).
std::string safe_strerror(int err);

#endif  // BASE_SAFE_STRERROR_POSIX_H_
