/*
 * Builds the C interface's failure messages and byte strings, and opens merged tables for it.
 * SetError and CallErrors store "Kind: reason" through the caller's errptr, freeing what it held.
 * The error number is kept per thread for LastErrorOsErrno. OpenMerged tries the whole set first
 * and only after a failure examines files one by one with KindOfUnopenable to choose a kind.
 * CallErrors captures what the library logs during one call, so that Fail can hand those lines
 * back in place of a fallback.
 */
#include "file/sstable/internal/c_api.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/logging.h"
#include "file/file_enumerator.h"
#include "file/sstable/internal/read_settings.h"
#include "file/sstable/internal/shard_set_check.h"

namespace file {
namespace c_api {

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
  // A value outside the enum falls through the switch and reads as an I/O error.
  return "IOError";
}

std::string Reason(const std::string& reason, const std::string& path) {
  // Example: reason "bad block in /t/a" with path "/t/a" comes back unchanged, while reason "bad
  // block" becomes "bad block (/t/a)".
  if (path.empty() || reason.find(path) != std::string::npos) return reason;
  return reason + " (" + path + ")";
}

std::unique_ptr<MergedSSTable> OpenMerged(const std::vector<std::string>& paths,
                                          SSTable::Type type, bool allow_incomplete,
                                          ErrorKind* kind, std::string* problems,
                                          int* os_errno) {
  problems->clear();
  if (os_errno != nullptr) *os_errno = 0;
  std::unique_ptr<MergedSSTable> merged(new MergedSSTable);
  merged->AllowIncompleteSets(allow_incomplete);
  if (merged->Open(paths, type, false)) return merged;
  // Set problems mean the files opened but do not form a whole set. They are reported exactly as
  // found, with no per-file check.
  if (!merged->set_problems().empty()) {
    *kind = kCorruption;
    *problems = merged->set_problems();
    return nullptr;
  }
  *kind = kCorruption;
  // Files are checked in order, and the first one that is missing or unreadable decides. When
  // every file exists and is readable, the kind stays Corruption and os_errno ends as 0.
  for (const std::string& path : paths) {
    *kind = KindOfUnopenable(path, os_errno);
    if (*kind != kCorruption) break;
  }
  return nullptr;
}

Status MatchTables(const std::string& patterns, std::vector<std::string>* paths) {
  // The first match finds the shard sets to recover. Recovery can put files at matching names, so
  // the match runs again. A failed recovery returns early and leaves *paths with the first
  // matches.
  MatchFile(patterns, paths);
  const Status recovered = sstable::RecoverShardSets(*paths);
  if (!recovered.ok()) return recovered;
  MatchFile(patterns, paths);
  return Status::OK();
}

std::string Bytes(const char* data, size_t length) {
  CHECK(data != nullptr || length == 0);
  // An empty result is built without reading data, so a null pointer with length 0 is accepted.
  return length == 0 ? std::string() : std::string(data, length);
}

std::string_view View(const char* data, size_t length) {
  CHECK(data != nullptr || length == 0);
  return length == 0 ? std::string_view() : std::string_view(data, length);
}

ErrorKind KindOf(const Status& status) {
  if (status.IsNotFound()) return kNotFound;
  if (status.IsCorruption()) return kCorruption;
  if (status.IsUnsupported()) return kNotSupported;
  return kIOError;
}

ErrorKind KindOfUnopenable(const std::string& path, int* os_errno) {
  int unused;
  // A null os_errno is redirected to a local, so the code below can write through err without
  // checking.
  int* const err = os_errno != nullptr ? os_errno : &unused;
  *err = 0;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    *err = errno;
    // ENOENT and ENOTDIR mean some part of the path does not exist; any other stat failure is an
    // I/O error.
    return *err == ENOENT || *err == ENOTDIR ? kNotFound : kIOError;
  }
  if (S_ISDIR(st.st_mode)) {
    *err = EISDIR;
    return kIOError;
  }
  // Devices, sockets and other non-regular files are I/O errors, with no error number.
  if (!S_ISREG(st.st_mode)) return kIOError;
  if (access(path.c_str(), R_OK) != 0) {
    *err = errno;
    return kIOError;
  }
  // The file exists, is regular and is readable, so the open must have failed on its contents.
  return kCorruption;
}

namespace {

// The error number of the failure this thread stored last.
thread_local int last_os_errno = 0;

}  // namespace

void SetError(char** errptr, ErrorKind kind, const std::string& reason, const std::string& path,
              int os_errno) {
  CHECK(errptr != nullptr);
  const std::string text = std::string(KindWord(kind)) + ": " + Reason(reason, path);
  // Freeing first lets one errptr serve many calls; *errptr must be null or a pointer from malloc.
  free(*errptr);
  *errptr = strdup(text.c_str());
  CHECK(*errptr != nullptr) << "out of memory for an error message";
  // The value is thread_local, so each thread reads the number of its own last failure.
  last_os_errno = os_errno;
}

void SetError(char** errptr, const varotable::Status& status) {
  CHECK(errptr != nullptr);
  CHECK(!status.ok());
  free(*errptr);
  *errptr = strdup(status.ToString().c_str());
  CHECK(*errptr != nullptr) << "out of memory for an error message";
  last_os_errno = status.os_errno();
}

int LastErrorOsErrno() { return last_os_errno; }

varotable::Options OpenOptions(unsigned char in_memory) {
  const sstable::ReadSettings settings = sstable::CurrentReadSettings();
  varotable::Options options;
  options.in_memory = in_memory != 0;
  options.cache_blocks = settings.block_cache_blocks;
  options.use_mmap = settings.use_mapping;
  return options;
}

CallErrors::CallErrors(char** errptr)
    : errptr_(errptr), capture_(logging::ScopedLogCapture::kReturnsErrors) {
  CHECK(errptr != nullptr);
}

void CallErrors::Fail(ErrorKind kind, const std::string& fallback, const std::string& path,
                      int os_errno) {
  SetError(errptr_, kind, capture_.empty() ? fallback : capture_.Text(), path, os_errno);
}

void CallErrors::Refuse(ErrorKind kind, const std::string& reason) {
  // The reason stored is the string given here, not the captured log text.
  LOG(ERROR) << reason;
  SetError(errptr_, kind, reason);
}

}  // namespace c_api
}  // namespace file
