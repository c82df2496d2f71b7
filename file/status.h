// file::Status: the code and message of a file operation, and of the table
// operations that report why they failed. A public header: it includes only
// the standard library, so programs that bring their own logging or flags
// library can include it.
#ifndef FILE_STATUS_H_
#define FILE_STATUS_H_

#include <stdint.h>

#include <string>

namespace file {

// Code and message of a file operation, and for a failure the system
// reported, its error number. Copyable; success carries no message.
class Status {
 public:
  enum Code {
    kOk = 0,
    kIOError = 1,
    kNotFound = 2,
    kCorruption = 3,
    kUnsupported = 4
  };

  Status() : code_(kOk), os_errno_(0) {}
  Status(Code code, const std::string& msg) : code_(code), os_errno_(0), msg_(msg) {}
  Status(Code code, const std::string& msg, int os_errno)
      : code_(code), os_errno_(os_errno), msg_(msg) {}

  static Status OK() { return Status(); }
  static Status IOError(const std::string& msg) { return Status(kIOError, msg); }
  // A failure the system reported with error number os_errno (errno).
  static Status IOError(const std::string& msg, int os_errno) {
    return Status(kIOError, msg, os_errno);
  }
  static Status NotFound(const std::string& msg) { return Status(kNotFound, msg); }
  static Status Corruption(const std::string& msg) { return Status(kCorruption, msg); }
  static Status Unsupported(const std::string& msg) { return Status(kUnsupported, msg); }

  bool ok() const { return code_ == kOk; }
  bool IsNotFound() const { return code_ == kNotFound; }
  bool IsIOError() const { return code_ == kIOError; }
  bool IsCorruption() const { return code_ == kCorruption; }
  bool IsUnsupported() const { return code_ == kUnsupported; }

  int32_t code() const { return code_; }
  const std::string& message() const { return msg_; }
  // The system's error number behind the failure, or 0 when the system did
  // not report it (and for OK).
  int os_errno() const { return os_errno_; }

  // "OK", or the code's name followed by " : " and the message when there is one.
  std::string ToString() const;

  // Compares codes and messages (not error numbers).
  bool operator==(const Status& other) const {
    return code_ == other.code_ && msg_ == other.msg_;
  }
  bool operator!=(const Status& other) const { return !(*this == other); }

 private:
  int32_t code_;
  int32_t os_errno_;
  std::string msg_;
};

}  // namespace file

#endif  // FILE_STATUS_H_
