#include "file/sstable/internal/parallel_text_scan.h"

#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "file/sstable/internal/text_file_test_util.h"
#include "gtest/gtest.h"

namespace file {
namespace sstable {
namespace {

typedef std::pair<std::string, std::string> Pair;

// Keeps what its thread gives it; refuses the key refuse_key.
class KeepingSink : public TextEntrySink {
 public:
  bool Add(const char* key, size_t key_size, const char* value, size_t value_size,
           std::string* reason) override {
    EXPECT_EQ(0, finishes);
    if (std::string(key, key_size) == refuse_key) {
      *reason = "refused " + refuse_key;
      return false;
    }
    entries.emplace_back(std::string(key, key_size), std::string(value, value_size));
    return true;
  }
  bool Finish(std::string* reason) override {
    ++finishes;
    *reason = "cannot finish";
    return !fail_finish;
  }

  std::vector<Pair> entries;
  std::string refuse_key = "(none)";
  bool fail_finish = false;
  int finishes = 0;
};

class ParallelTextScanTest : public TextFileTest {
 protected:
  // Scans with threads sinks in pieces of piece bytes; every sink's
  // entries, sorted, in *all.
  ParallelTextScan::Outcome Scan(std::vector<KeepingSink>* sinks, uint64_t piece,
                                 std::vector<Pair>* all, int64_t* line = nullptr,
                                 std::string* reason = nullptr) {
    ParallelTextScan scan(path_, kEscaped, piece);
    std::vector<TextEntrySink*> pointers;
    for (KeepingSink& sink : *sinks) pointers.push_back(&sink);
    const ParallelTextScan::Outcome outcome = scan.Run(pointers, nullptr);
    all->clear();
    for (const KeepingSink& sink : *sinks) {
      all->insert(all->end(), sink.entries.begin(), sink.entries.end());
    }
    std::sort(all->begin(), all->end());
    if (outcome == ParallelTextScan::kDone) {
      EXPECT_EQ(static_cast<int64_t>(all->size()), scan.entries());
    }
    if (line != nullptr) *line = scan.line_number();
    if (reason != nullptr) *reason = scan.reason();
    return outcome;
  }
};

// Every line reaches exactly one sink, whatever the cut points: a CRLF line,
// escaped tabs and newlines, an empty entry, a line longer than most
// pieces, and a last line without a newline. Each thread's sink is
// finished once.
TEST_F(ParallelTextScanTest, EveryEntryReachesOneSinkAtEveryPieceSize) {
  const std::string long_value(300, 'x');
  const std::string file = "a\t1\r\nb\\tc\td\\ne\n\t\nkey\tv\nlong\t" + long_value +
                           "\nx\\\\y\tz\nlast\tline";
  Write(file);
  std::vector<Pair> expected = {{"a", "1\r"},  {"b\tc", "d\ne"},     {"", ""},
                                {"key", "v"},  {"long", long_value}, {"x\\y", "z"},
                                {"last", "line"}};
  std::sort(expected.begin(), expected.end());
  for (uint64_t piece = 1; piece <= file.size() + 1; ++piece) {
    for (size_t threads = 1; threads <= 3; ++threads) {
      std::vector<KeepingSink> sinks(threads);
      std::vector<Pair> all;
      ASSERT_EQ(ParallelTextScan::kDone, Scan(&sinks, piece, &all))
          << "piece " << piece << ", threads " << threads;
      EXPECT_EQ(expected, all) << "piece " << piece << ", threads " << threads;
      for (const KeepingSink& sink : sinks) EXPECT_EQ(1, sink.finishes);
    }
  }
}

// The first failing line in file order is the one reported, with its
// exact number, whichever thread met which failure first; nothing is
// finished then. A sink whose Finish fails fails the scan.
TEST_F(ParallelTextScanTest, FirstFailureInFileOrderNamesItsLine) {
  std::string file;
  for (int i = 1; i <= 20000; ++i) {
    if (i == 12345) {
      file += "bad \\q escape\tv\n";
    } else if (i == 15000) {
      file += "no tab\n";
    } else {
      file += "key" + std::to_string(i) + "\tvalue\n";
    }
  }
  Write(file);
  const struct {
    const char* refuse;
    ParallelTextScan::Outcome outcome;
    int64_t line;
  } kCases[] = {{"(none)", ParallelTextScan::kMalformed, 12345},
                {"key9000", ParallelTextScan::kRefused, 9000},
                {"key19000", ParallelTextScan::kMalformed, 12345}};
  for (const auto& c : kCases) {
    for (size_t threads : {1, 2, 4}) {
      SCOPED_TRACE(std::string(c.refuse) + ", threads " + std::to_string(threads));
      std::vector<KeepingSink> sinks(threads);
      for (KeepingSink& sink : sinks) sink.refuse_key = c.refuse;
      std::vector<Pair> all;
      int64_t line;
      std::string reason;
      EXPECT_EQ(c.outcome, Scan(&sinks, 4096, &all, &line, &reason));
      EXPECT_EQ(c.line, line);
      if (c.outcome == ParallelTextScan::kRefused) { EXPECT_EQ("refused key9000", reason); }
      for (const KeepingSink& sink : sinks) EXPECT_EQ(0, sink.finishes);
    }
  }
  Write("a\tb\nc\td\n");
  std::vector<KeepingSink> sinks(2);
  sinks[1].fail_finish = true;
  std::vector<Pair> all;
  std::string reason;
  EXPECT_EQ(ParallelTextScan::kFinishFailed, Scan(&sinks, 1, &all, nullptr, &reason));
  EXPECT_EQ("cannot finish", reason);
}

TEST_F(ParallelTextScanTest, MissingFileIsAReadError) {
  ParallelTextScan scan(path_ + "-missing", kEscaped, 0);
  KeepingSink sink;
  EXPECT_EQ(ParallelTextScan::kReadError, scan.Run({&sink}, nullptr));
  EXPECT_NE(std::string::npos, scan.status().message().find(path_ + "-missing"));
  EXPECT_EQ(0, sink.finishes);
}

}  // namespace
}  // namespace sstable
}  // namespace file
