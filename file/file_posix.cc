/*
 * Implements FileBase for local paths through stdio. OpenInternal opens a FILE*, and for a regular
 * file opened to read it also keeps the descriptor in read_fd_. From then on Read, Seek, Flush,
 * Position and Eof take one of two routes. One route is positioned reads with pread, keeping the
 * position in pos_ and the end flag in eof_; the other uses the stream itself. The static path
 * operations refuse paths holding a NUL byte and report system failures as IOError, carrying errno
 * and its text.
 */
#include "file/file_posix.h"

#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "base/file.h"
#include "base/logging.h"
#include "base/safe_strerror_posix.h"

namespace file {

// This lets FileBase::Open's lookup of "FilePosix" produce objects of this class for kPosix paths.
REGISTER_CLASS(FileBase, FilePosix);

namespace {

// A path holding a NUL byte would reach the system cut short and name
// another file; such paths name nothing.
bool HasNul(const std::string& path) { return path.find('\0') != std::string::npos; }

// Large reads grow the caller's buffer as data arrives, so a huge length
// (e.g. from a damaged file) costs memory only for bytes that exist.
const FileBase::size_type kFirstReadChunk = 1 << 20;

FileBase::size_type NextChunk(FileBase::size_type done, FileBase::size_type length) {
  // Each chunk is the larger of 1 MiB and what is already read, capped by what remains, so the
  // buffer at most doubles per step. For a 5 MiB length the chunks are 1, 1, 2 and 1 MiB.
  return std::min(length - done, std::max(kFirstReadChunk, done));
}

// what, then ": " and the system's text for err ("No space left on device").
std::string WithReason(const std::string& what, int err) {
  return what + ": " + safe_strerror(err);
}

// A failure the system reported as err: WithReason's text, and err.
Status SystemError(const std::string& what, int err) {
  return Status::IOError(WithReason(what, err), err);
}

Status SeekError(int err) {
  const std::string text = WithReason("file seek error!", err);
  LOG(ERROR) << text;
  return Status::IOError(text, err);
}

}  // namespace

FilePosix::FilePosix() : file_(NULL), pos_(0), read_fd_(-1), eof_(false) {}

FilePosix::~FilePosix() {
  if (file_ != NULL) fclose(file_);
}

Status FilePosix::OpenInternal(const std::string& path, Mode mode) {
  CHECK(file_ == NULL) << "the file is already opened.";
  const char* mode_text = NULL;
  const char* open_mode = NULL;  // the same, not inherited by exec'ed programs
  switch (mode) {
    case kAppend: mode_text = "a+"; open_mode = "a+e"; break;
    case kWrite: mode_text = "w+"; open_mode = "w+e"; break;
    case kRead: mode_text = "r"; open_mode = "re"; break;
    default:
      CHECK(false) << "invalid mode type: " << static_cast<int>(mode);
      return Status::IOError("invalid mode");
  }
  if (!HasNul(path)) file_ = fopen(path.c_str(), open_mode);
  if (file_ == NULL) {
    // A path holding a NUL is never opened; it fails with EINVAL, not with whatever errno happens
    // to hold, and file_ stays null.
    const int err = HasNul(path) ? EINVAL : errno;
    return SystemError("path " + path + " with mode " + mode_text, err);
  }
  // Positioned reads need a regular file; pipes and devices keep the stream.
  struct stat st;
  // Only read-only regular files switch to pread. kAppend, kWrite, pipes and devices keep the
  // stream for everything.
  if (mode == kRead && fstat(fileno(file_), &st) == 0 && S_ISREG(st.st_mode)) {
    read_fd_ = fileno(file_);
  }
  return Status::OK();
}

Status FilePosix::Write(const void* buffer, size_type length) {
  CHECK(file_ != NULL) << "the file is not opened.";
  // A negative length is refused before the cast to size_t could turn it into a huge count.
  if (length == 0) return Status::OK();
  if (length < 0) return SystemError("write fail", EINVAL);
  if (fwrite(buffer, 1, length, file_) != static_cast<size_t>(length)) {
    return SystemError("write fail", errno);
  }
  return Status::OK();
}

Status FilePosix::Read(size_type length, std::string* result) {
  CHECK(file_ != NULL) << "the file is not opened.";
  // Clearing first means that even a failed or zero-length read leaves only this call's bytes in
  // *result.
  result->clear();
  if (length < 0) {
    LOG(ERROR) << "negative read length " << length;
    return SystemError("read faile", EINVAL);
  }
  if (length == 0) return Status::OK();
  return read_fd_ >= 0 ? ReadAtPosition(length, result) : ReadFromStream(length, result);
}

Status FilePosix::ReadAt(size_type offset, size_type length, char* buffer,
                         size_type* read) const {
  // Loops until length bytes are read, pread returns 0 at the end of the file, or a real error
  // occurs; EINTR retries. *read counts the bytes got, even on failure, and pos_ is not touched.
  CHECK(read_fd_ >= 0) << "the file is not read with positioned reads.";
  size_type got = 0;
  int failure = 0;
  while (got < length) {
    const ssize_t n = pread(read_fd_, buffer + got, length - got, offset + got);
    if (n > 0) {
      got += n;
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      failure = errno;
      break;
    }
  }
  *read = got;
  return failure != 0 ? SystemError("read faile", failure) : Status::OK();
}

Status FilePosix::ReadAtPosition(size_type length, std::string* result) {
  size_type done = 0;
  Status status;
  while (done < length) {
    const size_type chunk = NextChunk(done, length);
    result->resize(done + chunk);
    size_type got = 0;
    status = ReadAt(pos_ + done, chunk, &(*result)[done], &got);
    done += got;
    // A short chunk ends the loop. With an OK status it is the end of the file and sets eof_; on
    // an error eof_ stays as it was. For example, at pos_ 8 of a 10-byte file, length 5 gets 2
    // bytes, sets eof_ and leaves pos_ at 10.
    if (got < chunk) {
      if (status.ok()) eof_ = true;
      break;
    }
  }
  result->resize(done);
  pos_ += done;
  return status;
}

Status FilePosix::ReadFromStream(size_type length, std::string* result) {
  size_type done = 0;
  int failure = 0;
  while (done < length) {
    const size_type chunk = NextChunk(done, length);
    result->resize(done + chunk);
    const size_t got = fread(&(*result)[done], 1, chunk, file_);
    done += got;
    if (static_cast<size_type>(got) < chunk) {
      // errno is captured right after the short fread; it is only reported when feof is false,
      // that is when the stream stopped on an error.
      failure = errno;
      break;
    }
  }
  result->resize(done);
  if (done == length || feof(file_)) return Status::OK();
  return SystemError("read faile", failure);
}

Status FilePosix::Seek(size_type offset, SeekPos whence) {
  CHECK(file_ != NULL) << "the file is not opened.";
  // The stream seeks with fseeko, whose whence values SeekPos shares.
  if (read_fd_ < 0) {
    if (fseeko(file_, offset, whence) != 0) return SeekError(errno);
    return Status::OK();
  }
  // Same outcome as fseek on the stream: the new position, or a failure for
  // an unknown whence or a target before the start of the file.
  size_type base = 0;
  switch (whence) {
    case kSeekSet: base = 0; break;
    case kSeekCur: base = pos_; break;
    case kSeekEnd: {
      struct stat st;
      if (fstat(read_fd_, &st) != 0) return SeekError(errno);
      base = st.st_size;
      break;
    }
    default:
      return SeekError(EINVAL);
  }
  // Refuses a sum beyond int64: kSeekEnd on a 100-byte file with offset max() - 50 needs 100 > 50,
  // so it fails.
  if (offset > 0 && base > std::numeric_limits<size_type>::max() - offset) {
    return SeekError(EOVERFLOW);
  }
  const size_type target = base + offset;
  // A target before the start, such as kSeekCur -5 at position 3, fails with pos_ unchanged.
  if (target < 0) return SeekError(EINVAL);
  pos_ = target;
  // Clearing eof_ mirrors fseek clearing the stream's end flag.
  eof_ = false;
  return Status::OK();
}

Status FilePosix::Flush() {
  CHECK(file_ != NULL) << "the file is not opened.";
  if (read_fd_ >= 0) return Status::OK();  // nothing is ever buffered
  if (fflush(file_) != 0) return SystemError("flush fail", errno);
  return Status::OK();
}

FileBase::size_type FilePosix::Position() const {
  CHECK(file_ != NULL) << "the file is not opened.";
  if (read_fd_ >= 0) return pos_;
  return ftello(file_);
}

bool FilePosix::Eof() const {
  CHECK(file_ != NULL) << "the file is not opened.";
  if (read_fd_ >= 0) return eof_;
  return feof(file_) != 0;
}

bool FilePosix::Exists(const std::string& path) {
  // The NUL check keeps such paths from reaching the system cut short; IsDir goes through Exists,
  // so they are no directories either.
  return !HasNul(path) && ::base::file::Exists(path);
}

bool FilePosix::IsDir(const std::string& path) {
  return Exists(path) && ::base::file::IsDir(path);
}

Status FilePosix::CreateDir(const std::string& path) {
  if (HasNul(path)) return SystemError(path, EINVAL);
  if (!::base::file::CreateDir(path, 0755)) return SystemError(path, errno);
  return Status::OK();
}

Status FilePosix::MoveFile(const std::string& old_path, const std::string& new_path) {
  // Unlike the other failures, these messages hold only the system text, without a path.
  if (HasNul(old_path) || HasNul(new_path)) return Status::IOError(safe_strerror(EINVAL), EINVAL);
  // rename replaces an existing file at new_path in one step, and fails across file systems.
  if (rename(old_path.c_str(), new_path.c_str()) != 0) {
    const int err = errno;
    return Status::IOError(safe_strerror(err), err);
  }
  return Status::OK();
}

Status FilePosix::Move(const std::string& old_path, const std::string& new_path) {
  std::string target = new_path;
  // A missing new_path is a plain rename; an existing directory receives old_path under its own
  // last name, so "/t/a" into "d" becomes "d/a".
  if (Exists(new_path)) {
    if (!IsDir(new_path)) return Status::IOError("new path exists as a file");
    // The last component of old_path, trailing "/" ignored: moving "t/a/"
    // into "d" makes "d/a" rather than renaming onto "d/" itself.
    std::string name = old_path;
    while (!name.empty() && name[name.size() - 1] == '/') name.erase(name.size() - 1);
    const std::string::size_type slash = name.rfind('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    target += "/";
    target += name;
  }
  return MoveFile(old_path, target);
}

std::string FilePosix::JoinPath(const std::string& dirname, const std::string& basename) {
  if (!basename.empty() && basename[0] == '/') return basename;
  std::string result = dirname;
  if (result.empty() || result[result.size() - 1] != '/') result += '/';
  result += basename;
  return result;
}

Status FilePosix::ListDir(const std::string& dir, bool want_dirs, std::vector<std::string>* out) {
  DIR* d = HasNul(dir) ? NULL : opendir(dir.c_str());
  if (d == NULL) {
    const int err = HasNul(dir) ? EINVAL : errno;
    return SystemError("cannot open directory: " + dir, err);
  }
  std::vector<std::string> found;
  // Entries come in readdir order. "." and ".." are dropped only from directory listings; file
  // listings already reject them through IsDir.
  while (struct dirent* entry = readdir(d)) {
    const char* name = entry->d_name;
    if (want_dirs && (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)) continue;
    std::string path = JoinPath(dir, name);
    if (IsDir(path) == want_dirs) found.push_back(path);
  }
  closedir(d);
  // The whole listing is gathered first and then swapped in, replacing *out; a failure to open
  // leaves *out untouched.
  out->swap(found);
  return Status::OK();
}

Status FilePosix::GetFilesInDir(const std::string& dir, std::vector<std::string>* files) {
  return ListDir(dir, false, files);
}

Status FilePosix::GetDirsInDir(const std::string& dir, std::vector<std::string>* dirs) {
  return ListDir(dir, true, dirs);
}

Status FilePosix::DeleteRecursively(const std::string& path) {
  // A trailing "/" would make lstat resolve a symbolic link to a directory
  // and the walk would empty the link's target.
  std::string own = path;
  while (own.size() > 1 && own[own.size() - 1] == '/') own.erase(own.size() - 1);
  struct stat st;
  if (HasNul(own)) return SystemError(path, EINVAL);
  if (lstat(own.c_str(), &st) != 0) return SystemError(path, errno);
  Status status;
  if (S_ISDIR(st.st_mode)) {
    DIR* d = opendir(own.c_str());
    // An unreadable directory is not listed, and the rmdir below then reports its failure if the
    // directory still has entries.
    if (d != NULL) {
      while (struct dirent* entry = readdir(d)) {
        const char* name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        Status child = DeleteRecursively(own + "/" + name);
        // Every child is attempted even after a failure. The status is the last failing child,
        // unless rmdir then fails and replaces it.
        if (!child.ok()) status = child;
      }
      closedir(d);
    }
    if (rmdir(own.c_str()) != 0) status = SystemError(path, errno);
  } else if (S_ISREG(st.st_mode)) {
    if (remove(own.c_str()) != 0) status = SystemError(path, errno);
  }
  return status;
}

}  // namespace file
