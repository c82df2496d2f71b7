/*
 * Tests SingleSSTableBuilder by building tables and reading them back to check contents, order and
 * block layout, and by checking which files are left after failed builds. ReadTable parses a
 * written file from its end: a 60-byte trailer whose offsets locate the file info and the data
 * index, whose offsets in turn cut the data blocks. The fixture gives each test a fresh directory
 * under TMPDIR, saves the two temp-directory flags that one test changes, and restores them and
 * deletes the directory afterwards. Expected entry lists are mostly derived with std::stable_sort
 * on std::string keys, so ties keep the order added.
 */
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/hash.h"
#include "file/file.h"
#include "file/sstable/internal/sstable_builder.h"
#include "file/sstable/internal/sstable_internal.h"
#include "util/compression/compression.h"

namespace file {
namespace {

using sstable::DataBlock;
using sstable::DataIndex;
using sstable::FileInfo;
using sstable::FileTrailer;

// Key/value pairs in order, used both as builder input and as what a read-back table holds.
typedef std::vector<std::pair<std::string, std::string> > Entries;

// A table read back through the block classes.
struct Table {
  FileTrailer trailer;
  FileInfo info;
  DataIndex index;
  // Each data block's entries in file order; All concatenates them into the table's full sequence.
  std::vector<Entries> blocks;

  Entries All() const {
    Entries all;
    for (const Entries& b : blocks) all.insert(all.end(), b.begin(), b.end());
    return all;
  }
};

::testing::AssertionResult ReadTable(const std::string& path, Table* table) {
  std::string bytes;
  if (!File::ReadFileToString(path, &bytes)) return ::testing::AssertionFailure() << "read";
  // The trailer has a fixed size and ends the file, so anything under 60 bytes cannot hold one.
  if (bytes.size() < 60) return ::testing::AssertionFailure() << "short file";
  if (!table->trailer.FromString(bytes.substr(bytes.size() - 60)))
    return ::testing::AssertionFailure() << "trailer";
  const int64 info_at = table->trailer.get_file_info_offset();
  const int64 index_at = table->trailer.get_data_index_offset();
  // The offsets are checked before any substr, since substr throws std::out_of_range when its
  // start is past the end, and a misordered pair would give a negative length.
  if (!(0 <= info_at && info_at <= index_at && index_at <= static_cast<int64>(bytes.size()) - 60))
    return ::testing::AssertionFailure() << "offsets";
  if (!table->info.FromString(bytes.substr(info_at, index_at - info_at)))
    return ::testing::AssertionFailure() << "file info";
  // The index runs from its offset up to the trailer, and the file info runs from its offset up to
  // the index.
  if (!table->index.FromString(bytes.substr(index_at, bytes.size() - 60 - index_at)))
    return ::testing::AssertionFailure() << "index";
  if (table->index.GetBlockSize() != table->trailer.get_data_index_count())
    return ::testing::AssertionFailure() << "index count";
  // Each block ends where the next one starts; the last ends at the file info offset, because the
  // blocks come before the file info.
  for (int i = 0; i < table->index.GetBlockSize(); ++i) {
    int64 begin = table->index.GetOffset(i);
    int64 end = i + 1 < table->index.GetBlockSize() ? table->index.GetOffset(i + 1) : info_at;
    // Each block is read with the codec the trailer records.
    DataBlock block(table->trailer.get_compression_codec());
    if (!block.FromString(bytes.substr(begin, end - begin)))
      return ::testing::AssertionFailure() << "block " << i;
    Entries entries;
    for (int j = 0; j < block.GetDataItemSize(); ++j)
      entries.push_back(std::make_pair(block.GetKey(j), block.GetValue(j)));
    table->blocks.push_back(entries);
  }
  return ::testing::AssertionSuccess();
}

class SingleSSTableBuilderTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in place, so templ becomes the unique directory's name; an unset
  // or empty TMPDIR falls back to /tmp.
  void SetUp() override {
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/single_builder_XXXXXX";
    ASSERT_TRUE(mkdtemp(&templ[0]) != NULL);
    dir_ = templ;
    // SharedTemporaryDirectory changes these flags, so they are restored in TearDown for the tests
    // that follow.
    saved_flag_ = FLAGS_output_path_as_temp_sstable_dir;
    saved_dir_ = FLAGS_temp_sstable_dir;
  }
  void TearDown() override {
    FLAGS_output_path_as_temp_sstable_dir = saved_flag_;
    FLAGS_temp_sstable_dir = saved_dir_;
    File::DeleteRecursively(dir_);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Defaults: no compression and a 65536-byte block threshold.
  SSTableBuildOption Option(const std::string& name, int codec = Compression_Codec::kUnCompress,
                            int block_size = 65536) const {
    SSTableBuildOption option;
    option.SetPath(Path(name));
    option.SetCompressionCodec(codec);
    option.SetBlockSize(block_size);
    return option;
  }

  // Builds a table of entries and reads it back.
  void Build(const SSTableBuildOption& option, const Entries& entries, Table* table) {
    SingleSSTableBuilder builder(option);
    for (const auto& e : entries) builder.AddOrDie(e.first, e.second);
    ASSERT_TRUE(builder.Flush());
    ASSERT_TRUE(ReadTable(option.GetPath(), table));
  }

  // Lists the test directory, so a test can tell that no temporary or partial file was left
  // behind.
  std::vector<std::string> Files() const {
    std::vector<std::string> files;
    File::GetFilesInDir(dir_, &files);
    return files;
  }

  std::string dir_;
  bool saved_flag_;
  std::string saved_dir_;
};

// Compares the whole file byte for byte against an expected data block, file info, index and
// trailer, concatenated in the order they appear in the file.
TEST_F(SingleSSTableBuilderTest, SingleEntryTableBytes) {
  SingleSSTableBuilder builder(Option("t"));
  builder.AddOrDie("a", "bc");
  ASSERT_TRUE(builder.Flush());
  std::string bytes;
  ASSERT_TRUE(File::ReadFileToString(Path("t"), &bytes));

  const std::string kComparator = "com.kelvane.util.Bytes$ByteArrayComparator";
  const std::string block("DATABLK*\0\0\0\x01\0\0\0\x02" "abc", 19);
  const std::string info = std::string("\0\0\0\x04", 4) + "\x11" "hfile.AVG_KEY_LEN" "\x01\x04" +
                           std::string("\0\0\0\x01", 4) + "\x13" "hfile.AVG_VALUE_LEN" "\x01\x04" +
                           std::string("\0\0\0\x02", 4) + "\x10" "hfile.COMPARATOR" "\x01\x2a" +
                           kComparator + "\x0d" "hfile.LASTKEY" "\x01\x01" "a";
  const std::string index("IDXBLK)+\0\0\0\0\0\0\0\0\0\0\0\x13\x01" "a", 22);
  const std::string trailer = std::string("TRABLK\"$") +
                              std::string("\0\0\0\0\0\0\0\x13", 8) +   // file info offset
                              std::string("\0\0\0\0\0\0\0\x97", 8) +   // data index offset
                              std::string("\0\0\0\x01", 4) +           // data index count
                              std::string(12, '\0') +                  // meta index
                              std::string("\0\0\0\0\0\0\0\x13", 8) +   // uncompressed bytes
                              std::string("\0\0\0\x01\0\0\0\x02\0\0\0\x01", 12);
  ASSERT_EQ(132u, info.size());
  // 233 = 19 (block) + 132 (file info) + 22 (index) + 60 (trailer).
  EXPECT_EQ(233u, bytes.size());
  EXPECT_EQ(block + info + index + trailer, bytes);
  // Only the table is left, so the temporary file was renamed away.
  EXPECT_EQ(std::vector<std::string>{Path("t")}, Files());
}

TEST_F(SingleSSTableBuilderTest, StableByteOrderKeepsDuplicates) {
  Table table;
  Build(Option("t"),
        {{"b", "1"}, {"a", "2"}, {"c", "3"}, {"a", "4"}, {"ab", "5"},
         {std::string("\xff", 1), "6"}, {std::string("\x01", 1), "7"},
         {std::string("a\0", 2), "8"}, {"", "9"}},
        &table);
  // Unsigned byte order: the empty key first, a proper prefix before the longer key ("a" < "a\0" <
  // "ab"), and 0xff last. Both "a" entries keep the order they were added in (2, then 4).
  const Entries expected = {{"", "9"}, {std::string("\x01", 1), "7"}, {"a", "2"}, {"a", "4"},
                            {std::string("a\0", 2), "8"}, {"ab", "5"}, {"b", "1"}, {"c", "3"},
                            {std::string("\xff", 1), "6"}};
  EXPECT_EQ(expected, table.All());
  EXPECT_EQ(9, table.trailer.get_entry_count());
  EXPECT_EQ(std::string("\xff", 1), table.info.get_last_key());
}

TEST_F(SingleSSTableBuilderTest, LongKeysSharingEightBytesSortByTheirTail) {
  Table table;
  Build(Option("t"),
        {{"prefix00zz", "1"}, {"prefix00", "2"}, {"prefix00a", "3"}, {"prefix00\xff", "4"},
         {"prefix0", "5"}, {"prefix00zz", "6"}},
        &table);
  // "prefix0" is 7 bytes, so its 8-byte prefix differs from "prefix00" and decides. The other keys
  // share "prefix00" and are ordered by their tails: empty first, then "a", "zz", "\xff". The two
  // "prefix00zz" entries keep their order (1, then 6).
  const Entries expected = {{"prefix0", "5"},    {"prefix00", "2"},   {"prefix00a", "3"},
                            {"prefix00zz", "1"}, {"prefix00zz", "6"}, {"prefix00\xff", "4"}};
  EXPECT_EQ(expected, table.All());
}

// Many entries per key, the keys interleaved, so that the sort moves equal
// keys past each other (a handful of entries would be sorted by insertion,
// which keeps ties whatever the comparison). The keys tie on their first 8
// bytes in pairs ("a" and "a\0" among them); the values' lengths span the
// widths of their stored lengths.
TEST_F(SingleSSTableBuilderTest, ManyDuplicatesKeepTheirInsertionOrder) {
  const std::string keys[] = {"dup-key-long-2", "k", std::string("a\0", 2), "dup-key-long-1",
                              "a"};
  const size_t value_sizes[] = {0, 127, 128, 300, 70000};
  Entries entries;
  for (int i = 0; i < 3000; ++i) {
    // Every seventh entry takes the next size in the cycle 0, 127, 128, 300, 70000, and all others
    // are empty. 127 and 128 fall on either side of the one-byte stored length.
    const size_t size = value_sizes[i % 7 == 0 ? (i / 7) % 5 : 0];
    // 7919 % 5 is 4, so the key index steps 0, 4, 3, 2, 1 and repeats, placing each key's 600
    // entries far apart.
    entries.push_back(
        std::make_pair(keys[i * 7919 % 5], std::to_string(i) + std::string(size, 'v')));
  }
  // std::string's operator< compares bytes as unsigned char, the table's order, and stable_sort
  // keeps insertion order among equal keys. With 3000 entries, SortEntries uses one thread (3000 /
  // 65536 is 0). The 1200 entries of the two "dup-key-" keys form one run of a shared 8-byte
  // prefix, large enough for the digit pass.
  Entries expected = entries;
  std::stable_sort(expected.begin(), expected.end(),
                   [](const std::pair<std::string, std::string>& a,
                      const std::pair<std::string, std::string>& b) { return a.first < b.first; });
  Table table;
  Build(Option("t"), entries, &table);
  EXPECT_TRUE(expected == table.All());
}

TEST_F(SingleSSTableBuilderTest, SortOnSeveralThreadsWritesTheSameFile) {
  // Enough entries for every thread count to cut them into parts; keys that
  // repeat (the order added decides), share their first 8 bytes, or are
  // prefixes of each other.
  Entries entries;
  for (int i = 0; i < 300000; ++i) {
    // A multiplicative hash spreads i over 0..99999, so many i give the same n and repeat a key.
    const int n = static_cast<int>((i * 2654435761u) % 100000);
    // Every third n gets a "shared-prefix-" key, which shares its first 8 bytes with the others.
    // The rest are numbers below 5000, among which shorter keys are prefixes of longer ones ("12"
    // and "123").
    std::string key = n % 3 == 0 ? "shared-prefix-" + std::to_string(n) : std::to_string(n % 5000);
    entries.push_back(std::make_pair(key, std::to_string(i)));
  }
  const int saved = FLAGS_sstable_sort_threads;
  std::string first;
  // SortEntries caps the thread count at n / 65536, which is 4 for 300000 entries, so these flags
  // give 1, 2, 3 and 4 sorting threads.
  for (int threads : {1, 2, 3, 5}) {
    FLAGS_sstable_sort_threads = threads;
    SingleSSTableBuilder builder(Option("t" + std::to_string(threads)));
    for (const auto& e : entries) builder.AddOrDie(e.first, e.second);
    ASSERT_TRUE(builder.Flush());
    std::string bytes;
    ASSERT_TRUE(File::ReadFileToString(Path("t" + std::to_string(threads)), &bytes));
    // The single-thread file is checked against the expected order. The others need only match it
    // byte for byte.
    if (threads == 1) {
      first = bytes;
      Table table;
      ASSERT_TRUE(ReadTable(Path("t1"), &table));
      Entries expected = entries;
      std::stable_sort(expected.begin(), expected.end(),
                       [](const std::pair<std::string, std::string>& a,
                          const std::pair<std::string, std::string>& b) {
                         return a.first < b.first;
                       });
      EXPECT_TRUE(expected == table.All());
    } else {
      EXPECT_TRUE(first == bytes) << threads << " threads";
    }
  }
  FLAGS_sstable_sort_threads = saved;
}

// Entries of 1000 serialised bytes: 8 of lengths, a 10-byte key, 982 of value.
Entries ThousandByteEntries(int n) {
  Entries entries;
  for (int i = 0; i < n; ++i) {
    char key[16];
    snprintf(key, sizeof(key), "key%07d", i);
    entries.push_back(std::make_pair(std::string(key), std::string(982, 'v')));
  }
  return entries;
}

TEST_F(SingleSSTableBuilderTest, BlockIsCutOnceItReachesTheThreshold) {
  Table table;
  Build(Option("t"), ThousandByteEntries(150), &table);
  // 8 + 65 * 1000 < 65536 <= 8 + 66 * 1000: 66 entries per block.
  ASSERT_EQ(3u, table.blocks.size());
  EXPECT_EQ(66u, table.blocks[0].size());
  EXPECT_EQ(66u, table.blocks[1].size());
  EXPECT_EQ(18u, table.blocks[2].size());
  // An index entry's key is its block's first key, here entry 66 counting from 0.
  EXPECT_EQ("key0000066", table.index.GetKey(1));
  EXPECT_EQ(66008, table.index.GetDataSize(0));
  // The second block starts where the first one ends, since the first starts at offset 0.
  EXPECT_EQ(66008, table.index.GetOffset(1));
  // 150024 bytes: each of the 3 blocks adds 8 bytes to its 1000-byte entries.
  EXPECT_EQ(3 * 8 + 150 * 1000, table.trailer.get_total_uncompressed_bytes());
}

TEST_F(SingleSSTableBuilderTest, NegativeThresholdMakesOneBlock) {
  Table table;
  // With a negative threshold a block is never cut, so all 100 entries, 100008 bytes, stay in one
  // block.
  Build(Option("t", Compression_Codec::kUnCompress, -1), ThousandByteEntries(100), &table);
  ASSERT_EQ(1u, table.blocks.size());
  EXPECT_EQ(100u, table.blocks[0].size());
}

TEST_F(SingleSSTableBuilderTest, ZeroThresholdWritesNoEmptyBlock) {
  Table table;
  Build(Option("t", Compression_Codec::kUnCompress, 0), {{"b", "2"}, {"a", "1"}, {"c", "3"}},
        &table);
  // Each entry reaches a zero threshold alone and is cut into its own block. No empty block is
  // written before the first entry or after the last.
  ASSERT_EQ(3u, table.blocks.size());
  EXPECT_EQ(0, table.index.GetOffset(0));
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(1u, table.blocks[i].size());
    EXPECT_EQ(table.blocks[i][0].first, table.index.GetKey(i));
  }
}

TEST_F(SingleSSTableBuilderTest, MetadataFirstValueStaysInAscendingOrder) {
  SingleSSTableBuilder builder(Option("t"));
  builder.AddMetaData("k", "first");
  builder.AddMetaData("b", "x");
  builder.AddMetaData("k", "second");
  builder.AddMetaData("hfile.user", "y");
  builder.AddOrDie("key", "value");
  ASSERT_TRUE(builder.Flush());
  Table table;
  ASSERT_TRUE(ReadTable(Path("t"), &table));
  // AddMetaData keeps the first value for a key ("k" stays "first"), and the items come back in
  // ascending key order.
  const Entries expected = {{"b", "x"}, {"hfile.user", "y"}, {"k", "first"}};
  EXPECT_EQ(expected, table.info.meta_items);
  // Seven items: the three user items plus the four items that the single-entry test's file info
  // holds.
  EXPECT_EQ(7, table.info.get_item_num());
}

TEST_F(SingleSSTableBuilderTest, AveragesCountEmptyValues) {
  Table table;
  Build(Option("t"),
        {{"abc", "1"}, {"abcd", "22"}, {"abce", ""}, {"abcde", "4444"}, {"abcdf", "55555"}},
        &table);
  EXPECT_EQ(4, table.info.get_avg_key_len());    // 21 / 5
  // The empty value counts in the divisor: 12 / 4 would give 3.
  EXPECT_EQ(2, table.info.get_avg_value_len());  // 12 / 5
}

// An entry whose key and value are both empty cannot be stored: Add refuses
// it with one line and counts nothing, so the table agrees with its blocks.
TEST_F(SingleSSTableBuilderTest, EmptyKeyAndValueIsRefused) {
  SingleSSTableBuilder builder(Option("u"));
  testing::internal::CaptureStderr();
  // The refusal logs exactly one line; the next assertion counts the newlines.
  EXPECT_FALSE(builder.Add("", ""));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos,
            log.find("entry with an empty key and an empty value refused"));
  EXPECT_EQ(1, std::count(log.begin(), log.end(), '\n')) << log;
  // An empty key alone or an empty value alone is accepted.
  EXPECT_TRUE(builder.Add("", "v"));
  EXPECT_TRUE(builder.Add("ab", ""));
  ASSERT_TRUE(builder.Flush());
  Table table;
  ASSERT_TRUE(ReadTable(Path("u"), &table));
  EXPECT_EQ(2, table.trailer.get_entry_count());
  EXPECT_EQ(1, table.info.get_avg_key_len());    // 2 / 2
  EXPECT_EQ(0, table.info.get_avg_value_len());  // 1 / 2
  EXPECT_EQ((Entries{{"", "v"}, {"ab", ""}}), table.All());

  // Only that entry: nothing to build.
  SingleSSTableBuilder only(Option("w"));
  testing::internal::CaptureStderr();
  // With only the refused entry the builder is empty, so Flush returns false and no file appears
  // at the path.
  EXPECT_FALSE(only.Add("", ""));
  EXPECT_FALSE(only.Flush());
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(File::Exists(Path("w")));
}

TEST_F(SingleSSTableBuilderTest, EmptyFlushCreatesNothingAndRemovesStaleTemp) {
  // A stale temporary file at the name Flush uses for the table "t".
  ASSERT_TRUE(File::WriteStringToFile("stale", Path("t.sstmp")));
  SingleSSTableBuilder builder(Option("t"));
  builder.AddMetaData("k", "v");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(builder.Flush());
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find(
                                   "SingleSSTableBuilder flush with no data, just ignore."));
  // Metadata alone does not make a table, and the stale temporary file is removed as well.
  EXPECT_TRUE(Files().empty());
}

TEST_F(SingleSSTableBuilderTest, FlushTwiceAndEmptyPathAreFatal) {
  SingleSSTableBuilder builder(Option("t"));
  builder.AddOrDie("a", "b");
  ASSERT_TRUE(builder.Flush());
  // A second Flush dies on the CHECK even after a successful first one. The constructor's CHECK
  // rejects an option with no path.
  EXPECT_DEATH(builder.Flush(), "Check failed: !flushed_\\. do not flush twice!");
  const SSTableBuildOption no_path;
  EXPECT_DEATH(SingleSSTableBuilder unused(no_path),
               "Check failed: !option_.GetPath\\(\\).empty\\(\\)\\. ");
}

TEST_F(SingleSSTableBuilderTest, RebuildReplacesTheTable) {
  Table first, second;
  Build(Option("t"), {{"a", "1"}}, &first);
  // A stale temporary file from an earlier run is replaced, not appended to.
  ASSERT_TRUE(File::WriteStringToFile(std::string(1000, 'x'), Path("t.sstmp")));
  Build(Option("t"), {{"b", "2"}}, &second);
  EXPECT_EQ((Entries{{"b", "2"}}), second.All());
  // The rebuilt table is the only file left, so no temporary file remains.
  EXPECT_EQ(std::vector<std::string>{Path("t")}, Files());
}

TEST_F(SingleSSTableBuilderTest, OpenFailureLeavesNoFile) {
  // The parent directory does not exist, so creating the temporary file fails before anything is
  // written.
  SingleSSTableBuilder builder(Option("missing/t"));
  builder.AddOrDie("a", "b");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(builder.Flush());
  EXPECT_NE(std::string::npos,
            testing::internal::GetCapturedStderr().find(
                "open file error: " + Path("missing/t.sstmp") + ": No such file or directory"));
  EXPECT_TRUE(Files().empty());
}

// A file size limit makes writes fail (EFBIG) as a full disk would (it also
// bounds the captured log, which stays well below it), and the log line says
// so. A table that fits the stream's buffer fails only when the stream is
// flushed before the rename: it must not be renamed into place truncated.
TEST_F(SingleSSTableBuilderTest, WriteFailureRemovesTheTemporaryFile) {
  struct Case {
    int entries;
    rlim_t limit;
    const char* log;
  } const kCases[] = {
      {3000, 4096, "fwrite error: write fail: File too large"},
      {10, 4096, "flush fail: File too large"},
  };
  for (const Case& c : kCases) {
    struct rlimit saved;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
    // Going past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. Ignoring it turns
    // the overrun into a failed write with EFBIG.
    sighandler_t old_handler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = c.limit;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limited));

    // With a 1024-byte threshold and 1000-byte entries, a block is cut after every second entry,
    // so many blocks are written.
    SingleSSTableBuilder builder(Option("t", Compression_Codec::kUnCompress, 1024));
    for (const auto& e : ThousandByteEntries(c.entries)) builder.AddOrDie(e.first, e.second);
    testing::internal::CaptureStderr();
    const bool ok = builder.Flush();
    const std::string log = testing::internal::GetCapturedStderr();

    // The limit and handler are restored right after the flush, before the test writes anything
    // else.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(ok) << c.log;
    EXPECT_NE(std::string::npos, log.find(c.log)) << log;
    EXPECT_TRUE(Files().empty()) << c.log;
  }
}

TEST_F(SingleSSTableBuilderTest, FailedRenameRemovesTheTemporaryFile) {
  // A non-empty directory at the table's path makes the final rename fail.
  ASSERT_EQ(0, mkdir(Path("t").c_str(), 0755));
  ASSERT_TRUE(File::WriteStringToFile("x", Path("t/occupied")));
  SingleSSTableBuilder builder(Option("t"));
  builder.AddOrDie("a", "bc");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(builder.Flush());
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find(
                                   "cannot rename " + Path("t.sstmp") + " to " + Path("t") +
                                   ": Is a directory"));
  // The temporary file is removed when the rename fails.
  EXPECT_FALSE(File::Exists(Path("t.sstmp")));
}

TEST_F(SingleSSTableBuilderTest, SharedTemporaryDirectory) {
  // With this flag off, the temporary file goes to FLAGS_temp_sstable_dir under a name built from
  // the fingerprint of the output path.
  FLAGS_output_path_as_temp_sstable_dir = false;
  FLAGS_temp_sstable_dir = Path("scratch");
  ASSERT_EQ(0, mkdir(Path("scratch").c_str(), 0755));
  ASSERT_EQ(0, mkdir(Path("out").c_str(), 0755));
  const std::string output = Path("out/t");
  const std::string temp = Path("scratch/") +
                           base::FingerprintToString(base::Fingerprint(output)) + ".sstmp";

  // A symbolic link planted at the predictable name is removed, never
  // written through.
  ASSERT_TRUE(File::WriteStringToFile("victim", Path("victim")));
  // A symbolic link at the temporary name pointing at another file. The builder must remove it
  // rather than open through it.
  ASSERT_EQ(0, symlink(Path("victim").c_str(), temp.c_str()));
  Table table;
  Build(Option("out/t"), {{"k", "v"}}, &table);
  EXPECT_EQ((Entries{{"k", "v"}}), table.All());
  std::string victim;
  ASSERT_TRUE(File::ReadFileToString(Path("victim"), &victim));
  EXPECT_EQ("victim", victim);
  // After a successful build nothing is left at the temporary name.
  EXPECT_FALSE(File::Exists(temp));

  // Something that cannot be removed at the name makes the flush fail.
  ASSERT_EQ(0, mkdir(temp.c_str(), 0755));
  ASSERT_TRUE(File::WriteStringToFile("x", temp + "/inside"));
  SingleSSTableBuilder builder(Option("out/t"));
  builder.AddOrDie("k", "new");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(builder.Flush());
  EXPECT_NE(std::string::npos,
            testing::internal::GetCapturedStderr().find("open file error: " + temp));
  Table unchanged;
  ASSERT_TRUE(ReadTable(output, &unchanged));
  // The failed flush leaves the earlier table at the output path as it was.
  EXPECT_EQ((Entries{{"k", "v"}}), unchanged.All());
}

class SingleSSTableBuilderCodecTest
    : public SingleSSTableBuilderTest,
      public ::testing::WithParamInterface<Compression_Codec::CompressionCodec> {};

TEST_P(SingleSSTableBuilderCodecTest, BlocksDecompressToDataBlocks) {
  Entries entries;
  for (int i = 0; i < 2000; ++i) {
    // 7919 and 2000 share no factor, so i * 7919 % 2000 visits each key number once. The value
    // lengths cycle through 0..49.
    entries.push_back(std::make_pair("key" + std::to_string(i * 7919 % 2000),
                                     std::string(i % 50, 'a' + i % 26)));
  }
  Table table;
  // A 4096-byte threshold for 2000 entries makes several blocks, which the next lines check.
  Build(Option("t", GetParam(), 4096), entries, &table);
  EXPECT_EQ(GetParam(), table.trailer.get_compression_codec());
  EXPECT_GT(table.blocks.size(), 3u);
  const Entries all = table.All();
  EXPECT_EQ(2000u, all.size());
  for (size_t i = 1; i < all.size(); ++i) {
    EXPECT_LE(all[i - 1].first, all[i].first);
  }

  // The raw bytes of every block decompress to a block opening with the magic.
  static const char* const kNames[] = {"lzo", "zlib", NULL, "gzip", "snappy"};
  std::string bytes;
  ASSERT_TRUE(File::ReadFileToString(Path("t"), &bytes));
  for (int i = 0; i < table.index.GetBlockSize(); ++i) {
    int64 begin = table.index.GetOffset(i);
    int64 end = i + 1 < table.index.GetBlockSize() ? table.index.GetOffset(i + 1)
                                                   : table.trailer.get_file_info_offset();
    std::string raw = bytes.substr(begin, end - begin);
    if (kNames[GetParam()] != NULL) {
      std::unique_ptr<util::Compression> codec(
          util::Compression::GetCompressionAlgorithm(kNames[GetParam()]));
      std::string out;
      ASSERT_TRUE(codec->Uncompress(raw.data(), raw.size(), &out));
      raw.swap(out);
    }
    EXPECT_EQ("DATABLK*", raw.substr(0, 8));
    // The index records each block's size after decompression.
    EXPECT_EQ(table.index.GetDataSize(i), static_cast<int32>(raw.size()));
  }
}

// Runs the codec test once for each codec listed.
INSTANTIATE_TEST_SUITE_P(AllCodecs, SingleSSTableBuilderCodecTest,
                         ::testing::Values(Compression_Codec::kLzo, Compression_Codec::kZlib,
                                           Compression_Codec::kUnCompress,
                                           Compression_Codec::kGzip,
                                           Compression_Codec::kSnappy));

}  // namespace
}  // namespace file
