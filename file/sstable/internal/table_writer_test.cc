#include "file/sstable/internal/table_writer.h"

#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>

#include <fstream>
#include <iterator>

#include <memory>
#include <string>

#include "base/flags.h"
#include "base/test_util.h"
#include "file/sstable/internal/builder_test_util.h"
#include "file/sstable/internal/synced_file.h"
#include "gtest/gtest.h"

namespace file {
namespace sstable {
namespace {

using test::Entries;
using test::ReadEntries;
using test::TempDir;

// Sorted entries of about 1 KB each: n of them fill n / 1000 batches.
Entries KiloEntries(int n) {
  Entries entries;
  for (int i = 0; i < n; ++i) {
    char key[16];
    snprintf(key, sizeof(key), "key%08d", i);
    entries.emplace_back(key, std::string(1000 + i % 50, static_cast<char>('a' + i % 26)));
  }
  return entries;
}

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A table of many batches reads back whole and in order, for every codec,
// with checksums and a filter on; written by the writer's thread (the
// caller's thread compressing blocks too while it waits for a batch), it
// has the bytes the caller's thread alone writes.
TEST(TableWriterTest, TablesOfManyBatchesReadBack) {
  base::FlagSaver saver;
  TempDir dir;
  const Entries entries = KiloEntries(5000);
  for (int codec = 0; codec < Compression_Codec::kUnknown; ++codec) {
    SCOPED_TRACE(codec);
    // Written on the caller's thread, on the writer's thread, and with the
    // entry count announced (the filter then filled as entries arrive).
    std::string bytes[3];
    for (int way = 0; way < 3; ++way) {
      const bool threaded = way == 1;
      FLAGS_sstable_writer_thread = threaded;
      const std::string path = dir.File("t" + std::to_string(codec) + "-" + std::to_string(way));
      Status status;
      std::unique_ptr<SyncedFile> file(TableWriter::CreateTableFile(path, path, &status));
      ASSERT_TRUE(file != nullptr) << status.ToString();
      TableWriter writer(static_cast<Compression_Codec::CompressionCodec>(codec), 4096);
      writer.EnableExtensions(true, 10);
      if (way == 2) writer.ExpectEntries(static_cast<int64_t>(entries.size()));
      for (const auto& e : entries) {
        ASSERT_TRUE(writer.Add(file.get(), e.first.data(), e.first.size(), e.second.data(),
                               e.second.size()));
      }
      ASSERT_TRUE(writer.Finish(file.get(), {{"k", "v"}}, path));
      Entries read;
      ASSERT_TRUE(ReadEntries(path, &read));
      EXPECT_EQ(entries, read);
      bytes[way] = Bytes(path);
    }
    EXPECT_TRUE(bytes[0] == bytes[1]);
    EXPECT_TRUE(bytes[0] == bytes[2]);
  }
}

// An entry larger than a whole batch (its buffer then grows, keeping what
// it holds), between small ones and as a block's first and last entry,
// reads back whole; the writer's thread writes the same bytes.
TEST(TableWriterTest, EntriesLargerThanABatch) {
  base::FlagSaver saver;
  TempDir dir;
  Entries entries;
  for (int i = 0; i < 12; ++i) {
    char key[16];
    snprintf(key, sizeof(key), "key%04d", i);
    const size_t size = i % 4 == 1 ? (3 << 20) + i : 100;
    entries.emplace_back(key, std::string(size, static_cast<char>('a' + i)));
  }
  std::string bytes[2];
  for (int threaded = 0; threaded < 2; ++threaded) {
    FLAGS_sstable_writer_thread = threaded == 1;
    const std::string path = dir.File("big" + std::to_string(threaded));
    Status status;
    std::unique_ptr<SyncedFile> file(TableWriter::CreateTableFile(path, path, &status));
    ASSERT_TRUE(file != nullptr) << status.ToString();
    TableWriter writer(Compression_Codec::kUnCompress, 65536);
    writer.EnableExtensions(true, 10);
    for (const auto& e : entries) {
      ASSERT_TRUE(writer.Add(file.get(), e.first.data(), e.first.size(), e.second.data(),
                             e.second.size()));
    }
    ASSERT_TRUE(writer.Finish(file.get(), {}, path));
    Entries read;
    ASSERT_TRUE(ReadEntries(path, &read));
    EXPECT_TRUE(entries == read);
    bytes[threaded] = Bytes(path);
  }
  EXPECT_TRUE(bytes[0] == bytes[1]);
}

// A table given another number of entries than announced is not finished:
// its filter was sized for the announced count and would be wrong.
TEST(TableWriterTest, AnnouncedCountMustMatch) {
  TempDir dir;
  const Entries entries = KiloEntries(10);
  for (int64_t announced : {9, 11}) {
    SCOPED_TRACE(announced);
    const std::string path = dir.File("t" + std::to_string(announced));
    Status status;
    std::unique_ptr<SyncedFile> file(TableWriter::CreateTableFile(path, path, &status));
    ASSERT_TRUE(file != nullptr) << status.ToString();
    TableWriter writer(Compression_Codec::kUnCompress, 4096);
    writer.EnableExtensions(false, 10);
    writer.ExpectEntries(announced);
    for (const auto& e : entries) {
      ASSERT_TRUE(writer.Add(file.get(), e.first.data(), e.first.size(), e.second.data(),
                             e.second.size()));
    }
    base::test::LogCapture log;
    EXPECT_FALSE(writer.Finish(file.get(), {}, path));
    EXPECT_TRUE(log.Contains("table of " + std::to_string(announced) +
                             " entries announced, 10 added"));
  }
}

// A writer destroyed in the middle of a table stops its thread: nothing is
// written to the file afterwards, and the file may then be closed.
TEST(TableWriterTest, DroppedWriterWritesNothingMore) {
  base::FlagSaver saver;
  FLAGS_sstable_writer_thread = true;
  TempDir dir;
  const std::string path = dir.File("t");
  Status status;
  std::unique_ptr<SyncedFile> file(TableWriter::CreateTableFile(path, path, &status));
  ASSERT_TRUE(file != nullptr) << status.ToString();
  {
    TableWriter writer(Compression_Codec::kZlib, 4096);
    for (const auto& e : KiloEntries(4000)) {
      ASSERT_TRUE(writer.Add(file.get(), e.first.data(), e.first.size(), e.second.data(),
                             e.second.size()));
    }
  }
  const FileBase::size_type position = file->Position();
  ASSERT_TRUE(file->Flush().ok());
  EXPECT_EQ(position, file->Position());
  EXPECT_TRUE(file->Close().ok());
}

// A write that fails on the writer's thread, while the caller's thread
// compresses blocks beside it, is reported by a later Add or by Finish,
// with the system's reason, and nothing waits forever.
TEST(TableWriterTest, WriteFailureOnTheThreadIsReported) {
  base::FlagSaver saver;
  FLAGS_sstable_writer_thread = true;
  TempDir dir;
  // Values that do not compress: the file outgrows the limit below.
  Entries entries;
  uint64_t seed = 1;
  for (int i = 0; i < 8000; ++i) {
    char key[16];
    snprintf(key, sizeof(key), "key%08d", i);
    std::string value(1000, '\0');
    for (char& c : value) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      c = static_cast<char>(seed >> 56);
    }
    entries.emplace_back(key, value);
  }
  struct rlimit saved;
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
  void (*saved_handler)(int) = signal(SIGXFSZ, SIG_IGN);
  for (int codec : {Compression_Codec::kZlib, Compression_Codec::kSnappy}) {
    SCOPED_TRACE(codec);
    const std::string path = dir.File("t" + std::to_string(codec));
    Status status;
    std::unique_ptr<SyncedFile> file(TableWriter::CreateTableFile(path, path, &status));
    ASSERT_TRUE(file != nullptr) << status.ToString();
    struct rlimit limit = saved;
    limit.rlim_cur = 2 << 20;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limit));
    base::test::LogCapture log;
    bool ok = true;
    {
      TableWriter writer(static_cast<Compression_Codec::CompressionCodec>(codec), 4096);
      for (size_t i = 0; ok && i < entries.size(); ++i) {
        const auto& e = entries[i];
        ok = writer.Add(file.get(), e.first.data(), e.first.size(), e.second.data(),
                        e.second.size());
      }
      if (ok) ok = writer.Finish(file.get(), {}, path);
    }
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &saved));
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.Contains("fwrite error: write fail: File too large"));
  }
  signal(SIGXFSZ, saved_handler);
}

}  // namespace
}  // namespace sstable
}  // namespace file
