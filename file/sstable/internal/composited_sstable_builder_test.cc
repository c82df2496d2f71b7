#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/file.h"
#include "file/sstable/internal/builder_test_util.h"
#include "file/sstable/internal/sstable_builder.h"
#include "file/sstable/internal/sstable_internal.h"
#include "file/sstable/internal/table_writer.h"
#include "file/sstable/public/sstable_builder.h"

namespace file {
namespace {

using sstable::test::Entries;
using sstable::test::FileSizeLimit;
using sstable::test::LogLines;
using sstable::test::ReadEntries;

class CompositedBuilderTest : public sstable::test::IntermediateDirTest {
 protected:
  SSTableBuildOption Option(const std::string& name) const {
    SSTableBuildOption option;
    option.SetPath(dir_.File(name));
    return option;
  }
};

// An entry of 30 key and value bytes.
std::string Key30(int i) { return "key" + std::to_string(i); }
std::string Value30(int i) { return std::string(30 - Key30(i).size(), 'v'); }

// The entry that brings a batch to its budget closes it: with a budget of
// 100 and entries of 30 bytes the fourth (120 bytes) does; the fifth starts
// the second batch.
TEST_F(CompositedBuilderTest, FourthEntryOfThirtyBytesClosesABatchOfOneHundred) {
  CompositedSingleSSTableBuilder builder(Option("out"), 100);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(builder.Add(Key30(i), Value30(i)));
  EXPECT_TRUE(Intermediate().empty());
  ASSERT_TRUE(builder.Add(Key30(3), Value30(3)));
  const std::vector<std::string> first = Intermediate();
  ASSERT_EQ(1u, first.size());
  Entries batch;
  ASSERT_TRUE(ReadEntries(first[0], &batch));
  EXPECT_EQ(4u, batch.size());
  ASSERT_TRUE(builder.Add(Key30(4), Value30(4)));
  EXPECT_EQ(first, Intermediate());

  ASSERT_TRUE(builder.Flush());
  Entries out;
  ASSERT_TRUE(ReadEntries(dir_.File("out"), &out));
  ASSERT_EQ(5u, out.size());
  EXPECT_EQ(Key30(4), out[4].first);
  EXPECT_TRUE(Intermediate().empty());
}

// Counting what holding an entry costs: "key0" with 26 value bytes is held
// in 24 (its reference, which keeps a key's first 8 bytes) + 1 (the value's
// length) + 26 = 51 bytes, so a budget of 100 closes at the second entry,
// where key and value bytes alone would close it at the fourth.
TEST_F(CompositedBuilderTest, HeldBytesCountTowardsTheBudgetWhenAsked) {
  EXPECT_EQ(51u, SingleSSTableBuilder::HeldBytes(Key30(0).size(), Value30(0).size()));
  EXPECT_EQ(25u, SingleSSTableBuilder::HeldBytes(0, 0));
  EXPECT_EQ(24u + 4 + 2 + 200, SingleSSTableBuilder::HeldBytes(12, 200));
  CompositedSingleSSTableBuilder builder(Option("out"), 100);
  builder.SetCountHeldBytes(true);
  ASSERT_TRUE(builder.Add(Key30(0), Value30(0)));
  EXPECT_TRUE(Intermediate().empty());
  ASSERT_TRUE(builder.Add(Key30(1), Value30(1)));
  const std::vector<std::string> first = Intermediate();
  ASSERT_EQ(1u, first.size());
  Entries batch;
  ASSERT_TRUE(ReadEntries(first[0], &batch));
  EXPECT_EQ(2u, batch.size());
  ASSERT_TRUE(builder.Add(Key30(2), Value30(2)));
  ASSERT_TRUE(builder.Flush());
  Entries out;
  ASSERT_TRUE(ReadEntries(dir_.File("out"), &out));
  EXPECT_EQ(3u, out.size());
}

// Entries are sorted across batches, equal keys all kept; the intermediate
// tables are gone after Flush, and only the output is left.
TEST_F(CompositedBuilderTest, UnsortedInputIsSortedAcrossBatches) {
  {
    CompositedSingleSSTableBuilder builder(Option("small"), 1 << 20);
    for (const char* k : {"c", "a", "b"}) ASSERT_TRUE(builder.Add(k, std::string("v") + k));
    ASSERT_TRUE(builder.Flush());
    Entries out;
    ASSERT_TRUE(ReadEntries(dir_.File("small"), &out));
    EXPECT_EQ((Entries{{"a", "va"}, {"b", "vb"}, {"c", "vc"}}), out);
    EXPECT_TRUE(Intermediate().empty());
  }
  Entries expected;
  CompositedSingleSSTableBuilder builder(Option("large"), 2000);
  for (int i = 0; i < 3000; ++i) {
    const std::string key = "k" + std::to_string(i * 7919 % 1000);  // each key three times
    const std::string value = std::to_string(i);
    ASSERT_TRUE(builder.Add(key, value));
    expected.push_back(std::make_pair(key, value));
  }
  EXPECT_LE(5u, Intermediate().size());
  ASSERT_TRUE(builder.Flush());
  Entries out;
  ASSERT_TRUE(ReadEntries(dir_.File("large"), &out));
  // Equal keys from different batches may come in either order.
  std::sort(out.begin(), out.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, out);
  EXPECT_TRUE(Intermediate().empty());
  std::vector<std::string> files;
  File::GetFilesInDir(dir_.path(), &files);
  std::sort(files.begin(), files.end());
  EXPECT_EQ((std::vector<std::string>{dir_.File("large"), dir_.File("small")}), files);
}

// The last Add filling a batch exactly leaves a started, empty batch: it is
// dropped and the build succeeds with the others.
TEST_F(CompositedBuilderTest, ExactlyFilledLastBatchIsDropped) {
  CompositedSingleSSTableBuilder builder(Option("out"), 60);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(builder.Add(Key30(i), Value30(i)));
  EXPECT_EQ(2u, Intermediate().size());
  builder.AddMetaData("k", "first");
  builder.AddMetaData("k", "second");
  ASSERT_TRUE(builder.Flush());
  Entries out;
  ASSERT_TRUE(ReadEntries(dir_.File("out"), &out));
  EXPECT_EQ(4u, out.size());
  std::unique_ptr<SSTable> table(SSTable::Open(dir_.File("out"), SSTable::ON_DISK));
  ASSERT_TRUE(table != nullptr);
  EXPECT_EQ("second", table->GetMetaData("k"));
  EXPECT_TRUE(Intermediate().empty());
}

TEST_F(CompositedBuilderTest, NoEntryWritesNoOutput) {
  CompositedSingleSSTableBuilder builder(Option("out"), 100);
  builder.AddMetaData("k", "v");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(builder.Flush());
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find(
                                   "SingleSSTableBuilder flush with no data, just ignore."));
  EXPECT_FALSE(File::Exists(dir_.File("out")));
  EXPECT_TRUE(Intermediate().empty());
}

// The intermediate tables' name: the flag's prefix, the output path with
// "/" as "_", then "_", 17 digits of UTC time and the process id.
TEST_F(CompositedBuilderTest, IntermediateNamesUnderTheDefaultFlags) {
  FLAGS_tmp_dir_and_prefix = "/tmp/tmp_sstable";  // the default
  ASSERT_EQ("/tmp/tmp_sstable", FLAGS_tmp_dir_and_prefix);
  std::string flat = dir_.File("out");
  std::replace(flat.begin(), flat.end(), '/', '_');
  CompositedSingleSSTableBuilder builder(Option("out"), 1);
  ASSERT_TRUE(builder.Add("k", "v"));  // a full batch: written at once
  std::vector<std::string> files, mine;
  File::GetFilesInDir("/tmp", &files);
  for (const std::string& f : files) {
    if (f.compare(0, 16 + flat.size(), "/tmp/tmp_sstable" + flat) == 0) mine.push_back(f);
  }
  ASSERT_EQ(1u, mine.size());
  const std::regex name("/tmp/tmp_sstable" + std::regex_replace(flat, std::regex("[.]"), "[.]") +
                        "_[0-9]{17}0*" + std::to_string(getpid()));
  EXPECT_TRUE(std::regex_match(mine[0], name)) << mine[0];
  ASSERT_TRUE(builder.Flush());
  EXPECT_FALSE(File::Exists(mine[0]));
}

// Only "lzo", "zlib" and "none" name a codec for the intermediate tables.
TEST_F(CompositedBuilderTest, CodecFlagNamesTheIntermediateCodec) {
  const struct {
    const char* flag;
    int codec;
  } kCases[] = {{"lzo", Compression_Codec::kLzo},        {"zlib", Compression_Codec::kZlib},
                {"none", Compression_Codec::kUnCompress}, {"snappy", Compression_Codec::kUnCompress},
                {"gzip", Compression_Codec::kUnCompress}, {"LZO", Compression_Codec::kUnCompress}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.flag);
    FLAGS_codec = c.flag;
    CompositedSingleSSTableBuilder builder(Option("out"), 1);
    ASSERT_TRUE(builder.Add("k", "v"));
    const std::vector<std::string> mid = Intermediate();
    ASSERT_EQ(1u, mid.size());
    std::string bytes;
    ASSERT_TRUE(File::ReadFileToString(mid[0], &bytes));
    sstable::FileTrailer trailer;
    ASSERT_TRUE(trailer.FromString(bytes.substr(bytes.size() - 60)));
    EXPECT_EQ(c.codec, trailer.get_compression_codec_number());
    ASSERT_TRUE(builder.Flush());
  }
}

// A bad entry is refused and the builder goes on; a batch that cannot be
// written spends it: its intermediate tables are deleted and every later
// call fails at once.
TEST_F(CompositedBuilderTest, FailedBatchSpendsTheBuilder) {
  FLAGS_codec = "none";
  CompositedSingleSSTableBuilder builder(Option("out"), 3000);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(builder.Add("", ""));
  EXPECT_EQ(1, LogLines(testing::internal::GetCapturedStderr()));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(builder.Add(Key30(i), std::string(1000, 'v')));
  ASSERT_EQ(1u, Intermediate().size());
  std::string log;
  {
    FileSizeLimit limit(4096);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(builder.Add("big", std::string(5000, 'v')));
    log = testing::internal::GetCapturedStderr();
  }
  EXPECT_NE(std::string::npos, log.find("sync error: ")) << log;
  EXPECT_TRUE(Intermediate().empty());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(builder.Add("k", "v"));
  EXPECT_FALSE(builder.Flush());
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  EXPECT_TRUE(Intermediate().empty());
  EXPECT_FALSE(File::Exists(dir_.File("out")));
}

// Whatever fails (intermediate directory unwritable or gone, output
// directory unwritable, output too large for the disk), Flush is false, the
// intermediate tables are deleted and nothing appears at the output path.
TEST_F(CompositedBuilderTest, FailuresLeaveNoOutputAndNoIntermediateTable) {
  const std::string unwritable = sstable::test::UnwritableDir() + "/t";
  const struct {
    const char* what;
    std::string prefix;  // empty: mid/
    std::string output;  // empty: out
    int64 budget;
    bool vanish;         // mid/ removed after the first batch
    rlim_t limit;        // file size limit during Flush, 0: none
    std::string log;
  } kCases[] = {
      {"unwritable intermediate directory", sstable::test::UnwritableDir() + "/mid", "",
       1 << 20, false, 0, "open file error: " + sstable::test::UnwritableDir() + "/mid"},
      {"vanished intermediate directory", "", "", 50000, true, 0, "open file error: "},
      {"unwritable output directory", "", unwritable, 50000, false, 0,
       "open file error: " + unwritable},
      {"output larger than the disk", "", "", 50000, false, 65536, "sync error: "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    if (!c.prefix.empty()) FLAGS_tmp_dir_and_prefix = c.prefix;
    SSTableBuildOption option = Option("out");
    if (!c.output.empty()) option.SetPath(c.output);
    CompositedSingleSSTableBuilder builder(option, c.budget);
    for (int i = 0; i < 90; ++i) ASSERT_TRUE(builder.Add(Key30(i), std::string(1000, 'v')));
    if (c.budget == 50000) {
      EXPECT_EQ(1u, Intermediate().size());
    }
    if (c.vanish) File::DeleteRecursively(dir_.File("mid"));
    bool ok;
    std::string log;
    {
      std::unique_ptr<FileSizeLimit> limit(c.limit ? new FileSizeLimit(c.limit) : nullptr);
      testing::internal::CaptureStderr();
      ok = builder.Flush();
      log = testing::internal::GetCapturedStderr();
    }
    EXPECT_FALSE(ok);
    EXPECT_NE(std::string::npos, log.find(c.log)) << log;
    EXPECT_EQ(std::string::npos, log.find("delete file failed")) << log;
    EXPECT_TRUE(Intermediate().empty());
    EXPECT_FALSE(File::Exists(option.GetPath()));
    FLAGS_tmp_dir_and_prefix = dir_.File("mid/");
    File::CreateDir(dir_.File("mid"), 0755);
    EXPECT_FALSE(File::Exists(dir_.File("out.sstmp")));
  }
}

// Records the calls of a builder's progress.
class ProgressLog : public BuildProgress {
 public:
  void OnProgress(Phase phase, int64_t done, int64_t total) override {
    calls.push_back({phase, done, total});
  }
  struct Call {
    Phase phase;
    int64_t done, total;
  };
  std::vector<Call> calls;
};

// Batches written on the writer thread give the tables of batches written
// inside Add, byte for byte; the merge reports its progress up to the total.
TEST_F(CompositedBuilderTest, BackgroundBatchWritesGiveTheSameTables) {
  FLAGS_codec = "none";
  std::string bytes[2];
  for (int background = 0; background < 2; ++background) {
    const std::string name = background ? "bg" : "fg";
    ProgressLog progress;
    CompositedSingleSSTableBuilder builder(Option(name), 20000);
    builder.SetBackgroundBatchWrites(background == 1);
    builder.SetProgress(&progress);
    for (int i = 0; i < 150000; ++i) {
      ASSERT_TRUE(builder.Add("k" + std::to_string(i * 7919 % 50000), std::to_string(i)));
    }
    EXPECT_LE(50u, Intermediate().size());
    ASSERT_TRUE(builder.Flush());
    EXPECT_TRUE(Intermediate().empty());
    ASSERT_TRUE(File::ReadFileToString(dir_.File(name), &bytes[background]));
    ASSERT_EQ(3u, progress.calls.size());  // at 65536, 131072 and the end
    for (size_t i = 0; i < progress.calls.size(); ++i) {
      EXPECT_EQ(BuildProgress::kMerging, progress.calls[i].phase);
      EXPECT_EQ(150000, progress.calls[i].total);
    }
    EXPECT_EQ(65536, progress.calls[0].done);
    EXPECT_EQ(150000, progress.calls[2].done);
  }
  EXPECT_TRUE(bytes[0] == bytes[1]);
}

// The three ways to build a table give the same file from the same entries:
// the streaming builder fed them in key order, the single builder and the
// external sort (many batches, merged) fed them shuffled; each with and
// without the table writer's thread, with filters and checksums, for every
// codec at a small and a large block size.
TEST_F(CompositedBuilderTest, StreamingSingleAndExternalBuildersWriteTheSameBytes) {
  Entries sorted;
  for (int i = 0; i < 20000; ++i) {
    char key[16];
    snprintf(key, sizeof(key), "k%07d", i * 7);
    sorted.push_back(std::make_pair(std::string(key), std::string(40 + i % 61, 'a' + i % 23)));
  }
  Entries shuffled = sorted;
  std::reverse(shuffled.begin(), shuffled.end());
  for (size_t i = 0; i < shuffled.size(); i += 3) std::swap(shuffled[i], shuffled[i / 2]);
  const bool writer_thread = FLAGS_sstable_writer_thread;
  for (int codec = 0; codec < Compression_Codec::kUnknown; ++codec) {
    for (int block_size : {512, 65536}) {
      std::string expected;
      for (int thread = 0; thread < 2; ++thread) {
        FLAGS_sstable_writer_thread = thread == 1;
        SCOPED_TRACE(testing::Message() << "codec " << codec << " block size " << block_size
                                        << " writer thread " << thread);
        SSTableBuildOption option = Option("streaming");
        option.SetCompressionCodec(codec);
        option.SetBlockSize(block_size);
        option.SetBlockChecksums(true);
        option.SetFilterBitsPerKey(10);
        UnsortedSSTableBuilder streaming(option);
        option.SetPath(dir_.File("single"));
        SingleSSTableBuilder single(option);
        option.SetPath(dir_.File("external"));
        CompositedSingleSSTableBuilder external(option, 100000);
        for (const auto& e : sorted) ASSERT_TRUE(streaming.Add(e.first, e.second));
        for (const auto& e : shuffled) {
          ASSERT_TRUE(single.Add(e.first, e.second));
          ASSERT_TRUE(external.Add(e.first, e.second));
        }
        EXPECT_LE(10u, Intermediate().size());
        for (SSTableBuilder* b : std::vector<SSTableBuilder*>{&streaming, &single, &external}) {
          b->AddMetaData("m", "v");
          ASSERT_TRUE(b->Flush());
        }
        std::string bytes[3];
        const char* const names[] = {"streaming", "single", "external"};
        for (int i = 0; i < 3; ++i) {
          ASSERT_TRUE(File::ReadFileToString(dir_.File(names[i]), &bytes[i]));
        }
        EXPECT_TRUE(bytes[0] == bytes[1]);
        EXPECT_TRUE(bytes[0] == bytes[2]);
        if (thread == 0) expected = bytes[0];
        EXPECT_TRUE(expected == bytes[0]);
      }
      Entries read;
      ASSERT_TRUE(ReadEntries(dir_.File("external"), &read));
      EXPECT_TRUE(sorted == read);
    }
  }
  FLAGS_sstable_writer_thread = writer_thread;
}

// A batch that fails on the writer thread spends the builder at the next
// hand-over or at Flush: its intermediate tables are deleted, no output.
TEST_F(CompositedBuilderTest, FailedBackgroundBatchSpendsTheBuilder) {
  FLAGS_codec = "none";
  for (bool flush_next : {false, true}) {
    SCOPED_TRACE(flush_next ? "found by Flush" : "found by Add");
    CompositedSingleSSTableBuilder builder(Option("out"), 3000);
    builder.SetBackgroundBatchWrites(true);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(builder.Add(Key30(i), std::string(1000, 'v')));
    bool ok = true;
    {
      FileSizeLimit limit(4096);
      testing::internal::CaptureStderr();
      ASSERT_TRUE(builder.Add("big", std::string(5000, 'v')));  // handed over
      if (flush_next) {
        ok = builder.Flush();
      } else {
        for (int i = 0; ok && i < 3; ++i) ok = builder.Add(Key30(i), std::string(1000, 'v'));
      }
      testing::internal::GetCapturedStderr();
    }
    EXPECT_FALSE(ok);
    EXPECT_FALSE(builder.Flush());
    EXPECT_TRUE(Intermediate().empty());
    EXPECT_FALSE(File::Exists(dir_.File("out")));
  }
}

TEST_F(CompositedBuilderTest, UseAfterFlushIsRefusedWithOneLine) {
  CompositedSingleSSTableBuilder builder(Option("out"), 100);
  ASSERT_TRUE(builder.Add("k", "v"));
  ASSERT_TRUE(builder.Flush());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(builder.Add("k", "v"));
  EXPECT_FALSE(builder.Flush());
  EXPECT_EQ(2, LogLines(testing::internal::GetCapturedStderr()));
  Entries out;
  ASSERT_TRUE(ReadEntries(dir_.File("out"), &out));
  EXPECT_EQ((Entries{{"k", "v"}}), out);
}

}  // namespace
}  // namespace file

namespace file {
namespace {

// Entries for merges over many batches: each key several times with values
// given out of order, so that equal keys of different batches meet in the
// merge (which gives them in value order) while a batch keeps them in the
// order added.
Entries ShuffledDuplicates(int count) {
  Entries entries;
  for (int i = 0; i < count; ++i) {
    entries.push_back(std::make_pair("k" + std::to_string(i * 7919 % (count / 4)),
                                     std::to_string(i * 104729 % 1000)));
  }
  return entries;
}

class MergeFanInTest : public CompositedBuilderTest {
 protected:
  // Builds entries into name with batches of budget bytes; the output's
  // bytes, or "" when the build failed.
  std::string Build(const std::string& name, const Entries& entries, int64 budget) {
    SSTableBuildOption option = Option(name);
    option.SetCompressionCodec(Compression_Codec::kSnappy);
    option.SetBlockSize(512);
    option.SetBlockChecksums(true);
    option.SetFilterBitsPerKey(10);
    CompositedSingleSSTableBuilder builder(option, budget);
    builder.AddMetaData("k", "v");
    for (const auto& e : entries) {
      if (!builder.Add(e.first, e.second)) return "";
    }
    if (!builder.Flush()) return "";
    std::string bytes;
    EXPECT_TRUE(File::ReadFileToString(dir_.File(name), &bytes));
    return bytes;
  }

  // Builds entries under an open-file limit and ends the process: 0 when
  // the bytes are expected and the soft limit is the hard one, 1 when the
  // build failed, another code for another fault.
  void BuildLimited(rlim_t soft, rlim_t hard, const Entries& entries,
                    const std::string& expected) {
    struct rlimit limit;
    limit.rlim_cur = soft;
    limit.rlim_max = hard;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(3);
    const std::string bytes = Build("limited", entries, 150);
    if (bytes.empty()) _exit(1);
    getrlimit(RLIMIT_NOFILE, &limit);
    _exit(bytes != expected ? 2 : limit.rlim_cur != hard ? 4 : 0);
  }
};

// However many passes the merge takes, the output is the one a single merge
// writes, byte for byte, and no intermediate table is left.
TEST_F(MergeFanInTest, PassesGiveTheSameBytes) {
  const Entries entries = ShuffledDuplicates(4000);
  const std::string one_pass = Build("one", entries, 1000);  // about 40 batches
  ASSERT_FALSE(one_pass.empty());
  for (int fan_in : {2, 3, 7, 39}) {
    SCOPED_TRACE(fan_in);
    FLAGS_sstable_merge_fan_in = fan_in;
    EXPECT_TRUE(one_pass == Build("passes", entries, 1000));
    EXPECT_TRUE(Intermediate().empty());
  }
}

// A pass that cannot write its table fails the build: every intermediate
// table (merged or not) is deleted and no output appears.
TEST_F(MergeFanInTest, FailedPassLeavesNothing) {
  FLAGS_sstable_merge_fan_in = 2;
  CompositedSingleSSTableBuilder builder(Option("out"), 5000);
  for (int i = 0; i < 90; ++i) ASSERT_TRUE(builder.Add(Key30(i), std::string(1000, 'v')));
  bool ok;
  std::string log;
  {
    // Two batches fit; the table of four does not.
    FileSizeLimit limit(16384);
    testing::internal::CaptureStderr();
    ok = builder.Flush();
    log = testing::internal::GetCapturedStderr();
  }
  EXPECT_FALSE(ok);
  EXPECT_NE(std::string::npos, log.find("File too large")) << log;
  EXPECT_TRUE(Intermediate().empty());
  std::vector<std::string> files;
  File::GetFilesInDir(dir_.path(), &files);
  EXPECT_TRUE(files.empty());
}

// In a process that may open few files (run in a child, which ends with the
// build's result), more batches than the limit allows still build, to the
// bytes of an unlimited build; a soft limit below the hard one is raised; a
// limit that leaves no room for two tables fails with a line naming it.
TEST_F(MergeFanInTest, OpenFileLimit) {
  const Entries entries = ShuffledDuplicates(2000);
  const std::string expected = Build("expected", entries, 150);  // about 130 batches
  ASSERT_FALSE(expected.empty());
  const struct {
    const char* what;
    rlim_t soft, hard;
    bool built;
    const char* log;
  } kCases[] = {
      {"below the batches", 64, 64, true, ""},
      {"soft below hard", 24, 256, true, ""},
      {"no room for two tables", 20, 20, false, "the open-file limit \\(20, [0-9]+ open\\)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(BuildLimited(c.soft, c.hard, entries, expected),
                ::testing::ExitedWithCode(c.built ? 0 : 1), c.log);
    EXPECT_TRUE(Intermediate().empty());
  }
}

}  // namespace
}  // namespace file
