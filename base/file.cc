/*
 * Maps each POSIX call's result to a bool: access for existence, lstat mode bits for directories
 * without following links, and a single mkdir.
 */
#include "base/file.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace base {
namespace file {

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

bool IsDir(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode);
}

bool CreateDir(const std::string& path, int mode) {
  return mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

}  // namespace file
}  // namespace base
