#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/file.h"
#include "file/sstable/internal/builder_test_util.h"
#include "file/sstable/internal/sstable_internal.h"
#include "file/sstable/public/sstable_builder.h"

namespace file {
namespace {

using sstable::test::Entries;
using sstable::test::FileSizeLimit;
using sstable::test::LogLines;
using sstable::test::ReadEntries;
using sstable::test::TempDir;

class UnsortedSSTableBuilderTest : public ::testing::Test {
 protected:
  SSTableBuildOption Option(const std::string& name, int codec = Compression_Codec::kUnCompress,
                            int block_size = 65536) const {
    SSTableBuildOption option;
    option.SetPath(dir_.File(name));
    option.SetCompressionCodec(codec);
    option.SetBlockSize(block_size);
    return option;
  }

  std::string Bytes(const std::string& name) const {
    std::string bytes;
    EXPECT_TRUE(File::ReadFileToString(dir_.File(name), &bytes)) << name;
    return bytes;
  }

  std::vector<std::string> Files() const {
    std::vector<std::string> files;
    File::GetFilesInDir(dir_.path(), &files);
    std::sort(files.begin(), files.end());
    return files;
  }

  TempDir dir_;
};

// Sorted entries with duplicates, an empty key and empty values, varied sizes.
Entries SortedEntries() {
  Entries entries;
  entries.push_back(std::make_pair(std::string(), std::string("empty key")));
  for (int i = 0; i < 3000; ++i) {
    char key[16];
    snprintf(key, sizeof(key), "key%06d", i / 2);
    entries.push_back(std::make_pair(std::string(key), std::string(i % 97, 'a' + i % 26)));
  }
  entries.push_back(std::make_pair(std::string("\xff\xff", 2), std::string()));
  return entries;
}

// From sorted input the streaming builder writes the very bytes of the
// single builder, whatever the codec and block size (0: one entry per
// block; -1: a single block).
TEST_F(UnsortedSSTableBuilderTest, SortedInputGivesTheSingleBuildersBytes) {
  const Entries entries = SortedEntries();
  for (int codec = 0; codec < Compression_Codec::kUnknown; ++codec) {
    for (int block_size : {0, 1024, 65536, -1}) {
      SCOPED_TRACE(testing::Message() << "codec " << codec << " block size " << block_size);
      SingleSSTableBuilder single(Option("single", codec, block_size));
      UnsortedSSTableBuilder streaming(Option("streaming", codec, block_size));
      for (const auto& e : entries) {
        single.AddOrDie(e.first, e.second);
        streaming.AddOrDie(e.first, e.second);
      }
      for (SSTableBuilder* b : std::vector<SSTableBuilder*>{&single, &streaming}) {
        b->AddMetaData("k", "first");
        b->AddMetaData("k", "second");
        b->AddMetaData("a", "x");
        ASSERT_TRUE(b->Flush());
      }
      const std::string bytes = Bytes("single");
      ASSERT_EQ(bytes, Bytes("streaming"));
      Entries read;
      ASSERT_TRUE(ReadEntries(dir_.File("streaming"), &read));
      EXPECT_EQ(entries, read);
    }
  }
}

// With a key filter, the streaming builder told the entry count up front
// fills the filter as entries arrive and still writes the single builder's
// bytes; told a wrong count, it writes no table and says why.
TEST_F(UnsortedSSTableBuilderTest, AnnouncedCountKeepsTheBytesAndMustMatch) {
  const Entries entries = SortedEntries();
  const int64_t count = static_cast<int64_t>(entries.size());
  for (int64_t announced : {count, count - 1, count + 1}) {
    SCOPED_TRACE(announced);
    SSTableBuildOption single_option = Option("single");
    SSTableBuildOption streaming_option = Option("streaming");
    for (SSTableBuildOption* o : {&single_option, &streaming_option}) {
      o->SetFilterBitsPerKey(10);
      o->SetBlockChecksums(true);
    }
    SingleSSTableBuilder single(single_option);
    UnsortedSSTableBuilder streaming(streaming_option);
    streaming.ExpectEntries(announced);
    for (const auto& e : entries) {
      single.AddOrDie(e.first, e.second);
      streaming.AddOrDie(e.first, e.second);
    }
    ASSERT_TRUE(single.Flush());
    testing::internal::CaptureStderr();
    const bool flushed = streaming.Flush();
    const std::string log = testing::internal::GetCapturedStderr();
    if (announced == count) {
      ASSERT_TRUE(flushed) << log;
      ASSERT_TRUE(Bytes("single") == Bytes("streaming"));
    } else {
      EXPECT_FALSE(flushed);
      EXPECT_NE(std::string::npos, log.find("table of " + std::to_string(announced) +
                                            " entries announced, " + std::to_string(count) +
                                            " added"))
          << log;
      EXPECT_EQ(1, LogLines(log)) << log;
      EXPECT_FALSE(File::Exists(dir_.File("streaming")));
    }
    unlink(dir_.File("single").c_str());
    unlink(dir_.File("streaming").c_str());
  }
}

// Without entries the table holds one index entry for a block holding
// nothing (empty first key, uncompressed size 0: the codec's output for empty
// input), an empty last key and averages of 0; readers open it as empty.
TEST_F(UnsortedSSTableBuilderTest, EmptyBuildIsATableOfNoEntries) {
  for (int codec : {Compression_Codec::kUnCompress, Compression_Codec::kZlib,
                    Compression_Codec::kSnappy}) {
    SCOPED_TRACE(codec);
    UnsortedSSTableBuilder builder(Option("t", codec));
    builder.AddMetaData("k", "v");
    ASSERT_TRUE(builder.Flush());
    const std::string bytes = Bytes("t");
    sstable::FileTrailer trailer;
    ASSERT_TRUE(trailer.FromString(bytes.substr(bytes.size() - 60)));
    EXPECT_EQ(0, trailer.get_entry_count());
    EXPECT_EQ(1, trailer.get_data_index_count());
    EXPECT_EQ(0, trailer.get_total_uncompressed_bytes());
    sstable::FileInfo info;
    const int64 index_at = trailer.get_data_index_offset();
    const int64 info_at = trailer.get_file_info_offset();
    ASSERT_TRUE(info.FromString(bytes.substr(info_at, index_at - info_at)));
    EXPECT_EQ("", info.get_last_key());
    EXPECT_EQ(0, info.get_avg_key_len());
    EXPECT_EQ(0, info.get_avg_value_len());
    sstable::DataIndex index;
    ASSERT_TRUE(index.FromString(bytes.substr(index_at, bytes.size() - 60 - index_at)));
    ASSERT_EQ(1, index.GetBlockSize());
    EXPECT_EQ("", index.GetKey(0));
    EXPECT_EQ(0, index.GetOffset(0));
    EXPECT_EQ(0, index.GetDataSize(0));

    std::unique_ptr<SSTable> table(SSTable::Open(dir_.File("t"), SSTable::ON_DISK));
    ASSERT_TRUE(table != nullptr);
    EXPECT_EQ(0, table->EntryCount());
    EXPECT_EQ("v", table->GetMetaData("k"));
    std::string value;
    EXPECT_FALSE(table->Lookup("", &value));
    std::unique_ptr<SSTable::Iterator> it(table->NewIterator());
    EXPECT_TRUE(it->done());
  }
}

// The order is the caller's: entries are written as given, never sorted.
// The output path appears only with the final rename.
TEST_F(UnsortedSSTableBuilderTest, EntriesAreWrittenAsGivenAndAppearOnlyAtFlush) {
  UnsortedSSTableBuilder builder(Option("t", Compression_Codec::kUnCompress, 16));
  const Entries entries = {{"c", "1"}, {"a", "2"}, {"b", "3"}, {"a", "4"}};
  for (const auto& e : entries) ASSERT_TRUE(builder.Add(e.first, e.second));
  EXPECT_EQ(std::vector<std::string>{dir_.File("t.sstmp")}, Files());
  ASSERT_TRUE(builder.Flush());
  EXPECT_EQ(std::vector<std::string>{dir_.File("t")}, Files());

  {
    // A builder given up before Flush leaves nothing behind.
    UnsortedSSTableBuilder dropped(Option("u"));
    ASSERT_TRUE(dropped.Add("a", "b"));
  }
  EXPECT_EQ(std::vector<std::string>{dir_.File("t")}, Files());

  std::string bytes = Bytes("t");
  sstable::FileTrailer trailer;
  ASSERT_TRUE(trailer.FromString(bytes.substr(bytes.size() - 60)));
  EXPECT_EQ(4, trailer.get_data_index_count());
  Entries read;
  ASSERT_TRUE(ReadEntries(dir_.File("t"), &read));
  EXPECT_EQ(entries, read);
}

// A refused entry leaves the builder usable; only write failures latch.
TEST_F(UnsortedSSTableBuilderTest, EmptyKeyAndValueIsRefusedWithOneLine) {
  UnsortedSSTableBuilder builder(Option("t"));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(builder.Add("", ""));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, log.find("entry with an empty key and an empty value refused"));
  EXPECT_EQ(1, LogLines(log)) << log;
  EXPECT_TRUE(builder.Add("", "v"));
  EXPECT_TRUE(builder.Add("k", ""));
  ASSERT_TRUE(builder.Flush());
  Entries read;
  ASSERT_TRUE(ReadEntries(dir_.File("t"), &read));
  EXPECT_EQ((Entries{{"", "v"}, {"k", ""}}), read);
}

// The temporary file is created as the single builder creates it: a
// symbolic link planted at its name is removed, never written through.
TEST_F(UnsortedSSTableBuilderTest, PlantedLinkAtTheTemporaryNameIsNotFollowed) {
  ASSERT_TRUE(File::WriteStringToFile("victim", dir_.File("victim")));
  ASSERT_EQ(0, symlink(dir_.File("victim").c_str(), dir_.File("t.sstmp").c_str()));
  UnsortedSSTableBuilder builder(Option("t"));
  ASSERT_TRUE(builder.Add("k", "v"));
  ASSERT_TRUE(builder.Flush());
  EXPECT_EQ("victim", Bytes("victim"));
  Entries read;
  ASSERT_TRUE(ReadEntries(dir_.File("t"), &read));
  EXPECT_EQ((Entries{{"k", "v"}}), read);
}

// A second builder of an output whose temporary name a streaming builder
// holds fails with the reason and leaves the holder's file alone: the
// output then holds the holder's entries, never the other's or a mix.
TEST_F(UnsortedSSTableBuilderTest, SecondBuilderOfTheSameOutputFails) {
  UnsortedSSTableBuilder holder(Option("t", Compression_Codec::kUnCompress, 16));
  ASSERT_TRUE(holder.Add("a", "holder"));
  const std::string busy = "another build is writing " + dir_.File("t");
  {
    testing::internal::CaptureStderr();
    UnsortedSSTableBuilder streaming(Option("t"));
    EXPECT_FALSE(streaming.Add("b", "other"));
    EXPECT_FALSE(streaming.Flush());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, log.find("open file error: " + dir_.File("t"))) << log;
    EXPECT_NE(std::string::npos, log.find(busy)) << log;
  }
  {
    SingleSSTableBuilder single(Option("t"));
    single.AddOrDie("c", "other");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(single.Flush());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, log.find(busy)) << log;
  }
  EXPECT_EQ(std::vector<std::string>{dir_.File("t.sstmp")}, Files());
  ASSERT_TRUE(holder.Add("b", "holder"));
  ASSERT_TRUE(holder.Flush());
  Entries read;
  ASSERT_TRUE(ReadEntries(dir_.File("t"), &read));
  EXPECT_EQ((Entries{{"a", "holder"}, {"b", "holder"}}), read);
  EXPECT_EQ(std::vector<std::string>{dir_.File("t")}, Files());
}

TEST_F(UnsortedSSTableBuilderTest, OpenFailureIsLatched) {
  for (const std::string& path :
       {dir_.File("missing/t"), sstable::test::UnwritableDir() + "/t"}) {
    SSTableBuildOption option = Option("unused");
    option.SetPath(path);
    testing::internal::CaptureStderr();
    UnsortedSSTableBuilder builder(option);
    EXPECT_FALSE(builder.Add("k", "v"));
    EXPECT_FALSE(builder.Flush());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, log.find("open file error: " + path)) << log;
    EXPECT_EQ(1, LogLines(log)) << log;
    EXPECT_FALSE(File::Exists(path));
  }
  EXPECT_TRUE(Files().empty());
}

// A block that cannot be written fails that Add and every later one, and
// Flush; a table that fits the stream's buffer fails at the sync before the
// rename. Either way nothing appears at the output path, and a second Flush
// writes nothing.
TEST_F(UnsortedSSTableBuilderTest, WriteFailuresNeverReachTheOutputPath) {
  {
    UnsortedSSTableBuilder builder(Option("t", Compression_Codec::kUnCompress, 1024));
    const std::string value(2000, 'v');
    bool failed = false;
    std::string log;
    {
      FileSizeLimit limit(4096);
      testing::internal::CaptureStderr();
      // The stream buffers 1 MiB: the failure shows once it spills.
      for (int i = 0; i < 2000 && !failed; ++i) failed = !builder.Add("key" + std::to_string(i), value);
      EXPECT_FALSE(builder.Add("small", "entry"));
      EXPECT_FALSE(builder.Flush());
      log = testing::internal::GetCapturedStderr();
    }
    EXPECT_TRUE(failed);
    EXPECT_NE(std::string::npos, log.find("fwrite error: write fail: File too large")) << log;
    EXPECT_FALSE(File::Exists(dir_.File("t")));
    EXPECT_FALSE(File::Exists(dir_.File("t.sstmp")));
  }
  {
    UnsortedSSTableBuilder builder(Option("u"));
    std::string log;
    bool flushed;
    {
      FileSizeLimit limit(4096);
      for (int i = 0; i < 10; ++i) ASSERT_TRUE(builder.Add("key" + std::to_string(i), std::string(1000, 'v')));
      testing::internal::CaptureStderr();
      flushed = builder.Flush();
      log = testing::internal::GetCapturedStderr();
    }
    EXPECT_FALSE(flushed);
    EXPECT_NE(std::string::npos, log.find("sync error: " + dir_.File("u.sstmp"))) << log;
    EXPECT_FALSE(File::Exists(dir_.File("u")));

    testing::internal::CaptureStderr();
    EXPECT_FALSE(builder.Flush());
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, log.find("Flush after a failed Flush")) << log;
    EXPECT_EQ(1, LogLines(log)) << log;
    EXPECT_TRUE(Files().empty());
  }
}

TEST_F(UnsortedSSTableBuilderTest, FailedRenameReportsAndRemovesTheTemporaryFile) {
  ASSERT_TRUE(File::CreateDir(dir_.File("t"), 0755));
  ASSERT_TRUE(File::WriteStringToFile("x", dir_.File("t/occupied")));
  UnsortedSSTableBuilder builder(Option("t"));
  ASSERT_TRUE(builder.Add("a", "b"));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(builder.Flush());
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("cannot rename "));
  EXPECT_FALSE(File::Exists(dir_.File("t.sstmp")));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(builder.Flush());
  EXPECT_EQ(1, LogLines(testing::internal::GetCapturedStderr()));
  File::DeleteRecursively(dir_.File("t"));
}

TEST_F(UnsortedSSTableBuilderTest, FlushTwiceAndEmptyPathAreFatal) {
  UnsortedSSTableBuilder builder(Option("t"));
  ASSERT_TRUE(builder.Add("a", "b"));
  ASSERT_TRUE(builder.Flush());
  EXPECT_DEATH(builder.Flush(), "Check failed: file_base_.get\\(\\)\\. don't call Flush twice!");
  const SSTableBuildOption no_path;
  EXPECT_DEATH(UnsortedSSTableBuilder unused(no_path),
               "Check failed: !option_.GetPath\\(\\).empty\\(\\)\\. ");
}

}  // namespace
}  // namespace file
