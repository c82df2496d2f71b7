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
  // Creates path for writing with mode 0666 less the umask (as fopen does);
  // fails when anything exists at path. Null, with the reason in *status, on
  // failure.
  static SyncedFile* CreateExclusive(const std::string& path, Status* status);

  ~SyncedFile() override;

  // Failures carry the system's reason ("write fail: No space left on
  // device"), and the last one is kept for last_error().
  Status Write(const void* buffer, size_type length) override;
  // Not readable: IOError.
  Status Read(size_type length, std::string* result) override;
  Status Seek(size_type offset, SeekPos whence) override;
  Status Flush() override;
  size_type Position() const override;
  bool Eof() const override { return false; }

  // The last failed operation's status, or OK: for callers that learn of a
  // failure through another layer (a block's WriteToFile returns a bool).
  const Status& last_error() const { return last_error_; }

  // Flushes the stream and the kernel's buffers to the disk (fsync).
  Status Sync();
  // Closes the stream, reporting a failure of its final write.
  Status Close();

 protected:
  // Not supported: use CreateExclusive.
  Status OpenInternal(const std::string& path, Mode mode) override;
  bool IsSeekable() const override { return true; }

 private:
  explicit SyncedFile(FILE* file);
  // Keeps and returns IOError "what: REASON" for errno value err.
  Status Fail(const char* what, int err);

  FILE* file_;
  char* buffer_;  // the stream's buffer, freed after the stream
  Status last_error_;

  DISALLOW_COPY_AND_ASSIGN(SyncedFile);
};

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_SYNCED_FILE_H_
