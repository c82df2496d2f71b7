/*
 * Tests stack capture and the debugger helpers. A StackTrace taken in a test holds a bounded list
 * of frame addresses. OutputToStream writes a "Backtrace:" line, then one tab-indented line per
 * frame: either a resolved name with its address in brackets, or a bare address. PrintBacktrace
 * writes only the frame lines to standard error. The DebugUtil tests expect no attached debugger,
 * an error log from SpawnDebuggerOnProcess, and a SIGTRAP from BreakDebugger that a handler can
 * absorb so the program carries on.
 */
#include "base/debug_util.h"

#include <signal.h>
#include <string.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/logging.h"

namespace {

// Kept out of line so it has its own stack frame, whose demangled name the test looks for.
__attribute__((noinline)) std::string TraceFromNamedFunction() {
  StackTrace trace;
  std::ostringstream os;
  trace.OutputToStream(&os);
  asm volatile("");  // keeps the call from becoming a tail call
  return os.str();
}

TEST(StackTraceTest, CapturesAndResolvesFrames) {
  StackTrace trace;
  size_t count = 0;
  const void* const* addresses = trace.Addresses(&count);
  ASSERT_TRUE(addresses != NULL);
  EXPECT_GT(count, 2u);
  EXPECT_LE(count, 62u);

  const std::string text = TraceFromNamedFunction();
  ASSERT_EQ(0u, text.find("Backtrace:\n")) << text;
  // Functions of the executable are found through its own symbol table and
  // come out demangled.
  EXPECT_NE(std::string::npos, text.find("(anonymous namespace)::TraceFromNamedFunction() [0x"))
      << text;
  std::istringstream lines(text.substr(strlen("Backtrace:\n")));
  std::string line;
  int frames = 0;
  // Each frame line is a tab, then either "name [0xhex]" or a bare "0xhex" address.
  const std::regex frame_re("\t(.+ \\[0x[0-9a-f]+\\]|0x[0-9a-f]+)");
  while (std::getline(lines, line)) {
    EXPECT_TRUE(std::regex_match(line, frame_re)) << line;
    ++frames;
  }
  EXPECT_GT(frames, 2);
}

TEST(StackTraceTest, PrintBacktraceWritesFramesOnly) {
  StackTrace trace;
  testing::internal::CaptureStderr();
  trace.PrintBacktrace();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::string::npos, err.find("Backtrace:")) << err;
  EXPECT_EQ('\t', err[0]) << err;
}

TEST(DebugUtilTest, NotUnderDebugger) {
  EXPECT_FALSE(DebugUtil::BeingDebugged());
  EXPECT_FALSE(DebugUtil::WaitForDebugger(0, true));
}

bool g_spawn_logged = false;
bool RecordSpawnMessage(int severity, const std::string& str) {
  g_spawn_logged = severity == logging::LOG_ERROR &&
                   str.find("] Not implemented reached in static bool "
                            "DebugUtil::SpawnDebuggerOnProcess(unsigned int)") !=
                       std::string::npos;
  return true;
}

TEST(DebugUtilTest, SpawnDebuggerIsNotImplemented) {
  // The handler is installed only around the call and reset to NULL before the check.
  logging::SetLogMessageHandler(&RecordSpawnMessage);
  EXPECT_FALSE(DebugUtil::SpawnDebuggerOnProcess(1));
  logging::SetLogMessageHandler(NULL);
  EXPECT_TRUE(g_spawn_logged);
}

volatile sig_atomic_t g_traps = 0;
void OnTrap(int) { g_traps = g_traps + 1; }

TEST(DebugUtilTest, BreakDebuggerResumesUnderTrapHandler) {
  struct sigaction action, old_action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = &OnTrap;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(0, sigaction(SIGTRAP, &action, &old_action));
  DebugUtil::BreakDebugger();
  // Each BreakDebugger call raises one trap, which the handler counts.
  EXPECT_EQ(1, g_traps);

  // So does a FATAL message: it is written and the statement returns.
  logging::SetLogMessageHandler(NULL);
  testing::internal::CaptureStderr();
  LOG(FATAL) << "resumed";
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(2, g_traps);
  EXPECT_NE(std::string::npos, err.find("] resumed\n")) << err;
  // The previous handler is put back, so later tests see the default SIGTRAP action.
  sigaction(SIGTRAP, &old_action, NULL);
}

TEST(DebugUtilDeathTest, BreakDebuggerTraps) {
  // Runs in a child process where SIGTRAP keeps its default action, which ends that process.
  EXPECT_EXIT(DebugUtil::BreakDebugger(), ::testing::KilledBySignal(SIGTRAP), "");
}

}  // namespace
