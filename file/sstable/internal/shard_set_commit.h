// Publishing a shard set as one unit.
//
// A set OUT-00000-of-NNNNN ... OUT-(N-1)-of-NNNNN is never written shard by
// shard at its final names. A build writes every shard into a private
// staging directory beside the output (ShardSetStage), syncs them, and then
// CommitShardSet publishes them all:
//
//   1. a commit record OUT-of-NNNNN.commit (see ShardSetCommitRecordPath) is
//      written under a temporary name, synced, and linked into place
//      exclusively: from this instant the new set is decided;
//   2. every staged shard is renamed onto its final name (a shard that the
//      record marks absent has its old file removed), then the directory is
//      synced;
//   3. the record is removed, then the staging directory.
//
// A crash before step 1 leaves the old set untouched (the staging directory
// is an abandoned temporary directory, see RemoveAbandonedTempDirs). A crash
// after it leaves a record whose renames any later build or open of the set
// finishes (RecoverShardSet): the set then reads as the new one. Readers
// that open a set call RecoverShardSet first, so no mix of old and new
// shards is ever read as complete. Finishing is idempotent, so two
// processes may finish one record at the same time.
//
// The commit record is text, one line each:
//
//   varotable shard set commit 1
//   rename <staged>\t<final>        for each shard, shard 0 first, or
//   remove <final>                  for a shard the new set does not have
//   end
//
// <final> is the shard's file name in the output's directory; <staged> is a
// path relative to the output's directory when the file lies below it, else
// absolute. Tab, newline and backslash in names are written \t, \n, \\. A
// record that does not parse, or names other files than the set's, is
// Corruption: nothing is renamed and the set is not complete. Before the
// record is linked the staged files and their directories are synced; the
// output directory is synced after the link, after the renames and after
// the record's removal. Commits and recoveries in one directory take an
// exclusive flock on it around the link, the renames and the removal (on
// file systems that cannot lock a directory they go on without it). A
// commit first finishes a record of its set that is already there. The
// test hook counts each sync, write, link, rename and removal as one step.
//
// Temporary directories: ".varotable-tmp-XXXXXX" directories (staging
// directories and the tool's intermediate-table directories) hold a file
// "owner" that their creating process keeps locked (flock) while it lives.
// A directory whose owner lock can be taken belongs to no live process.
// A staging directory also holds the record's temporary copy, "commit":
// while that file has a second link (the record at its final name) the
// directory holds shards the record still renames, and it is not abandoned
// whatever its owner's state.
//
// Errors are returned as file::Status with the system's reason; nothing
// here is a fatal check. Thread safety: the functions may be called from
// any thread; a ShardSetStage is used by one thread at a time.
#ifndef FILE_SSTABLE_INTERNAL_SHARD_SET_COMMIT_H_
#define FILE_SSTABLE_INTERNAL_SHARD_SET_COMMIT_H_

#include <memory>
#include <string>
#include <vector>

#include "file/status.h"

namespace file {
namespace sstable {

// The prefix of the name of every private temporary directory.
extern const char kTempDirPrefix[];  // ".varotable-tmp-"

// A private temporary directory DIR/.varotable-tmp-XXXXXX, made exclusively
// (mkdtemp) and owned (locked "owner" file) by this process until the object
// is destroyed. The destructor removes the directory and everything in it.
class TempDir {
 public:
  // Makes the directory inside parent ("" means "."). Null, with *status
  // set to the system's reason, when it cannot be made.
  static std::unique_ptr<TempDir> Create(const std::string& parent, Status* status);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Keeps the directory when the object is destroyed (its lock still goes).
  void Release() { keep_ = true; }

 private:
  TempDir(const std::string& path, int owner_fd) : path_(path), owner_fd_(owner_fd), keep_(false) {}
  std::string path_;
  int owner_fd_;
  bool keep_;
};

// Removes the ".varotable-tmp-*" directories in dir whose owner is gone
// (or that have no owner file and are older than a minute), except those
// whose "commit" file is still linked as a pending record; appends their
// paths to *removed when it is not null. Returns how many were removed, or
// -1 when dir cannot be read.
int RemoveAbandonedTempDirs(const std::string& dir, std::vector<std::string>* removed);

// The staging area of one sharded build of out_path into shards shards: a
// TempDir in the output's directory (so that renames stay on one file
// system) in which shard i is written at StagedPath(i). Create first
// removes the abandoned temporary directories of that directory. The
// destructor removes the staging directory unless a failed Commit left a
// linked record that needs its files.
class ShardSetStage {
 public:
  static std::unique_ptr<ShardSetStage> Create(const std::string& out_path, int shards,
                                               Status* status);
  ~ShardSetStage();

  // Where shard i is written before the commit (its file name is that of
  // the final shard).
  std::string StagedPath(int shard) const;
  const std::string& dir() const { return dir_->path(); }

  // Publishes the staged shards as the set (see the file comment). Shards
  // listed in absent were not written: their old files, if any, are
  // removed so that no shard of an older set stays among the new ones.
  // Every other shard must exist at StagedPath and be synced. On success
  // the staging directory is gone.
  Status Commit(const std::vector<int>& absent);

 private:
  ShardSetStage(const std::string& out_path, int shards, std::unique_ptr<TempDir> dir);
  std::string out_path_;
  int shards_;
  std::unique_ptr<TempDir> dir_;
};

// The path of the shard set's commit record: out_path + "-of-NNNNN.commit"
// (the count as in the shard names).
std::string ShardSetCommitRecordPath(const std::string& out_path, int shards);

// Publishes already written and synced shard files: staged[i] becomes
// shard i of out_path's set; an empty staged[i] marks shard i absent (its
// old file is removed). Used by ShardSetStage::Commit and by builds whose
// shards were written elsewhere (the distributed build's run directory,
// which must be on the output's file system).
Status CommitShardSet(const std::string& out_path, int shards,
                      const std::vector<std::string>& staged);

// Finishes a commit of out_path's set of shards shards that a crash
// interrupted, when its record is there; OK when there is none. An error
// (for example a read-only directory) means the set must not be read as
// complete.
Status RecoverShardSet(const std::string& out_path, int shards);

// Test hook: when step > 0, the commit stops the process (_exit(86))
// just before its step-th file-system operation; 0 turns it off. The
// environment variable VAROTABLE_COMMIT_CRASH_STEP sets it for processes
// started by tests.
void SetCommitCrashStepForTesting(int step);

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_SHARD_SET_COMMIT_H_
