/*
 * Defines the builder flags, the defaults and checked setters of SSTableBuildOption, and the base
 * SSTableBuilder. The base builder's Add and Flush refuse everything, so a subclass supplies the
 * real building. A table is written under a temporary path first, and MoveToRealPath renames it
 * onto the output path. Both steps derive the temporary name from the current flags, so those
 * flags must not change between writing and moving.
 */
#include "file/sstable/internal/sstable_builder.h"

#include "base/hash.h"
#include "base/logging.h"
#include "file/file.h"
#include "file/file_base.h"

DEFINE_string(tmp_dir_and_prefix, "/tmp/tmp_sstable",
              "dir and prefix for the CompositedSingleSSTableBuilder's middle temp sstables");
DEFINE_string(temp_sstable_dir, "/tmp",
              "dir for the temp sstable file that is generated in sstable building phrase");
// This flag holds a codec name string, not a Compression_Codec number.
DEFINE_string(codec, "lzo", "codec used, may be zlib, none, lzo");
DEFINE_bool(output_path_as_temp_sstable_dir, true,
            "use sstable output path for temp sstable dir");
DEFINE_int32(sstable_sort_threads, 1,
             "threads on which a table builder sorts the entries it holds (a batch of the "
             "external sort too); the order is the same on any number");
DEFINE_int32(sharding_builder_flush_threads, 1,
             "threads on which ShardingSSTableBuilder flushes its shards; 1 keeps the shards' "
             "order of log lines");

namespace file {

namespace {
// Appended either to the output path or to the output path's fingerprint to name the temporary
// table.
const char kTempSuffix[] = ".sstmp";
}  // namespace

// The defaults are no compression, a 65536-byte minimum block, no block checksums, no key filter
// and a sync on flush. The intermediate codec starts at -1, a value SetIntermediateCodec never
// accepts.
SSTableBuildOption::SSTableBuildOption()
    : codec_(Compression_Codec::kUnCompress),
      min_block_size_(65536),
      block_checksums_(false),
      filter_bits_per_key_(0),
      sync_on_flush_(true),
      intermediate_codec_(-1) {}

// Accepts 0 up to but not including kUnknown; any other value aborts, as the tests show for 5 and
// -1.
void SSTableBuildOption::SetCompressionCodec(int codec) {
  CHECK(codec < Compression_Codec::kUnknown);
  CHECK(codec >= 0);
  codec_ = codec;
}

// Only lzo, zlib or no compression may serve as the intermediate codec; any other number aborts
// and the number is logged.
void SSTableBuildOption::SetIntermediateCodec(int codec) {
  CHECK(codec == Compression_Codec::kLzo || codec == Compression_Codec::kZlib ||
        codec == Compression_Codec::kUnCompress)
      << "intermediate codec " << codec;
  intermediate_codec_ = codec;
}

SSTableBuilder::SSTableBuilder(const SSTableBuildOption& option) : option_(option) {}

SSTableBuilder::~SSTableBuilder() {}

// The base builder keeps nothing: Add always refuses, AddMetaData drops the item and Flush fails,
// so AddOrDie on a base builder always aborts.
bool SSTableBuilder::Add(const std::string& key, const std::string& value) { return false; }

void SSTableBuilder::AddMetaData(const std::string& key, const std::string& value) {}

bool SSTableBuilder::Flush() { return false; }

void SSTableBuilder::AddOrDie(const std::string& key, const std::string& value) {
  CHECK(Add(key, value)) << "add entry error!";
}

// With output_path_as_temp_sstable_dir set, /x/y gives /x/y.sstmp. Otherwise the temporary file is
// the path's fingerprint string plus the suffix, placed inside temp_sstable_dir.
std::string SSTableBuilder::GetTempSSTablePath(const std::string& path) {
  if (FLAGS_output_path_as_temp_sstable_dir) return path + kTempSuffix;
  return File::JoinPath(FLAGS_temp_sstable_dir,
                        base::FingerprintToString(base::Fingerprint(path)) + kTempSuffix);
}

// Recomputes the temporary path from the flags, so the flags must match those in force when the
// table was written. A failed move logs both paths with the reason and returns false.
bool SSTableBuilder::MoveToRealPath(const std::string& path) {
  const std::string temp_path = GetTempSSTablePath(path);
  const Status status = FileBase::MoveFile(temp_path, path);
  if (!status.ok()) {
    LOG(ERROR) << "cannot rename " << temp_path << " to " << path << ": " << status.message();
    return false;
  }
  return true;
}

}  // namespace file
