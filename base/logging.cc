#include "base/logging.h"

#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

DEFINE_int32(v, -1, "LOG verbose level.");
DEFINE_bool(enable_addition_info_business_id, true, "whether enable add business id in log");

namespace logging {

namespace {

const char* const log_severity_names[LOG_NUM_SEVERITIES] = {
    "INFO", "WARNING", "ERROR", "ERROR_REPORT", "FATAL"};

int min_log_level = 0;
LogAssertHandlerFunction log_assert_handler = NULL;
LogReportHandlerFunction log_report_handler = NULL;
LogMessageHandlerFunction log_message_handler = NULL;

}  // namespace

void SetMinLogLevel(int level) { min_log_level = level; }
int GetMinLogLevel() { return min_log_level; }
void SetLogAssertHandler(LogAssertHandlerFunction handler) { log_assert_handler = handler; }
void SetLogReportHandler(LogReportHandlerFunction handler) { log_report_handler = handler; }
void SetLogMessageHandler(LogMessageHandlerFunction handler) { log_message_handler = handler; }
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

LogMessage::LogMessage(const char* file, int line, const CheckOpString& result)
    : severity_(LOG_FATAL) {
  Init(file, line);
  stream_ << "Check failed: " << (*result.str_);
}

LogMessage::LogMessage(const char* file, int line, LogSeverity severity,
                       const CheckOpString& result)
    : severity_(severity) {
  Init(file, line);
  stream_ << "Check failed: " << (*result.str_);
}

void LogMessage::Init(const char* file, int line) {
  const char* last_backslash = strrchr(file, '\\');
  if (last_backslash) file = last_backslash + 1;
  stream_ << '[';
  stream_ << syscall(SYS_gettid) << ':';
  time_t t = time(NULL);
  struct tm tm_time;
  localtime_r(&t, &tm_time);
  stream_.fill('0');
  stream_.width(2);
  stream_ << 1 + tm_time.tm_mon;
  stream_.width(2);
  stream_ << tm_time.tm_mday << '/';
  stream_.width(2);
  stream_ << tm_time.tm_hour;
  stream_.width(2);
  stream_ << tm_time.tm_min;
  stream_.width(2);
  stream_ << tm_time.tm_sec << ':';
  stream_ << log_severity_names[severity_] << ":" << file << "(" << line << ")] ";
  message_start_ = stream_.tellp();
}

LogMessage::~LogMessage() {
  if (severity_ < min_log_level) return;
  stream_ << std::endl;
  std::string str_newline(stream_.str());
  if (log_message_handler && log_message_handler(severity_, str_newline)) return;
  fputs(str_newline.c_str(), stderr);
  fflush(stderr);
  if (severity_ == LOG_FATAL) {
    if (log_assert_handler) {
      log_assert_handler(str_newline);
    } else {
      raise(SIGTRAP);
    }
  } else if (severity_ == LOG_ERROR_REPORT && log_report_handler) {
    log_report_handler(str_newline);
  }
}

}  // namespace logging
