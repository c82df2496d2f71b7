/*
 * Finds the directory a table path writes into and checks, through stat and access, whether a new
 * file can be created there.
 */
#include "file/sstable/internal/output_dir.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

namespace file {
namespace sstable {

std::string OutputDirOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // For "out/t.sst" the slash is at 3, giving "out"; a slash at 0 keeps it, giving "/".
  return path.substr(0, slash == 0 ? 1 : slash);
}

int OutputDirErrno(const std::string& dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  // Creating a file needs both write and search permission on the directory.
  if (access(dir.c_str(), W_OK | X_OK) != 0) return errno;
  return 0;
}

}  // namespace sstable
}  // namespace file
