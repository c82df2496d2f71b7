// Stack traces and debugger helpers used by FATAL log messages.
//
// StackTrace captures the calling thread's return addresses when it is built
// and resolves them to demangled function names only when it is printed.
// DebugUtil is a set of static functions for detecting and stopping in a
// debugger. Everything here may be called from any thread.
#ifndef BASE_DEBUG_UTIL_H_
#define BASE_DEBUG_UTIL_H_

#include <stddef.h>

#include <iosfwd>

class StackTrace {
 public:
  // Captures up to MAX_TRACES return addresses of the current call stack.
  StackTrace();

  // Returns the captured addresses, innermost first, and stores their number
  // in *count; null (and 0) when nothing was captured. The array belongs to
  // this object.
  const void* const* Addresses(size_t* count);

  // Flushes standard error and writes one line per frame to it ("\t" frame
  // "\n"), without a heading.
  void PrintBacktrace();

  // Writes "Backtrace:\n" and one line per frame. A resolved frame reads
  // "name [address]", an unresolved one the bare address. When no frame can
  // be resolved the heading is replaced by "Unable get symbols for
  // backtrace (<errno text>). Dumping raw addresses in trace:\n".
  void OutputToStream(std::ostream* os);

 private:
  static const int MAX_TRACES = 62;

  void* trace_[MAX_TRACES];
  int count_;

  StackTrace(const StackTrace&) = delete;
  void operator=(const StackTrace&) = delete;
};

class DebugUtil {
 public:
  // Not available on this platform: logs an ERROR "Not implemented reached
  // in ..." line and returns false.
  static bool SpawnDebuggerOnProcess(unsigned process_id);

  // Polls BeingDebugged() up to wait_seconds * 10 times, 100 ms apart. When a
  // debugger is found, breaks into it unless silent, and returns true.
  static bool WaitForDebugger(int wait_seconds, bool silent);

  // True when a tracer is attached ("TracerPid:" in /proc/self/status is not
  // 0). False when the status cannot be read.
  static bool BeingDebugged();

  // Executes a breakpoint trap (SIGTRAP). With the default disposition the
  // process ends with a core dump; under a debugger, or with a SIGTRAP handler
  // installed, execution resumes after the call.
  static void BreakDebugger();

 private:
  DebugUtil() = delete;
};

#endif  // BASE_DEBUG_UTIL_H_
