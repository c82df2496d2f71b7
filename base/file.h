// Thin file-system predicates over POSIX calls. Stateless; safe from any
// thread. They report failure as false and log nothing (errno is left as
// the call set it).
#ifndef BASE_FILE_H_
#define BASE_FILE_H_

#include <string>

namespace base {
namespace file {

// Whether access(path, F_OK) succeeds.
bool Exists(const std::string& path);

// Whether path itself is a directory, by lstat: false when it does not exist,
// and false for a symbolic link even when it points to a directory.
bool IsDir(const std::string& path);

// Whether mkdir(path, mode) succeeds: one level only, and an existing path
// fails.
bool CreateDir(const std::string& path, int mode);

}  // namespace file
}  // namespace base

#endif  // BASE_FILE_H_
