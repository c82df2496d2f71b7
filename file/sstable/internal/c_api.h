// Shared pieces of the key/value C interface (file/sstable/public/
// table_c.h): byte strings from pointer and length, and failure messages: a
// word for the kind of failure, ": ", and what the library logged for it,
// stored through the caller's errptr.
#ifndef FILE_SSTABLE_INTERNAL_C_API_H_
#define FILE_SSTABLE_INTERNAL_C_API_H_

#include <string>

#include "base/log_capture.h"
#include "file/sstable/public/sstable.h"

namespace file {
namespace c_api {

// The length bytes at data; data may be null only when length is 0 (a
// fatal check otherwise: the caller's misuse).
std::string Bytes(const char* data, size_t length);

// The kinds named in the header's contract.
enum ErrorKind { kNotFound, kCorruption, kIOError, kInvalidArgument, kNotSupported };

// The kind of a failed Status (a code without a kind of its own reads as an
// I/O error).
ErrorKind KindOf(const Status& status);

// The kind of a table file that could not be opened: missing, unreadable,
// or else not a sound table.
ErrorKind KindOfUnopenable(const std::string& path);

// Frees *errptr and stores a malloc'd "Kind: reason". A reason that does
// not name path gets it appended, so that every message says which file.
void SetError(char** errptr, ErrorKind kind, const std::string& reason,
              const std::string& path = std::string());

// Lives for one call that can fail: captures what the library logs, so that
// the failure can hand it back. The failure is returned, so the lines that
// explain it are logged at WARNING, not ERROR.
class CallErrors {
 public:
  explicit CallErrors(char** errptr);

  // Stores the logged reasons (or fallback when nothing was logged) as a
  // failure of the given kind.
  void Fail(ErrorKind kind, const std::string& fallback,
            const std::string& path = std::string());
  // Logs reason as one line (a WARNING, as above) and stores it.
  void Refuse(ErrorKind kind, const std::string& reason);

 private:
  char** errptr_;
  logging::ScopedLogCapture capture_;
};

}  // namespace c_api
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_C_API_H_
