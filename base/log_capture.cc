#include "base/log_capture.h"

#include "base/logging.h"

namespace logging {

namespace {

// The innermost live capture of each thread. A plain thread_local pointer:
// checking it costs nothing for threads that capture nothing.
thread_local ScopedLogCapture* current_capture = nullptr;

}  // namespace

ScopedLogCapture::ScopedLogCapture(Mode mode) : outer_(current_capture), mode_(mode) {
  current_capture = this;
}

bool ScopedLogCapture::ReturnsErrors() {
  return current_capture != nullptr && current_capture->mode_ == kReturnsErrors;
}

ScopedLogCapture::~ScopedLogCapture() { current_capture = outer_; }

void ScopedLogCapture::Record(int severity, const std::string& text) {
  ScopedLogCapture* capture = current_capture;
  // FATAL messages end the process (or go to an assert handler); INFO is not
  // a reason for anything.
  if (capture == nullptr || severity < LOG_WARNING || severity >= LOG_FATAL) return;
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
  if (end == 0) return;
  if (!capture->text_.empty()) capture->text_ += "; ";
  capture->text_.append(text, 0, end);
}

}  // namespace logging
