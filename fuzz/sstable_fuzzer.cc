// Feeds arbitrary bytes to the table readers as a table file: opens it as an
// on-disk and as an in-memory table, then seeks, looks up and iterates
// forwards and backwards. Any crash, sanitizer report, fatal check, hang or
// oversized allocation is a finding.
//
// Seeds: with SSTABLE_FUZZER_SEEDS=dir set, the first run writes a few valid
// tables (every codec, several block layouts) into dir and goes on, e.g.
//   mkdir -p corpus && SSTABLE_FUZZER_SEEDS=corpus fuzz/out/sstable_fuzzer \
//       -runs=0 corpus && fuzz/out/sstable_fuzzer -max_total_time=600 corpus
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/logging.h"
#include "base/scoped_ptr.h"
#include "file/sstable/internal/on_disk_sstable.h"
#include "file/sstable/internal/sstable_internal.h"
#include "file/sstable/public/sstable.h"

namespace {

std::string g_path;

void WriteFile(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == NULL) abort();
  if (!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) abort();
  fclose(f);
}

std::string Table(int blocks, int per_block, int codec, bool with_meta) {
  using namespace file::sstable;
  std::string out;
  DataIndex index;
  int n = 0;
  for (int b = 0; b < blocks; ++b) {
    DataBlock block(static_cast<file::Compression_Codec::CompressionCodec>(codec));
    std::string first;
    for (int i = 0; i < per_block; ++i, ++n) {
      char key[16];
      snprintf(key, sizeof(key), "key%04d", n / 2 * 2);  // pairs of equal keys
      if (i == 0) first = key;
      block.AddItem(key, std::string(n % 23, 'a' + n % 26));
    }
    std::string bytes = block.ToString();
    index.AddDataBlockInfo(static_cast<int>(bytes.size()),
                           static_cast<int>(block.GetUncompressedBufferSize()), first);
    out += bytes;
  }
  FileInfo info;
  if (with_meta) info.AddItem("ShardID", "1");
  FileTrailer trailer;
  trailer.set_file_info_offset(out.size());
  out += info.ToString();
  trailer.set_data_index_offset(out.size());
  out += index.ToString();
  trailer.set_data_index_count(blocks);
  trailer.set_entry_count(n);
  trailer.set_compression_codec(codec);
  return out + trailer.ToString();
}

void WriteSeeds(const std::string& dir) {
  int k = 0;
  for (int codec = 0; codec <= 4; ++codec) {
    for (int blocks : {0, 1, 3}) {
      WriteFile(dir + "/seed" + std::to_string(k++), Table(blocks, 3, codec, k % 2 == 0));
    }
  }
}

void Exercise(const file::SSTable* t, bool reverse) {
  static const char* const kKeys[] = {"", "key0000", "key0003", "key0004", "key0008", "zzz"};
  std::vector<std::string> seen;
  scoped_ptr<file::SSTable::Iterator> it(t->NewIterator());
  for (int steps = 0; !it->done() && steps < 100000; ++steps, it->Next()) {
    if (seen.size() < 16) seen.push_back(it->key());
  }
  for (const char* key : kKeys) seen.push_back(key);
  for (size_t i = 0; i < seen.size(); ++i) {
    std::string value;
    t->Lookup(seen[i], &value);
    it.reset(t->Seek(seen[i]));
    for (int steps = 0; !it->done() && steps < 4; ++steps) it->Next();
    if (!it->done()) it->SeekKey(seen[0]);
  }
  t->GetMetaData("ShardID");
  t->EntryCount();
  if (reverse) {
    it.reset(t->NewReverseIterator());
    for (int steps = 0; !it->done() && steps < 100000; ++steps) it->Next();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  logging::SetMinLogLevel(logging::LOG_FATAL);
  char dir[] = "/tmp/sstable_fuzzer.XXXXXX";
  if (mkdtemp(dir) == NULL) abort();
  g_path = std::string(dir) + "/table";
  const char* seeds = getenv("SSTABLE_FUZZER_SEEDS");
  if (seeds != NULL) WriteSeeds(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteFile(g_path, std::string(reinterpret_cast<const char*>(data), size));
  FLAGS_on_disk_sstable_block_cache = size % 3;  // 0, 1 or 2 blocks
  scoped_ptr<file::SSTable> t(file::SSTable::Open(g_path, file::SSTable::ON_DISK));
  if (t.get() != NULL) Exercise(t.get(), true);
  t.reset(file::SSTable::Open(g_path, file::SSTable::IN_MEMORY));
  if (t.get() != NULL) Exercise(t.get(), false);
  int count;
  file::SSTable::GetEntryCount(g_path, &count);
  std::string value;
  file::SSTable::GetMetaData(g_path, "ShardID", &value);
  return 0;
}
