// The C interface hands on the C++ entry point's failures: for the same
// call, the same kind and the same text ("Kind: reason") in both.
#include "file/sstable/public/table_c.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "base/test_util.h"
#include "file/sstable/public/varotable.h"
#include "gtest/gtest.h"

namespace {

// A C message, released; empty when none was stored.
std::string Take(char* error) {
  // The text is copied before the message is released.
  const std::string text = error == nullptr ? "" : error;
  varotable_free(error);
  return text;
}

// fclose runs even after a short write, so the handle is never left open; the result is true only
// if every byte was written and the close succeeded.
bool WriteBytes(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

// The two tests that build files work in a fresh TempDir. The expected failures are logged into
// LogCapture.
class CErrorsTest : public testing::Test {
 protected:
  // A table of keys k000..k199 with small blocks.
  void BuildTable(const std::string& path) {
    varotable::BuildOptions options;
    // With 200 entries of about 24 bytes each, 128-byte blocks give many data blocks. Damage to
    // the first block therefore leaves later keys readable on disk.
    options.block_size = 128;
    std::unique_ptr<varotable::TableBuilder> builder;
    ASSERT_TRUE(
        varotable::TableBuilder::Open(options, varotable::TableBuilder::kSorted, path, &builder)
            .ok());
    for (int i = 0; i < 200; ++i) {
      char key[8];
      snprintf(key, sizeof(key), "k%03d", i);
      ASSERT_TRUE(builder->Add(key, std::string(20, 'v')).ok());
    }
    ASSERT_TRUE(builder->Finish().ok());
  }

  base::test::TempDir dir_;
  base::test::LogCapture log_;  // keeps the expected failures off stderr
};

// Covers three open failures: a missing file, 4096 bytes of garbage, and a directory. Each is
// tried on disk and in memory, and the C status text and errno must equal the C++ ones.
TEST_F(CErrorsTest, OpenFailuresAreTheEntryPointsInBothLanguages) {
  ASSERT_TRUE(WriteBytes(dir_.File("garbage"), std::string(4096, 'x')));
  struct Case {
    std::string path;
    varotable::Status::Code code;
    std::string reason;  // found in the text
    int os_errno;
  } cases[] = {
      {dir_.File("missing"), varotable::Status::kNotFound, "No such file or directory", ENOENT},
      {dir_.File("garbage"), varotable::Status::kCorruption, dir_.File("garbage"), 0},
      {dir_.path(), varotable::Status::kIOError, dir_.path(), EISDIR},
  };
  for (const Case& c : cases) {
    // Walks both values of the in-memory flag, 0 and 1, so each case is tried in both modes.
    for (unsigned char in_memory : {0, 1}) {
      SCOPED_TRACE(c.path + (in_memory ? " in memory" : " on disk"));
      varotable::Options options;
      options.in_memory = in_memory != 0;
      std::unique_ptr<varotable::Table> table;
      const varotable::Status s = varotable::Table::Open(options, c.path, &table);
      EXPECT_EQ(c.code, s.code()) << s.ToString();
      EXPECT_NE(std::string::npos, s.message().find(c.reason)) << s.ToString();

      EXPECT_EQ(c.os_errno, s.os_errno());

      char* error = nullptr;
      EXPECT_EQ(nullptr, varotable_open(c.path.c_str(), in_memory, &error));
      EXPECT_EQ(s.ToString(), Take(error));
      // The C errno is read right after the failing C call, before any other call can replace it.
      EXPECT_EQ(c.os_errno, varotable_error_os_errno());
      const char* paths[] = {c.path.c_str()};
      error = nullptr;
      // The merged open with one path must report what TableSet::Open reports, not what
      // Table::Open reports. error is reset first so that Take sees only this call's message.
      EXPECT_EQ(nullptr, varotable_open_merged(paths, 1, in_memory, &error));
      EXPECT_EQ(c.os_errno, varotable_error_os_errno());
      std::unique_ptr<varotable::TableSet> set;
      EXPECT_EQ(varotable::TableSet::Open(options, {c.path}, &set).ToString(), Take(error));
    }
  }
}

TEST_F(CErrorsTest, DamagedBlockAndAbsentKeyAreTheEntryPoints) {
  const std::string path = dir_.File("t");
  BuildTable(path);
  std::string bytes;
  {
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(nullptr, f);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) bytes.append(buf, n);
    fclose(f);
  }
  bytes[30] ^= 0x5a;  // inside the first data block: its checksum fails
  ASSERT_TRUE(WriteBytes(path, bytes));

  for (unsigned char in_memory : {0, 1}) {
    SCOPED_TRACE(in_memory ? "in memory" : "on disk");
    varotable::Options options;
    options.in_memory = in_memory != 0;
    std::unique_ptr<varotable::Table> table;
    // The open itself succeeds: the damage shows only when the first data block is read.
    ASSERT_TRUE(varotable::Table::Open(options, path, &table).ok());
    char* error = nullptr;
    varotable_t* c_table = varotable_open(path.c_str(), in_memory, &error);
    ASSERT_NE(nullptr, c_table) << Take(error);

    // Damaged: Corruption naming the table, the same text in C.
    std::string value;
    const varotable::Status damaged = table->Get("k000", &value);
    EXPECT_TRUE(damaged.IsCorruption()) << damaged.ToString();
    EXPECT_NE(std::string::npos, damaged.message().find(path)) << damaged.ToString();
    size_t length = 7;
    EXPECT_EQ(nullptr, varotable_get(c_table, "k000", 4, &length, &error));
    EXPECT_EQ(damaged.ToString(), Take(error));
    error = nullptr;
    char buf[64];
    EXPECT_EQ(0, varotable_get_into(c_table, "k000", 4, buf, sizeof(buf), &length, &error));
    EXPECT_EQ(damaged.ToString(), Take(error));
    // Here -2 means a reported failure. Below, -1 means absent, so the same buffer tells the two
    // outcomes apart.
    EXPECT_EQ(-2, varotable_get_or_absent(c_table, "k000", 4, buf, sizeof(buf)));

    // Absent (a key past the damage on disk, so that nothing is in the
    // way; in memory the load stopped at the damage, so only a key before
    // every entry is plainly absent): NotFound, and in C null with no
    // message.
    const std::string absent = in_memory ? "a" : "k199x";
    const varotable::Status missing = table->Get(absent, &value);
    EXPECT_TRUE(missing.IsNotFound()) << missing.ToString();
    error = nullptr;
    EXPECT_EQ(nullptr, varotable_get(c_table, absent.data(), absent.size(), &length, &error));
    EXPECT_EQ(nullptr, error);
    // A zero-length buffer is enough, because an absent key writes nothing.
    EXPECT_EQ(-1, varotable_get_or_absent(c_table, absent.data(), absent.size(), buf, 0));

    // The iterator reports the damage it stopped at in both.
    std::unique_ptr<varotable::Iterator> it = table->NewIterator();
    while (it->Valid()) it->Next();
    // A seek with no key is compared against the C++ iterator, which starts at the beginning; both
    // loops run until the damage stops them.
    varotable_iterator_t* c_it = varotable_iter_seek(c_table, nullptr, 0);
    while (varotable_iter_valid(c_it)) varotable_iter_next(c_it);
    error = nullptr;
    // The error is fetched after the loop, once the iterator is no longer valid, and is compared
    // with the C++ iterator's status.
    varotable_iter_get_error(c_it, &error);
    EXPECT_TRUE(it->status().IsCorruption()) << it->status().ToString();
    EXPECT_EQ(it->status().ToString(), Take(error));
    varotable_iter_destroy(c_it);
    varotable_close(c_table);
  }
}

// Each bad build setting must be refused with the same kind in C++ and the same text in C, through
// the external-sort builder.
TEST_F(CErrorsTest, BuilderRefusalsAreTheEntryPoints) {
  const std::string path = dir_.File("out");
  struct Case {
    const char* what;
    const char* codec;
    const char* intermediate_codec;
    std::string temp_dir;
    varotable::Status::Code code;
  } cases[] = {
      {"codec", "bogus", "", "", varotable::Status::kInvalidArgument},
      {"intermediate codec", "snappy", "snappy", "", varotable::Status::kInvalidArgument},
      {"missing temp dir", "snappy", "", dir_.File("nowhere"), varotable::Status::kNotFound},
      {"temp dir a file", "snappy", "", dir_.File("file"), varotable::Status::kInvalidArgument},
  };
  // The file is written before the loop so that the fourth case finds a regular file at its temp
  // dir, while "nowhere" never exists.
  ASSERT_TRUE(WriteBytes(dir_.File("file"), "x"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    varotable::BuildOptions options;
    options.codec = c.codec;
    options.intermediate_codec = c.intermediate_codec;
    options.temp_dir = c.temp_dir;
    // 1 << 20 is 1048576 bytes; the C call gets the same budget, so both builders see identical
    // settings.
    options.memory_budget = 1 << 20;
    std::unique_ptr<varotable::TableBuilder> builder;
    const varotable::Status s = varotable::TableBuilder::Open(
        options, varotable::TableBuilder::kExternalSort, path, &builder);
    EXPECT_EQ(c.code, s.code()) << s.ToString();

    varotable_options_t* c_options = varotable_options_create();
    varotable_options_set_codec(c_options, c.codec);
    varotable_options_set_intermediate_codec(c_options, c.intermediate_codec);
    // The first two cases pass "" as temp dir, just as the C++ options hold an empty string.
    varotable_options_set_temp_dir(c_options, c.temp_dir.c_str());
    char* error = nullptr;
    EXPECT_EQ(nullptr,
              varotable_builder_create_external(path.c_str(), c_options, 1 << 20, &error));
    EXPECT_EQ(s.ToString(), Take(error));
    varotable_options_destroy(c_options);
  }

  // The sorted builder refuses a key out of order in both, with one text
  // (each builder writing its own table: both write as entries come).
  std::unique_ptr<varotable::TableBuilder> builder;
  ASSERT_TRUE(varotable::TableBuilder::Open(varotable::BuildOptions(),
                                            varotable::TableBuilder::kSorted, path, &builder)
                  .ok());
  ASSERT_TRUE(builder->Add("b", "1").ok());
  const varotable::Status order = builder->Add("a", "2");
  EXPECT_TRUE(order.IsInvalidArgument()) << order.ToString();
  char* error = nullptr;
  // A second output path keeps the two sorted builders from writing the same file.
  const std::string c_path = dir_.File("c_out");
  varotable_builder_t* c_builder =
      varotable_builder_create_sorted(c_path.c_str(), nullptr, &error);
  ASSERT_NE(nullptr, c_builder) << Take(error);
  // add returns 1 when the entry is accepted and 0 when it is refused, with the text in error.
  ASSERT_EQ(1, varotable_builder_add(c_builder, "b", 1, "1", 1, &error)) << Take(error);
  EXPECT_EQ(0, varotable_builder_add(c_builder, "a", 1, "2", 1, &error));
  std::string expected = order.ToString();
  // The refusal names the builder's output file, so the C++ path is swapped for the C builder's
  // path before the texts are compared.
  expected.replace(expected.find(path), path.size(), c_path);
  EXPECT_EQ(expected, Take(error));
  varotable_builder_destroy(c_builder);
}

}  // namespace
