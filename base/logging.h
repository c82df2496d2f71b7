// Process-wide logging and checks.
//
//   LOG(INFO) << "text";          one line on standard error (see below)
//   VLOG(2) << "detail";          only when FLAGS_v >= 2
//   CHECK(cond) << "more";        FATAL "Check failed: cond. more", then trap
//   CHECK_EQ(a, b);               FATAL "Check failed: a == b (1 vs. 2)"
//
// A message is built in a string stream and emitted as one line when the
// temporary LogMessage dies at the end of the statement. The default prefix is
// "[tid:MMDD/HHMMSS:SEVERITY:file(line)] ", followed by "[bid:N] " when the
// thread carries a business id. FATAL messages carry a stack trace and end the
// process with a breakpoint trap (SIGTRAP) unless an assert handler is set or
// a message handler takes them over; the library never calls abort or exit
// for them. No configuration call is required: messages go to standard error.
// InitLogging is only needed to write to a file.
//
// Emission order of one message: dropped below the minimum level; offered to
// the message handler (true = taken over); INFO and WARNING dropped unless
// they begin with the filter prefix; handed to the log sink when one is set
// (SetLogSink), else written to standard error (always for ERROR and above)
// and/or the log file; then the FATAL or ERROR_REPORT action. An ERROR
// message logged while the thread's log capture hands its failures back to
// the caller (ScopedLogCapture, base/log_capture.h) is a WARNING: the caller
// gets the failure as an error and decides how grave it is.
//
// Thread safety: messages may be built and emitted from any thread. Writes to
// the log file, and its lazy opening, are serialised by a lock; writes to
// standard error are one fputs and one fflush each. The configuration
// functions are not meant to race with each other and are best called before
// threads start logging.
#ifndef BASE_LOGGING_H_
#define BASE_LOGGING_H_

#include <pthread.h>

#include <cstring>
#include <ostream>
#include <sstream>
#include <string>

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

// Chooses where messages go. Closes any open log file first, then stores
// lock_log and logging_dest. For LOG_NONE and LOG_ONLY_TO_SYSTEM_DEBUG_LOG
// (standard error) the file name and delete_old are ignored. Otherwise the
// name becomes new_log_file (null keeps the previous name, "debug.log" by
// default), DELETE_OLD_LOG_FILE unlinks that path, and the file is opened
// for appending at once; a failure to open is not reported and the open is
// tried again with the next message bound for the file. Both locking states
// serialise file writes; they differ only in the mutex used.
void InitLogging(const char* new_log_file, LoggingDestination logging_dest,
                 LogLockingState lock_log, OldFileDeletionState delete_old);

// Opens the log file if the destination includes the file and it is not open
// yet ("debug.log" in the current directory unless named). Returns false only
// when such an open fails.
bool InitializeLogFileHandle();
// Closes the log file; the next message bound for it reopens it (appending).
void CloseLogFile();

// Messages whose severity is below level are dropped, FATAL ones included.
void SetMinLogLevel(int level);
int GetMinLogLevel();

// INFO and WARNING messages whose text does not begin with filter are
// dropped. The text is copied. Null removes the filter.
void SetLogFilterPrefix(const char* filter);

// Chooses the prefix items, written in this order inside "[": process id
// ":", thread id ":", MMDD, "/" when both date and time are on, HHMMSS ":",
// six-digit microseconds of the monotonic clock ":". Defaults: thread id,
// date and time on; process id and tick count off. The '0' fill used for
// the date, time and tick count stays set on the message stream.
void SetLogItems(bool enable_process_id, bool enable_thread_id, bool enable_date,
                 bool enable_timestamp, bool enable_tickcount);

typedef void (*LogAssertHandlerFunction)(const std::string& str);
typedef void (*LogReportHandlerFunction)(const std::string& str);
typedef bool (*LogMessageHandlerFunction)(int severity, const std::string& str);

// A set assert handler receives the whole text of FATAL messages (after they
// are written) instead of the trap; the program goes on after the failed
// statement. Not called when a debugger is attached: the trap is used then.
void SetLogAssertHandler(LogAssertHandlerFunction handler);
// A set report handler receives the whole text of ERROR_REPORT messages.
void SetLogReportHandler(LogReportHandlerFunction handler);
// A message handler sees every message that passes the minimum level; when
// it returns true the message is taken over entirely: nothing is written and
// no FATAL or ERROR_REPORT action follows. Null removes a handler.
void SetLogMessageHandler(LogMessageHandlerFunction handler);

// A log sink receives every message that passes the minimum level, the
// message handler and the filter, instead of standard error and the log
// file: its severity, the source path and line of the call site, and the
// text after the prefix without the final newline (a FATAL text includes the
// stack trace). FATAL and ERROR_REPORT actions still follow. Calls are
// serialised; once SetLogSink returns, the previous sink and its arg are no
// longer used. A sink must not log: a message logged from inside the sink
// goes to standard error instead. Null removes the sink; lines then go where
// InitLogging sends them.
//
// Setting a sink first hands it the lines held since the library was loaded
// (ScopedHoldForSink), in order.
typedef void (*LogSinkFunction)(void* arg, int severity, const char* file, int line,
                                const char* text);
void SetLogSink(LogSinkFunction sink, void* arg);

// While one lives on a thread, the INFO messages of that thread that no sink
// takes are held (the first 64) instead of written, and handed to the first
// sink set later. For messages of load time (the registrations of the
// library's classes), which a program cannot route yet and should not find
// on its standard error. Lives on the stack.
class ScopedHoldForSink {
 public:
  ScopedHoldForSink();
  ~ScopedHoldForSink();

 private:
  ScopedHoldForSink(const ScopedHoldForSink&) = delete;
  void operator=(const ScopedHoldForSink&) = delete;
};

// Writes message to file descriptor 2 with write(2), without streams or locks
// (usable where a LogMessage is not), adding a newline when a non-empty
// message lacks one. Levels below the minimum are not written. LOG_FATAL then
// traps, whatever the level filter did.
void RawLog(int level, const char* message);

// The calling thread's errno.
SystemErrorCode GetLastSystemErrorCode();

// No dialog exists on this platform: does nothing.
void DisplayDebugMessageInDialog(const std::string& str);

// Text of a failed two-value check, or null when the check held. The
// LogMessage built from it copies the text into its stream and frees it.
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

// Checks compare mixed signedness on purpose (a size against an int).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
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
#pragma GCC diagnostic pop

// One message. The constructor writes the prefix, stream() collects the
// caller's text and the destructor emits it in the order described at the top
// of this file. A constructor taking a CheckOpString writes "Check failed: "
// and its text, and frees that text.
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

  // Hands the finished message to the sink or holds it; false when the
  // message goes to standard error and the log file as usual.
  bool Deliver(const std::string& text);

  LogSeverity severity_;
  std::ostringstream stream_;
  size_t message_start_;
  const char* file_;
  int line_;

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

// Per-thread business id written into the prefix as "[bid:N] " while
// FLAGS_enable_addition_info_business_id is set. Each thread sees only its
// own id; 0 means none (it cannot be told from an unset id). One instance
// per process, created on first use and never destroyed.
class LogAdditionInfo {
 public:
  static LogAdditionInfo* GetInstance();
  // Sets the calling thread's id.
  void AddBusinessIDByThread(uint64 bid);
  // Clears the calling thread's id.
  void RemoveBusinessIDByThread();
  // The calling thread's id, 0 when none.
  uint64 GetBusinessID() const;

 private:
  LogAdditionInfo();

  pthread_key_t business_id_key_;
  bool key_created_;  // false when no key could be created: ids are ignored
};

// Writes "[bid:N] " when the calling thread has a business id, else nothing.
std::ostream& operator<<(std::ostream& out, const LogAdditionInfo& info);

}  // namespace logging

// Writes a wide string converted to UTF-8. Invalid code points become
// U+FFFD; a null pointer writes nothing.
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

// A one-pass loop rather than an "if", so that a following "else" of the
// caller's code cannot bind to the macro. The loop ends after the message,
// also when an assert handler lets a FATAL message return.
#define VAROTABLE_CHECK_OP(name, op, val1, val2)                                  \
  for (logging::CheckOpString _result =                                           \
           logging::Check##name##Impl((val1), (val2), #val1 " " #op " " #val2);   \
       _result; _result = static_cast<std::string*>(NULL))                        \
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
