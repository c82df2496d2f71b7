#include "base/logging.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdint.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "base/debug_util.h"
#include "base/log_capture.h"
#include "base/mutex.h"
#include "base/safe_strerror_posix.h"

#include <vector>

DEFINE_int32(v, -1, "LOG verbose level.");
DEFINE_bool(enable_addition_info_business_id, true, "whether enable add business id in log");

namespace logging {

namespace {

const char* const log_severity_names[LOG_NUM_SEVERITIES] = {
    "INFO", "WARNING", "ERROR", "ERROR_REPORT", "FATAL"};

int min_log_level = 0;
LoggingDestination logging_destination = LOG_ONLY_TO_SYSTEM_DEBUG_LOG;
LogLockingState lock_log_file = LOCK_LOG_FILE;

// Owned by this module and never freed. The file name and the handle are
// read and changed under the file-write lock once logging is running.
std::string* log_file_name = NULL;
FILE* log_file = NULL;
std::string* log_filter_prefix = NULL;

bool log_process_id = false;
bool log_thread_id = true;
bool log_date = true;
bool log_timestamp = true;
bool log_tickcount = false;

LogAssertHandlerFunction log_assert_handler = NULL;
LogReportHandlerFunction log_report_handler = NULL;
LogMessageHandlerFunction log_message_handler = NULL;

// File-write lock for LOCK_LOG_FILE. Static initialisation makes it usable
// before any constructor runs; it also guards the creation of log_lock.
pthread_mutex_t log_mutex = PTHREAD_MUTEX_INITIALIZER;
// File-write lock for DONT_LOCK_LOG_FILE, created on first need.
base::Mutex* log_lock = NULL;

// The log sink and the lines held for it, under sink_mutex (statically
// initialised: load-time constructors log before any other constructor may
// have run). The sink is called with the mutex held, so that a sink being
// replaced is never called afterwards.
struct HeldLine {
  int severity;
  const char* file;  // a call site's __FILE__: static storage
  int line;
  std::string text;
};
const size_t kMaxHeldLines = 64;
pthread_mutex_t sink_mutex = PTHREAD_MUTEX_INITIALIZER;
LogSinkFunction log_sink = NULL;
void* log_sink_arg = NULL;
std::vector<HeldLine>* held_lines = NULL;  // never freed
// Set while this thread runs the sink: its own messages go to stderr.
thread_local bool in_sink = false;
// Live ScopedHoldForSink objects of this thread.
thread_local int hold_depth = 0;

base::Mutex* GetLogLock() {
  pthread_mutex_lock(&log_mutex);
  if (log_lock == NULL) log_lock = new base::Mutex(base::Mutex::LINKER_INITIALIZED);
  base::Mutex* lock = log_lock;
  pthread_mutex_unlock(&log_mutex);
  return lock;
}

// Holds the file-write lock chosen by the locking state at construction.
class LoggingLock {
 public:
  LoggingLock() : lock_(lock_log_file == DONT_LOCK_LOG_FILE ? GetLogLock() : NULL) {
    if (lock_ != NULL) {
      lock_->Lock();
    } else {
      pthread_mutex_lock(&log_mutex);
    }
  }
  ~LoggingLock() {
    if (lock_ != NULL) {
      lock_->Unlock();
    } else {
      pthread_mutex_unlock(&log_mutex);
    }
  }

 private:
  base::Mutex* const lock_;

  LoggingLock(const LoggingLock&) = delete;
  void operator=(const LoggingLock&) = delete;
};

bool DestinationHasFile(LoggingDestination dest) {
  return dest == LOG_ONLY_TO_FILE || dest == LOG_TO_BOTH_FILE_AND_SYSTEM_DEBUG_LOG;
}

bool DestinationHasStderr(LoggingDestination dest) {
  return dest == LOG_ONLY_TO_SYSTEM_DEBUG_LOG || dest == LOG_TO_BOTH_FILE_AND_SYSTEM_DEBUG_LOG;
}

// Closes the log file; the caller holds the file-write lock.
void CloseLogFileUnlocked() {
  if (log_file == NULL) return;
  fclose(log_file);
  log_file = NULL;
}

// Writes all of data to file descriptor 2, retrying partial writes and
// interrupted calls and giving up at the first other error.
void WriteToStderrFd(const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = write(STDERR_FILENO, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    len -= n;
  }
}

void AppendUtf8(uint32_t c, std::string* out) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

void InitLogging(const char* new_log_file, LoggingDestination logging_dest,
                 LogLockingState lock_log, OldFileDeletionState delete_old) {
  {
    LoggingLock lock;
    CloseLogFileUnlocked();
  }
  lock_log_file = lock_log;
  logging_destination = logging_dest;
  if (!DestinationHasFile(logging_dest)) return;

  if (lock_log == DONT_LOCK_LOG_FILE) GetLogLock();
  LoggingLock lock;
  // A null name keeps the previous one (or the default) rather than failing.
  if (new_log_file != NULL) {
    if (log_file_name == NULL) log_file_name = new std::string;
    *log_file_name = new_log_file;
  }
  if (delete_old == DELETE_OLD_LOG_FILE && log_file_name != NULL) {
    unlink(log_file_name->c_str());
  }
  InitializeLogFileHandle();
}

bool InitializeLogFileHandle() {
  if (log_file != NULL) return true;
  if (log_file_name == NULL) log_file_name = new std::string("debug.log");
  if (DestinationHasFile(logging_destination)) {
    log_file = fopen(log_file_name->c_str(), "a");
    return log_file != NULL;
  }
  return true;
}

void CloseLogFile() {
  LoggingLock lock;
  CloseLogFileUnlocked();
}

void SetMinLogLevel(int level) { min_log_level = level; }
int GetMinLogLevel() { return min_log_level; }

void SetLogFilterPrefix(const char* filter) {
  delete log_filter_prefix;
  log_filter_prefix = filter != NULL ? new std::string(filter) : NULL;
}

void SetLogItems(bool enable_process_id, bool enable_thread_id, bool enable_date,
                 bool enable_timestamp, bool enable_tickcount) {
  log_process_id = enable_process_id;
  log_thread_id = enable_thread_id;
  log_date = enable_date;
  log_timestamp = enable_timestamp;
  log_tickcount = enable_tickcount;
}

void SetLogAssertHandler(LogAssertHandlerFunction handler) { log_assert_handler = handler; }
void SetLogReportHandler(LogReportHandlerFunction handler) { log_report_handler = handler; }
void SetLogMessageHandler(LogMessageHandlerFunction handler) { log_message_handler = handler; }

void RawLog(int level, const char* message) {
  if (level >= min_log_level && message != NULL) {
    const size_t len = strlen(message);
    WriteToStderrFd(message, len);
    if (len > 0 && message[len - 1] != '\n') WriteToStderrFd("\n", 1);
  }
  if (level == LOG_FATAL) DebugUtil::BreakDebugger();
}

SystemErrorCode GetLastSystemErrorCode() { return errno; }

void DisplayDebugMessageInDialog(const std::string&) {}

LogMessage::LogMessage(const char* file, int line) : severity_(LOG_INFO) { Init(file, line); }

LogMessage::LogMessage(const char* file, int line, LogSeverity severity)
    : severity_(severity) {
  Init(file, line);
}

LogMessage::LogMessage(const char* file, int line, LogSeverity severity, int)
    : severity_(severity) {
  Init(file, line);
}

// The check text is copied into the stream and freed at once, so a FATAL
// message that an assert handler lets return leaks nothing.
LogMessage::LogMessage(const char* file, int line, const CheckOpString& result)
    : severity_(LOG_FATAL) {
  Init(file, line);
  stream_ << "Check failed: ";
  if (result.str_ != NULL) stream_ << *result.str_;
  delete result.str_;
}

LogMessage::LogMessage(const char* file, int line, LogSeverity severity,
                       const CheckOpString& result)
    : severity_(severity) {
  Init(file, line);
  stream_ << "Check failed: ";
  if (result.str_ != NULL) stream_ << *result.str_;
  delete result.str_;
}

void LogMessage::Init(const char* file, int line) {
  // The failure is handed back to the caller, who decides how grave it is.
  if (severity_ == LOG_ERROR && ScopedLogCapture::ReturnsErrors()) severity_ = LOG_WARNING;
  file_ = file;
  line_ = line;
  // Only a backslash shortens the path; "dir/b.cc" is printed whole.
  const char* last_backslash = strrchr(file, '\\');
  if (last_backslash != NULL) file = last_backslash + 1;

  stream_ << '[';
  if (log_process_id) stream_ << getpid() << ':';
  if (log_thread_id) stream_ << syscall(SYS_gettid) << ':';
  if (log_date || log_timestamp) {
    time_t t = time(NULL);
    struct tm tm_time;
    localtime_r(&t, &tm_time);
    // The fill stays '0' on the stream afterwards, as callers expect.
    stream_.fill('0');
    if (log_date) {
      stream_.width(2);
      stream_ << 1 + tm_time.tm_mon;
      stream_.width(2);
      stream_ << tm_time.tm_mday;
      if (log_timestamp) stream_ << '/';
    }
    if (log_timestamp) {
      stream_.width(2);
      stream_ << tm_time.tm_hour;
      stream_.width(2);
      stream_ << tm_time.tm_min;
      stream_.width(2);
      stream_ << tm_time.tm_sec << ':';
    }
  }
  if (log_tickcount) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    stream_.fill('0');
    stream_.width(6);
    stream_ << ts.tv_nsec / 1000 << ':';
  }
  if (severity_ >= 0 && severity_ < LOG_NUM_SEVERITIES) {
    stream_ << log_severity_names[severity_];
  } else {
    stream_ << severity_;
  }
  stream_ << ":" << file << "(" << line << ")] ";
  if (FLAGS_enable_addition_info_business_id) {
    stream_ << *LogAdditionInfo::GetInstance();
  }
  message_start_ = stream_.tellp();
}

namespace {

// Standard error (always for ERROR and above) and/or the log file, as
// InitLogging chose.
void WriteToDestinations(LogSeverity severity, const std::string& str_newline) {
  const LoggingDestination dest = logging_destination;
  if (DestinationHasStderr(dest) || severity >= kAlwaysPrintErrorLevel) {
    fputs(str_newline.c_str(), stderr);
    fflush(stderr);
  }
  if (DestinationHasFile(dest)) {
    // Opening under the lock keeps two threads from opening the file twice.
    LoggingLock lock;
    if (InitializeLogFileHandle() && log_file != NULL) {
      fputs(str_newline.c_str(), log_file);
      fflush(log_file);
    }
  }
}

// Calls the sink; the caller holds sink_mutex.
void CallSinkLocked(int severity, const char* file, int line, const std::string& text) {
  in_sink = true;
  log_sink(log_sink_arg, severity, file, line, text.c_str());
  in_sink = false;
}

}  // namespace

bool LogMessage::Deliver(const std::string& str_newline) {
  const bool hold = hold_depth > 0 && severity_ == LOG_INFO;
  pthread_mutex_lock(&sink_mutex);
  if (log_sink == NULL && !hold) {
    pthread_mutex_unlock(&sink_mutex);
    return false;
  }
  std::string text = str_newline.substr(message_start_);
  while (!text.empty() && text[text.size() - 1] == '\n') text.erase(text.size() - 1);
  if (log_sink != NULL) {
    CallSinkLocked(severity_, file_, line_, text);
  } else {
    if (held_lines == NULL) held_lines = new std::vector<HeldLine>;
    if (held_lines->size() < kMaxHeldLines) {
      held_lines->push_back(HeldLine{severity_, file_, line_, text});
    }
  }
  pthread_mutex_unlock(&sink_mutex);
  return true;
}

void SetLogSink(LogSinkFunction sink, void* arg) {
  pthread_mutex_lock(&sink_mutex);
  log_sink = sink;
  log_sink_arg = arg;
  if (sink != NULL && held_lines != NULL) {
    for (const HeldLine& held : *held_lines) {
      if (held.severity >= min_log_level) {
        CallSinkLocked(held.severity, held.file, held.line, held.text);
      }
    }
    held_lines->clear();
  }
  pthread_mutex_unlock(&sink_mutex);
}

ScopedHoldForSink::ScopedHoldForSink() { ++hold_depth; }

ScopedHoldForSink::~ScopedHoldForSink() { --hold_depth; }

LogMessage::~LogMessage() {
  // Recorded before any filter: a caller asking for the reason of a failure
  // gets it even when the log itself is quiet.
  if (severity_ >= LOG_WARNING && severity_ < LOG_FATAL) {
    ScopedLogCapture::Record(severity_, stream_.str().substr(message_start_));
  }
  if (severity_ < min_log_level) return;

  if (severity_ == LOG_FATAL) {
    StackTrace trace;
    stream_ << std::endl;
    trace.OutputToStream(&stream_);
  }
  stream_ << std::endl;
  std::string str_newline(stream_.str());

  if (log_message_handler != NULL && log_message_handler(severity_, str_newline)) return;

  const std::string* filter = log_filter_prefix;
  if (filter != NULL && severity_ <= kMaxFilteredLogLevel &&
      str_newline.compare(message_start_, filter->size(), *filter) != 0) {
    return;
  }

  if (!in_sink && Deliver(str_newline)) {
    // Taken by the sink or held for it.
  } else {
    WriteToDestinations(severity_, str_newline);
  }

  if (severity_ == LOG_FATAL) {
    if (DebugUtil::BeingDebugged()) {
      DebugUtil::BreakDebugger();
    } else if (log_assert_handler != NULL) {
      log_assert_handler(str_newline);
    } else {
      DebugUtil::BreakDebugger();
    }
  } else if (severity_ == LOG_ERROR_REPORT) {
    if (log_report_handler != NULL) log_report_handler(str_newline);
  }
}

ErrnoLogMessage::ErrnoLogMessage(const char* file, int line, LogSeverity severity,
                                 SystemErrorCode err)
    : err_(err), log_message_(file, line, severity) {}

ErrnoLogMessage::~ErrnoLogMessage() { stream() << ": " << safe_strerror(err_); }

LogAdditionInfo* LogAdditionInfo::GetInstance() {
  static LogAdditionInfo* const instance = new LogAdditionInfo;
  return instance;
}

LogAdditionInfo::LogAdditionInfo()
    : key_created_(pthread_key_create(&business_id_key_, NULL) == 0) {
  if (!key_created_) RawLog(LOG_ERROR, "Cannot create the key of per-thread business ids");
}

void LogAdditionInfo::AddBusinessIDByThread(uint64 bid) {
  if (!key_created_) return;
  static_assert(sizeof(void*) >= sizeof(uint64), "a business id is kept in a pointer");
  pthread_setspecific(business_id_key_, reinterpret_cast<void*>(static_cast<uintptr_t>(bid)));
}

void LogAdditionInfo::RemoveBusinessIDByThread() {
  if (!key_created_) return;
  pthread_setspecific(business_id_key_, NULL);
}

uint64 LogAdditionInfo::GetBusinessID() const {
  if (!key_created_) return 0;
  return reinterpret_cast<uintptr_t>(pthread_getspecific(business_id_key_));
}

std::ostream& operator<<(std::ostream& out, const LogAdditionInfo& info) {
  const uint64 bid = info.GetBusinessID();
  if (bid != 0) out << "[bid:" << bid << "] ";
  return out;
}

}  // namespace logging

std::ostream& operator<<(std::ostream& out, const wchar_t* wstr) {
  if (wstr == NULL) return out;
  std::string utf8;
  for (; *wstr != L'\0'; ++wstr) {
    logging::AppendUtf8(static_cast<uint32_t>(*wstr), &utf8);
  }
  return out << utf8;
}
