// Whether a table can be written where its path says, asked before any work
// is done (by the tool) or after a build failed (to say why).
#ifndef FILE_SSTABLE_INTERNAL_OUTPUT_DIR_H_
#define FILE_SSTABLE_INTERNAL_OUTPUT_DIR_H_

#include <string>

namespace file {
namespace sstable {

// The directory a file at path goes into: "." for a bare name, "/" for a
// file in the root.
std::string OutputDirOf(const std::string& path);

// 0 when a file can be made in dir; else the system's error number: that of
// looking dir up (ENOENT when it is missing), ENOTDIR when it is not a
// directory, that of asking to write in it and enter it.
int OutputDirErrno(const std::string& dir);

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_OUTPUT_DIR_H_
