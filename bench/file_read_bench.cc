// Random block reads (Seek then Read) through FilePosix, against the same
// reads through a C stream (fseek + fread) and against LevelDB's
// RandomAccessFile when the peers are installed. The file lives in the page
// cache, so the figures measure the per-call overhead.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "file/file.h"
#include "file/file_base.h"

#ifdef VAROTABLE_HAVE_PEERS
#include "leveldb/env.h"
#endif

namespace {

// Sixteen MiB (16 << 20 bytes), large enough that 4096 random offsets rarely land on the same
// block.
const int64 kFileSize = 16 << 20;

struct Fixture {
  // The directory goes under TMPDIR when it is set and non-empty, else under /tmp; any failure
  // aborts, so no benchmark runs without the file. Byte i of the data is the low eight bits of i *
  // 131.
  Fixture() {
    const char* tmp = getenv("TMPDIR");
    dir = std::string(tmp != NULL && *tmp ? tmp : "/tmp") + "/file_read_bench.XXXXXX";
    if (mkdtemp(&dir[0]) == NULL) abort();
    path = dir + "/data";
    std::string data(kFileSize, 'x');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131);
    if (!file::File::WriteStringToFile(data, path)) abort();
  }
  ~Fixture() { file::File::DeleteRecursively(dir); }
  std::string dir;
  std::string path;
};

// The fixture is built on the first call and then shared by every benchmark in the run, so the
// file is written once.
Fixture* fixture() {
  static Fixture* f = new Fixture();
  return f;
}

// The fixed seed gives every reader and block size the same offset sequence, so all sides are
// timed on identical reads. Each offset is below kFileSize - block, so a whole block always fits:
// for block 65536 the largest possible offset is 16711679.
std::vector<int64> Offsets(int64 block) {
  std::mt19937_64 rng(42);
  std::vector<int64> offsets(4096);
  for (size_t i = 0; i < offsets.size(); ++i) offsets[i] = rng() % (kFileSize - block);
  return offsets;
}

void BM_FilePosixSeekRead(benchmark::State& state) {
  const int64 block = state.range(0);
  const std::vector<int64> offsets = Offsets(block);
  std::unique_ptr<file::FileBase> f(file::FileBase::Open(fixture()->path, file::FileBase::kRead));
  std::string buf;
  size_t i = 0;
  for (auto _ : state) {
    // Masking with 4095 cycles through the 4096 offsets, which works only because the count is a
    // power of two.
    f->Seek(offsets[i++ & 4095], file::FileBase::kSeekSet);
    f->Read(block, &buf);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * block);
}

void BM_StdioSeekRead(benchmark::State& state) {
  const int64 block = state.range(0);
  const std::vector<int64> offsets = Offsets(block);
  FILE* f = fopen(fixture()->path.c_str(), "r");
  std::string buf;
  size_t i = 0;
  for (auto _ : state) {
    fseeko(f, offsets[i++ & 4095], SEEK_SET);
    // The buffer is grown to a full block before fread fills it, then cut to the bytes actually
    // read.
    buf.resize(block);
    buf.resize(fread(&buf[0], 1, block, f));
    benchmark::DoNotOptimize(buf.data());
  }
  fclose(f);
  state.SetBytesProcessed(state.iterations() * block);
}

#ifdef VAROTABLE_HAVE_PEERS
void BM_LevelDBRandomAccessRead(benchmark::State& state) {
  const int64 block = state.range(0);
  const std::vector<int64> offsets = Offsets(block);
  leveldb::RandomAccessFile* f = NULL;
  if (!leveldb::Env::Default()->NewRandomAccessFile(fixture()->path, &f).ok()) abort();
  // The scratch buffer is allocated once, outside the loop, and Read may point result into it.
  std::string scratch(block, '\0');
  leveldb::Slice result;
  size_t i = 0;
  for (auto _ : state) {
    f->Read(offsets[i++ & 4095], block, &result, &scratch[0]);
    benchmark::DoNotOptimize(result.data());
  }
  delete f;
  state.SetBytesProcessed(state.iterations() * block);
}
BENCHMARK(BM_LevelDBRandomAccessRead)->Arg(4096)->Arg(65536);
#endif

BENCHMARK(BM_FilePosixSeekRead)->Arg(4096)->Arg(65536);
BENCHMARK(BM_StdioSeekRead)->Arg(4096)->Arg(65536);

}  // namespace

BENCHMARK_MAIN();
