// The main of every GoogleTest program (one per folder, see
// cmake/test_programs.cmake). With VAROTABLE_TEST_FILE set to a test file's
// path from the project root (base/flags_test.cc), it runs only the tests
// defined in that file, so that each file's tests get a process of their own,
// as they would in a program of their own. An explicit --gtest_filter (which a
// death test's child process also gets) takes precedence.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gtest/gtest.h"

namespace {

// Whether the source path a test was compiled from, absolute or relative to
// wherever the compiler ran, names the file `wanted`.
bool SameFile(const std::string& compiled, const std::string& wanted) {
  if (compiled.size() < wanted.size() ||
      compiled.compare(compiled.size() - wanted.size(), wanted.size(), wanted) != 0) {
    return false;
  }
  return compiled.size() == wanted.size() || compiled[compiled.size() - wanted.size() - 1] == '/';
}

// The filter that selects every test defined in `wanted`; empty if none is.
std::string FilterOfFile(const std::string& wanted) {
  std::string filter;
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  for (int i = 0; i < unit.total_test_suite_count(); ++i) {
    const testing::TestSuite& suite = *unit.GetTestSuite(i);
    for (int j = 0; j < suite.total_test_count(); ++j) {
      const testing::TestInfo& test = *suite.GetTestInfo(j);
      if (test.file() == nullptr || !SameFile(test.file(), wanted)) continue;
      if (!filter.empty()) filter += ':';
      filter += std::string(test.test_suite_name()) + "." + test.name();
    }
  }
  return filter;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const char* wanted = getenv("VAROTABLE_TEST_FILE");
  if (wanted != nullptr && *wanted != '\0' && GTEST_FLAG_GET(filter) == "*") {
    const std::string filter = FilterOfFile(wanted);
    if (filter.empty()) {
      fprintf(stderr, "%s: no test is defined in VAROTABLE_TEST_FILE=%s\n", argv[0], wanted);
      return 1;
    }
    GTEST_FLAG_SET(filter, filter);
  }
  return RUN_ALL_TESTS();
}
