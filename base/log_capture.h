// Hands the reasons of a failure back to the caller instead of only to the
// log. While a ScopedLogCapture lives on a thread, every WARNING and ERROR
// message that thread logs is also recorded in it (the text after the log
// prefix, without the newline). The messages still go wherever logging sends
// them; the capture only keeps a copy.
//
//   logging::ScopedLogCapture capture;
//   file::SSTable* table = file::SSTable::Open(path, file::SSTable::ON_DISK);
//   if (table == nullptr) *error = capture.Text();   // the logged reason
//
// Captures nest: only the innermost capture of a thread records. A capture
// must be destroyed on the thread that created it, in reverse order of
// creation (it is meant to live on the stack). It never changes what is
// logged, nor FATAL behaviour, except that a kReturnsErrors capture lowers
// ERROR lines to WARNING.
#ifndef BASE_LOG_CAPTURE_H_
#define BASE_LOG_CAPTURE_H_

#include <string>

namespace logging {

class ScopedLogCapture {
 public:
  // kReturnsErrors: the failures captured are handed back to the caller as
  // errors, so the thread's ERROR lines are logged at WARNING while this
  // capture is the innermost one (the C interface: a failure returned as an
  // error is not also an ERROR in the caller's log).
  enum Mode { kKeepSeverity, kReturnsErrors };

  explicit ScopedLogCapture(Mode mode = kKeepSeverity);
  ~ScopedLogCapture();

  // Whether the calling thread's innermost capture is kReturnsErrors.
  static bool ReturnsErrors();

  // True when no WARNING or ERROR message was logged by this thread since
  // the capture began.
  bool empty() const { return text_.empty(); }
  // The captured messages in order, joined by "; ".
  const std::string& Text() const { return text_; }

  // Called by the logging code for each message of the calling thread.
  static void Record(int severity, const std::string& text);

 private:
  ScopedLogCapture* outer_;
  Mode mode_;
  std::string text_;

  ScopedLogCapture(const ScopedLogCapture&) = delete;
  void operator=(const ScopedLogCapture&) = delete;
};

}  // namespace logging

#endif  // BASE_LOG_CAPTURE_H_
