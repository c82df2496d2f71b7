// file::sstable::SyncedFile is the file a builder writes a table into: a
// FileBase over a C stream that can be synced to disk and closed with its
// result checked, and that owns the name it was created at until the table
// is renamed away from it.
//
// A table's temporary name is a function of its output path, so two builders
// of one output meet at it. CreateLocked takes the name for one builder: it
// opens the file there (created if absent, never through a symbolic link)
// and holds an exclusive flock on it until the object is destroyed, so that
// while one builder writes, another one fails at once ("another build is
// writing OUT") instead of replacing the file under it; the holder's rename
// of the name onto the output (done while the lock is held) thus moves the
// bytes this builder wrote, never another's. A file left at the name by a
// build that ended (no lock) is taken over and truncated; anything else at
// the name (a symbolic link, a directory, a device, a file with a second
// hard link) is removed first, so a name planted in a shared temporary
// directory cannot redirect the table.
//
// Ownership: the object owns its stream and its lock. Destroying it closes
// the stream (without reporting) and, when the name still holds this file
// (it was not renamed away), removes it: a builder that gives up leaves no
// partial file behind. Thread safety: one thread at a time.
#ifndef FILE_SSTABLE_INTERNAL_SYNCED_FILE_H_
#define FILE_SSTABLE_INTERNAL_SYNCED_FILE_H_

#include <stdio.h>
#include <sys/types.h>

#include <string>

#include "base/basictypes.h"
#include "file/file_base.h"

namespace file {
namespace sstable {

class SyncedFile : public FileBase {
 public:
  // Takes the temporary name path of the table output (see above), creating
  // the file with mode 0666 less the umask (as fopen does). Null, with the
  // reason in *status ("PATH: REASON", or "another build is writing OUTPUT"
  // while another builder holds the name), on failure; nothing is removed
  // then but what the rules above remove.
  static SyncedFile* CreateLocked(const std::string& path, const std::string& output,
                                  Status* status);

  ~SyncedFile() override;

  // Failures carry the system's reason ("write fail: No space left on
  // device"), and the last one is kept for last_error(). A write of at least
  // the stream's buffer size (256 KiB) flushes the stream and goes to the
  // file directly, without a copy into the buffer.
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
  // With on, the disk starts writing the file's bytes while the rest is
  // still being written: each time another kWriteBehindBytes have reached
  // the kernel, their writing is started without waiting for it
  // (sync_file_range), so that Sync at the end waits for little more than
  // the last of them. For files that will be synced; off by default, as a
  // file that is never synced and soon removed need not reach the disk at
  // all. The file's bytes and Sync's result are the same either way.
  void SetWriteBehind(bool on) { write_behind_ = on; }
  static const size_type kWriteBehindBytes = 8 << 20;
  // Closes the stream, reporting a failure of its final write. The lock and
  // the name stay owned until destruction.
  Status Close();

 protected:
  // Not supported: use CreateExclusive.
  Status OpenInternal(const std::string& path, Mode mode) override;
  bool IsSeekable() const override { return true; }

 private:
  SyncedFile(FILE* file, int lock_fd, const std::string& path, dev_t dev, ino_t ino);
  // Keeps and returns IOError "what: REASON" for errno value err.
  Status Fail(const char* what, int err);
  // With write-behind on, starts the disk writing what reached the kernel
  // since the last start, once that is kWriteBehindBytes or more.
  void WriteBehind(size_type length);

  FILE* file_;
  char* buffer_;  // the stream's buffer, freed after the stream
  // A second descriptor of the file, which keeps the flock after the stream
  // is closed; closed last.
  int lock_fd_;
  const std::string path_;  // the name owned
  const dev_t dev_;         // the file's identity, to tell whether path_
  const ino_t ino_;         // still names it
  Status last_error_;
  bool write_behind_;
  size_type unstarted_;     // bytes written since the last start
  size_type started_until_;  // the file's bytes before this offset are started

  DISALLOW_COPY_AND_ASSIGN(SyncedFile);
};

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_SYNCED_FILE_H_
