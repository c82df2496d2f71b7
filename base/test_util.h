// Fixtures shared by the tests (header only, linked into no library):
//   base::test::TempDir     a fresh directory under $TMPDIR (or /tmp),
//                           removed with everything in it when destroyed;
//   base::test::LogCapture  collects the log lines written while it exists,
//                           instead of printing them.
#ifndef BASE_TEST_UTIL_H_
#define BASE_TEST_UTIL_H_

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "base/logging.h"
#include "gtest/gtest.h"

namespace base {
namespace test {

class TempDir {
 public:
  // The directory's name starts with prefix.
  explicit TempDir(const std::string& prefix = "varotable_test") {
    const char* tmp = getenv("TMPDIR");
    std::string templ =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + ".XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    const char* made = mkdtemp(buf.data());
    EXPECT_TRUE(made != nullptr) << templ;
    path_ = made != nullptr ? made : "/nonexistent";
  }
  ~TempDir() {
    // Depth first, not following links, so that every entry is removed
    // before its directory.
    nftw(path_.c_str(), [](const char* path, const struct stat*, int, struct FTW*) {
      remove(path);
      return 0;
    }, 16, FTW_DEPTH | FTW_PHYS);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// One capture at a time: the logging library has one message handler.
class LogCapture {
 public:
  LogCapture() {
    EXPECT_TRUE(active_ == nullptr) << "log captures do not nest";
    active_ = this;
    logging::SetLogMessageHandler(&LogCapture::Handle);
  }
  ~LogCapture() {
    logging::SetLogMessageHandler(nullptr);
    active_ = nullptr;
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The lines so far, each as the logging library formatted it.
  const std::vector<std::string>& lines() const { return lines_; }
  // Whether some line contains text.
  bool Contains(const std::string& text) const {
    for (const std::string& line : lines_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  void Clear() { lines_.clear(); }

 private:
  static bool Handle(int severity, const std::string& line) {
    if (active_ != nullptr) active_->lines_.push_back(line);
    return true;  // handled: not printed
  }

  static inline LogCapture* active_ = nullptr;
  std::vector<std::string> lines_;
};

}  // namespace test
}  // namespace base

#endif  // BASE_TEST_UTIL_H_
