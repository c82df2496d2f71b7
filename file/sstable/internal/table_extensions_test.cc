/*
 * Tests the CRC-32C routines, the division-free remainders, the key filter, and how tables carry
 * and check the library's items. The CRC tests compare the table-driven path, taken as the
 * reference, with the instruction and folding paths over lengths and start offsets. Filter tests
 * build with KeyFilterBuilder, Finish, then Parse and probe with KeyFilter. The
 * TableExtensionsTest fixture writes small tables into a temporary directory with
 * SingleSSTableBuilder and reads back their trailer, file info and index through LoadTableBlocks.
 * Several tests change process-wide reader flags and set them back to true before returning,
 * because later tests read the same flags.
 */
#include "file/sstable/internal/table_extensions.h"

#include <math.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "base/callback_spec.h"
#include "base/flags.h"
#include "base/test_util.h"
#include "file/file.h"
#include "file/file_base.h"
#include "file/sstable/internal/coding.h"
#include "file/sstable/internal/crc32c.h"
#include "file/sstable/internal/sstable_internal.h"
#include "file/sstable/internal/table_loader.h"
#include "file/sstable/public/sstable.h"
#include "file/sstable/public/sstable_builder.h"
#include "gtest/gtest.h"

// Process-wide reader switches; a test that clears one sets it back to true at its end, or every
// later test would run with the check or filter off.
DECLARE_bool(verify_block_checksums);
DECLARE_bool(use_key_filters);
DECLARE_bool(on_disk_sstable_mmap);

namespace file {
namespace sstable {
namespace {

// Known CRC-32C values (RFC 3720, B.4, and the usual check value).
TEST(Crc32cTest, BothPathsGiveKnownValues) {
  struct Case {
    std::string data;
    uint32_t crc;
  };
  // Two 32-byte inputs holding the bytes 0..31 in rising and in falling order, next to the
  // all-zero and all-0xff cases.
  std::string ascending(32, '\0'), descending(32, '\0');
  for (int i = 0; i < 32; ++i) {
    ascending[i] = static_cast<char>(i);
    descending[i] = static_cast<char>(31 - i);
  }
  const Case cases[] = {
      {"", 0},
      {"123456789", 0xE3069283u},
      {std::string(32, '\0'), 0x8A9136AAu},
      {std::string(32, '\xff'), 0x62A8AB43u},
      {ascending, 0x46DD794Eu},
      {descending, 0x113FDB5Cu},
  };
  // Value is checked like the explicit paths, so whichever path it dispatches to must give the
  // same known values.
  for (const Case& c : cases) {
    EXPECT_EQ(c.crc, crc32c::ValueWithTable(c.data.data(), c.data.size())) << c.data.size();
    EXPECT_EQ(c.crc, crc32c::Value(c.data.data(), c.data.size())) << c.data.size();
    if (crc32c::HardwareAvailable()) {
      EXPECT_EQ(c.crc, crc32c::ValueWithInstruction(c.data.data(), c.data.size()));
    }
  }
  // Lengths around the instruction's 8-byte steps agree with the table.
  std::string text;
  // Byte i is i * 37 + 11, truncated to a char; every length from 0 to 100 is compared, so each
  // possible remainder of the 8-byte steps is covered.
  for (int i = 0; i < 100; ++i) text.push_back(static_cast<char>(i * 37 + 11));
  // The availability check sits in the loop condition, so on a machine without the instruction the
  // whole loop is skipped.
  for (size_t n = 0; n <= text.size() && crc32c::HardwareAvailable(); ++n) {
    EXPECT_EQ(crc32c::ValueWithTable(text.data(), n), crc32c::ValueWithInstruction(text.data(), n));
  }
  // Long inputs take the three-chain path in 3 x 8192 and 3 x 256 byte
  // steps; lengths and start offsets around those steps agree too.
  std::string big;
  // A linear congruential generator fills the input with fixed pseudo-random bytes, taking the
  // high byte of each state, whose period is longer than that of the low bits. The input is 3 *
  // 8192 * 2 + 3 * 256 + 64 = 49984 bytes long.
  uint32_t state = 12345;
  for (int i = 0; i < 3 * 8192 * 2 + 3 * 256 + 64; ++i) {
    state = state * 1103515245u + 12345u;
    big.push_back(static_cast<char>(state >> 24));
  }
  // 767, 768 and 775 sit around one 3 x 256 step. 3 * 8192 - 1 and 3 * 8192 sit around one large
  // step. 3 * 8192 + 3 * 256 + 7 takes one large step, one small step and a 7-byte tail. 6 * 8192
  // takes two large steps.
  const size_t lengths[] = {767, 768, 775, 3 * 8192 - 1, 3 * 8192, 3 * 8192 + 3 * 256 + 7,
                            6 * 8192, big.size() - 1};
  // Start offsets 0 to 2 move each input off its natural alignment.
  for (size_t offset = 0; offset < 3 && crc32c::HardwareAvailable(); ++offset) {
    for (size_t n : lengths) {
      EXPECT_EQ(crc32c::ValueWithTable(big.data() + offset, n),
                crc32c::ValueWithInstruction(big.data() + offset, n))
          << n << " at " << offset;
    }
  }
  // Folding: 256-byte steps, then 64, then 16, then single bytes.
  for (size_t n = 0; n < 1200 && crc32c::FoldingAvailable(); ++n) {
    // The start moves by n % 7 bytes, so lengths 0..1199 cross the 256, 64 and 16-byte steps at
    // varied alignments.
    EXPECT_EQ(crc32c::ValueWithTable(big.data() + n % 7, n),
              crc32c::ValueWithFolding(big.data() + n % 7, n))
        << n;
  }
  for (size_t offset = 0; offset < 3 && crc32c::FoldingAvailable(); ++offset) {
    for (size_t n : lengths) {
      EXPECT_EQ(crc32c::ValueWithTable(big.data() + offset, n),
                crc32c::ValueWithFolding(big.data() + offset, n))
          << n << " at " << offset;
    }
  }
}

// The filter's probe positions are remainders by its bit count, taken
// without a division; they must be the remainders the builder wrote.
TEST(KeyFilterTest, RemaindersWithoutDivisionAreExact) {
  // Divisors include 1, powers of two, odd values, values around 2^31 and 2^32 - 1, and two
  // divisors of 2^32 or more that take the wide path and return a unchanged.
  const uint64_t divisors[] = {1,          2,          3,          7,          64,
                               1000003,    2000000,    0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
                               0x100000000, 0x200000000};
  // Edge numbers: zero, numbers at and next to a power of two, and the largest 32-bit values.
  const uint32_t numbers[] = {0, 1, 2, 63, 64, 999999, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE,
                              0xFFFFFFFF};
  // Xorshift state shared across divisors, so each divisor meets different random numbers.
  uint64_t x = 0x9E3779B97F4A7C15ULL;
  for (uint64_t d : divisors) {
    const Remainder32 remainder(d);
    for (uint32_t a : numbers) EXPECT_EQ(a % d, remainder.Of(a)) << a << " mod " << d;
    for (int i = 0; i < 100000; ++i) {
      // One xorshift64 step with shifts 13, 7 and 17; its low 32 bits are the number tested.
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      const uint32_t a = static_cast<uint32_t>(x);
      // ASSERT stops at the first mismatch, so a wrong divisor logs one failure, not 100000.
      ASSERT_EQ(a % d, remainder.Of(a)) << a << " mod " << d;
    }
  }
}

TEST(KeyFilterTest, NoFalseNegativesAndRateNearTheory) {
  const int kKeys = 100000;
  const int kBits = 10;
  // An unsized builder: 100000 keys at 10 bits per key make 1,000,000 bits, or 125000 bytes. That
  // is under the 4 MiB prefetch threshold, so Finish fills the array directly.
  KeyFilterBuilder builder(kBits);
  for (int i = 0; i < kKeys; ++i) {
    const std::string key = "key" + std::to_string(i);
    builder.AddKey(key.data(), key.size());
  }
  KeyFilter filter;
  std::string why;
  ASSERT_TRUE(filter.Parse(builder.Finish(), &why)) << why;
  // A Bloom filter must never reject a key that was added; any false here is a wrong probe
  // position.
  for (int i = 0; i < kKeys; ++i) {
    const std::string key = "key" + std::to_string(i);
    ASSERT_TRUE(filter.MayContain(key.data(), key.size())) << key;
  }
  const int kMissing = 1000000;
  int positives = 0;
  for (int i = 0; i < kMissing; ++i) {
    const std::string key = "missing" + std::to_string(i);
    if (filter.MayContain(key.data(), key.size())) ++positives;
  }
  // FilterShape gives int(10 * 0.69 + 0.5) = int(7.4) = 7 probes.
  const int k = 7;  // round(0.69 * 10)
  // (1 - e^(-7/10))^7 = 0.5034^7, about 0.0082. Among a million missing keys, about 8200 positives
  // are expected.
  const double theory = pow(1 - exp(-static_cast<double>(k) / kBits), k);
  const double rate = static_cast<double>(positives) / kMissing;
  // The allowed band is 20% of theory, roughly 0.0066 to 0.0098.
  EXPECT_NEAR(theory, rate, theory * 0.2) << "rate " << rate << ", theory " << theory;
}

TEST(KeyFilterTest, ImpossibleFiltersAreRefused) {
  KeyFilter filter;
  std::string why;
  EXPECT_FALSE(filter.Parse("", &why));
  // A single byte is refused by the length check before its probe count is read.
  EXPECT_FALSE(filter.Parse(std::string(1, '\x07'), &why));
  // Probe count 0 is below the range 1..30.
  EXPECT_FALSE(filter.Parse(std::string("\x00\xff", 2), &why));
  // 0x1f is 31, above kMaxProbes, so why holds this last refusal's message.
  EXPECT_FALSE(filter.Parse(std::string("\x1f\xff", 2), &why));
  EXPECT_NE(std::string::npos, why.find("probe count 31")) << why;
  // Parse assigns probes_ only on success, so after four refusals the filter is still empty and
  // MayContain lets every key through.
  EXPECT_TRUE(filter.empty());
  EXPECT_TRUE(filter.MayContain("x", 1));
}

class TableExtensionsTest : public testing::Test {
 protected:
  // Builds a table of entries entries in 64-byte blocks; returns its bytes.
  std::string Build(const std::string& name, int codec, bool checksums, int bits,
                    int entries = 200) {
    const std::string path = dir_.File(name);
    SSTableBuildOption option;
    option.SetPath(path);
    option.SetCompressionCodec(codec);
    // 64-byte blocks split the 200 entries over many blocks; one test asserts more than 10.
    option.SetBlockSize(64);
    option.SetBlockChecksums(checksums);
    option.SetFilterBitsPerKey(bits);
    SingleSSTableBuilder builder(option);
    // Keys key1000..key1199 all have the same width, so their string order matches their numeric
    // order.
    for (int i = 0; i < entries; ++i) builder.Add("key" + std::to_string(1000 + i), "value");
    // One user item, so the test can check that the library's items come after it.
    builder.AddMetaData("user", "item");
    EXPECT_TRUE(builder.Flush());
    std::string bytes;
    EXPECT_TRUE(File::ReadFileToString(path, &bytes));
    return bytes;
  }

  void Load(const std::string& name, FileTrailer* trailer, FileInfo* info, DataIndex* index) {
    std::unique_ptr<FileBase> file(FileBase::Open(dir_.File(name), FileBase::kRead));
    ASSERT_TRUE(file != nullptr);
    ASSERT_TRUE(LoadTableBlocks(file.get(), trailer, info, index, nullptr).ok());
  }

  base::test::TempDir dir_;
};

TEST_F(TableExtensionsTest, WriterAddsItemsAfterTheUserItemsAndKeepsTheData) {
  for (int codec = 0; codec < Compression_Codec::kUnknown; ++codec) {
    // Checksums off and 0 bits per key: the table that should carry no library item.
    const std::string plain = Build("plain", codec, false, 0);
    const std::string with = Build("with", codec, true, 10);
    FileTrailer trailer, with_trailer;
    FileInfo info, with_info;
    DataIndex index, with_index;
    Load("plain", &trailer, &info, &index);
    Load("with", &with_trailer, &with_info, &with_index);
    // Default options: no item of the library.
    ASSERT_EQ(1u, info.meta_items.size());
    // The data blocks are byte for byte those of the plain table.
    const int64 data_end = trailer.get_file_info_offset();
    ASSERT_EQ(data_end, with_trailer.get_file_info_offset());
    EXPECT_EQ(plain.substr(0, data_end), with.substr(0, data_end));
    // Expected order: the user item, then the checksums, the filter and the integrity item.
    ASSERT_EQ(4u, with_info.meta_items.size());
    EXPECT_EQ("user", with_info.meta_items[0].first);
    EXPECT_EQ(kBlockChecksumsItem, with_info.meta_items[1].first);
    EXPECT_EQ(kKeyFilterItem, with_info.meta_items[2].first);
    EXPECT_EQ(kIntegrityItem, with_info.meta_items[3].first);
    // The integrity item vouches for the other two and the trailer.
    TableIntegrity integrity;
    bool sound = false;
    std::string why;
    ASSERT_TRUE(FindTableIntegrity(with_info.meta_items, &integrity, &sound, &why));
    ASSERT_TRUE(sound) << why;
    const std::string& crcs = with_info.meta_items[1].second;
    const std::string& filter = with_info.meta_items[2].second;
    EXPECT_EQ(crc32c::Value(crcs.data(), crcs.size()), integrity.checksums_crc);
    EXPECT_EQ(crc32c::Value(filter.data(), filter.size()), integrity.filter_crc);
    EXPECT_EQ(with_trailer.get_entry_count(), integrity.trailer.entry_count);
    EXPECT_EQ(with_trailer.get_data_index_count(), integrity.trailer.data_index_count);
    EXPECT_EQ(with_trailer.get_total_uncompressed_bytes(),
              integrity.trailer.total_uncompressed_bytes);
    EXPECT_EQ(with_trailer.get_compression_codec_number(), integrity.trailer.codec);
    EXPECT_EQ(with_trailer.get_file_info_offset(), integrity.trailer.file_info_offset);

    TableExtensions extensions;
    std::vector<std::string> problems;
    const int blocks = with_trailer.get_data_index_count();
    ASSERT_GT(blocks, 10);
    LoadTableExtensions(with_info.meta_items, blocks, &extensions, &problems);
    EXPECT_TRUE(problems.empty());
    ASSERT_EQ(static_cast<size_t>(blocks), extensions.checksums.size());
    for (int i = 0; i < blocks; ++i) {
      const int64 begin = with_index.GetOffset(i);
      // The last data block ends where the file info begins.
      const int64 end = i + 1 < blocks ? with_index.GetOffset(i + 1) : data_end;
      EXPECT_EQ(crc32c::Value(with.data() + begin, end - begin), extensions.checksums[i]) << i;
    }
    EXPECT_FALSE(extensions.filter.empty());
    // "key1000" is 7 bytes and was added, so a loaded filter must admit it.
    EXPECT_TRUE(extensions.filter.MayContain("key1000", 7));
  }
}

// Every entry of the table at path, read with the flags as they stand; false
// when it does not open or iteration fails.
bool ReadAll(const std::string& path, std::vector<std::pair<std::string, std::string> >* entries,
             Status* status) {
  entries->clear();
  std::unique_ptr<SSTable> table(SSTable::Open(path, SSTable::ON_DISK, status));
  if (table == nullptr) return false;
  std::unique_ptr<SSTable::Iterator> it(table->NewIterator());
  for (; !it->done(); it->Next()) entries->emplace_back(it->key(), it->value());
  *status = it->status();
  return status->ok();
}

TEST_F(TableExtensionsTest, EveryFlippedDataByteIsCaughtByLookupAndIteration) {
  base::test::LogCapture log;
  // Both the mmap and the plain read path of ON_DISK tables are checked.
  for (int mmap = 0; mmap < 2; ++mmap) {
    FLAGS_on_disk_sstable_mmap = mmap == 1;
    for (int codec = 0; codec < Compression_Codec::kUnknown; ++codec) {
      // A small table of a few blocks keeps the byte-by-byte walk short.
      const std::string sound = Build("sound", codec, true, 10, 12);
      FileTrailer trailer;
      FileInfo info;
      DataIndex index;
      Load("sound", &trailer, &info, &index);
      const int blocks = index.GetBlockSize();
      const std::string path = dir_.File("flipped");
      // Every byte before the file info offset belongs to a data block, and each one is flipped in
      // turn.
      for (int64 at = 0; at < trailer.get_file_info_offset(); ++at) {
        int block = 0;
        while (block + 1 < blocks && index.GetOffset(block + 1) <= at) ++block;
        std::string bytes = sound;
        // Flipping one bit is a single-bit error, which CRC-32C always detects, so every position
        // must be reported.
        bytes[at] ^= 0x01;
        ASSERT_TRUE(File::WriteStringToFile(bytes, path));
        std::unique_ptr<SSTable> table(SSTable::Open(path, SSTable::ON_DISK));
        ASSERT_TRUE(table != nullptr);
        std::string value;
        // The index key of the damaged block sends the lookup into that block.
        const std::string key = index.GetKey(block);
        EXPECT_FALSE(table->Lookup(key, &value)) << codec << " " << at;
        const std::string message = table->GetStatus().message();
        EXPECT_NE(std::string::npos,
                  message.find(path + ": data block " + std::to_string(block)))
            << message;
        EXPECT_NE(std::string::npos, message.find("checksum mismatch, stored 0x")) << message;
        std::vector<std::pair<std::string, std::string> > entries;
        Status status;
        EXPECT_FALSE(ReadAll(path, &entries, &status)) << codec << " " << at;
        EXPECT_NE(std::string::npos, status.message().find("checksum mismatch")) << at;
      }
    }
  }
  FLAGS_on_disk_sstable_mmap = true;
}

TEST_F(TableExtensionsTest, ReadersIgnoringTheItemsReadTheSameEntries) {
  for (int codec = 0; codec < Compression_Codec::kUnknown; ++codec) {
    Build("plain", codec, false, 0);
    Build("with", codec, true, 10);
    std::vector<std::pair<std::string, std::string> > plain, with, unchecked;
    Status status;
    ASSERT_TRUE(ReadAll(dir_.File("plain"), &plain, &status));
    ASSERT_TRUE(ReadAll(dir_.File("with"), &with, &status));
    // With block checks off, the table with items must still give the same entries; the flag is
    // set back at once.
    FLAGS_verify_block_checksums = false;
    ASSERT_TRUE(ReadAll(dir_.File("with"), &unchecked, &status));
    FLAGS_verify_block_checksums = true;
    EXPECT_EQ(200u, plain.size());
    EXPECT_EQ(plain, with);
    EXPECT_EQ(plain, unchecked);
  }
}

bool CollectName(const std::string& key, const std::string&, std::vector<std::string>* out) {
  out->push_back(key);
  return true;
}

// The metadata views show the caller's items only.
TEST_F(TableExtensionsTest, MetadataViewsHideTheItems) {
  Build("with", 0, true, 10);
  std::unique_ptr<SSTable> table(SSTable::Open(dir_.File("with"), SSTable::ON_DISK));
  ASSERT_TRUE(table != nullptr);
  // Item names under the library's prefix read as empty through the table's metadata view.
  EXPECT_EQ("", table->GetMetaData(kBlockChecksumsItem));
  EXPECT_EQ("", table->GetMetaData(kKeyFilterItem));
  EXPECT_EQ("item", table->GetMetaData("user"));
  std::vector<std::string> names;
  std::unique_ptr<base::ResultCallback2<bool, const std::string&, const std::string&> > callback(
      base::NewPermanentCallback(&CollectName, &names));
  table->IterMetaData(callback.get());
  EXPECT_EQ(std::vector<std::string>{"user"}, names);
  std::string value;
  // The static metadata lookup also refuses the library's items.
  EXPECT_FALSE(SSTable::GetMetaData(dir_.File("with"), kKeyFilterItem, &value));
}

// A 100,000-entry table finds all its keys through the filter and answers
// most missing keys without reading a block.
TEST_F(TableExtensionsTest, FilteredLookupsFindEveryKey) {
  const std::string path = dir_.File("big");
  SSTableBuildOption option;
  option.SetPath(path);
  option.SetCompressionCodec(Compression_Codec::kSnappy);
  option.SetFilterBitsPerKey(10);
  option.SetBlockChecksums(true);
  SingleSSTableBuilder builder(option);
  for (int i = 0; i < 100000; ++i) builder.Add("k" + std::to_string(i), std::to_string(i));
  ASSERT_TRUE(builder.Flush());
  std::unique_ptr<SSTable> table(SSTable::Open(path, SSTable::ON_DISK));
  ASSERT_TRUE(table != nullptr);
  std::string value;
  for (int i = 0; i < 100000; ++i) {
    ASSERT_TRUE(table->Lookup("k" + std::to_string(i), &value)) << i;
    ASSERT_EQ(std::to_string(i), value);
  }
  // No "m" key was added, so each lookup fails whether or not the filter rules it out.
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(table->Lookup("m" + std::to_string(i), &value));
  // With the filter ignored, every lookup takes the block's word.
  int ruled_out = 0;
  for (int i = 0; i < 1000; ++i) ruled_out += table->MayContain("m" + std::to_string(i)) ? 0 : 1;
  // At about 0.8% false positives, roughly 992 of 1000 missing keys are expected to be ruled out;
  // 900 leaves a wide margin.
  EXPECT_GT(ruled_out, 900);
  // With filters off, MayContain admits every key, while Lookup must still find nothing by reading
  // the block.
  FLAGS_use_key_filters = false;
  for (int i = 0; i < 1000; ++i) {
    EXPECT_TRUE(table->MayContain("m" + std::to_string(i)));
    EXPECT_FALSE(table->Lookup("m" + std::to_string(i), &value));
  }
  // A present key is still found with the filter off.
  EXPECT_TRUE(table->Lookup("k77", &value));
  FLAGS_use_key_filters = true;
}

// A table without the integrity item (one written before it existed) whose
// filter has an impossible shape: the filter is reported and ignored.
TEST_F(TableExtensionsTest, DamagedItemIsReportedAtOpenAndIgnored) {
  std::string sound = Build("with", 1, true, 10);
  const size_t integrity = sound.find(kIntegrityItem);
  ASSERT_NE(std::string::npos, integrity);
  // With one byte of its name changed, the integrity item becomes an unknown item, so the table
  // reads like one written without it and the filter is trusted unchecked.
  sound[integrity + strlen(kIntegrityItem) - 1] ^= 0x01;  // no longer the item
  FileTrailer trailer;
  FileInfo info;
  DataIndex index;
  // The file on disk is still unchanged here; only its file info offset is needed, and the edits
  // do not move it.
  Load("with", &trailer, &info, &index);
  // The filter's probe count byte follows its name, the type byte and the
  // one-byte length of its value.
  std::string bytes = sound;
  const size_t name = bytes.find(kKeyFilterItem, trailer.get_file_info_offset());
  ASSERT_NE(std::string::npos, name);
  // Probe count 0 makes Parse refuse the filter. Open must still succeed and log the problem.
  bytes[name + strlen(kKeyFilterItem) + 1 + 2] = 0;  // probe count 0
  ASSERT_TRUE(File::WriteStringToFile(bytes, dir_.File("with")));
  base::test::LogCapture log;
  std::vector<std::pair<std::string, std::string> > entries;
  Status status;
  // Opening and iteration succeed and all 200 entries come back; only the filter is dropped.
  ASSERT_TRUE(ReadAll(dir_.File("with"), &entries, &status));
  EXPECT_EQ(200u, entries.size());
  EXPECT_TRUE(log.Contains("key filter probe count 0 outside 1..30, ignored"));
}

// A filter sized from the key count before the keys arrive has the bytes of
// one that holds every hash until the end: the count decides the array's
// size, and the order in which bits are set does not matter. Counts around
// the smallest array, and, in an array too large for the caches (whose
// keys wait for their lines to be fetched), around the few keys waiting,
// catch a key lost or set twice on the way.
TEST(KeyFilterTest, SizedFilterHasTheBytesOfAnUnsizedOne) {
  const struct {
    int bits;
    std::vector<int> keys;
  } cases[] = {
      {1, {0, 1, 7, 63, 64, 65, 1000}},
      {10, {0, 1, 6, 7, 8, 9, 17, 50001}},
      {100, {340009}},  // past 4 MiB
  };
  for (const auto& c : cases) {
    const int bits = c.bits;
    for (int keys : c.keys) {
      SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(keys) + " keys");
      KeyFilterBuilder unsized(bits);
      KeyFilterBuilder sized(bits);
      sized.SizeFor(keys);
      for (int i = 0; i < keys; ++i) {
        // The product is taken in long long because 340008 * 7919 is about 2.7e9, past the range
        // of int.
        const std::string key = "k" + std::to_string(static_cast<long long>(i) * 7919);
        unsized.AddKey(key.data(), key.size());
        sized.AddKey(key.data(), key.size());
      }
      EXPECT_EQ(keys, sized.key_count());
      const std::string expected = unsized.Finish();
      // ASSERT_TRUE on == does not print two 4 MiB strings on a mismatch, as ASSERT_EQ would.
      ASSERT_TRUE(expected == sized.Finish());
    }
  }
}

// Each item checked against the integrity item: a filter that fails is
// left out, block checksums that fail make every block damaged, and a
// damaged integrity item leaves the filter out and the checksums in use.
TEST(LoadTableExtensionsTest, ItemsAreCheckedAgainstTheIntegrityItem) {
  // 8 bytes are two 4-byte checksums, matching the block count of 2 passed below.
  const std::string crcs("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  KeyFilterBuilder builder(10);
  builder.AddKey("k", 1);
  const std::string filter = builder.Finish();
  TableIntegrity integrity;
  integrity.checksums_crc = crc32c::Value(crcs.data(), crcs.size());
  integrity.filter_crc = crc32c::Value(filter.data(), filter.size());
  const std::string sound = integrity.Encode();
  ASSERT_EQ(kIntegrityValueSize, sound.size());
  std::string self_damaged = sound;
  // Byte 20 starts total_uncompressed_bytes, inside the body the item's own CRC covers, so Decode
  // fails.
  self_damaged[20] ^= 0x01;
  std::string filter_damaged = filter;
  // Byte 1 is the first byte of the bit array; the probe count is untouched, so Parse would accept
  // it and only the CRC comparison catches it.
  filter_damaged[1] ^= 0x01;
  std::string crcs_damaged = crcs;
  crcs_damaged[0] ^= 0x01;
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string> > items;
    bool checksums, filter;
    const char* damage;  // checksums_damage contains it ("" when none)
    const char* problem;  // "" when none
  } cases[] = {
      {"sound", {{kBlockChecksumsItem, crcs}, {kKeyFilterItem, filter}, {kIntegrityItem, sound}},
       true, true, "", ""},
      {"filter damaged",
       {{kBlockChecksumsItem, crcs}, {kKeyFilterItem, filter_damaged}, {kIntegrityItem, sound}},
       true, false, "", "key filter damaged"},
      {"filter lost", {{kBlockChecksumsItem, crcs}, {kIntegrityItem, sound}}, true, false, "",
       "key filter item missing"},
      {"checksums damaged",
       {{kBlockChecksumsItem, crcs_damaged}, {kKeyFilterItem, filter}, {kIntegrityItem, sound}},
       false, true, "block checksums item damaged", "data blocks cannot be checked"},
      {"checksums lost", {{kKeyFilterItem, filter}, {kIntegrityItem, sound}}, false, true,
       "block checksums item missing", "block checksums item missing"},
      {"integrity damaged",
       {{kBlockChecksumsItem, crcs}, {kKeyFilterItem, filter}, {kIntegrityItem, self_damaged}},
       true, false, "", "integrity item fails its own CRC; key filter not used"},
      {"integrity cut",
       {{kBlockChecksumsItem, crcs}, {kKeyFilterItem, filter}, {kIntegrityItem, "x"}}, true,
       false, "", "integrity item of 1 bytes"},
      {"no integrity item", {{kBlockChecksumsItem, crcs}, {kKeyFilterItem, filter_damaged}},
       true, true, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TableExtensions extensions;
    std::vector<std::string> problems;
    LoadTableExtensions(c.items, 2, &extensions, &problems);
    // The checksums vector is filled only when the item is loaded; the filter is empty unless
    // Parse succeeded.
    EXPECT_EQ(c.checksums, !extensions.checksums.empty());
    EXPECT_EQ(c.filter, !extensions.filter.empty());
    EXPECT_EQ(*c.damage == '\0', extensions.checksums_damage.empty());
    // find("") returns 0, so cases without damage pass this line and rely on the emptiness check
    // above.
    EXPECT_NE(std::string::npos, extensions.checksums_damage.find(c.damage));
    if (*c.problem == '\0') {
      EXPECT_TRUE(problems.empty()) << problems[0];
    } else {
      ASSERT_EQ(1u, problems.size());
      EXPECT_NE(std::string::npos, problems[0].find(c.problem)) << problems[0];
    }
  }
}

TEST(LoadTableExtensionsTest, DamagedItemsAreReportedAndIgnored) {
  TableExtensions extensions;
  std::vector<std::string> problems;
  // 7 bytes are not 2 * 4. The filter's count byte 0x40 is 64, above 30. With no integrity item,
  // both are checked only for shape and are dropped.
  LoadTableExtensions({{kBlockChecksumsItem, std::string(7, 'x')}, {kKeyFilterItem, "\x40z"}},
                      2, &extensions, &problems);
  EXPECT_TRUE(extensions.checksums.empty());
  EXPECT_TRUE(extensions.filter.empty());
  // LoadTableExtensions checks the checksums before the filter, so the checksum problem comes
  // first.
  ASSERT_EQ(2u, problems.size());
  EXPECT_NE(std::string::npos, problems[0].find("7 bytes do not match 2 data blocks"));
}

}  // namespace
}  // namespace sstable
}  // namespace file
