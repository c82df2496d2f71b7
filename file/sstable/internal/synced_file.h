// file::sstable::SyncedFile is the file a builder writes a table into: a
// FileBase over a C stream that is created exclusively and can be synced to
// disk and closed with its result checked.
//
// CreateExclusive never writes through what stands at the path: the open
// fails when a file or a symbolic link (even a dangling one) exists there, so
// a name planted in a shared temporary directory cannot redirect the table.
//
// Ownership: the object owns its stream; destroying it closes the stream
// (without reporting). Thread safety: one thread at a time.
#ifndef FILE_SSTABLE_INTERNAL_SYNCED_FILE_H_
#define FILE_SSTABLE_INTERNAL_SYNCED_FILE_H_

#include <stdio.h>

#include <string>

#include "base/basictypes.h"
#include "file/file_base.h"

namespace file {
namespace sstable {

class SyncedFile : public FileBase {
 public:
  // Creates path for writing with mode 0644 (less the umask); fails when
  // anything exists at path. Null, with the reason in *status, on failure.
  static SyncedFile* CreateExclusive(const std::string& path, Status* status);

  virtual ~SyncedFile();

  virtual Status Write(const void* buffer, size_type length);
  // Not readable: IOError.
  virtual Status Read(size_type length, std::string* result);
  virtual Status Seek(size_type offset, SeekPos whence);
  virtual Status Flush();
  virtual size_type Position() const;
  virtual bool Eof() const { return false; }

  // Flushes the stream and the kernel's buffers to the disk (fsync).
  Status Sync();
  // Closes the stream, reporting a failure of its final write.
  Status Close();

 protected:
  // Not supported: use CreateExclusive.
  virtual Status OpenInternal(const std::string& path, Mode mode);
  virtual bool IsSeekable() const { return true; }

 private:
  explicit SyncedFile(FILE* file);

  FILE* file_;
  char* buffer_;  // the stream's buffer, freed after the stream

  DISALLOW_COPY_AND_ASSIGN(SyncedFile);
};

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_SYNCED_FILE_H_
