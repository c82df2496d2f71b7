#include "tools/table_verifier.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "base/logging.h"
#include "file/file.h"
#include "file/sstable/internal/sstable_test_util.h"
#include "file/sstable/public/compression_codec.h"
#include "file/sstable/public/sstable_builder.h"
#include "gtest/gtest.h"
#include "tools/commands.h"

namespace varotable {
namespace {

using file::Compression_Codec;

// Builds a table of 400 entries in blocks of about 600 bytes.
std::string BuildTable(const file::sstable::test::TempDir& dir, const std::string& name,
                       int codec) {
  file::SSTableBuildOption option;
  option.SetPath(dir.File(name));
  option.SetCompressionCodec(codec);
  option.SetBlockSize(600);
  file::SingleSSTableBuilder builder(option);
  for (int i = 0; i < 400; ++i) {
    char key[16];
    snprintf(key, sizeof(key), "key%05d", i * 7);
    builder.Add(key, std::string(i % 50, static_cast<char>('a' + i % 26)));
  }
  builder.AddMetaData("owner", "tests");
  EXPECT_TRUE(builder.Flush());
  std::string bytes;
  EXPECT_TRUE(file::File::ReadFileToString(dir.File(name), &bytes));
  return bytes;
}

TEST(TableVerifierTest, SoundTablesPass) {
  file::sstable::test::TempDir dir;
  const int codecs[] = {Compression_Codec::kUnCompress, Compression_Codec::kSnappy,
                        Compression_Codec::kZlib, Compression_Codec::kGzip,
                        Compression_Codec::kLzo};
  for (size_t c = 0; c < sizeof(codecs) / sizeof(codecs[0]); ++c) {
    BuildTable(dir, "t.sst", codecs[c]);
    VerifyResult result;
    VerifyTable(dir.File("t.sst"), NULL, 100, &result);
    EXPECT_TRUE(result.problems.empty()) << codecs[c] << ": " << result.problems[0];
    EXPECT_EQ(400, result.entries);
    EXPECT_GT(result.blocks, 10);
  }
}

TEST(TableVerifierTest, ProblemsAreCappedWithACount) {
  file::sstable::test::TempDir dir;
  std::string bytes = BuildTable(dir, "t.sst", Compression_Codec::kUnCompress);
  // Break the magic of every data block.
  for (size_t at = bytes.find("DATABLK*"); at != std::string::npos;
       at = bytes.find("DATABLK*", at + 1)) {
    bytes[at] = 'X';
  }
  ASSERT_TRUE(file::File::WriteStringToFile(bytes, dir.File("bad.sst")));
  VerifyResult result;
  VerifyTable(dir.File("bad.sst"), NULL, 3, &result);
  ASSERT_EQ(4u, result.problems.size());
  EXPECT_EQ("block 0 at offset 0: cannot decompress or parse it", result.problems[0]);
  EXPECT_EQ(0, result.problems[3].find("... and ")) << result.problems[3];
}

// Random damage of every kind of byte: verify, info and index report it or
// accept it, and never read outside the file, overflow or crash (the
// sanitizer build makes this test sharp). A change the format cannot notice, such as
// a changed value byte of an uncompressed table, may pass.
TEST(TableVerifierTest, RandomDamageNeverCrashes) {
  file::sstable::test::TempDir dir;
  const int codecs[] = {Compression_Codec::kUnCompress, Compression_Codec::kSnappy,
                        Compression_Codec::kZlib};
  srand(1234);
  FILE* null_out = fopen("/dev/null", "w");
  ASSERT_TRUE(null_out != NULL);
  // The block parsers log every failure; thousands of them say nothing here.
  int saved_level = logging::GetMinLogLevel();
  logging::SetMinLogLevel(logging::LOG_FATAL);
  for (size_t c = 0; c < sizeof(codecs) / sizeof(codecs[0]); ++c) {
    const std::string sound = BuildTable(dir, "t.sst", codecs[c]);
    for (int round = 0; round < 150; ++round) {
      std::string bytes = sound;
      int kind = round % 3;
      if (kind == 0) {
        // A few bytes anywhere, biased to the fixed blocks at the end.
        for (int n = 0; n < 1 + rand() % 4; ++n) {
          size_t at = rand() % 2 ? rand() % bytes.size() : bytes.size() - 1 - rand() % 400;
          bytes[at] = static_cast<char>(rand());
        }
      } else if (kind == 1) {
        bytes.resize(rand() % bytes.size());
      } else {
        // A run of bytes inside the data region.
        size_t at = rand() % (bytes.size() - 500);
        for (int n = 0; n < 32; ++n) bytes[at + n] = static_cast<char>(rand());
      }
      ASSERT_TRUE(file::File::WriteStringToFile(bytes, dir.File("d.sst")));
      VerifyResult result;
      VerifyTable(dir.File("d.sst"), nullptr, 100, &result);
      if (kind == 1) {
        EXPECT_FALSE(result.problems.empty()) << "truncated to " << bytes.size();
      }
      // The commands that describe the table's structure read the same
      // fields and print sizes computed from them.
      const char* const commands[] = {"info", "index", "verify"};
      for (size_t i = 0; i < sizeof(commands) / sizeof(commands[0]); ++i) {
        std::vector<std::string> args;
        args.push_back(commands[i]);
        args.push_back(dir.File("d.sst"));
        int status = RunCommand(args, ToolOptions(), null_out, null_out);
        EXPECT_TRUE(status == kExitOk || status == kExitFailure) << commands[i];
      }
    }
  }
  logging::SetMinLogLevel(saved_level);
  fclose(null_out);
}

}  // namespace
}  // namespace varotable
