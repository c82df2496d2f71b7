/*
 * Tests the record-table C interface end to end: keys and codec names, the index counter and its
 * limit, tables built with every codec, metadata lists, refused arguments, failed builds, damaged
 * files and the thread's last error. Each fixture test gets its own temporary directory. Tables
 * are built through VaroTableBuilderCreate, Write and Build, then read back through VaroTableOpen
 * and its read, iterator and metadata calls. Take and TakeAll release what the calls return, as a
 * C caller must. Two subclasses reach the protected counter or refuse every entry, so limits and
 * failures need no huge or broken input.
 */
#include "file/sstable/internal/sstable_extern.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/logging.h"
#include "base/test_util.h"
#include "file/sstable/public/compression_codec.h"
#include "file/sstable/public/sstable.h"

namespace {

// A fresh directory per test, removed with its (flat) contents afterwards.
class SSTableExternTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  static bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  }

  // Wraps the string without copying; const_cast only satisfies the C struct, since Write copies
  // the bytes into its own record before returning.
  static int32_t Write(VaroTableBuilder* builder, const std::string& value) {
    ByteArray record;
    record.data = const_cast<char*>(value.data());
    record.length = value.size();
    return VaroTableBuilderWrite(builder, &record);
  }

  // The table of records a, (empty), c with the metadata items (k, first)
  // and (k, second).
  std::string BuildThree(const char* codec) {
    const std::string path = Path("three.sst");
    // Removed first so that the Exists check below sees only this build's output.
    unlink(path.c_str());
    VaroTableBuilder* builder = VaroTableBuilderCreate(path.c_str(), codec);
    EXPECT_TRUE(builder != NULL);
    EXPECT_EQ(0, Write(builder, "a"));
    // Index 1 holds an empty record, to show that an empty value reads back as found, not missing.
    EXPECT_EQ(0, Write(builder, ""));
    EXPECT_EQ(0, Write(builder, "c"));
    // Two values under one key; the metadata check in ThreeRecordsEveryCodec expects the first.
    VaroTableBuilderAddMetaData(builder, "k", "first");
    VaroTableBuilderAddMetaData(builder, "k", "second");
    // Records stay in memory until Flush, so no file exists before Build.
    EXPECT_FALSE(Exists(path)) << "nothing is written before the build";
    EXPECT_TRUE(VaroTableBuilderBuild(builder));
    return path;
  }

  // Declared before dir_ because members are initialized in declaration order and dir_ reads
  // temp_'s path.
  base::test::TempDir temp_{"sstable_extern"};
  const std::string dir_ = temp_.path();
};

// Copies a returned record and frees it; a missing record reads "<null>".
std::string Take(ByteArray* record) {
  EXPECT_TRUE(record != NULL);
  // A missing record has null data and zero length, so it reads as <null>; a found empty record
  // has non-null data and reads as "".
  std::string result = record->data == NULL ? "<null>" : std::string(record->data, record->length);
  if (record->data == NULL) {
    EXPECT_EQ(0u, record->length);
  }
  FreeByteArray(record);
  return result;
}

// Copies each item, then frees every strdup'd key and value and finally the array; with count 0
// the array is null, and free accepts that.
std::vector<std::pair<std::string, std::string> > TakeAll(MetaDataList* list) {
  std::vector<std::pair<std::string, std::string> > items;
  for (int32_t i = 0; i < list->count; ++i) {
    items.push_back(std::make_pair(list->entries[i].key, list->entries[i].value));
    free(list->entries[i].key);
    free(list->entries[i].value);
  }
  free(list->entries);
  return items;
}

// Padding to ten digits makes byte order equal numeric order: 7 becomes 0000000007, which sorts
// before 0000000010. Even the largest uint32 still fits in ten digits.
TEST(SystemKeyTest, TenDigitsInNumericOrder) {
  EXPECT_EQ("0000000000", SystemKey(0));
  EXPECT_EQ("0000000007", SystemKey(7));
  EXPECT_EQ("0000000042", SystemKey(42));
  EXPECT_EQ("2147483648", SystemKey(MAX_KEY));
  EXPECT_EQ("4294967295", SystemKey(4294967295u));
  EXPECT_LT(SystemKey(7), SystemKey(10));
  EXPECT_LT(SystemKey(999999999), SystemKey(1000000000));
}

// Only exact enumerator spellings match. Lower case, a bare name, a trailing space, empty and null
// all give -1, and so does kUnknown, though it is an enumerator.
TEST(StringToCodecTest, ExactEnumeratorNames) {
  const struct {
    const char* name;
    int codec;
  } cases[] = {
      {"kLzo", file::Compression_Codec::kLzo},
      {"kZlib", file::Compression_Codec::kZlib},
      {"kUnCompress", file::Compression_Codec::kUnCompress},
      {"kGzip", file::Compression_Codec::kGzip},
      {"kSnappy", file::Compression_Codec::kSnappy},
      {"kUnknown", -1},
      {"ksnappy", -1},
      {"snappy", -1},
      {"kSnappy ", -1},
      {"", -1},
      {NULL, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.codec, StringToCodec(c.name)) << (c.name ? c.name : "(null)");
  }
}

// Record options use 4096-byte blocks and no sharding; checksums and filter bits stay off unless
// passed.
TEST(RecordSSTableBuilderTest, OptionsUseSmallBlocksAndNamedCodec) {
  file::SSTableBuildOption option = RecordSSTableBuilder::CreateOption("/x/t.sst", "kGzip");
  EXPECT_EQ("/x/t.sst", option.GetPath());
  EXPECT_EQ(4096u, option.GetBlockSize());
  EXPECT_EQ(file::Compression_Codec::kGzip, option.GetCompressionCodec());
  EXPECT_TRUE(option.ShardingPolicy().empty());
  // The record builder of the C interface writes no extension items unless
  // asked (VaroTableBuilderCreateWithExtensions).
  EXPECT_FALSE(option.GetBlockChecksums());
  EXPECT_EQ(0, option.GetFilterBitsPerKey());
  option = RecordSSTableBuilder::CreateOption("/x/t.sst", "kGzip", true, 10);
  EXPECT_TRUE(option.GetBlockChecksums());
  EXPECT_EQ(10, option.GetFilterBitsPerKey());
}

// Through the C++ constructor an unknown codec is a fatal CHECK, whereas VaroTableBuilderCreate
// refuses it with NULL.
TEST(RecordSSTableBuilderDeathTest, UnknownCodecIsAProgrammingError) {
  EXPECT_DEATH({ RecordSSTableBuilder builder("/x/t.sst", "zip"); },
               "unknown compression codec: zip");
}

// Gives tests the counter, so the index limit is reachable without writing
// two billion records.
class CounterRecordBuilder : public RecordSSTableBuilder {
 public:
  explicit CounterRecordBuilder(const std::string& path)
      : RecordSSTableBuilder(path.c_str(), "kUnCompress") {}
  // Stores straight into the atomic, skipping all indices below key.
  void SetNextKey(uint32 key) { nextKey = key; }
  uint32 NextKey() const { return nextKey; }
};

// Starting at MAX_KEY, one write takes that last index and moves the counter to MAX_KEY + 1. Later
// writes find index > MAX_KEY and fail without moving the counter.
TEST_F(SSTableExternTest, IndexLimitIsMaxKeyAndTheCounterNeverWraps) {
  const std::string path = Path("limit.sst");
  CounterRecordBuilder* builder = new CounterRecordBuilder(path);
  builder->SetNextKey(MAX_KEY);
  EXPECT_EQ(0, builder->Write("last", 4));
  EXPECT_EQ(-1, builder->Write("over", 4));
  EXPECT_EQ(-1, builder->Write("over", 4));
  EXPECT_EQ(MAX_KEY + 1, builder->NextKey());
  // Build flushes and deletes the builder, so builder must not be touched afterwards.
  ASSERT_TRUE(VaroTableBuilderBuild(builder));

  VaroTable* table = VaroTableOpen(path.c_str());
  ASSERT_TRUE(table != NULL);
  EXPECT_EQ(1, VaroTableGetEntryCount(table));
  EXPECT_EQ("last", Take(VaroTableRead(table, MAX_KEY)));
  // MAX_KEY + 1 was never written, so it reads as missing.
  EXPECT_EQ("<null>", Take(VaroTableRead(table, MAX_KEY + 1)));
  VaroTableClose(table);

  // Past the limit every write fails, however many there are: the counter
  // stays put instead of wrapping round to index 0.
  CounterRecordBuilder wrapped(Path("wrapped.sst"));
  // Here index + 1 would wrap to 0. The limit check refuses before any compare-exchange, so the
  // counter stays at 4294967295.
  wrapped.SetNextKey(4294967295u);
  EXPECT_EQ(-1, wrapped.Write("x", 1));
  EXPECT_EQ(-1, wrapped.Write("x", 1));
  EXPECT_EQ(4294967295u, wrapped.NextKey());
}

TEST_F(SSTableExternTest, ThreeRecordsEveryCodec) {
  // Every codec builds the same three-record table at the same path; BuildThree unlinks the
  // previous one first.
  for (const char* codec : {"kLzo", "kZlib", "kUnCompress", "kGzip", "kSnappy"}) {
    SCOPED_TRACE(codec);
    VaroTable* table = VaroTableOpen(BuildThree(codec).c_str());
    ASSERT_TRUE(table != NULL);
    EXPECT_EQ(3, VaroTableGetEntryCount(table));
    EXPECT_EQ("a", Take(VaroTableRead(table, 0)));
    ByteArray* empty = VaroTableRead(table, 1);
    EXPECT_TRUE(empty->data != NULL) << "a found empty record has non-null data";
    EXPECT_EQ("", Take(empty));
    EXPECT_EQ("c", Take(VaroTableRead(table, 2)));
    // Index 3 is just past the last record and 4294967295 is the largest key; both read as
    // missing.
    EXPECT_EQ("<null>", Take(VaroTableRead(table, 3)));
    EXPECT_EQ("<null>", Take(VaroTableRead(table, 4294967295u)));

    // Seeking index 1, HasNext checks done before each get and Next advances, so the loop sees the
    // empty record and then c.
    VaroTableIterator* it = VaroTableCreateIterator(table, 1);
    std::vector<std::string> seen;
    for (; IteratorHasNext(it); IteratorNext(it)) seen.push_back(Take(IteratorGetRecord(it)));
    EXPECT_EQ((std::vector<std::string>{"", "c"}), seen);
    // Getting from an ended iterator gives the missing array, and a further Next leaves it ended.
    EXPECT_EQ("<null>", Take(IteratorGetRecord(it)));
    IteratorNext(it);
    EXPECT_FALSE(IteratorHasNext(it));
    IteratorDelete(it);
    // Seeking index 5 lands past the last key, so the iterator is done at once.
    it = VaroTableCreateIterator(table, 5);
    EXPECT_FALSE(IteratorHasNext(it));
    IteratorDelete(it);

    EXPECT_EQ("first", Take(VaroTableGetMetaData(table, "k")));
    // An absent metadata key gives an empty but non-null array, so for metadata absent and empty
    // look alike, unlike records.
    ByteArray* missing = VaroTableGetMetaData(table, "never-added");
    EXPECT_TRUE(missing->data != NULL);
    EXPECT_EQ("", Take(missing));
    VaroTableClose(table);
  }
}

TEST_F(SSTableExternTest, RecordTableIsAnOrdinaryTableKeyedByIndex) {
  const std::string path = Path("plain.sst");
  VaroTableBuilder* builder = VaroTableBuilderCreate(path.c_str(), "kSnappy");
  // Enough data for many 4096-byte blocks.
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(0, Write(builder, std::string(100, 'a' + i % 26)));
  ASSERT_TRUE(VaroTableBuilderBuild(builder));

  // Opened through the plain C++ API: a record table is an ordinary table whose keys are
  // SystemKey(i) in order.
  file::SSTable* table = file::SSTable::Open(path, file::SSTable::ON_DISK);
  ASSERT_TRUE(table != NULL);
  file::SSTable::Iterator* it = table->NewIterator();
  for (uint32 i = 0; i < 3000; ++i, it->Next()) {
    ASSERT_FALSE(it->done());
    ASSERT_EQ(SystemKey(i), it->key());
    ASSERT_EQ(std::string(100, 'a' + i % 26), it->value());
  }
  EXPECT_TRUE(it->done());
  delete it;
  // Random access across blocks through the C functions.
  for (uint32 i : {0u, 1u, 40u, 41u, 1234u, 2999u}) {
    EXPECT_EQ(std::string(100, 'a' + i % 26), Take(VaroTableRead(table, i)));
  }
  VaroTableClose(table);
}

// Counts around the initial 256 slots and their doubling to 512 exercise CollectMetaData's growth;
// 0 checks that an empty list comes back with a null array.
TEST_F(SSTableExternTest, AllMetaDataGrowsPast256Items) {
  for (int n : {0, 1, 255, 256, 257, 512, 513, 1000}) {
    SCOPED_TRACE(n);
    const std::string path = Path("meta.sst");
    VaroTableBuilder* builder = VaroTableBuilderCreate(path.c_str(), "kZlib");
    ASSERT_EQ(0, Write(builder, "x"));
    std::vector<std::pair<std::string, std::string> > expected;
    for (int i = 0; i < n; ++i) {
      char key[16];
      snprintf(key, sizeof(key), "key%05d", i);
      // Value lengths cycle through 0 to 6, so empty values are included; zero-padded keys make
      // expected's order the key order.
      expected.push_back(std::make_pair(key, std::string(i % 7, 'v')));
      VaroTableBuilderAddMetaData(builder, key, expected.back().second.c_str());
    }
    ASSERT_TRUE(VaroTableBuilderBuild(builder));
    VaroTable* table = VaroTableOpen(path.c_str());
    ASSERT_TRUE(table != NULL);
    MetaDataList list;
    // Garbage in both fields checks that the call sets them itself instead of reading them.
    list.entries = reinterpret_cast<MetaDataEntry*>(1);  // overwritten
    list.count = -5;
    VaroTableGetAllMetaData(table, &list);
    EXPECT_EQ(n, list.count);
    if (n == 0) {
      EXPECT_TRUE(list.entries == NULL);
    }
    EXPECT_EQ(expected, TakeAll(&list));
    VaroTableClose(table);
  }
}

// The list copies values with strdup, so a value ends at its first zero byte, while
// VaroTableGetMetaData copies the value's full length.
TEST_F(SSTableExternTest, MetaDataIsCutAtAZeroByte) {
  const std::string path = Path("zero.sst");
  VaroTableBuilder* builder = VaroTableBuilderCreate(path.c_str(), "kLzo");
  ASSERT_EQ(0, Write(builder, "x"));
  // Added through the C++ method because the C function takes zero-terminated strings.
  builder->AddMetaData("k", std::string("a\0b", 3));
  ASSERT_TRUE(VaroTableBuilderBuild(builder));
  VaroTable* table = VaroTableOpen(path.c_str());
  ASSERT_TRUE(table != NULL);
  MetaDataList list;
  VaroTableGetAllMetaData(table, &list);
  EXPECT_EQ((std::vector<std::pair<std::string, std::string> >{{"k", "a"}}), TakeAll(&list));
  // The single-value read copies the whole value.
  EXPECT_EQ(std::string("a\0b", 3), Take(VaroTableGetMetaData(table, "k")));
  VaroTableClose(table);
}

// Each bad argument must give NULL and exactly one logged line, the create function's own ERROR
// line.
TEST_F(SSTableExternTest, CreateRefusesBadArgumentsWithOneErrorLine) {
  const std::string path = Path("refused.sst");
  const struct {
    const char* path;
    const char* codec;
    const char* message;
  } cases[] = {
      {path.c_str(), "snappy", "unknown compression codec: snappy"},
      {path.c_str(), "kUnknown", "unknown compression codec: kUnknown"},
      {path.c_str(), NULL, "needs a compression codec name"},
      {"", "kLzo", "needs a non-empty output path"},
      {NULL, "kLzo", "needs a non-empty output path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(VaroTableBuilderCreate(c.path, c.codec) == NULL);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, log.find(":ERROR:")) << log;
    EXPECT_NE(std::string::npos, log.find(c.message)) << log;
    // A single newline on stderr means no other line was written, such as a second error or a
    // fatal check.
    EXPECT_EQ(1, std::count(log.begin(), log.end(), '\n')) << log;
  }
  // No refused creation touched the output path.
  EXPECT_FALSE(Exists(path));
}

// Build returns false and writes no file when there are no records, when the directory is missing,
// or when the builder is dropped with Delete.
TEST_F(SSTableExternTest, FailedBuildsReturnFalseAndLeaveNoTable) {
  // No records: the builder writes nothing.
  const std::string path = Path("empty.sst");
  VaroTableBuilder* builder = VaroTableBuilderCreate(path.c_str(), "kLzo");
  VaroTableBuilderAddMetaData(builder, "only", "metadata");
  EXPECT_FALSE(VaroTableBuilderBuild(builder));
  EXPECT_FALSE(Exists(path));

  // A directory that does not exist.
  const std::string nowhere = Path("missing-dir/t.sst");
  builder = VaroTableBuilderCreate(nowhere.c_str(), "kLzo");
  ASSERT_EQ(0, Write(builder, "x"));
  EXPECT_FALSE(VaroTableBuilderBuild(builder));
  EXPECT_FALSE(Exists(nowhere));

  // A discarded builder writes nothing.
  const std::string dropped = Path("dropped.sst");
  builder = VaroTableBuilderCreate(dropped.c_str(), "kLzo");
  ASSERT_EQ(0, Write(builder, "x"));
  VaroTableBuilderDelete(builder);
  EXPECT_FALSE(Exists(dropped));

  // Build with NULL fails and stores a last error; Delete with NULL deletes nothing.
  EXPECT_FALSE(VaroTableBuilderBuild(NULL));
  VaroTableBuilderDelete(NULL);
}

// Open returns NULL for a missing file, a null path and four damaged copies of a good table.
TEST_F(SSTableExternTest, DamagedOrMissingFilesDoNotOpen) {
  EXPECT_TRUE(VaroTableOpen(Path("missing.sst").c_str()) == NULL);
  EXPECT_TRUE(VaroTableOpen(NULL) == NULL);

  const std::string good = BuildThree("kSnappy");
  FILE* f = fopen(good.c_str(), "rb");
  ASSERT_TRUE(f != NULL);
  std::string bytes;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) bytes.append(buf, n);
  fclose(f);
  // Longer than 60 bytes, so that zeroing the last 60 leaves a front part unchanged.
  ASSERT_GT(bytes.size(), 60u);

  const std::string damaged[] = {
      bytes.substr(0, 10),                                   // shorter than a trailer
      bytes.substr(0, bytes.size() - 1),                     // trailer cut
      bytes.substr(0, bytes.size() - 60) + std::string(60, '\0'),  // trailer zeroed
      std::string(bytes.size(), '\xff'),                     // garbage
  };
  for (const std::string& content : damaged) {
    const std::string path = Path("damaged.sst");
    f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f != NULL);
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
    VaroTable* table = VaroTableOpen(path.c_str());
    EXPECT_TRUE(table == NULL) << content.size() << " bytes";
    // Runs even when Open returned NULL; deleting a null pointer does nothing.
    VaroTableClose(table);
  }
}

// A builder whose table refuses every entry, as the single builder does for
// an entry the format cannot hold.
class RefusingRecordBuilder : public RecordSSTableBuilder {
 public:
  explicit RefusingRecordBuilder(const std::string& path)
      : RecordSSTableBuilder(path.c_str(), "kUnCompress") {}
  // Logs like a real refusal so that CallErrors captures the line as the last error.
  bool Add(const std::string& key, const std::string& value) override {
    LOG(ERROR) << "entry refused: " << key;
    return false;
  }
  uint32 NextKey() const { return nextKey; }
};

// A refused Add returns -1, leaves the logged line as the last error rather than the fallback, and
// gives the index back so the counter stays at 0.
TEST_F(SSTableExternTest, RefusedRecordFailsTheWriteAndTakesNoIndex) {
  RefusingRecordBuilder builder(Path("refused.sst"));
  ByteArray record = {const_cast<char*>("x"), 1};
  EXPECT_EQ(-1, VaroTableBuilderWrite(&builder, &record));
  EXPECT_STREQ("entry refused: 0000000000", VaroTableLastError());
  EXPECT_EQ(0u, builder.NextKey());
}

// Each call clears the thread's last error first, so the error shows only the latest call's
// failure.
TEST_F(SSTableExternTest, LastErrorCarriesTheLoggedReasonAndClearsOnSuccess) {
  const std::string missing = Path("missing.sst");
  EXPECT_TRUE(VaroTableOpen(missing.c_str()) == NULL);
  EXPECT_NE(std::string::npos, std::string(VaroTableLastError()).find(missing))
      << VaroTableLastError();

  EXPECT_TRUE(VaroTableBuilderCreate(missing.c_str(), "snappy") == NULL);
  EXPECT_NE(std::string::npos,
            std::string(VaroTableLastError()).find("unknown compression codec: snappy"));

  VaroTableBuilder* builder = VaroTableBuilderCreate(missing.c_str(), "kLzo");
  ASSERT_TRUE(builder != NULL);
  // A successful create leaves the error empty.
  EXPECT_STREQ("", VaroTableLastError());
  // No records were written, so the build fails and sets an error.
  EXPECT_FALSE(VaroTableBuilderBuild(builder));  // no records
  EXPECT_STRNE("", VaroTableLastError());

  // Full builders say so.
  CounterRecordBuilder full(Path("full.sst"));
  // At MAX_KEY + 1 the first write is refused with the "is full" ERROR line.
  full.SetNextKey(MAX_KEY + 1);
  EXPECT_EQ(-1, Write(&full, "x"));
  EXPECT_NE(std::string::npos, std::string(VaroTableLastError()).find("is full"));

  VaroTable* table = VaroTableOpen(BuildThree("kLzo").c_str());
  ASSERT_TRUE(table != NULL);
  EXPECT_STREQ("", VaroTableLastError());
  // A record that is simply absent is no failure.
  EXPECT_EQ("<null>", Take(VaroTableRead(table, 7)));
  EXPECT_STREQ("", VaroTableLastError());
  VaroTableClose(table);
}

// Breaks the third data block's magic and checks three things. A read inside that block fails with
// an error, a read elsewhere succeeds, and an iteration cut short reports the damage.
TEST_F(SSTableExternTest, DamagedBlockIsReportedByReadsAndIterators) {
  const std::string path = Path("damaged.sst");
  VaroTableBuilder* builder = VaroTableBuilderCreate(path.c_str(), "kUnCompress");
  const int kRecords = 200;
  for (int i = 0; i < kRecords; ++i) ASSERT_EQ(0, Write(builder, std::string(100, 'a' + i % 26)));
  ASSERT_TRUE(VaroTableBuilderBuild(builder));

  // Break the magic of the third data block.
  FILE* f = fopen(path.c_str(), "r+b");
  ASSERT_TRUE(f != NULL);
  std::string bytes;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) bytes.append(buf, n);
  // Each find starts one byte past the previous hit, so the third find lands on the third block's
  // magic.
  size_t at = bytes.find("DATABLK*");
  at = bytes.find("DATABLK*", at + 1);
  at = bytes.find("DATABLK*", at + 1);
  ASSERT_NE(std::string::npos, at);
  // Overwrites the eight magic bytes in place; the file keeps its size and the trailer, so the
  // table still opens.
  fseek(f, static_cast<long>(at), SEEK_SET);
  fputs("XXXXXXXX", f);
  fclose(f);

  VaroTable* table = VaroTableOpen(path.c_str());
  ASSERT_TRUE(table != NULL);
  // About 35 records fill a block: record 80 is in the third one.
  EXPECT_EQ("<null>", Take(VaroTableRead(table, 80)));
  EXPECT_STRNE("", VaroTableLastError()) << "a record lost to damage is not just absent";
  // The first block is intact, and the successful read clears the error.
  EXPECT_EQ(std::string(100, 'a'), Take(VaroTableRead(table, 0)));
  EXPECT_STREQ("", VaroTableLastError());
  int read = 0;
  VaroTableIterator* it = VaroTableCreateIterator(table, 0);
  // The loop ends once the iterator is done, here at the broken block, so fewer than 200 records
  // are counted and CheckIterator stores the iterator's error status.
  for (; IteratorHasNext(it); IteratorNext(it)) ++read;
  EXPECT_LT(read, kRecords);
  EXPECT_STRNE("", VaroTableLastError()) << "an iteration cut short by damage reports it";
  IteratorDelete(it);
  VaroTableClose(table);
}

// Each release function accepts NULL.
TEST_F(SSTableExternTest, NullReleasesAreIgnored) {
  FreeByteArray(NULL);
  VaroTableClose(NULL);
  IteratorDelete(NULL);
}

// Null handles to reads and writes abort through CHECK rather than returning an error.
TEST(SSTableExternDeathTest, NullHandlesAreProgrammingErrors) {
  EXPECT_DEATH(VaroTableRead(NULL, 0), "Check failed: table != NULL");
  EXPECT_DEATH(VaroTableGetEntryCount(NULL), "Check failed: table != NULL");
  EXPECT_DEATH(IteratorHasNext(NULL), "Check failed: it != NULL");
  EXPECT_DEATH(VaroTableBuilderWrite(NULL, NULL), "Check failed: builder != NULL");
}

// A null data pointer is allowed only with length 0, and such a write stores an empty record.
TEST_F(SSTableExternTest, WriteNeedsBytesUnlessEmpty) {
  VaroTableBuilder* builder = VaroTableBuilderCreate(Path("t.sst").c_str(), "kLzo");
  ByteArray empty = {NULL, 0};
  EXPECT_EQ(0, VaroTableBuilderWrite(builder, &empty));
  ByteArray broken = {NULL, 5};
  EXPECT_DEATH(VaroTableBuilderWrite(builder, &broken),
               "Check failed: record->data != NULL \\|\\| record->length == 0");
  EXPECT_DEATH(VaroTableBuilderWrite(builder, NULL), "Check failed: record != NULL");
  // The builder was never built, so it has to be deleted explicitly.
  VaroTableBuilderDelete(builder);
}

}  // namespace
