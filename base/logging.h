// Process-wide logging and checks.
//
//   LOG(INFO) << "text";          one line on standard error (see below)
//   VLOG(2) << "detail";          only when FLAGS_v >= 2
//   CHECK(cond) << "more";        FATAL "Check failed: cond. more", then trap
//   CHECK_EQ(a, b);               FATAL "Check failed: a == b (1 vs. 2)"
//
// A message is built in a string stream and emitted as one line when the
// temporary LogMessage dies at the end of the statement. The default prefix is
// "[tid:MMDD/HHMMSS:SEVERITY:file(line)] ". FATAL messages carry a stack trace
// and end the process with a breakpoint trap unless an assert handler is set
// or a message handler takes them over. No configuration call is required;
// InitLogging is only needed to write to a file.
//
// Thread safety: messages may be built and emitted from any thread. Writes to
// the log file are serialised; the configuration functions are not locked and
// are meant to be called before threads start logging.
#ifndef BASE_LOGGING_H_
#define BASE_LOGGING_H_

#include <string>
#include <sstream>
#include <cstring>

#include "base/basictypes.h"
#include "base/flags.h"

// Verbose level; VLOG(n) is written when FLAGS_v >= n. Default -1 (off).
DECLARE_int32(v);
// Whether the per-thread business id is written into the prefix. Default true.
DECLARE_bool(enable_addition_info_business_id);

namespace logging {

typedef int LogSeverity;
const LogSeverity LOG_INFO = 0;
const LogSeverity LOG_WARNING = 1;
const LogSeverity LOG_ERROR = 2;
const LogSeverity LOG_ERROR_REPORT = 3;
const LogSeverity LOG_FATAL = 4;
const LogSeverity LOG_NUM_SEVERITIES = 5;
const LogSeverity LOG_DFATAL_LEVEL = LOG_FATAL;

// Messages at or below this level are subject to the filter prefix.
const LogSeverity kMaxFilteredLogLevel = LOG_WARNING;
// Messages at or above this level always reach standard error.
const LogSeverity kAlwaysPrintErrorLevel = LOG_ERROR;

enum LoggingDestination {
  LOG_NONE = 0,
  LOG_ONLY_TO_FILE = 1,
  LOG_ONLY_TO_SYSTEM_DEBUG_LOG = 2,
  LOG_TO_BOTH_FILE_AND_SYSTEM_DEBUG_LOG = 3
};

enum LogLockingState { LOCK_LOG_FILE = 0, DONT_LOCK_LOG_FILE = 1 };

enum OldFileDeletionState { DELETE_OLD_LOG_FILE = 0, APPEND_TO_OLD_LOG_FILE = 1 };

typedef int SystemErrorCode;

// Sends messages to a file (and/or standard error). Closes any open log
// file first. The file is opened at once; a failure to open is not reported
// and the open is tried again with the next message bound for the file.
void InitLogging(const char* new_log_file, LoggingDestination logging_dest,
                 LogLockingState lock_log, OldFileDeletionState delete_old);

// Opens the log file if it is needed and not open ("debug.log" unless named).
bool InitializeLogFileHandle();
void CloseLogFile();

void SetMinLogLevel(int level);
int GetMinLogLevel();

// INFO and WARNING messages whose text does not begin with filter are
// dropped. Null removes the filter.
void SetLogFilterPrefix(const char* filter);

void SetLogItems(bool enable_process_id, bool enable_thread_id, bool enable_date,
                 bool enable_timestamp, bool enable_tickcount);

typedef void (*LogAssertHandlerFunction)(const std::string& str);
typedef void (*LogReportHandlerFunction)(const std::string& str);
typedef bool (*LogMessageHandlerFunction)(int severity, const std::string& str);

// A set assert handler receives FATAL messages; the process goes on after it.
void SetLogAssertHandler(LogAssertHandlerFunction handler);
void SetLogReportHandler(LogReportHandlerFunction handler);
// A message handler that returns true takes the message over entirely.
void SetLogMessageHandler(LogMessageHandlerFunction handler);

// Writes message to file descriptor 2 without streams or locks, adding a
// newline when it lacks one. LOG_FATAL then traps.
void RawLog(int level, const char* message);

SystemErrorCode GetLastSystemErrorCode();

void DisplayDebugMessageInDialog(const std::string& str);

// Text of a failed two-value check; never freed (the process is stopping).
struct CheckOpString {
  CheckOpString(std::string* str) : str_(str) {}  // NOLINT: implicit on purpose
  operator bool() const { return str_ != NULL; }
  std::string* str_;
};

template <class t1, class t2>
std::string* MakeCheckOpString(const t1& v1, const t2& v2, const char* names) {
  std::ostringstream ss;
  ss << names << " (" << v1 << " vs. " << v2 << ")";
  return new std::string(ss.str());
}

#define VAROTABLE_DEFINE_CHECK_OP_IMPL(name, op)                                      \
  template <class t1, class t2>                                                   \
  inline std::string* Check##name##Impl(const t1& v1, const t2& v2,               \
                                        const char* names) {                      \
    if (v1 op v2) return NULL;                                                    \
    return MakeCheckOpString(v1, v2, names);                                      \
  }
VAROTABLE_DEFINE_CHECK_OP_IMPL(EQ, ==)
VAROTABLE_DEFINE_CHECK_OP_IMPL(NE, !=)
VAROTABLE_DEFINE_CHECK_OP_IMPL(LE, <=)
VAROTABLE_DEFINE_CHECK_OP_IMPL(LT, <)
VAROTABLE_DEFINE_CHECK_OP_IMPL(GE, >=)
VAROTABLE_DEFINE_CHECK_OP_IMPL(GT, >)
#undef VAROTABLE_DEFINE_CHECK_OP_IMPL

// One message; emitted by the destructor.
class LogMessage {
 public:
  LogMessage(const char* file, int line);
  LogMessage(const char* file, int line, LogSeverity severity);
  LogMessage(const char* file, int line, LogSeverity severity, int ctr);
  LogMessage(const char* file, int line, const CheckOpString& result);
  LogMessage(const char* file, int line, LogSeverity severity,
             const CheckOpString& result);
  ~LogMessage();

  std::ostream& stream() { return stream_; }

 private:
  void Init(const char* file, int line);

  LogSeverity severity_;
  std::ostringstream stream_;
  size_t message_start_;

  LogMessage(const LogMessage&) = delete;
  void operator=(const LogMessage&) = delete;
};

// Makes the unused branch of the conditional macros an expression of type void.
class LogMessageVoidify {
 public:
  LogMessageVoidify() {}
  void operator&(std::ostream&) {}
};

// A LogMessage that appends ": " and the text of an errno value.
class ErrnoLogMessage {
 public:
  ErrnoLogMessage(const char* file, int line, LogSeverity severity, SystemErrorCode err);
  ~ErrnoLogMessage();
  std::ostream& stream() { return log_message_.stream(); }

 private:
  SystemErrorCode err_;
  LogMessage log_message_;

  ErrnoLogMessage(const ErrnoLogMessage&) = delete;
  void operator=(const ErrnoLogMessage&) = delete;
};

// Per-thread business id written into the prefix as "[bid:N] " (0 = none).
class LogAdditionInfo {
 public:
  static LogAdditionInfo* GetInstance();
  void AddBusinessIDByThread(uint64 bid);
  void RemoveBusinessIDByThread();
  uint64 GetBusinessID() const;

 private:
  LogAdditionInfo();
  unsigned int business_id_key_;  // pthread_key_t
};

std::ostream& operator<<(std::ostream& out, const LogAdditionInfo& info);

}  // namespace logging

std::ostream& operator<<(std::ostream& out, const wchar_t* wstr);

#define VAROTABLE_LOG_SEVERITY_INFO logging::LOG_INFO
#define VAROTABLE_LOG_SEVERITY_WARNING logging::LOG_WARNING
#define VAROTABLE_LOG_SEVERITY_ERROR logging::LOG_ERROR
#define VAROTABLE_LOG_SEVERITY_ERROR_REPORT logging::LOG_ERROR_REPORT
#define VAROTABLE_LOG_SEVERITY_FATAL logging::LOG_FATAL
#define VAROTABLE_LOG_SEVERITY_DFATAL logging::LOG_DFATAL_LEVEL

#define LOG(severity) \
  logging::LogMessage(__FILE__, __LINE__, VAROTABLE_LOG_SEVERITY_##severity).stream()
#define LOG_IF(severity, condition) \
  !(condition) ? (void)0 : logging::LogMessageVoidify() & LOG(severity)

#define VLOG_IS_ON(n) (FLAGS_v >= (n))
#define VLOG(n) LOG_IF(INFO, VLOG_IS_ON(n))

#define PLOG(severity)                                                      \
  logging::ErrnoLogMessage(__FILE__, __LINE__, VAROTABLE_LOG_SEVERITY_##severity, \
                           logging::GetLastSystemErrorCode())                \
      .stream()

#define CHECK(condition) \
  LOG_IF(FATAL, !(condition)) << "Check failed: " #condition ". "

#define VAROTABLE_CHECK_OP(name, op, val1, val2)                          \
  if (logging::CheckOpString _result =                                    \
          logging::Check##name##Impl((val1), (val2), #val1 " " #op " " #val2)) \
  logging::LogMessage(__FILE__, __LINE__, _result).stream()

#define CHECK_EQ(val1, val2) VAROTABLE_CHECK_OP(EQ, ==, val1, val2)
#define CHECK_NE(val1, val2) VAROTABLE_CHECK_OP(NE, !=, val1, val2)
#define CHECK_LE(val1, val2) VAROTABLE_CHECK_OP(LE, <=, val1, val2)
#define CHECK_LT(val1, val2) VAROTABLE_CHECK_OP(LT, <, val1, val2)
#define CHECK_GE(val1, val2) VAROTABLE_CHECK_OP(GE, >=, val1, val2)
#define CHECK_GT(val1, val2) VAROTABLE_CHECK_OP(GT, >, val1, val2)

#define NOTREACHED() LOG(ERROR) << "NOTREACHED() hit in " << __PRETTY_FUNCTION__ << ". "
#define NOTIMPLEMENTED() LOG(ERROR) << "Not implemented reached in " << __PRETTY_FUNCTION__

#endif  // BASE_LOGGING_H_
