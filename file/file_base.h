// file::FileBase, the abstract file opened by path and mode, with its
// registerer. file::Status, the result of every file operation, is in
// file/status.h.
#ifndef FILE_FILE_BASE_H_
#define FILE_FILE_BASE_H_

#include <string>
#include <vector>

#include "base/basictypes.h"
#include "file/status.h"
#include "util/registerer/registerer.h"

namespace file {

// Kind of file system a path names, from its scheme (the text before the
// first "://"): no scheme or "file" is kPosix, "socket" is kSocket, anything
// else (an empty scheme too) is kUnknown. kHdfs is never produced.
enum FSType { kPosix = 0, kHdfs = 1, kSocket = 2, kUnknown = 3 };

FSType GetFileType(const std::string& path);

// An open file: a byte stream with a position, read and written by one user
// at a time. Objects come from Open, which picks the implementation by the
// scheme of the path through FileBaseRegisterer; deleting the object closes
// the file (data written is on disk after Flush or deletion). There is no
// separate close.
//
// Thread safety: none inside an object. A caller that shares one between
// threads holds its own lock across each Seek and the Read or Write after it.
// The static path operations share no state.
//
// Errors: every operation returns a Status; nothing throws. Using an object
// whose open failed (other than deleting it) is a fatal check.
class FileBase {
 public:
  typedef int64 size_type;

  // kAppend: read and append, created if missing. kWrite: read and write,
  // truncated or created. kRead: read only, the file must exist.
  enum Mode { kAppend = 0, kWrite = 1, kRead = 2 };
  // Same values as the C library's SEEK_SET, SEEK_CUR and SEEK_END.
  enum SeekPos { kSeekSet = 0, kSeekCur = 1, kSeekEnd = 2 };

  FileBase() {}
  virtual ~FileBase() {}

  // Writes all length bytes at the current position; IOError "write fail"
  // when fewer could be written. Failure messages end with ": " and the
  // system's reason (strerror of errno, e.g. "write fail: No space left on
  // device"), here and in every operation below.
  virtual Status Write(const void* buffer, size_type length) = 0;

  // Replaces *result with up to length bytes from the current position. A
  // short read at the end of the file is OK (Eof() is then true); a read of
  // 0 bytes is OK and empty. A read error or a negative length is IOError
  // "read faile: REASON", with the bytes read before it left in *result. The buffer
  // grows with the bytes actually read (in steps from 1 MiB), so a huge
  // length on a small file does not allocate that much.
  virtual Status Read(size_type length, std::string* result) = 0;

  // Moves the position; IOError "file seek error!: REASON" (also logged)
  // when the position cannot be set, e.g. before the start of the file.
  virtual Status Seek(size_type offset, SeekPos whence) = 0;

  // Hands buffered writes to the system; IOError "flush fail: REASON" on
  // failure.
  virtual Status Flush() = 0;

  // The current position, or -1 when it cannot be told.
  virtual size_type Position() const = 0;

  // Whether a read has run into the end of the file since the last Seek.
  virtual bool Eof() const = 0;

  // Opens path in mode. *file receives the new object, which the caller
  // owns and deletes also when the status is a failure (it is then
  // unopened). Results: Unsupported with the path as message for an unknown
  // scheme (*file untouched); Unsupported "not found implement for path:
  // PATH" when no implementation is registered for the scheme (*file null);
  // otherwise the implementation's open result, e.g. IOError
  // "path PATH with mode r: No such file or directory". The path reaches the
  // implementation unchanged,
  // scheme included.
  static Status Open(const std::string& path, Mode mode, FileBase** file);

  // As above; returns the open file (owned by the caller) or null.
  static FileBase* Open(const std::string& path, Mode mode);

  // As above; failing to open is a fatal check.
  static FileBase* OpenOrDie(const std::string& path, Mode mode);

  // Path operations. Each classifies the path; a path that is not kPosix
  // gives false, or Unsupported with an empty message. MoveFile and Move
  // give Unsupported "the type old path and new path should be the same"
  // for paths of different kinds. The meanings are FilePosix's.
  static bool Exists(const std::string& path);
  static bool IsDir(const std::string& path);
  static Status MoveFile(const std::string& old_path, const std::string& new_path);
  static Status Move(const std::string& old_path, const std::string& new_path);
  static Status CreateDir(const std::string& path);
  static Status GetDirsInDir(const std::string& dir, std::vector<std::string>* dirs);
  static Status GetFilesInDir(const std::string& dir, std::vector<std::string>* files);
  static Status DeleteRecursively(const std::string& path);

 protected:
  // Opens this object's file; called once, by Open.
  virtual Status OpenInternal(const std::string& path, Mode mode) = 0;
  virtual bool IsSeekable() const = 0;

 private:
  DISALLOW_COPY_AND_ASSIGN(FileBase);
};

// file::FileBaseRegisterer: creates FileBase implementations by name
// ("FilePosix").
REGISTER_REGISTERER(FileBase);

}  // namespace file

#endif  // FILE_FILE_BASE_H_
