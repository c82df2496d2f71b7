#include "file/sstable/internal/c_api.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/logging.h"

namespace file {
namespace c_api {

namespace {

const char* KindWord(ErrorKind kind) {
  switch (kind) {
    case kNotFound:
      return "NotFound";
    case kCorruption:
      return "Corruption";
    case kIOError:
      return "IOError";
    case kInvalidArgument:
      return "InvalidArgument";
    case kNotSupported:
      return "NotSupported";
  }
  return "IOError";
}

}  // namespace

std::string Bytes(const char* data, size_t length) {
  CHECK(data != nullptr || length == 0);
  return length == 0 ? std::string() : std::string(data, length);
}

ErrorKind KindOf(const Status& status) {
  if (status.IsNotFound()) return kNotFound;
  if (status.IsCorruption()) return kCorruption;
  if (status.IsUnsupported()) return kNotSupported;
  return kIOError;
}

ErrorKind KindOfUnopenable(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? kNotFound : kIOError;
  }
  if (!S_ISREG(st.st_mode) || access(path.c_str(), R_OK) != 0) return kIOError;
  return kCorruption;
}

void SetError(char** errptr, ErrorKind kind, const std::string& reason, const std::string& path) {
  CHECK(errptr != nullptr);
  std::string text = std::string(KindWord(kind)) + ": " + reason;
  if (!path.empty() && reason.find(path) == std::string::npos) text += " (" + path + ")";
  free(*errptr);
  *errptr = strdup(text.c_str());
  CHECK(*errptr != nullptr) << "out of memory for an error message";
}

CallErrors::CallErrors(char** errptr)
    : errptr_(errptr), capture_(logging::ScopedLogCapture::kReturnsErrors) {
  CHECK(errptr != nullptr);
}

void CallErrors::Fail(ErrorKind kind, const std::string& fallback, const std::string& path) {
  SetError(errptr_, kind, capture_.empty() ? fallback : capture_.Text(), path);
}

void CallErrors::Refuse(ErrorKind kind, const std::string& reason) {
  LOG(ERROR) << reason;
  SetError(errptr_, kind, reason);
}

}  // namespace c_api
}  // namespace file
