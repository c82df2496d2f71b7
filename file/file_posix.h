// file::FilePosix: the FileBase of local paths (no scheme or "file://"),
// registered as "FilePosix" under "FileBase". Created unopened by the
// registry; FileBase::Open opens it.
//
// Regular files opened for kRead are read with positioned reads and never
// touch the C stream's buffer, so Seek followed by Read costs one system
// call. Everything else (kWrite, kAppend, pipes, devices) goes through the C
// stream and its buffering.
//
// Thread safety: one user at a time (see FileBase). The static operations
// share no state.
#ifndef FILE_FILE_POSIX_H_
#define FILE_FILE_POSIX_H_

#include <stdio.h>

#include <string>
#include <vector>

#include "base/basictypes.h"
#include "file/file_base.h"

namespace file {

class File;

class FilePosix : public FileBase {
 public:
  FilePosix();
  // Closes the file; the result of the close is not reported.
  ~FilePosix() override;

  Status Write(const void* buffer, size_type length) override;
  Status Read(size_type length, std::string* result) override;
  Status Seek(size_type offset, SeekPos whence) override;
  Status Flush() override;
  size_type Position() const override;
  bool Eof() const override;

  // The descriptor of a regular file opened kRead (read with positioned
  // reads), or -1. It stays owned by this object and open until it goes;
  // callers may map it but must not move its position or close it.
  int ReadDescriptor() const { return read_fd_; }

  // Reads up to length bytes at offset into buffer without moving the
  // position, for a file read with positioned reads (ReadDescriptor() not
  // -1; a fatal check otherwise). *read tells how many bytes arrived:
  // fewer than length only at the end of the file or on failure. IOError
  // "read faile: REASON" when the system fails the read.
  Status ReadAt(size_type offset, size_type length, char* buffer, size_type* read) const;

  // Whether anything exists at path (symbolic links followed).
  static bool Exists(const std::string& path);
  // Whether path exists and is a directory; a symbolic link is not one.
  static bool IsDir(const std::string& path);
  // One directory, mode 0755; parents are not created and an existing
  // directory is a failure. IOError "PATH: REASON" on failure.
  static Status CreateDir(const std::string& path);
  // rename(2): replaces a file at new_path. IOError with the system's error
  // text on failure (e.g. "Invalid cross-device link").
  static Status MoveFile(const std::string& old_path, const std::string& new_path);
  // As MoveFile, but onto an existing directory moves old_path into it under
  // its last component, and onto anything else that exists (a file, a
  // symbolic link) fails with IOError "new path exists as a file".
  static Status Move(const std::string& old_path, const std::string& new_path);
  // Replace *files with the joined paths of the entries of dir that are not
  // directories (symbolic links are listed, also links to directories), or
  // *dirs with those that are directories other than "." and "..", in the
  // order the system returns them. IOError "cannot open directory: DIR:
  // REASON" leaves the vector as it was.
  static Status GetFilesInDir(const std::string& dir, std::vector<std::string>* files);
  static Status GetDirsInDir(const std::string& dir, std::vector<std::string>* dirs);
  // Removes path: a regular file, or a directory with everything below it.
  // Symbolic links, devices and pipes are left in place and never followed
  // (so a directory holding one stays too). IOError "PATH: REASON" when
  // path cannot be examined or something could not be removed; the last
  // such failure is the result.
  static Status DeleteRecursively(const std::string& path);

 protected:
  // Fatal check when already open; mode kAppend opens "a+", kWrite "w+",
  // kRead "r". IOError "path PATH with mode MODE: REASON" when the open
  // fails.
  Status OpenInternal(const std::string& path, Mode mode) override;
  bool IsSeekable() const override { return true; }

  // basename when it starts with "/"; otherwise dirname, "/" unless dirname
  // ends with one, and basename.
  static std::string JoinPath(const std::string& dirname, const std::string& basename);

 private:
  friend class File;

  // Lists dir, keeping the joined paths that are directories (want_dirs) or
  // that are not.
  static Status ListDir(const std::string& dir, bool want_dirs, std::vector<std::string>* out);

  Status ReadFromStream(size_type length, std::string* result);
  Status ReadAtPosition(size_type length, std::string* result);

  FILE* file_;
  // With positioned reads: the position (the stream's own is never used).
  size_type pos_;
  // The descriptor of a regular file opened kRead, read with positioned
  // reads; -1 when the stream is used.
  int read_fd_;
  // With positioned reads: whether a read met the end since the last Seek.
  bool eof_;

  DISALLOW_COPY_AND_ASSIGN(FilePosix);
};

}  // namespace file

#endif  // FILE_FILE_POSIX_H_
