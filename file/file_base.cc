/*
 * Routes file operations by the scheme of their path. GetFileType classifies the path, and Open
 * asks the registerer for an implementation by name and lets it open the path. The static path
 * operations hand kPosix paths to FilePosix and answer Unsupported for every other kind. The
 * two-path moves first require both paths to be kPosix. Nothing is shared between calls, and
 * objects from Open belong to the caller.
 */
#include "file/file_base.h"

#include <stdio.h>

#include "base/logging.h"
#include "file/file_posix.h"

namespace file {

FSType GetFileType(const std::string& path) {
  const std::string::size_type pos = path.find("://");
  if (pos == std::string::npos) return kPosix;
  const std::string scheme = path.substr(0, pos);
  if (scheme == "file") return kPosix;
  if (scheme == "socket") return kSocket;
  return kUnknown;
}

Status FileBase::Open(const std::string& path, Mode mode, FileBase** file) {
  switch (GetFileType(path)) {
    case kPosix:
      *file = FileBaseRegisterer::GetInstanceByName("FilePosix");
      break;
    case kSocket:
      *file = FileBaseRegisterer::GetInstanceByName("FileSocket");
      break;
    default:
      return Status::Unsupported(path);
  }
  // The registerer gave no object, so *file stays null and the caller has nothing to delete.
  if (*file == NULL) return Status::Unsupported("not found implement for path: " + path);
  // The new object is already in *file when OpenInternal runs, so on an open failure the caller
  // still holds it and must delete it.
  return (*file)->OpenInternal(path, mode);
}

FileBase* FileBase::Open(const std::string& path, Mode mode) {
  // Starting at null matters: for an unknown scheme Open leaves file untouched, and the delete
  // below must then see null.
  FileBase* file = NULL;
  Status status = Open(path, mode, &file);
  if (!status.ok()) {
    delete file;
    return NULL;
  }
  return file;
}

FileBase* FileBase::OpenOrDie(const std::string& path, Mode mode) {
  FileBase* file_obj = Open(path, mode);
  CHECK(file_obj);
  return file_obj;
}

bool FileBase::Exists(const std::string& path) {
  return GetFileType(path) == kPosix && FilePosix::Exists(path);
}

bool FileBase::IsDir(const std::string& path) {
  return GetFileType(path) == kPosix && FilePosix::IsDir(path);
}

namespace {

// The status of a two-path operation whose paths are not both kPosix, or OK
// when they are.
Status CheckSameKind(const std::string& old_path, const std::string& new_path) {
  const FSType old_type = GetFileType(old_path);
  if (old_type != GetFileType(new_path)) {
    return Status::Unsupported("the type old path and new path should be the same");
  }
  if (old_type != kPosix) return Status::Unsupported("");
  return Status::OK();
}

}  // namespace

Status FileBase::MoveFile(const std::string& old_path, const std::string& new_path) {
  Status status = CheckSameKind(old_path, new_path);
  return status.ok() ? FilePosix::MoveFile(old_path, new_path) : status;
}

Status FileBase::Move(const std::string& old_path, const std::string& new_path) {
  Status status = CheckSameKind(old_path, new_path);
  return status.ok() ? FilePosix::Move(old_path, new_path) : status;
}

Status FileBase::CreateDir(const std::string& path) {
  if (GetFileType(path) != kPosix) return Status::Unsupported("");
  return FilePosix::CreateDir(path);
}

Status FileBase::GetDirsInDir(const std::string& dir, std::vector<std::string>* dirs) {
  if (GetFileType(dir) != kPosix) return Status::Unsupported("");
  return FilePosix::GetDirsInDir(dir, dirs);
}

Status FileBase::GetFilesInDir(const std::string& dir, std::vector<std::string>* files) {
  if (GetFileType(dir) != kPosix) return Status::Unsupported("");
  return FilePosix::GetFilesInDir(dir, files);
}

Status FileBase::DeleteRecursively(const std::string& path) {
  if (GetFileType(path) != kPosix) return Status::Unsupported("");
  return FilePosix::DeleteRecursively(path);
}

}  // namespace file
