#include "file/sstable/internal/shard_set_commit.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <set>

#include "base/logging.h"
#include "base/safe_strerror_posix.h"
#include "base/string_util.h"
#include "file/file_posix.h"
#include "file/sstable/public/sstable_builder.h"

// The record (format in the header) is written in the staging or scratch
// directory as "commit" and linked to OUT-of-NNNNN.commit.
//
// Why link: link() fails when the record name exists, so two commits never
// overwrite each other's record, and the record appears complete (it was
// written and synced under its temporary name first) in one step. The
// temporary copy stays in the staging directory while the linked name
// exists; its link count (2) tells RemoveAbandonedTempDirs that the
// directory still holds shards a pending record will rename.
//
// Commits and recoveries of sets in one directory take an exclusive flock
// on the directory for the link, the renames and the removal of the record,
// so that a process still finishing an old record cannot remove a shard
// that a newer commit has just published. Finishing stays idempotent without
// the lock (a file system without flock, a process killed half-way): a
// rename whose source is gone, and a removal whose target is gone, count as
// done.

namespace file {
namespace sstable {

const char kTempDirPrefix[] = ".varotable-tmp-";

namespace {

const char kRecordMagic[] = "varotable shard set commit 1";
const char kOwnerName[] = "owner";
const char kScratchRecordName[] = "commit";
// A directory without an owner file younger than this may be one whose
// creator has not yet put its owner file in place.
const time_t kOwnerlessGraceSeconds = 60;
const int kCrashExitCode = 86;

// ---- The crash hook ----

std::atomic<int> crash_step(-1);  // -1: not yet read from the environment
std::atomic<int> steps_taken(0);

void StartSteps() {
  if (crash_step.load() < 0) {
    const char* env = getenv("VAROTABLE_COMMIT_CRASH_STEP");
    int step = env != nullptr ? atoi(env) : 0;
    int unset = -1;
    crash_step.compare_exchange_strong(unset, step < 0 ? 0 : step);
  }
  steps_taken = 0;
}

// Called before every file-system operation of a commit or recovery.
void Step() {
  const int n = ++steps_taken;
  if (crash_step.load() > 0 && n == crash_step.load()) _exit(kCrashExitCode);
}

// ---- Small file-system helpers; failures carry the system's reason ----

Status IOErrorOf(const std::string& what, const std::string& path, int err) {
  return Status::IOError(what + " " + path + ": " + safe_strerror(err));
}

std::string DirOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Status SyncPath(const std::string& path, bool directory) {
  Step();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | (directory ? O_DIRECTORY : 0));
  if (fd < 0) return IOErrorOf("cannot open for sync", path, errno);
  const int rc = fsync(fd);
  const int err = errno;
  close(fd);
  if (rc != 0) return IOErrorOf("cannot sync", path, err);
  return Status::OK();
}

// Writes contents to a new file at path (replacing one there) and syncs it.
Status WriteSynced(const std::string& path, const std::string& contents) {
  Step();
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return IOErrorOf("cannot create", path, errno);
  size_t done = 0;
  while (done < contents.size()) {
    const ssize_t n = write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      close(fd);
      return IOErrorOf("cannot write", path, err);
    }
    done += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0) {
    const int err = errno;
    close(fd);
    return IOErrorOf("cannot sync", path, err);
  }
  if (close(fd) != 0) return IOErrorOf("cannot close", path, errno);
  return Status::OK();
}

// Reads at most limit bytes of path; NotFound when it does not exist.
Status ReadBounded(const std::string& path, size_t limit, std::string* contents) {
  contents->clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return Status::NotFound(path + " does not exist");
    return IOErrorOf("cannot open", path, err);
  }
  char buf[8192];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      close(fd);
      return IOErrorOf("cannot read", path, err);
    }
    if (n == 0) break;
    contents->append(buf, static_cast<size_t>(n));
    if (contents->size() > limit) {
      close(fd);
      return Status::Corruption("commit record " + path + " is longer than a record of its set " +
                                "can be (" + Int64ToString(static_cast<int64_t>(limit)) +
                                " bytes)");
    }
  }
  close(fd);
  return Status::OK();
}

// An exclusive flock on a directory, held while the object lives; the
// descriptor also serves to sync the directory.
class DirLock {
 public:
  explicit DirLock(const std::string& dir) : dir_(dir), fd_(-1) {}
  ~DirLock() {
    if (fd_ >= 0) close(fd_);  // releases the lock
  }
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;

  Status Lock() {
    fd_ = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return IOErrorOf("cannot open directory", dir_, errno);
    int rc;
    do {
      rc = flock(fd_, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    // Some network file systems cannot lock a directory: finishing a record
    // is idempotent, so the commit goes on without the lock.
    if (rc != 0) VLOG(2) << "cannot lock directory " << dir_ << ": " << safe_strerror(errno);
    return Status::OK();
  }
  Status Sync() {
    Step();
    if (fsync(fd_) != 0) return IOErrorOf("cannot sync directory", dir_, errno);
    return Status::OK();
  }

 private:
  std::string dir_;
  int fd_;
};

// ---- The record ----

std::string Escape(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

bool Unescape(const std::string& text, std::string* name) {
  name->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      *name += text[i];
      continue;
    }
    if (++i == text.size()) return false;
    switch (text[i]) {
      case '\\': *name += '\\'; break;
      case 't': *name += '\t'; break;
      case 'n': *name += '\n'; break;
      default: return false;
    }
  }
  return true;
}

// One line of a record: shard i becomes staged (empty: removed).
struct Action {
  std::string staged;  // as written: relative to the output's directory or absolute
  std::string final_name;
};

// The path of a name from a record, which is relative to out_dir unless absolute.
std::string Resolve(const std::string& out_dir, const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  return out_dir == "." ? name : out_dir + "/" + name;
}

// staged as the record writes it: relative when it lies below out_dir,
// else absolute (a record is read by processes with other working
// directories).
std::string Relative(const std::string& out_dir, const std::string& staged) {
  if (out_dir == ".") return staged;
  const std::string prefix = out_dir == "/" ? out_dir : out_dir + "/";
  if (staged.compare(0, prefix.size(), prefix) == 0 && staged.size() > prefix.size()) {
    return staged.substr(prefix.size());
  }
  if (staged[0] == '/') return staged;
  char cwd[4096];
  if (getcwd(cwd, sizeof(cwd)) == nullptr) return std::string();
  return std::string(cwd) + "/" + staged;
}

std::string FinalName(const std::string& out_path, int shard, int shards) {
  return NameOf(ShardingSSTableBuilder::GetShardingPath(out_path, shard, shards));
}

std::string FormatRecord(const std::vector<Action>& actions) {
  std::string text = std::string(kRecordMagic) + "\n";
  for (const Action& a : actions) {
    if (a.staged.empty()) {
      text += "remove " + Escape(a.final_name) + "\n";
    } else {
      text += "rename " + Escape(a.staged) + "\t" + Escape(a.final_name) + "\n";
    }
  }
  return text + "end\n";
}

// Parses a record of out_path's set of shards shards; every line must name
// the shard it stands for, in order.
Status ParseRecord(const std::string& path, const std::string& text, const std::string& out_path,
                   int shards, std::vector<Action>* actions) {
  actions->clear();
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t newline = text.find('\n', start);
    if (newline == std::string::npos) {
      return Status::Corruption("commit record " + path + " is damaged: its last line is cut");
    }
    lines.push_back(text.substr(start, newline - start));
    start = newline + 1;
  }
  const size_t expected = static_cast<size_t>(shards) + 2;
  if (lines.empty() || lines[0] != kRecordMagic) {
    return Status::Corruption("commit record " + path + " is damaged: it does not begin with \"" +
                              kRecordMagic + "\"");
  }
  if (lines.size() != expected || lines.back() != "end") {
    return Status::Corruption("commit record " + path + " is damaged: it holds " +
                              Int64ToString(static_cast<int64_t>(lines.size())) +
                              " lines where a set of " + IntToString(shards) +
                              " shards needs " + Int64ToString(static_cast<int64_t>(expected)) +
                              " ending with \"end\"");
  }
  for (int i = 0; i < shards; ++i) {
    const std::string& line = lines[i + 1];
    Action a;
    bool ok;
    if (line.compare(0, 7, "remove ") == 0) {
      ok = Unescape(line.substr(7), &a.final_name);
    } else if (line.compare(0, 7, "rename ") == 0) {
      const size_t tab = line.find('\t', 7);
      ok = tab != std::string::npos && Unescape(line.substr(7, tab - 7), &a.staged) &&
           !a.staged.empty() && Unescape(line.substr(tab + 1), &a.final_name);
    } else {
      ok = false;
    }
    if (!ok || a.final_name != FinalName(out_path, i, shards)) {
      return Status::Corruption("commit record " + path + " is damaged: line " +
                                IntToString(i + 2) + " is not an action on shard " +
                                IntToString(i) + " of " + IntToString(shards));
    }
    actions->push_back(a);
  }
  return Status::OK();
}

// The longest record a set of shards shards can have.
size_t RecordLimit(int shards) {
  return static_cast<size_t>(shards) * (2 * 2 * 4096 + 16) + 4096;
}

// Carries out a record's actions, then removes it; the directory lock is
// held. Idempotent: an action already done is skipped.
Status FinishRecord(const std::string& record_path, const std::string& out_path, int shards,
                    DirLock* lock) {
  std::string text;
  Status s = ReadBounded(record_path, RecordLimit(shards), &text);
  if (s.IsNotFound()) return Status::OK();  // finished by another process
  if (!s.ok()) return s;
  std::vector<Action> actions;
  s = ParseRecord(record_path, text, out_path, shards, &actions);
  if (!s.ok()) return s;
  const std::string out_dir = DirOf(out_path);
  for (const Action& a : actions) {
    const std::string final_path = Resolve(out_dir, a.final_name);
    Step();
    if (a.staged.empty()) {
      if (unlink(final_path.c_str()) != 0 && errno != ENOENT) {
        return IOErrorOf("cannot remove the old shard", final_path, errno);
      }
      continue;
    }
    const std::string staged = Resolve(out_dir, a.staged);
    if (rename(staged.c_str(), final_path.c_str()) != 0) {
      const int err = errno;
      struct stat st;
      // Renamed before, by this record's commit or another finisher.
      if (err == ENOENT && lstat(staged.c_str(), &st) != 0 && errno == ENOENT) continue;
      return IOErrorOf("cannot rename " + staged + " onto", final_path, err);
    }
  }
  s = lock->Sync();
  if (!s.ok()) return s;
  Step();
  if (unlink(record_path.c_str()) != 0 && errno != ENOENT) {
    return IOErrorOf("cannot remove the commit record", record_path, errno);
  }
  return lock->Sync();
}

Status LogFailure(const std::string& what, const Status& s) {
  LOG(ERROR) << what << ": " << s.message();
  return s;
}

// Recovery under a lock already taken.
Status RecoverLocked(const std::string& out_path, int shards, DirLock* lock) {
  return FinishRecord(ShardSetCommitRecordPath(out_path, shards), out_path, shards, lock);
}

// Finishes a pending record, if there is one; *found tells whether there was.
Status Recover(const std::string& out_path, int shards, bool* found) {
  *found = false;
  const std::string record = ShardSetCommitRecordPath(out_path, shards);
  struct stat st;
  if (lstat(record.c_str(), &st) != 0) {
    if (errno == ENOENT) return Status::OK();
    return IOErrorOf("cannot check for a pending commit record", record, errno);
  }
  *found = true;
  DirLock lock(DirOf(out_path));
  Status s = lock.Lock();
  if (s.ok()) s = RecoverLocked(out_path, shards, &lock);
  return s;
}

// The commit, with its temporary record written into scratch_dir (a private
// directory on the output's file system).
Status Publish(const std::string& out_path, int shards, const std::vector<std::string>& staged,
               const std::string& scratch_dir) {
  if (shards <= 0 || staged.size() != static_cast<size_t>(shards)) {
    return Status::IOError("a set of " + IntToString(shards) + " shards cannot be published from " +
                           Int64ToString(static_cast<int64_t>(staged.size())) + " staged files");
  }
  // An interrupted commit of this set is finished before the staged files
  // are looked at: a retried commit whose record was linked finds its
  // shards renamed already.
  bool found;
  Status recovered = Recover(out_path, shards, &found);
  if (!recovered.ok()) return recovered;
  const std::string out_dir = DirOf(out_path);
  struct stat dir_st;
  if (stat(out_dir.c_str(), &dir_st) != 0) {
    const int err = errno;
    if (err == ENOENT) return Status::NotFound("output directory " + out_dir + " does not exist");
    return IOErrorOf("cannot reach the output directory", out_dir, err);
  }
  // Everything that can be checked is checked before the record decides
  // the new set: a staged file that is missing or would need a copy.
  std::vector<Action> actions(shards);
  std::set<std::string> staged_dirs;
  std::set<std::string> seen;
  for (int i = 0; i < shards; ++i) {
    actions[i].final_name = FinalName(out_path, i, shards);
    if (staged[i].empty()) continue;
    if (!seen.insert(staged[i]).second) {
      return Status::IOError("staged file " + staged[i] + " is given for two shards");
    }
    struct stat st;
    if (stat(staged[i].c_str(), &st) != 0) {
      const int err = errno;
      if (err == ENOENT) {
        return Status::NotFound("staged shard " + IntToString(i) + " " + staged[i] +
                                " does not exist");
      }
      return IOErrorOf("cannot reach staged shard", staged[i], err);
    }
    if (!S_ISREG(st.st_mode)) {
      return Status::IOError("staged shard " + staged[i] + " is not a regular file");
    }
    if (st.st_dev != dir_st.st_dev) {
      return Status::IOError("staged shard " + staged[i] + " is on another file system than " +
                             out_dir + "; it cannot be renamed into place");
    }
    actions[i].staged = Relative(out_dir, staged[i]);
    if (actions[i].staged.empty()) {
      return IOErrorOf("cannot name staged shard", staged[i], errno);
    }
    staged_dirs.insert(DirOf(staged[i]));
  }
  for (int i = 0; i < shards; ++i) {
    if (staged[i].empty()) continue;
    Status s = SyncPath(staged[i], false);
    if (!s.ok()) return s;
  }
  for (const std::string& dir : staged_dirs) {
    Status s = SyncPath(dir, true);
    if (!s.ok()) return s;
  }
  const std::string scratch_record = scratch_dir + "/" + kScratchRecordName;
  Status s = WriteSynced(scratch_record, FormatRecord(actions));
  if (!s.ok()) return s;

  const std::string record = ShardSetCommitRecordPath(out_path, shards);
  DirLock lock(out_dir);
  s = lock.Lock();
  if (!s.ok()) return s;
  // A record already there belongs to a commit that a crash interrupted
  // (or one that another process is finishing): it comes first.
  for (int attempt = 0;; ++attempt) {
    Step();
    if (link(scratch_record.c_str(), record.c_str()) == 0) break;
    const int err = errno;
    if (err != EEXIST || attempt == 8) {
      unlink(scratch_record.c_str());
      return IOErrorOf("cannot link the commit record", record, err);
    }
    s = RecoverLocked(out_path, shards, &lock);
    if (!s.ok()) return s;
  }
  // From here on the new set is decided; a crash leaves it to recovery.
  s = lock.Sync();
  if (!s.ok()) return s;
  return FinishRecord(record, out_path, shards, &lock);
}

}  // namespace

// ---- TempDir ----

std::unique_ptr<TempDir> TempDir::Create(const std::string& parent, Status* status) {
  const std::string base = parent.empty() ? "." : parent;
  std::string templ = base + "/" + kTempDirPrefix + "XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    *status = IOErrorOf("cannot create a temporary directory in", base, errno);
    LOG(ERROR) << status->message();
    return nullptr;
  }
  const std::string path = buf.data();
  // The owner file is locked under another name and then renamed, so that
  // no cleaner ever sees an owner file that is not yet locked.
  const std::string fresh = path + "/.owner-new";
  const std::string owner = path + "/" + kOwnerName;
  const int fd = open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  int err = errno;
  if (fd >= 0) {
    err = 0;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || rename(fresh.c_str(), owner.c_str()) != 0) {
      err = errno;
    } else {
      const std::string pid = IntToString(static_cast<int>(getpid())) + "\n";
      if (write(fd, pid.data(), pid.size()) < 0) VLOG(2) << "cannot write " << owner;
    }
  }
  if (err != 0) {
    *status = IOErrorOf("cannot create the owner file of", path, err);
    LOG(ERROR) << status->message();
    if (fd >= 0) close(fd);
    FilePosix::DeleteRecursively(path);
    return nullptr;
  }
  *status = Status::OK();
  return std::unique_ptr<TempDir>(new TempDir(path, fd));
}

TempDir::~TempDir() {
  // The directory goes before the lock, so that no cleaner races with us.
  if (!keep_) {
    Status s = FilePosix::DeleteRecursively(path_);
    if (!s.ok()) LOG(WARNING) << "cannot remove temporary directory " << path_ << ": "
                              << s.message();
  }
  if (owner_fd_ >= 0) close(owner_fd_);
}

int RemoveAbandonedTempDirs(const std::string& dir, std::vector<std::string>* removed) {
  const std::string base = dir.empty() ? "." : dir;
  DIR* d = opendir(base.c_str());
  if (d == nullptr) {
    LOG(ERROR) << "cannot read directory " << base << ": " << safe_strerror(errno);
    return -1;
  }
  std::vector<std::string> candidates;
  while (struct dirent* entry = readdir(d)) {
    if (strncmp(entry->d_name, kTempDirPrefix, strlen(kTempDirPrefix)) == 0) {
      candidates.push_back(base + "/" + entry->d_name);
    }
  }
  closedir(d);
  int count = 0;
  for (const std::string& path : candidates) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    // A staging directory whose record is still linked holds shards that a
    // recovery will rename: it is not abandoned yet.
    struct stat record_st;
    const std::string scratch_record = path + "/" + kScratchRecordName;
    if (lstat(scratch_record.c_str(), &record_st) == 0 && record_st.st_nlink > 1) continue;
    const std::string owner = path + "/" + kOwnerName;
    const int fd = open(owner.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
      if (flock(fd, LOCK_EX | LOCK_NB) != 0) {  // its owner lives
        close(fd);
        continue;
      }
    } else if (errno != ENOENT || time(nullptr) - st.st_mtime < kOwnerlessGraceSeconds) {
      continue;
    }
    Status s = FilePosix::DeleteRecursively(path);
    if (fd >= 0) close(fd);
    if (!s.ok()) {
      LOG(WARNING) << "cannot remove abandoned temporary directory " << path << ": "
                   << s.message();
      continue;
    }
    ++count;
    if (removed != nullptr) removed->push_back(path);
  }
  return count;
}

// ---- ShardSetStage ----

std::unique_ptr<ShardSetStage> ShardSetStage::Create(const std::string& out_path, int shards,
                                                     Status* status) {
  if (shards <= 0) {
    *status = Status::IOError("a shard set needs at least one shard, not " + IntToString(shards));
    LOG(ERROR) << status->message();
    return nullptr;
  }
  const std::string out_dir = DirOf(out_path);
  // Staging directories of builds killed before they committed.
  RemoveAbandonedTempDirs(out_dir, nullptr);
  std::unique_ptr<TempDir> dir = TempDir::Create(out_dir, status);
  if (dir == nullptr) return nullptr;
  return std::unique_ptr<ShardSetStage>(new ShardSetStage(out_path, shards, std::move(dir)));
}

ShardSetStage::ShardSetStage(const std::string& out_path, int shards, std::unique_ptr<TempDir> dir)
    : out_path_(out_path), shards_(shards), dir_(std::move(dir)) {}

ShardSetStage::~ShardSetStage() {}

std::string ShardSetStage::StagedPath(int shard) const {
  return dir_->path() + "/" + FinalName(out_path_, shard, shards_);
}

Status ShardSetStage::Commit(const std::vector<int>& absent) {
  StartSteps();
  std::vector<std::string> staged(shards_);
  for (int i = 0; i < shards_; ++i) staged[i] = StagedPath(i);
  for (int i : absent) {
    if (i >= 0 && i < shards_) staged[i].clear();
  }
  Status s = Publish(out_path_, shards_, staged, dir_->path());
  if (!s.ok()) {
    // A failure after the record was linked leaves the set to recovery,
    // which needs the staged shards: the directory stays (the cleaner
    // leaves it alone while the record is linked).
    struct stat st;
    const std::string scratch_record = dir_->path() + "/" + kScratchRecordName;
    if (lstat(scratch_record.c_str(), &st) == 0 && st.st_nlink > 1) dir_->Release();
    return LogFailure("cannot publish the shard set " + out_path_, s);
  }
  Status removed = FilePosix::DeleteRecursively(dir_->path());
  if (!removed.ok()) {
    LOG(WARNING) << "cannot remove staging directory " << dir_->path() << ": "
                 << removed.message();
  }
  dir_->Release();
  return s;
}

std::string ShardSetCommitRecordPath(const std::string& out_path, int shards) {
  return StringPrintf("%s-of-%05d.commit", out_path.c_str(), shards);
}

Status CommitShardSet(const std::string& out_path, int shards,
                      const std::vector<std::string>& staged) {
  StartSteps();
  Status s;
  std::unique_ptr<TempDir> scratch = TempDir::Create(DirOf(out_path), &s);
  if (scratch == nullptr) return s;
  s = Publish(out_path, shards, staged, scratch->path());
  if (!s.ok()) return LogFailure("cannot publish the shard set " + out_path, s);
  return s;
}

Status RecoverShardSet(const std::string& out_path, int shards) {
  StartSteps();
  bool found;
  Status s = Recover(out_path, shards, &found);
  if (!s.ok()) return LogFailure("cannot finish the pending commit of " + out_path, s);
  if (found) LOG(INFO) << "finished the interrupted commit of shard set " << out_path;
  return s;
}

void SetCommitCrashStepForTesting(int step) { crash_step = step < 0 ? 0 : step; }

}  // namespace sstable
}  // namespace file
