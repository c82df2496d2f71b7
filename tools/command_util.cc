/*
 * Shared helpers for the commands: one-line error reports, two scoped guards over the library's
 * log level, a latch for the first output error, and checked opening of tables and arguments.
 * LibraryLogCapture installs Keep as the log handler and stores lines in file-level state.
 * WriteFailureReason and last() read that state while the capture exists, and each new capture
 * clears what the one before kept. WriteLine and FlushOutput record only the first errno, which
 * OutputError returns.
 */
#include "tools/command_util.h"

#include <errno.h>
#include <stdarg.h>
#include <string.h>
#include <unistd.h>

#include <mutex>

#include "base/logging.h"
#include "base/string_util.h"

namespace varotable {

// Builds the whole line in one string, writes it with one fputs and flushes, so the message
// reaches err even if the process exits right after; status passes through unchanged.
int Report(FILE* err, int status, const char* format, ...) {
  std::string text = "varotable: ";
  va_list ap;
  va_start(ap, format);
  StringAppendV(&text, format, ap);
  va_end(ap);
  text.push_back('\n');
  fputs(text.c_str(), err);
  fflush(err);
  return status;
}

QuietLibraryLog::QuietLibraryLog() : saved_level_(logging::GetMinLogLevel()) {
  // Only a negative --v raises the threshold to FATAL; otherwise the level stays as it was, so the
  // library's lines still appear.
  if (FLAGS_v < 0) logging::SetMinLogLevel(logging::LOG_FATAL);
}

QuietLibraryLog::~QuietLibraryLog() { logging::SetMinLogLevel(saved_level_); }

namespace {
std::vector<std::string> captured_lines;
int capture_severity = 0;
// A builder may log from its writer thread while the command's thread does.
std::mutex capture_mutex;
}  // namespace

LibraryLogCapture::LibraryLogCapture(int min_severity) : saved_level_(logging::GetMinLogLevel()) {
  captured_lines.clear();
  capture_severity = min_severity;
  // Lowered to INFO so every line reaches Keep, which filters by capture_severity itself.
  logging::SetMinLogLevel(logging::LOG_INFO);
  logging::SetLogMessageHandler(&Keep);
}

LibraryLogCapture::~LibraryLogCapture() {
  logging::SetLogMessageHandler(nullptr);
  logging::SetMinLogLevel(saved_level_);
}

const std::vector<std::string>& LibraryLogCapture::lines() { return captured_lines; }

std::string LibraryLogCapture::last() {
  return captured_lines.empty() ? std::string() : captured_lines.back();
}

bool LibraryLogCapture::Keep(int severity, const std::string& text) {
  if (severity >= logging::LOG_FATAL) return false;
  // Lines below the capture's severity are answered true but not stored, which drops them.
  if (severity < capture_severity) return true;
  std::string line = text;
  // Strips everything up to the first "] " and any trailing newlines, e.g. "[x] open failed\n" is
  // kept as "open failed".
  size_t end = line.find("] ");
  if (end != std::string::npos) line = line.substr(end + 2);
  while (!line.empty() && line[line.size() - 1] == '\n') line.erase(line.size() - 1);
  // Locked because a builder's writer thread can log while the command's thread reads the lines
  // through WriteFailureReason.
  std::lock_guard<std::mutex> lock(capture_mutex);
  captured_lines.push_back(line);
  return true;
}

std::string WriteFailureReason() {
  std::lock_guard<std::mutex> lock(capture_mutex);
  return captured_lines.empty() ? std::string() : ": " + captured_lines.front();
}

int ReportDamage(const CommandContext& context, const file::Status& status) {
  return Report(context.err, kExitFailure, "damaged table: %s", status.message().c_str());
}

namespace {
int output_error = 0;
}  // namespace

void WriteLine(FILE* out, const std::string& line) {
  // Only the first failure's errno is kept, so later failures cannot hide the original cause.
  if ((fwrite(line.data(), 1, line.size(), out) != line.size() || fputc('\n', out) == EOF) &&
      output_error == 0) {
    output_error = errno;
  }
}

void FlushOutput(FILE* out) {
  if (fflush(out) != 0 && output_error == 0) output_error = errno;
}

int OutputError() { return output_error; }

file::SSTable* OpenTable(const CommandContext& context, const std::string& path,
                         file::SSTable::Type type) {
  if (access(path.c_str(), R_OK) != 0) {
    Report(context.err, kExitFailure, "cannot open table %s: %s", path.c_str(),
           strerror(errno));
    return NULL;
  }
  file::Status status;
  file::SSTable* table = file::SSTable::Open(path, type, &status);
  if (table != nullptr) return table;
  Report(context.err, kExitFailure, "cannot open table %s: %s", path.c_str(),
         status.message().c_str());
  return nullptr;
}

bool DecodeArgument(const CommandContext& context, const std::string& text, const char* what,
                    std::string* bytes) {
  std::string error;
  if (DecodeField(text, context.format, bytes, &error)) return true;
  Report(context.err, kExitUsage, "bad %s '%s': %s", what, text.c_str(), error.c_str());
  return false;
}

}  // namespace varotable
