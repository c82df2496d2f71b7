/*
 * Static helpers on File for whole-file reads and writes, directory creation and listing,
 * temporary names and path splitting, mostly passed on to FileBase, FilePosix and base::file.
 * Reads and writes open a FileBase through OpenLogged, which logs any failure and returns NULL, so
 * callers only test for NULL. Each OrDie variant CHECKs the bool result of its counterpart. The
 * path helpers work on the string alone and split at the last '/'.
 */
#include "file/file.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <memory>

#include "base/file.h"
#include "base/logging.h"
#include "base/safe_strerror_posix.h"
#include "base/string_util.h"
#include "base/time.h"
#include "file/file_base.h"
#include "file/file_posix.h"

namespace file {

namespace {

// Larger than one block of the tables and small enough to keep in cache;
// the number of reads is not observable, only the bytes.
const FileBase::size_type kReadChunk = 64 * 1024;

// Opens name in mode, logging a failure as
// FileBase::Open("NAME", "FileBase::MODE"): STATUS.
FileBase* OpenLogged(const std::string& name, FileBase::Mode mode, const char* mode_name) {
  // Starting at NULL lets the test below catch an Open that fails without setting file; a file
  // returned with a bad status is deleted here, so the caller never owns it.
  FileBase* file = NULL;
  Status status = FileBase::Open(name, mode, &file);
  if (file == NULL || !status.ok()) {
    LOG(ERROR) << "FileBase::Open(\"" << name << "\", \"FileBase::" << mode_name
               << "\"): " << status.ToString();
    delete file;
    return NULL;
  }
  return file;
}

bool WriteContents(const std::string& contents, const std::string& name, FileBase::Mode mode,
                   const char* mode_name) {
  std::unique_ptr<FileBase> file(OpenLogged(name, mode, mode_name));
  if (file == NULL) return false;
  Status status = file->Write(contents.data(), contents.size());
  if (!status.ok()) {
    LOG(ERROR) << "FileBase::Write(\"" << name << "\"): " << status.ToString();
    return false;
  }
  // Closing flushes the stream; a failure there (e.g. a full disk) is a
  // failed write, not a success.
  status = file->Flush();
  // A Flush failure is logged under the same FileBase::Write label as a Write failure, so the log
  // line does not show which step failed.
  if (!status.ok()) {
    LOG(ERROR) << "FileBase::Write(\"" << name << "\"): " << status.ToString();
    return false;
  }
  return true;
}

}  // namespace

bool File::Exists(const std::string& name) { return FileBase::Exists(name); }

bool File::IsDir(const std::string& path) { return FileBase::IsDir(path); }

bool File::ReadFileToString(const std::string& name, std::string* output) {
  std::unique_ptr<FileBase> file(OpenLogged(name, FileBase::kRead, "kRead"));
  if (file == NULL) return false;
  Status status;
  std::string chunk;
  // Reads up to kReadChunk bytes at a time until Eof or a failed Read. output is never cleared
  // here, so anything already in it stays ahead of the file's bytes.
  while (status.ok() && !file->Eof()) {
    status = file->Read(kReadChunk, &chunk);
    output->append(chunk);
  }
  if (!status.ok()) {
    LOG(ERROR) << "FileBase::Read(\"" << name << "\"): " << status.ToString();
    return false;
  }
  return true;
}

void File::ReadFileToStringOrDie(const std::string& name, std::string* output) {
  CHECK(ReadFileToString(name, output)) << "Could not read: " << name;
}

bool File::WriteStringToFile(const std::string& contents, const std::string& name) {
  return WriteContents(contents, name, FileBase::kWrite, "kWrite");
}

void File::WriteStringToFileOrDie(const std::string& contents, const std::string& name) {
  CHECK(WriteStringToFile(contents, name));
}

bool File::AppendStringToFile(const std::string& contents, const std::string& name) {
  return WriteContents(contents, name, FileBase::kAppend, "kAppend");
}

void File::AppendStringToFileOrDie(const std::string& contents, const std::string& name) {
  CHECK(AppendStringToFile(contents, name));
}

bool File::CreateDir(const std::string& name, int mode) {
  // A NUL byte would cut the path short and create another directory.
  return name.find('\0') == std::string::npos && ::base::file::CreateDir(name, mode);
}

// Tries the whole path first, and an existing path returns false even when it is a directory.
// Otherwise it creates the parent by dropping the last component, then retries. Example: for
// "a/b/c" with nothing existing, it recurses to "a/b" and then to "a", creates "a", then "a/b",
// then "a/b/c".
bool File::RecursivelyCreateDir(const std::string& path, int mode) {
  if (CreateDir(path, mode)) return true;
  if (Exists(path)) return false;
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  return RecursivelyCreateDir(path.substr(0, slash), mode) && CreateDir(path, mode);
}

void File::DeleteRecursively(const std::string& name) { FileBase::DeleteRecursively(name); }

std::string File::JoinPath(const std::string& dirname, const std::string& basename) {
  return FilePosix::JoinPath(dirname, basename);
}

bool File::GetFilesInDir(const std::string& dir, std::vector<std::string>* files) {
  return FileBase::GetFilesInDir(dir, files).ok();
}

void File::GetFilesInDirOrDie(const std::string& dir, std::vector<std::string>* files) {
  CHECK(GetFilesInDir(dir, files));
}

bool File::GetDirsInDir(const std::string& dir, std::vector<std::string>* dirs) {
  return FileBase::GetDirsInDir(dir, dirs).ok();
}

void File::GetFilesInDirRecursively(const std::string& dir, std::vector<std::string>* paths) {
  // Depth first: the files of dir come before those of its subdirectories, and a dir whose file
  // listing fails adds nothing and is not descended into.
  std::vector<std::string> files;
  if (!GetFilesInDir(dir, &files)) return;
  paths->insert(paths->end(), files.begin(), files.end());
  std::vector<std::string> dirs;
  GetDirsInDir(dir, &dirs);
  for (size_t i = 0; i < dirs.size(); ++i) GetFilesInDirRecursively(dirs[i], paths);
}

const std::string File::MakeTempFile(const std::string& basename) {
  // The name is basename, the UTC time down to the millisecond, and the pid padded to five digits.
  // Each round makes nine lstat checks, then sleeps 1 ms. The function only returns once a name is
  // free, and it does not create the file.
  const int pid = getpid();
  while (true) {
    // Names differ only by the millisecond: a few tries may land in the
    // same one; then wait for the clock to move on instead of failing.
    for (int try_time = 0; try_time < 9; ++try_time) {
      base::Time::Exploded now;
      base::Time::Now().UTCExplode(&now);
      const std::string name = StringPrintf(
          "%s_%04d%02d%02d%02d%02d%02d%03d%05d", basename.c_str(), now.year, now.month,
          now.day_of_month, now.hour, now.minute, now.second, now.millisecond, pid);
      // lstat: a dangling symbolic link also takes the name.
      struct stat st;
      if (lstat(name.c_str(), &st) != 0) return name;
    }
    base::MilliSleep(1);
  }
}

const std::string File::BaseName(const std::string& path) {
  // Trailing slashes are stripped, but "/" keeps one and "//" is kept whole. Then the part after
  // the last slash is kept. Example: "a/b//" becomes "a/b" and then "b"; "//" stays "//" because
  // its last slash is the final character.
  std::string result = path;
  if (result != "//") {
    while (result.size() > 1 && result[result.size() - 1] == '/') result.erase(result.size() - 1);
  }
  const std::string::size_type slash = result.rfind('/');
  if (slash != std::string::npos && slash + 1 < result.size()) result.erase(0, slash + 1);
  return result;
}

const std::string File::DirName(const std::string& path) {
  // "a/b/c" gives "a/b"; both "/a" and "a" give the empty string.
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool File::FileSize(const std::string& name, size_t* result) {
  // A missing path or a directory returns false without logging; stat follows symbolic links.
  if (!Exists(name) || IsDir(name)) return false;
  struct stat st;
  if (stat(name.c_str(), &st) != 0) {
    LOG(ERROR) << "cannot stat file: " << name << ": " << safe_strerror(errno);
    return false;
  }
  *result = st.st_size;
  return true;
}

// The result includes the leading dot. A name whose only dot is the first character returns the
// whole name, e.g. ".bashrc". For gz, z or bz2 in any case, a preceding part of one to four
// characters is included: "x.tar.gz" gives ".tar.gz" (last 5, penultimate 1), while "x.backup.gz"
// gives ".gz".
std::string File::GetExtension(const std::string& path) {
  const std::string name = BaseName(path);
  if (name == "." || name == "..") return std::string();
  const std::string::size_type last = name.rfind('.');
  if (last == std::string::npos) return std::string();
  if (last == 0) return name;
  const std::string last_ext = name.substr(last + 1);
  if (LowerCaseEqualsASCII(last_ext, "gz") || LowerCaseEqualsASCII(last_ext, "z") ||
      LowerCaseEqualsASCII(last_ext, "bz2")) {
    const std::string::size_type penultimate = name.rfind('.', last - 1);
    if (penultimate != std::string::npos &&
        name.find('/', penultimate) == std::string::npos &&
        last - penultimate >= 2 && last - penultimate <= 5) {
      return name.substr(penultimate);
    }
  }
  return name.substr(last);
}

}  // namespace file
