// Shared pieces of the key/value C interface (file/sstable/public/
// table_c.h): byte strings from pointer and length, and failure messages: a
// word for the kind of failure, ": ", and what the library logged for it,
// stored through the caller's errptr.
#ifndef FILE_SSTABLE_INTERNAL_C_API_H_
#define FILE_SSTABLE_INTERNAL_C_API_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/log_capture.h"
#include "file/sstable/public/merged_sstable.h"
#include "file/sstable/public/sstable.h"
#include "file/sstable/public/varotable.h"

namespace file {
namespace c_api {

// The length bytes at data; data may be null only when length is 0 (a
// fatal check otherwise: the caller's misuse).
std::string Bytes(const char* data, size_t length);
// The same bytes, not copied.
std::string_view View(const char* data, size_t length);

// The kinds named in the header's contract.
enum ErrorKind { kNotFound, kCorruption, kIOError, kInvalidArgument, kNotSupported };

// The kind of a failed Status (a code without a kind of its own reads as an
// I/O error).
ErrorKind KindOf(const Status& status);

// The kind of a table file that could not be opened: missing, unreadable,
// or else not a sound table. For the first two, *os_errno (when not null)
// gets the system's error number that says why (EISDIR for a directory);
// else 0.
ErrorKind KindOfUnopenable(const std::string& path, int* os_errno = nullptr);

// The word of a kind: "NotFound", "Corruption", ...
const char* KindWord(ErrorKind kind);

// reason, with " (path)" appended when path is not empty and reason does
// not name it, so that every message says which file.
std::string Reason(const std::string& reason, const std::string& path);

// Opens paths as one merged table of the given type. Returns null on
// failure with *kind the kind of the first file that could not be opened
// at all (a set of sound tables that do not fit together reads as damage)
// and, for a set that is not whole, *problems exactly the problems found
// (kind Corruption); *problems is empty when the reason is what the
// library logged on the way.
// *os_errno (when not null) gets that file's error number as
// KindOfUnopenable gives it.
std::unique_ptr<MergedSSTable> OpenMerged(const std::vector<std::string>& paths,
                                          SSTable::Type type, bool allow_incomplete,
                                          ErrorKind* kind, std::string* problems,
                                          int* os_errno = nullptr);

// The table files matching patterns (comma-separated globs) into *paths,
// after finishing the commits of shard sets that were interrupted among the
// first matches (which may put shards at matching names).
Status MatchTables(const std::string& patterns, std::vector<std::string>* paths);

// Frees *errptr and stores a malloc'd "Kind: reason". A reason that does
// not name path gets it appended, so that every message says which file.
// os_errno: the system's error number behind the failure, or 0.
void SetError(char** errptr, ErrorKind kind, const std::string& reason,
              const std::string& path = std::string(), int os_errno = 0);

// Frees *errptr and stores a malloc'd copy of the failed status's
// ToString(): a C caller gets the text a C++ caller of the entry point
// gets. (The entry point has logged the failure.)
void SetError(char** errptr, const varotable::Status& status);

// The error number (os_errno) of the failure the calling thread stored last
// through SetError; 0 before any.
int LastErrorOsErrno();

// The entry point's open options for a C caller: in memory or not, and the
// block cache and mapping that the flags (or the thread's read settings)
// give, as the library's own tables take them.
varotable::Options OpenOptions(unsigned char in_memory);

// Lives for one call that can fail: captures what the library logs, so that
// the failure can hand it back. The failure is returned, so the lines that
// explain it are logged at WARNING, not ERROR.
class CallErrors {
 public:
  explicit CallErrors(char** errptr);

  // Stores the logged reasons (or fallback when nothing was logged) as a
  // failure of the given kind.
  void Fail(ErrorKind kind, const std::string& fallback,
            const std::string& path = std::string(), int os_errno = 0);
  // Logs reason as one line (a WARNING, as above) and stores it.
  void Refuse(ErrorKind kind, const std::string& reason);

 private:
  char** errptr_;
  logging::ScopedLogCapture capture_;
};

}  // namespace c_api
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_C_API_H_
