// file::Status, the result of every file operation, and file::FileBase, the
// abstract file opened by path and mode, with its registerer.
#ifndef FILE_FILE_BASE_H_
#define FILE_FILE_BASE_H_

#include <string>
#include <vector>

#include "base/basictypes.h"
#include "util/registerer/registerer.h"

namespace file {

// Code and message of a file operation. Copyable; success carries no message.
class Status {
 public:
  enum Code {
    kOk = 0,
    kIOError = 1,
    kNotFound = 2,
    kCorruption = 3,
    kUnsupported = 4
  };

  Status() : code_(kOk) {}
  Status(Code code, const std::string& msg) : code_(code), msg_(msg) {}

  static Status OK() { return Status(); }
  static Status IOError(const std::string& msg) { return Status(kIOError, msg); }
  static Status NotFound(const std::string& msg) { return Status(kNotFound, msg); }
  static Status Corruption(const std::string& msg) { return Status(kCorruption, msg); }
  static Status Unsupported(const std::string& msg) { return Status(kUnsupported, msg); }

  bool ok() const { return code_ == kOk; }
  bool IsNotFound() const { return code_ == kNotFound; }
  bool IsIOError() const { return code_ == kIOError; }
  bool IsCorruption() const { return code_ == kCorruption; }
  bool IsUnsupported() const { return code_ == kUnsupported; }

  int32 code() const { return code_; }
  const std::string& message() const { return msg_; }

  // "OK", or the code's name followed by " : " and the message when there is one.
  std::string ToString() const;

  // Compares codes and messages.
  bool operator==(const Status& other) const {
    return code_ == other.code_ && msg_ == other.msg_;
  }
  bool operator!=(const Status& other) const { return !(*this == other); }

 private:
  int32 code_;
  std::string msg_;
};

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
// Errors: every operation returns a Status; nothing throws.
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
  // when fewer could be written.
  virtual Status Write(const void* buffer, size_type length) = 0;

  // Replaces *result with up to length bytes from the current position. A
  // short read at the end of the file is OK (Eof() is then true); a read of
  // 0 bytes is OK and empty. A read error is IOError "read faile", with the
  // bytes read before it left in *result.
  virtual Status Read(size_type length, std::string* result) = 0;

  // Moves the position; IOError "file seek error!" (also logged) when the
  // position cannot be set, e.g. before the start of the file.
  virtual Status Seek(size_type offset, SeekPos whence) = 0;

  // Hands buffered writes to the system; IOError "flush fail" on failure.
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
  // "path PATH with mode r". The path reaches the implementation unchanged,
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
