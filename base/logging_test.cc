/*
 * Unit tests for the logging library, run through gtest fixtures that reset global logging state
 * before and after each test. Output is observed in three ways: StderrCapture redirects descriptor
 * 2 into a temp file, the capturing handlers append to global vectors, and recording sinks collect
 * SinkLine records. The Handled helper installs the message handler around one log statement and
 * returns the single text it received. Death tests run fatal paths in child processes and expect
 * SIGTRAP. A final threadsafe death test checks the default log file name.
 */
#include "base/logging.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <iomanip>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/log_capture.h"
#include "base/test_util.h"

namespace {

// Returns the file's bytes unchanged. A file that cannot be opened yields an empty string, because
// its unopened buffer supplies no characters to the stringstream.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Redirects file descriptor 2 into a file until Stop() returns what was
// written.
class StderrCapture {
 public:
  explicit StderrCapture(const std::string& path) : path_(path) {
    // Flushing first sends text already buffered by stdio to the real stderr rather than into the
    // capture file.
    fflush(stderr);
    // The duplicate of the original descriptor is what Stop restores.
    saved_fd_ = dup(STDERR_FILENO);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // After dup2, descriptor 2 refers to the file, so the temporary descriptor can be closed
    // without losing it.
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  ~StderrCapture() { Stop(); }
  // Safe to call twice: saved_fd_ becomes -1 after the first restore, so the destructor's later
  // call only rereads the file. Flushing before dup2 makes buffered stderr output land in the
  // file.
  std::string Stop() {
    if (saved_fd_ >= 0) {
      fflush(stderr);
      dup2(saved_fd_, STDERR_FILENO);
      close(saved_fd_);
      saved_fd_ = -1;
    }
    return ReadFile(path_);
  }

 private:
  std::string path_;
  // Either the duplicate of the original stderr or -1 once it has been restored.
  int saved_fd_;
};

// Messages seen by the capturing handlers.
std::vector<std::string> g_handled;
// Severities kept parallel to g_handled. Only CapturingMessageHandler fills them, so
// CapturingHandler leaves this vector shorter.
std::vector<int> g_handled_severity;
// Returned by CapturingMessageHandler. The tests expect true to swallow the message and false to
// let it continue to the normal outputs.
bool g_handler_result = true;

bool CapturingMessageHandler(int severity, const std::string& str) {
  g_handled_severity.push_back(severity);
  g_handled.push_back(str);
  return g_handler_result;
}

// Used as both the assert and the report handler. It records the text but no severity.
void CapturingHandler(const std::string& str) { g_handled.push_back(str); }

// Restores the state every test starts from: system debug log only, all severities, no filter
// prefix, the tid, date and time prefix items, no handlers or sink, no per-thread business id,
// business ids enabled and FLAGS_v at -1.
void ResetLogging() {
  logging::InitLogging(NULL, logging::LOG_ONLY_TO_SYSTEM_DEBUG_LOG, logging::LOCK_LOG_FILE,
                       logging::APPEND_TO_OLD_LOG_FILE);
  logging::SetMinLogLevel(0);
  logging::SetLogFilterPrefix(NULL);
  logging::SetLogItems(false, true, true, true, false);
  logging::SetLogAssertHandler(NULL);
  logging::SetLogReportHandler(NULL);
  logging::SetLogMessageHandler(NULL);
  logging::SetLogSink(NULL, NULL);
  logging::LogAdditionInfo::GetInstance()->RemoveBusinessIDByThread();
  FLAGS_enable_addition_info_business_id = true;
  FLAGS_v = -1;
}

class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetLogging();
    g_handled.clear();
    g_handled_severity.clear();
    g_handler_result = true;
  }
  void TearDown() override {
    ResetLogging();
  }

  std::string Path(const char* name) const { return dir_ + "/" + name; }

  // Logs through the capturing handler (which takes the message over) and
  // returns the single text it received.
  template <class F>
  std::string Handled(F log) {
    // Clearing first makes index 0 this statement's text. The handler is removed before checking,
    // so later logging in the test is unaffected. If the count is not one, the expectation fails
    // but the function still returns index 0 or an empty string.
    g_handled.clear();
    logging::SetLogMessageHandler(&CapturingMessageHandler);
    log();
    logging::SetLogMessageHandler(NULL);
    EXPECT_EQ(1u, g_handled.size());
    return g_handled.empty() ? std::string() : g_handled[0];
  }

  // dir_ is declared after temp_, so it is initialized from an already constructed TempDir.
  base::test::TempDir temp_{"logging_test"};
  const std::string dir_ = temp_.path();
};

TEST_F(LoggingTest, DefaultPrefixOnStderr) {
  StderrCapture capture(Path("err"));
  // __LINE__ + 1 names the LOG line below, which the prefix must quote.
  const int line = __LINE__ + 1;
  LOG(INFO) << "hello " << 42;
  std::string out = capture.Stop();

  std::smatch m;
  // The default prefix is [tid:MMDD/HHMMSS:INFO:file(line)]. Groups 2 and 3 are month and day, and
  // groups 4 to 6 are hour, minute and second.
  std::regex re("^\\[(\\d+):(\\d\\d)(\\d\\d)/(\\d\\d)(\\d\\d)(\\d\\d):INFO:(.*)\\((\\d+)\\)\\] hello 42\n$");
  ASSERT_TRUE(std::regex_match(out, m, re)) << out;
  EXPECT_EQ(std::to_string(syscall(SYS_gettid)), m[1].str());
  EXPECT_GE(std::stoi(m[2].str()), 1);
  EXPECT_LE(std::stoi(m[2].str()), 12);
  EXPECT_LE(std::stoi(m[4].str()), 23);
  EXPECT_EQ(__FILE__, m[7].str());  // forward slashes do not shorten the path
  EXPECT_EQ(std::to_string(line), m[8].str());
}

TEST_F(LoggingTest, PrefixItems) {
  struct Case {
    bool pid, tid, date, time, tick;
    std::string prefix_re;
  };
  const std::string pid = std::to_string(getpid());
  const std::string tid = std::to_string(syscall(SYS_gettid));
  // Argument order is pid, tid, date, time, tick. Date alone gives four digits directly followed
  // by the severity. Time and tick each give six digits and a colon. With all items, date and time
  // are joined by a slash.
  const Case cases[] = {
      {false, false, true, false, false, "\\[\\d{4}INFO:"},
      {false, false, false, true, false, "\\[\\d{6}:INFO:"},
      {false, false, false, false, false, "\\[INFO:"},
      {false, false, false, false, true, "\\[\\d{6}:INFO:"},
      {true, false, false, false, false, "\\[" + pid + ":INFO:"},
      {false, true, false, false, false, "\\[" + tid + ":INFO:"},
      {true, true, true, true, true, "\\[" + pid + ":" + tid + ":\\d{4}/\\d{6}:\\d{6}:INFO:"},
  };
  for (const Case& c : cases) {
    logging::SetLogItems(c.pid, c.tid, c.date, c.time, c.tick);
    std::string text = Handled([] { LOG(INFO) << "x"; });
    EXPECT_TRUE(std::regex_match(text, std::regex(c.prefix_re + ".*\\] x\n")))
        << c.prefix_re << " vs " << text;
  }
}

TEST_F(LoggingTest, ZeroFillStaysOnStream) {
  // With the default items, the expected text 0007 shows the zero fill used for date and time
  // still set on the stream when the message is written.
  std::string text = Handled([] { LOG(INFO) << std::setw(4) << 7; });
  EXPECT_NE(std::string::npos, text.find(")] 0007\n")) << text;
  // Without date, time or tick count no fill was set.
  logging::SetLogItems(false, true, false, false, false);
  text = Handled([] { LOG(INFO) << std::setw(4) << 7; });
  EXPECT_NE(std::string::npos, text.find(")]    7\n")) << text;
}

TEST_F(LoggingTest, SourcePathAfterLastBackslash) {
  logging::SetLogItems(false, false, false, false, false);
  // Only the part after the last backslash is printed, while a forward-slash path stays whole.
  // Severity defaults to INFO. A message with nothing streamed still ends with a space and a
  // newline after the bracket.
  std::string text =
      Handled([] { logging::LogMessage("c:\\src\\b.cc", 87, logging::LOG_ERROR).stream() << "t"; });
  EXPECT_EQ("[ERROR:b.cc(87)] t\n", text);
  text = Handled([] { logging::LogMessage("dir/b.cc", 9).stream() << "t"; });
  EXPECT_EQ("[INFO:dir/b.cc(9)] t\n", text);
  text = Handled([] { logging::LogMessage("f.cc", 1, logging::LOG_WARNING, 3).stream(); });
  EXPECT_EQ("[WARNING:f.cc(1)] \n", text);
}

TEST_F(LoggingTest, Destinations) {
  struct Case {
    logging::LoggingDestination dest;
    bool info_to_stderr, to_file;
  };
  // Here the system debug log means stderr for INFO and WARNING. ERROR reaches stderr under every
  // destination, and the file gets lines only when the destination includes it.
  const Case cases[] = {
      {logging::LOG_NONE, false, false},
      {logging::LOG_ONLY_TO_FILE, false, true},
      {logging::LOG_ONLY_TO_SYSTEM_DEBUG_LOG, true, false},
      {logging::LOG_TO_BOTH_FILE_AND_SYSTEM_DEBUG_LOG, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dest);
    const std::string file = Path("dest.log");
    // DELETE_OLD_LOG_FILE together with the unlink at the end keeps each case from seeing earlier
    // cases' lines.
    logging::InitLogging(file.c_str(), c.dest, logging::LOCK_LOG_FILE,
                         logging::DELETE_OLD_LOG_FILE);
    std::string err;
    {
      StderrCapture capture(Path("err"));
      LOG(INFO) << "info-line";
      LOG(WARNING) << "warning-line";
      LOG(ERROR) << "error-line";
      err = capture.Stop();
    }
    logging::CloseLogFile();
    const std::string in_file = ReadFile(file);
    EXPECT_EQ(c.info_to_stderr, err.find("info-line") != std::string::npos) << err;
    EXPECT_EQ(c.info_to_stderr, err.find("warning-line") != std::string::npos) << err;
    EXPECT_NE(std::string::npos, err.find("error-line")) << err;  // always
    EXPECT_EQ(c.to_file, in_file.find("info-line") != std::string::npos) << in_file;
    EXPECT_EQ(c.to_file, in_file.find("error-line") != std::string::npos) << in_file;
    unlink(file.c_str());
  }
}

TEST_F(LoggingTest, LogFileAppendDeleteAndReopen) {
  const std::string file = Path("f.log");
  {
    std::ofstream out(file.c_str());
    out << "old\n";
  }
  // APPEND_TO_OLD_LOG_FILE keeps the preexisting "old" line at offset 0.
  logging::InitLogging(file.c_str(), logging::LOG_ONLY_TO_FILE, logging::LOCK_LOG_FILE,
                       logging::APPEND_TO_OLD_LOG_FILE);
  LOG(INFO) << "one";
  // Closing is not final: the next message reopens the file, appending.
  logging::CloseLogFile();
  LOG(INFO) << "two";
  std::string text = ReadFile(file);
  EXPECT_EQ(0u, text.find("old\n")) << text;
  EXPECT_LT(text.find("] one\n"), text.find("] two\n")) << text;

  // Reinitializing with DELETE_OLD_LOG_FILE discards everything written before, including "old",
  // "one" and "two".
  logging::InitLogging(file.c_str(), logging::LOG_ONLY_TO_FILE, logging::DONT_LOCK_LOG_FILE,
                       logging::DELETE_OLD_LOG_FILE);
  LOG(INFO) << "three";
  text = ReadFile(file);
  EXPECT_EQ(std::string::npos, text.find("old")) << text;
  EXPECT_NE(std::string::npos, text.find("] three\n")) << text;
}

TEST_F(LoggingTest, UnopenableLogFileIsAbsorbed) {
  const std::string file = Path("missing-dir/f.log");
  logging::InitLogging(file.c_str(), logging::LOG_TO_BOTH_FILE_AND_SYSTEM_DEBUG_LOG,
                       logging::LOCK_LOG_FILE, logging::APPEND_TO_OLD_LOG_FILE);
  // The missing directory makes opening fail. InitializeLogFileHandle reports false, yet logging
  // goes on to stderr.
  EXPECT_FALSE(logging::InitializeLogFileHandle());
  StderrCapture capture(Path("err"));
  LOG(INFO) << "still on stderr";
  EXPECT_NE(std::string::npos, capture.Stop().find("still on stderr"));
}

TEST_F(LoggingTest, FilterPrefix) {
  // The expectations show the prefix is matched against the start of the message text and only
  // below ERROR. "ab" is shorter than "abc" and is dropped, the warning lacks the prefix and is
  // dropped, and the error passes anyway.
  logging::SetLogFilterPrefix("abc");
  StderrCapture capture(Path("err"));
  LOG(INFO) << "xyz-info";
  LOG(INFO) << "abcdef-info";
  LOG(INFO) << "ab";
  LOG(WARNING) << "xyz-warning";
  LOG(ERROR) << "xyz-error";
  logging::SetLogFilterPrefix(NULL);
  LOG(INFO) << "unfiltered";
  std::string err = capture.Stop();
  EXPECT_EQ(std::string::npos, err.find("xyz-info")) << err;
  EXPECT_NE(std::string::npos, err.find("] abcdef-info\n")) << err;
  EXPECT_EQ(std::string::npos, err.find("] ab\n")) << err;
  EXPECT_EQ(std::string::npos, err.find("xyz-warning")) << err;
  EXPECT_NE(std::string::npos, err.find("xyz-error")) << err;
  EXPECT_NE(std::string::npos, err.find("unfiltered")) << err;
}

TEST_F(LoggingTest, MinLogLevelDropsBeforeHandlers) {
  // Messages under the minimum never reach the message handler, so only the ERROR is counted.
  logging::SetMinLogLevel(logging::LOG_ERROR);
  EXPECT_EQ(logging::LOG_ERROR, logging::GetMinLogLevel());
  logging::SetLogMessageHandler(&CapturingMessageHandler);
  LOG(WARNING) << "dropped";
  LOG(ERROR) << "kept";
  ASSERT_EQ(1u, g_handled.size());
  EXPECT_NE(std::string::npos, g_handled[0].find(":ERROR:"));
  EXPECT_EQ(logging::LOG_ERROR, g_handled_severity[0]);

  // Above FATAL even a failed check is dropped and the program goes on.
  logging::SetMinLogLevel(logging::LOG_NUM_SEVERITIES);
  CHECK(false);
  EXPECT_EQ(1u, g_handled.size());
}

TEST_F(LoggingTest, MessageHandlerTakesOverFatal) {
  StderrCapture capture(Path("err"));
  logging::SetLogMessageHandler(&CapturingMessageHandler);
  // With the handler returning true, the FATAL text goes only to the handler: stderr stays empty
  // and the process keeps running.
  LOG(FATAL) << "taken over";
  std::string err = capture.Stop();
  EXPECT_EQ("", err);
  ASSERT_EQ(1u, g_handled.size());
  EXPECT_EQ(logging::LOG_FATAL, g_handled_severity[0]);
  EXPECT_NE(std::string::npos, g_handled[0].find(":FATAL:"));
  EXPECT_NE(std::string::npos, g_handled[0].find("] taken over\n"));
}

TEST_F(LoggingTest, MessageHandlerReturningFalseLetsMessageThrough) {
  g_handler_result = false;
  logging::SetLogMessageHandler(&CapturingMessageHandler);
  StderrCapture capture(Path("err"));
  LOG(INFO) << "through";
  std::string err = capture.Stop();
  ASSERT_EQ(1u, g_handled.size());
  // Byte-identical texts show the handler sees the full prefixed line that is then written.
  EXPECT_EQ(g_handled[0], err);
}

TEST_F(LoggingTest, ReportHandlerSeesOnlyErrorReport) {
  logging::SetLogReportHandler(&CapturingHandler);
  StderrCapture capture(Path("err"));
  LOG(ERROR) << "plain";
  // ERROR_REPORT goes to both the report handler and stderr. A plain ERROR never reaches the
  // report handler.
  LOG(ERROR_REPORT) << "report";
  std::string err = capture.Stop();
  ASSERT_EQ(1u, g_handled.size());
  EXPECT_NE(std::string::npos, g_handled[0].find(":ERROR_REPORT:"));
  EXPECT_NE(std::string::npos, g_handled[0].find("] report\n"));
  EXPECT_NE(std::string::npos, err.find("] report\n"));  // also on stderr
}

TEST_F(LoggingTest, AssertHandlerContinuesAfterFailedCheck) {
  // With an assert handler, a failed CHECK returns instead of trapping, so after advances past
  // both checks.
  logging::SetLogAssertHandler(&CapturingHandler);
  int after = 0;
  std::string err;
  {
    StderrCapture capture(Path("err"));
    // Streamed text follows the condition after a period and a space.
    CHECK(after == 1) << "more";
    after = 1;
    int x = 1, y = 2;
    CHECK_EQ(x, y);
    after = 2;
    err = capture.Stop();
  }
  EXPECT_EQ(2, after);
  ASSERT_EQ(2u, g_handled.size());
  EXPECT_NE(std::string::npos, g_handled[0].find(":FATAL:"));
  EXPECT_NE(std::string::npos, g_handled[0].find("] Check failed: after == 1. more\n"));
  EXPECT_NE(std::string::npos, g_handled[1].find("] Check failed: x == y (1 vs. 2)\n"));
  // The handler gets the whole text that was written, trace included.
  EXPECT_EQ(g_handled[0] + g_handled[1], err);
  // A two-value failure ends with a stack trace: a symbol header or the raw-address header, then
  // tab-indented frames and a blank line.
  EXPECT_TRUE(std::regex_search(
      g_handled[1], std::regex("\\(1 vs. 2\\)\n(Backtrace:\n|Unable get symbols for backtrace "
                               "\\(.*\\)\\. Dumping raw addresses in trace:\n)(\t[^\n]+\n)+\n$")))
      << g_handled[1];
}

TEST_F(LoggingTest, TwoValueCheckTexts) {
  logging::SetLogAssertHandler(&CapturingHandler);
  StderrCapture capture(Path("err"));
  int try_time = 9;
  // ++try_time yields 10 in both the comparison and the text, so 10 < 10 fails and prints (10 vs.
  // 10).
  CHECK_LT(++try_time, 10);
  unsigned long size = 5;
  unsigned int limit = 4;
  // An unsigned long compared with an unsigned int builds, and 5 <= 4 fails.
  CHECK_LE(size, limit);
  CHECK_GE(1, 2);
  CHECK_NE(3, 3);
  CHECK_GT(1, 1);
  CHECK_EQ(size, 5);  // holds: no message
  capture.Stop();
  ASSERT_EQ(5u, g_handled.size());
  EXPECT_NE(std::string::npos, g_handled[0].find("Check failed: ++try_time < 10 (10 vs. 10)\n"));
  EXPECT_NE(std::string::npos, g_handled[1].find("Check failed: size <= limit (5 vs. 4)\n"));
  EXPECT_NE(std::string::npos, g_handled[2].find("Check failed: 1 >= 2 (1 vs. 2)\n"));
  EXPECT_NE(std::string::npos, g_handled[3].find("Check failed: 3 != 3 (3 vs. 3)\n"));
  EXPECT_NE(std::string::npos, g_handled[4].find("Check failed: 1 > 1 (1 vs. 1)\n"));
}

TEST_F(LoggingTest, TwoValueCheckLeavesCallersElseAlone) {
  bool else_taken = false;
  // CHECK_EQ as an unbraced if body must expand so that the else still binds to this if.
  if (false)
    CHECK_EQ(1, 1);
  else
    else_taken = true;
  EXPECT_TRUE(else_taken);
}

TEST_F(LoggingTest, ConditionalFormsBuildNothing) {
  logging::SetLogMessageHandler(&CapturingMessageHandler);
  int evaluated = 0;
  // Passing or disabled forms must not evaluate their stream operands, so evaluated stays 0. With
  // FLAGS_v at 2, VLOG(2) logs as INFO and VLOG(3) does not.
  VLOG(1) << ++evaluated;
  CHECK(true) << ++evaluated;
  CHECK_EQ(1, 1) << ++evaluated;
  EXPECT_EQ(0, evaluated);
  EXPECT_TRUE(g_handled.empty());
  FLAGS_v = 2;
  VLOG(2) << "v2";
  VLOG(3) << "v3";
  ASSERT_EQ(1u, g_handled.size());
  EXPECT_NE(std::string::npos, g_handled[0].find(":INFO:"));
  EXPECT_NE(std::string::npos, g_handled[0].find("] v2\n"));
}

TEST_F(LoggingTest, ErrnoMessage) {
  std::string text = Handled([] {
    // errno is set just before PLOG reads it. The text then adds ": " and the system's message for
    // the code.
    errno = ENOENT;
    PLOG(ERROR) << "open x";
  });
  EXPECT_NE(std::string::npos, text.find(":ERROR:")) << text;
  EXPECT_NE(std::string::npos, text.find("] open x: No such file or directory\n")) << text;
}

TEST_F(LoggingTest, BusinessIdPerThread) {
  logging::LogAdditionInfo* info = logging::LogAdditionInfo::GetInstance();
  // GetInstance returns one shared object, while the id stored through it is per thread.
  EXPECT_EQ(info, logging::LogAdditionInfo::GetInstance());
  logging::SetLogItems(false, false, false, false, false);

  info->AddBusinessIDByThread(42);
  EXPECT_EQ(42u, info->GetBusinessID());
  std::string text = Handled([] { logging::LogMessage("a.cc", 1).stream() << "t"; });
  // A nonzero id appears as [bid:N] between the prefix and the message.
  EXPECT_EQ("[INFO:a.cc(1)] [bid:42] t\n", text);

  // Another thread has its own (absent) id.
  std::string other;
  // The new thread never set an id, so its line has no tag. It uses the shared g_handled while the
  // main thread waits in join.
  std::thread t([&] {
    other = Handled([] { logging::LogMessage("a.cc", 2).stream() << "t"; });
  });
  t.join();
  EXPECT_EQ("[INFO:a.cc(2)] t\n", other);

  // The prefix holds no id while the setting is off.
  FLAGS_enable_addition_info_business_id = false;
  text = Handled([] { logging::LogMessage("a.cc", 3).stream() << "t"; });
  EXPECT_EQ("[INFO:a.cc(3)] t\n", text);
  FLAGS_enable_addition_info_business_id = true;

  // The largest 64-bit unsigned value prints in full, without wrapping.
  info->AddBusinessIDByThread(18446744073709551615ULL);
  text = Handled([] { logging::LogMessage("a.cc", 4).stream() << "t"; });
  EXPECT_EQ("[INFO:a.cc(4)] [bid:18446744073709551615] t\n", text);

  // Id 0 cannot be told from none and is not printed.
  info->AddBusinessIDByThread(0);
  text = Handled([] { logging::LogMessage("a.cc", 5).stream() << "t"; });
  EXPECT_EQ("[INFO:a.cc(5)] t\n", text);

  info->AddBusinessIDByThread(7);
  info->RemoveBusinessIDByThread();
  EXPECT_EQ(0u, info->GetBusinessID());
  std::ostringstream os;
  // Streaming the info object when no id is set writes nothing.
  os << *info;
  EXPECT_EQ("", os.str());
}

TEST_F(LoggingTest, RawLog) {
  struct Case {
    int level;
    const char* message;
    const char* expected;
  };
  // RawLog writes the message without a prefix and adds a newline only when one is missing. An
  // empty message writes nothing, and a message under the minimum level is dropped.
  const Case cases[] = {
      {logging::LOG_INFO, "x", "x\n"},
      {logging::LOG_INFO, "x\n", "x\n"},
      {logging::LOG_INFO, "", ""},
      {logging::LOG_ERROR, "two\nlines", "two\nlines\n"},
      {logging::LOG_INFO, "below", ""},  // min level raised for this one
  };
  for (const Case& c : cases) {
    // Only the "below" case raises the minimum to WARNING. Every other case runs at level 0.
    logging::SetMinLogLevel(std::string(c.message) == "below" ? logging::LOG_WARNING : 0);
    StderrCapture capture(Path("err"));
    logging::RawLog(c.level, c.message);
    EXPECT_EQ(c.expected, capture.Stop()) << c.message;
  }
}

TEST_F(LoggingTest, WideStringIsWrittenAsUtf8) {
  std::ostringstream os;
  // Wide strings stream as UTF-8: the accented e takes 2 bytes, the euro sign 3 and the emoji 4.
  os << L"h\u00e9\u20ac\U0001F600!";
  EXPECT_EQ("h\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80!", os.str());
  std::ostringstream bad;
  // The lone surrogate and the value above 0x10FFFF each become the same three-byte sequence, and
  // the null wide pointer adds nothing.
  const wchar_t invalid[] = {L'a', static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000), 0};
  bad << invalid << static_cast<const wchar_t*>(NULL);
  EXPECT_EQ("a\xef\xbf\xbd\xef\xbf\xbd", bad.str());
}

// Two threads log to a file that neither has opened yet; every line must
// arrive whole and exactly once, under either lock.
// What a log sink received.
struct SinkLine {
  int severity;
  std::string file;
  int line;
  std::string text;
};

// arg must point to a std::vector<SinkLine>. File and text are copied into std::string, so records
// outlive the callback's pointers.
void RecordingSink(void* arg, int severity, const char* file, int line, const char* text) {
  static_cast<std::vector<SinkLine>*>(arg)->push_back(SinkLine{severity, file, line, text});
}

void LoggingSink(void* arg, int severity, const char* file, int line, const char* text) {
  RecordingSink(arg, severity, file, line, text);
  // The test expects this nested line on stderr and not as a second sink record.
  LOG(ERROR) << "logged from inside the sink";  // must not recurse or deadlock
}

// The lines held since the program was loaded (the registrations) are
// handed to the first sink of the process: take them before a test.
void DrainHeldLines() {
  // Installing a sink and then removing it takes the held lines. The sink is removed before held
  // goes out of scope, so no log call reaches the vector after it is destroyed.
  std::vector<SinkLine> held;
  logging::SetLogSink(&RecordingSink, &held);
  logging::SetLogSink(NULL, NULL);
}

TEST_F(LoggingTest, SinkTakesLinesInsteadOfStderr) {
  // Drained first, so the single recorded line is this test's own.
  DrainHeldLines();
  std::vector<SinkLine> lines;
  StderrCapture capture(Path("err"));
  logging::SetLogSink(&LoggingSink, &lines);
  const int line = __LINE__ + 1;
  LOG(ERROR) << "to the sink " << 1;
  // A line under the minimum level is dropped before it reaches the sink.
  logging::SetMinLogLevel(logging::LOG_WARNING);
  LOG(INFO) << "below the level";
  logging::SetMinLogLevel(0);
  logging::SetLogSink(NULL, NULL);
  LOG(WARNING) << "back on stderr";
  const std::string err = capture.Stop();

  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(logging::LOG_ERROR, lines[0].severity);
  EXPECT_EQ(__FILE__, lines[0].file);
  EXPECT_EQ(line, lines[0].line);
  EXPECT_EQ("to the sink 1", lines[0].text);  // no prefix, no newline
  // Only the sink's own line and the one after the sink was removed.
  EXPECT_EQ(std::string::npos, err.find("to the sink")) << err;
  EXPECT_NE(std::string::npos, err.find("logged from inside the sink")) << err;
  EXPECT_NE(std::string::npos, err.find("back on stderr")) << err;
}

TEST_F(LoggingTest, HeldLinesWaitForTheFirstSink) {
  DrainHeldLines();
  std::vector<SinkLine> lines;
  StderrCapture capture(Path("err"));
  {
    // While hold lives, INFO lines are held for the first sink instead of going to stderr. WARNING
    // still goes to stderr.
    logging::ScopedHoldForSink hold;
    LOG(INFO) << "held " << 1;
    LOG(WARNING) << "not held";
  }
  LOG(INFO) << "after the hold";
  const std::string err = capture.Stop();
  EXPECT_EQ(std::string::npos, err.find("held 1")) << err;
  EXPECT_NE(std::string::npos, err.find("not held")) << err;
  EXPECT_NE(std::string::npos, err.find("after the hold")) << err;

  // The first sink after the hold receives the held line when installed. Removing it and
  // installing another hands nothing more.
  logging::SetLogSink(&RecordingSink, &lines);
  logging::SetLogSink(NULL, NULL);
  std::vector<SinkLine> later;
  logging::SetLogSink(&RecordingSink, &later);  // handed over once only
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ("held 1", lines[0].text);
  EXPECT_EQ(logging::LOG_INFO, lines[0].severity);
  EXPECT_TRUE(later.empty());
}

TEST_F(LoggingTest, ErrorsOfACaptureThatReturnsThemAreWarnings) {
  DrainHeldLines();
  std::vector<SinkLine> lines;
  logging::SetLogSink(&RecordingSink, &lines);
  {
    // Under kReturnsErrors, an error reaches the sink as WARNING and is collected into Text().
    logging::ScopedLogCapture returned(logging::ScopedLogCapture::kReturnsErrors);
    LOG(ERROR) << "returned";
    {
      logging::ScopedLogCapture kept;  // the innermost capture decides
      LOG(ERROR) << "kept";
    }
    // The inner capture took "kept", so the outer capture holds only its own line.
    EXPECT_EQ("returned", returned.Text());
  }
  LOG(ERROR) << "plain";
  logging::SetLogSink(NULL, NULL);
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ(logging::LOG_WARNING, lines[0].severity);
  EXPECT_EQ(logging::LOG_ERROR, lines[1].severity);
  EXPECT_EQ(logging::LOG_ERROR, lines[2].severity);
}

// The same fixture, run once per locking state.
class LoggingThreadsTest : public LoggingTest,
                           public ::testing::WithParamInterface<logging::LogLockingState> {};

TEST_P(LoggingThreadsTest, TwoThreadsShareTheLogFile) {
  const std::string file = Path("threads.log");
  logging::InitLogging(file.c_str(), logging::LOG_ONLY_TO_FILE, GetParam(),
                       logging::DELETE_OLD_LOG_FILE);
  logging::CloseLogFile();  // both threads race to open it again
  const int kLines = 500;
  auto writer = [&](int id) {
    // Each thread numbers its lines, so the reader can check order and completeness per thread.
    for (int i = 0; i < kLines; ++i) LOG(INFO) << "thread " << id << " line " << i;
  };
  std::thread a(writer, 0), b(writer, 1);
  a.join();
  b.join();
  logging::CloseLogFile();

  std::ifstream in(file.c_str());
  std::string line;
  int next[2] = {0, 0};
  std::regex re("^\\[\\d+:\\d{4}/\\d{6}:INFO:.*\\] thread (\\d) line (\\d+)$");
  while (std::getline(in, line)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, re)) << line;
    const int id = std::stoi(m[1].str());
    // Per-thread indices must arrive in order, with no gaps or repeats. A torn or interleaved line
    // would already fail the regex.
    EXPECT_EQ(next[id], std::stoi(m[2].str()));
    next[id]++;
  }
  EXPECT_EQ(kLines, next[0]);
  EXPECT_EQ(kLines, next[1]);
}

INSTANTIATE_TEST_SUITE_P(LockStates, LoggingThreadsTest,
                         ::testing::Values(logging::LOCK_LOG_FILE, logging::DONT_LOCK_LOG_FILE));

using LoggingDeathTest = LoggingTest;

// The comma in the declaration would split an EXPECT_EXIT macro argument, because braces do not
// group macro arguments, so this code lives in a function.
void FailCheckEq() {
  int x = 1, y = 2;
  CHECK_EQ(x, y);
}

// Without an assert handler, a failed CHECK, a failed CHECK_EQ and LOG(FATAL) each write their
// text to stderr and end the process by SIGTRAP.
TEST_F(LoggingDeathTest, FailedChecksTrap) {
  EXPECT_EXIT({ CHECK(1 == 2) << "boom"; }, ::testing::KilledBySignal(SIGTRAP),
              "Check failed: 1 == 2. boom\n");
  EXPECT_EXIT(FailCheckEq(), ::testing::KilledBySignal(SIGTRAP),
              "Check failed: x == y \\(1 vs. 2\\)\n(Backtrace:|Unable get symbols for backtrace)");
  EXPECT_EXIT({ LOG(FATAL) << "fatal text"; }, ::testing::KilledBySignal(SIGTRAP),
              ":FATAL:.*\\] fatal text\n");
}

TEST_F(LoggingDeathTest, RawLogFatalTrapsEvenWhenSuppressed) {
  // A FATAL RawLog traps even when the minimum level suppresses its text, in which case stderr is
  // empty.
  EXPECT_EXIT(
      {
        logging::SetMinLogLevel(logging::LOG_NUM_SEVERITIES);
        logging::RawLog(logging::LOG_FATAL, "raw fatal");
      },
      ::testing::KilledBySignal(SIGTRAP), "^$");
  EXPECT_EXIT(logging::RawLog(logging::LOG_FATAL, "raw fatal"),
              ::testing::KilledBySignal(SIGTRAP), "raw fatal\n");
}

}  // namespace

namespace {

// Runs in a freshly started process (threadsafe death test style), so no
// earlier test has named a log file yet.
void LogToDefaultFileAndExit() {
  // Uses TMPDIR when it is set and nonempty, otherwise /tmp.
  const char* tmp = getenv("TMPDIR");
  std::string templ = std::string(tmp != NULL && *tmp ? tmp : "/tmp") + "/logging_default.XXXXXX";
  // mkdtemp rewrites XXXXXX in place, so it needs a writable, null-terminated buffer.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  // Exit code 2 marks a setup failure, separate from the missing-line result 1.
  if (mkdtemp(buf.data()) == NULL || chdir(buf.data()) != 0) exit(2);
  // A NULL name selects the default file, expected as debug.log in the current directory.
  logging::InitLogging(NULL, logging::LOG_ONLY_TO_FILE, logging::LOCK_LOG_FILE,
                       logging::APPEND_TO_OLD_LOG_FILE);
  LOG(INFO) << "to the default file";
  logging::CloseLogFile();
  const bool found =
      ReadFile(std::string(buf.data()) + "/debug.log").find("] to the default file\n") !=
      std::string::npos;
  unlink((std::string(buf.data()) + "/debug.log").c_str());
  rmdir(buf.data());
  exit(found ? 0 : 1);
}

TEST(LoggingDefaultFileDeathTest, DefaultNameIsDebugLogInCurrentDirectory) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(LogToDefaultFileAndExit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
