// Table build throughput against LevelDB and RocksDB, measured in one run.
//
// Every builder starts from the same shuffled vector of entries in memory
// (bench/bench_data.h). The single builder sorts internally; the peers get
// a key-sorted order made first (their builders need sorted input), and that
// sort is timed with them. Each configuration (codec x block size) is run
// --reps times, builders interleaved, and the best time of each is kept.
// Every builder syncs its file before it is done (the single builder always
// does; the peers are asked to).
//
// Usage: table_bench [--n=1000000] [--reps=3] [--dir=DIR]
// Output: one line per configuration with, for each builder, the wall time
// (ms, sync included), the throughput (MB/s of keys and values over the wall
// time), the CPU time (ms) and the file size; then the ratio of each peer's
// wall time to ours and of each peer's CPU time to ours (above 1: we are
// faster). The CPU figures are the steadier ones on a shared machine, since
// the wall time includes waiting for the disk.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/bench_data.h"
#include "file/file.h"
#include "file/sstable/public/sstable_builder.h"

#ifdef VAROTABLE_HAVE_PEERS
#include <leveldb/env.h>
#include <leveldb/options.h>
#include <leveldb/table_builder.h>
#include <rocksdb/options.h>
#include <rocksdb/sst_file_writer.h>
#include <rocksdb/table.h>
#endif

namespace {

double NowSeconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

double CpuSeconds() {
  struct timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

int64_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

enum Codec { kNone, kSnappy, kZlib };
const char* const kCodecNames[] = {"none", "snappy", "zlib"};

// Returns seconds, or a negative value on failure or when unsupported.
double BuildVaroTable(const bench::BenchEntries& entries, Codec codec, int block_size,
                      const std::string& path) {
  const int codecs[] = {file::Compression_Codec::kUnCompress, file::Compression_Codec::kSnappy,
                        file::Compression_Codec::kZlib};
  double start = NowSeconds();
  file::SSTableBuildOption option;
  option.SetPath(path);
  option.SetBlockSize(block_size);
  option.SetCompressionCodec(codecs[codec]);
  file::SingleSSTableBuilder builder(option);
  for (size_t i = 0; i < entries.size(); ++i) builder.Add(entries[i].first, entries[i].second);
  if (!builder.Flush()) return -1;
  return NowSeconds() - start;
}

#ifdef VAROTABLE_HAVE_PEERS
// References to the entries in key order, as a peer needs them.
std::vector<const std::pair<std::string, std::string>*> SortedRefs(
    const bench::BenchEntries& entries) {
  std::vector<const std::pair<std::string, std::string>*> refs;
  refs.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) refs.push_back(&entries[i]);
  std::stable_sort(refs.begin(), refs.end(),
                   [](const std::pair<std::string, std::string>* a,
                      const std::pair<std::string, std::string>* b) {
                     return a->first < b->first;
                   });
  return refs;
}

double BuildLevelDB(const bench::BenchEntries& entries, Codec codec, int block_size,
                    const std::string& path) {
  if (codec == kZlib) return -1;  // LevelDB has no zlib
  double start = NowSeconds();
  auto refs = SortedRefs(entries);
  leveldb::Options options;
  options.block_size = block_size;
  options.compression = codec == kNone ? leveldb::kNoCompression : leveldb::kSnappyCompression;
  leveldb::WritableFile* file = NULL;
  if (!leveldb::Env::Default()->NewWritableFile(path, &file).ok()) return -1;
  leveldb::TableBuilder builder(options, file);
  for (size_t i = 0; i < refs.size(); ++i) builder.Add(refs[i]->first, refs[i]->second);
  bool ok = builder.Finish().ok() && file->Sync().ok() && file->Close().ok();
  delete file;
  if (!ok) return -1;
  return NowSeconds() - start;
}

double BuildRocksDB(const bench::BenchEntries& entries, Codec codec, int block_size,
                    const std::string& path) {
  double start = NowSeconds();
  auto refs = SortedRefs(entries);
  rocksdb::Options options;
  const rocksdb::CompressionType types[] = {rocksdb::kNoCompression, rocksdb::kSnappyCompression,
                                            rocksdb::kZlibCompression};
  options.compression = types[codec];
  rocksdb::BlockBasedTableOptions table_options;
  table_options.block_size = block_size;
  options.table_factory.reset(rocksdb::NewBlockBasedTableFactory(table_options));
  rocksdb::SstFileWriter writer(rocksdb::EnvOptions(), options);
  if (!writer.Open(path).ok()) return -1;
  for (size_t i = 0; i < refs.size(); ++i) {
    if (!writer.Put(refs[i]->first, refs[i]->second).ok()) return -1;
  }
  if (!writer.Finish().ok()) return -1;  // Finish syncs the file
  return NowSeconds() - start;
}
#endif

const char* const kBuilderNames[] = {"varotable", "leveldb", "rocksdb"};

double BuildOne(int builder, const bench::BenchEntries& entries, Codec codec, int block_size,
                const std::string& path) {
  switch (builder) {
    case 0: return BuildVaroTable(entries, codec, block_size, path);
#ifdef VAROTABLE_HAVE_PEERS
    case 1: return BuildLevelDB(entries, codec, block_size, path);
    case 2: return BuildRocksDB(entries, codec, block_size, path);
#endif
    default: return -1;
  }
}

// Wall seconds (negative on failure); *cpu gets the CPU seconds.
double Build(int builder, const bench::BenchEntries& entries, Codec codec, int block_size,
             const std::string& path, double* cpu) {
  unlink(path.c_str());
  double cpu_start = CpuSeconds();
  double wall = BuildOne(builder, entries, codec, block_size, path);
  *cpu = CpuSeconds() - cpu_start;
  return wall;
}

}  // namespace

int main(int argc, char** argv) {
  size_t n = 1000000;
  int reps = 3;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "--n=", 4) == 0) {
      n = strtoull(argv[i] + 4, NULL, 10);
    } else if (strncmp(argv[i], "--reps=", 7) == 0) {
      reps = atoi(argv[i] + 7);
    } else if (strncmp(argv[i], "--dir=", 6) == 0) {
      dir = argv[i] + 6;
    } else {
      fprintf(stderr, "usage: %s [--n=N] [--reps=R] [--dir=DIR]\n", argv[0]);
      return 2;
    }
  }
  if (n == 0 || reps < 1) {
    fprintf(stderr, "--n and --reps must be positive\n");
    return 2;
  }
  bool own_dir = dir.empty();
  if (own_dir) {
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/table_bench_XXXXXX";
    if (mkdtemp(&templ[0]) == NULL) {
      perror("mkdtemp");
      return 1;
    }
    dir = templ;
  }

  const bench::BenchEntries entries = bench::MakeBenchEntries(n);
  const double mb = bench::RawBytes(entries) / 1e6;
#ifdef VAROTABLE_HAVE_PEERS
  const int builders = 3;
#else
  const int builders = 1;
#endif
  printf("table_bench: n=%zu (%.1f MB of keys and values), best of %d, dir %s\n", n, mb, reps,
         dir.c_str());
  printf("%-6s %5s | %-35s | %-35s | %-35s | %s\n", "codec", "block",
         "varotable: ms MB/s cpu-ms size", "leveldb: ms MB/s cpu-ms size",
         "rocksdb: ms MB/s cpu-ms size", "ratio wall (ldb rdb) cpu (ldb rdb)");

  const int block_sizes[] = {4096, 65536};
  int status = 0;
  for (int c = 0; c < 3; ++c) {
    for (int b = 0; b < 2; ++b) {
      double best[3] = {-1, -1, -1};
      double best_cpu[3] = {-1, -1, -1};
      int64_t size[3] = {-1, -1, -1};
      for (int r = 0; r < reps; ++r) {
        for (int k = 0; k < builders; ++k) {
          const std::string path = dir + "/" + kBuilderNames[k] + ".tbl";
          double cpu = 0;
          double t = Build(k, entries, static_cast<Codec>(c), block_sizes[b], path, &cpu);
          if (t >= 0 && (best[k] < 0 || t < best[k])) best[k] = t;
          if (t >= 0 && (best_cpu[k] < 0 || cpu < best_cpu[k])) best_cpu[k] = cpu;
          if (t >= 0) size[k] = FileSize(path);
          unlink(path.c_str());
        }
      }
      if (best[0] < 0) status = 1;
      printf("%-6s %5d |", kCodecNames[c], block_sizes[b]);
      for (int k = 0; k < 3; ++k) {
        if (best[k] < 0) {
          printf(" %-35s |", "n/a");
        } else {
          printf(" %7.0f %6.1f %7.0f %11lld |", best[k] * 1e3, mb / best[k], best_cpu[k] * 1e3,
                 static_cast<long long>(size[k]));
        }
      }
      const double* figures[2] = {best, best_cpu};
      for (int f = 0; f < 2; ++f) {
        for (int k = 1; k < 3; ++k) {
          if (figures[f][0] > 0 && figures[f][k] > 0) {
            printf(" %5.2f", figures[f][k] / figures[f][0]);
          } else {
            printf("   n/a");
          }
        }
      }
      printf("\n");
      fflush(stdout);
    }
  }
  if (own_dir) file::File::DeleteRecursively(dir);
  return status;
}
