// Table build throughput against LevelDB and RocksDB, measured in one run.
//
// The dataset is bench/bench_data.h (by default 1,000,000 entries, 16-byte
// hex keys, 100-byte values). A key-sorted copy is made once, before any
// timing. The peers' writers need sorted input, so they are given that copy
// and nothing but building is timed. Ours is timed three times: the single
// builder on the sorted copy (the like-for-like figure), the streaming
// builder on the sorted copy, and the single builder on the shuffled
// entries, which it sorts itself; the latter is compared with a peer's time
// plus the time of a good sort of the shuffled entries (std::sort of
// string_view pairs), which is what a peer's user would pay for the same
// input. Each configuration (codec x block size) is run --reps times,
// builders interleaved, and the best time of each is kept. Every builder
// syncs its file before it is done.
//
// Usage: table_bench [--n=1000000] [--reps=3] [--dir=DIR]
//                    [--only=ours,ours-unsorted,ours-stream,leveldb,rocksdb]
//                    [--codec=none|snappy|zlib] [--writer_thread=1]
// (--only and --codec restrict the run, e.g. for a profile.) Our builders
// write through the table writer's own thread, as the varotable tool does
// (the library starts it only when asked); --writer_thread=0 measures them
// without it.
// Output: the load average, then one line per configuration with the MB/s
// (keys and values over the wall time, sync included) of ours on sorted
// input, ours on unsorted input, the streaming builder, LevelDB and RocksDB;
// the ratios ours/peer and streaming/peer on sorted input and ours-unsorted
// against peer + sort (above 1: we are faster); and the peak memory each
// builder added above what the process held before it started (MB, from
// VmHWM after resetting it through /proc/self/clear_refs; n/a where the
// kernel does not allow that). The exit status is 1 when a builder of ours
// failed or the three wrote files of different sizes.
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/bench_data.h"
#include "base/flags.h"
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

int64_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Kilobytes of the line "<field>: N kB" of /proc/self/status, or -1.
int64_t StatusKb(const char* field) {
  FILE* f = fopen("/proc/self/status", "r");
  if (f == NULL) return -1;
  char line[256];
  int64_t kb = -1;
  const size_t len = strlen(field);
  while (fgets(line, sizeof(line), f) != NULL) {
    if (strncmp(line, field, len) == 0 && line[len] == ':') {
      kb = strtoll(line + len + 1, NULL, 10);
      break;
    }
  }
  fclose(f);
  return kb;
}

// Returns freed heap memory to the system, then resets the peak resident
// size to the current one; false when the kernel does not allow the reset.
bool ResetPeakMemory() {
  malloc_trim(0);
  FILE* f = fopen("/proc/self/clear_refs", "w");
  if (f == NULL) return false;
  bool ok = fputs("5", f) >= 0;
  ok = fclose(f) == 0 && ok;
  return ok;
}

enum Codec { kNone, kSnappy, kZlib };
const char* const kCodecNames[] = {"none", "snappy", "zlib"};

file::SSTableBuildOption VaroTableOption(Codec codec, int block_size, const std::string& path) {
  const int codecs[] = {file::Compression_Codec::kUnCompress, file::Compression_Codec::kSnappy,
                        file::Compression_Codec::kZlib};
  file::SSTableBuildOption option;
  option.SetPath(path);
  option.SetBlockSize(block_size);
  option.SetCompressionCodec(codecs[codec]);
  return option;
}

// Returns seconds, or a negative value on failure or when unsupported.
double BuildVaroTable(const bench::BenchEntries& entries, Codec codec, int block_size,
                      const std::string& path) {
  double start = NowSeconds();
  file::SingleSSTableBuilder builder(VaroTableOption(codec, block_size, path));
  for (size_t i = 0; i < entries.size(); ++i) builder.Add(entries[i].first, entries[i].second);
  if (!builder.Flush()) return -1;
  return NowSeconds() - start;
}

// The streaming builder, which takes entries in key order and writes them as
// they arrive.
double BuildVaroTableStreaming(const bench::BenchEntries& sorted, Codec codec, int block_size,
                               const std::string& path) {
  double start = NowSeconds();
  file::UnsortedSSTableBuilder builder(VaroTableOption(codec, block_size, path));
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (!builder.Add(sorted[i].first, sorted[i].second)) return -1;
  }
  if (!builder.Flush()) return -1;
  return NowSeconds() - start;
}

// Seconds a good sort of the entries by key takes: std::sort of string_view
// pairs, the view array included.
double SortSeconds(const bench::BenchEntries& entries) {
  double start = NowSeconds();
  std::vector<std::pair<std::string_view, std::string_view> > views;
  views.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    views.emplace_back(entries[i].first, entries[i].second);
  }
  std::sort(views.begin(), views.end(),
            [](const std::pair<std::string_view, std::string_view>& a,
               const std::pair<std::string_view, std::string_view>& b) {
              return a.first < b.first;
            });
  double seconds = NowSeconds() - start;
  // Keep the sort from being optimised away.
  if (!views.empty() && views.front().first.size() == 12345) printf(" ");
  return seconds;
}

#ifdef VAROTABLE_HAVE_PEERS
double BuildLevelDB(const bench::BenchEntries& sorted, Codec codec, int block_size,
                    const std::string& path) {
  if (codec == kZlib) return -1;  // LevelDB has no zlib
  double start = NowSeconds();
  leveldb::Options options;
  options.block_size = block_size;
  options.compression = codec == kNone ? leveldb::kNoCompression : leveldb::kSnappyCompression;
  leveldb::WritableFile* file = NULL;
  if (!leveldb::Env::Default()->NewWritableFile(path, &file).ok()) return -1;
  leveldb::TableBuilder builder(options, file);
  for (size_t i = 0; i < sorted.size(); ++i) builder.Add(sorted[i].first, sorted[i].second);
  bool ok = builder.Finish().ok() && file->Sync().ok() && file->Close().ok();
  delete file;
  if (!ok) return -1;
  return NowSeconds() - start;
}

double BuildRocksDB(const bench::BenchEntries& sorted, Codec codec, int block_size,
                    const std::string& path) {
  double start = NowSeconds();
  rocksdb::Options options;
  const rocksdb::CompressionType types[] = {rocksdb::kNoCompression, rocksdb::kSnappyCompression,
                                            rocksdb::kZlibCompression};
  options.compression = types[codec];
  rocksdb::BlockBasedTableOptions table_options;
  table_options.block_size = block_size;
  options.table_factory.reset(rocksdb::NewBlockBasedTableFactory(table_options));
  rocksdb::SstFileWriter writer(rocksdb::EnvOptions(), options);
  if (!writer.Open(path).ok()) return -1;
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (!writer.Put(sorted[i].first, sorted[i].second).ok()) return -1;
  }
  if (!writer.Finish().ok()) return -1;  // Finish syncs the file
  return NowSeconds() - start;
}
#endif

// The builders: ours on sorted input, ours on the shuffled input, our
// streaming builder (sorted input), the peers.
enum Builder { kOursSorted, kOursUnsorted, kOursStreaming, kLevelDB, kRocksDB, kBuilders };
const char* const kBuilderNames[] = {"ours", "ours-unsorted", "ours-stream", "leveldb",
                                     "rocksdb"};

double BuildOne(int builder, const bench::BenchEntries& shuffled,
                const bench::BenchEntries& sorted, Codec codec, int block_size,
                const std::string& path) {
  switch (builder) {
    case kOursSorted: return BuildVaroTable(sorted, codec, block_size, path);
    case kOursUnsorted: return BuildVaroTable(shuffled, codec, block_size, path);
    case kOursStreaming: return BuildVaroTableStreaming(sorted, codec, block_size, path);
#ifdef VAROTABLE_HAVE_PEERS
    case kLevelDB: return BuildLevelDB(sorted, codec, block_size, path);
    case kRocksDB: return BuildRocksDB(sorted, codec, block_size, path);
#endif
    default: return -1;
  }
}

// Wall seconds (negative on failure); *peak_mb gets the memory the build
// added at its peak, or a negative value when that cannot be measured.
double Build(int builder, const bench::BenchEntries& shuffled, const bench::BenchEntries& sorted,
             Codec codec, int block_size, const std::string& path, double* peak_mb) {
  unlink(path.c_str());
  const bool peak_known = ResetPeakMemory();
  const int64_t before_kb = StatusKb("VmRSS");
  double wall = BuildOne(builder, shuffled, sorted, codec, block_size, path);
  const int64_t peak_kb = StatusKb("VmHWM");
  *peak_mb = peak_known && before_kb >= 0 && peak_kb >= 0 ? (peak_kb - before_kb) * 1024 / 1e6 : -1;
  return wall;
}

}  // namespace

DECLARE_bool(sstable_writer_thread);

int main(int argc, char** argv) {
  FLAGS_sstable_writer_thread = true;
  size_t n = 1000000;
  int reps = 3;
  std::string dir;
  std::string only;   // comma-separated builder names; empty: all
  std::string codec;  // one codec name; empty: all
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "--n=", 4) == 0) {
      n = strtoull(argv[i] + 4, NULL, 10);
    } else if (strncmp(argv[i], "--reps=", 7) == 0) {
      reps = atoi(argv[i] + 7);
    } else if (strncmp(argv[i], "--dir=", 6) == 0) {
      dir = argv[i] + 6;
    } else if (strncmp(argv[i], "--only=", 7) == 0) {
      only = std::string(",") + (argv[i] + 7) + ",";
    } else if (strncmp(argv[i], "--codec=", 8) == 0) {
      codec = argv[i] + 8;
    } else if (strncmp(argv[i], "--writer_thread=", 16) == 0) {
      // On by default, as the varotable tool has it; 0 measures a library
      // caller who has not asked for the thread.
      FLAGS_sstable_writer_thread = atoi(argv[i] + 16) != 0;
    } else {
      fprintf(stderr,
              "usage: %s [--n=N] [--reps=R] [--dir=DIR] [--only=BUILDER,...] [--codec=NAME]"
              " [--writer_thread=0|1]\n",
              argv[0]);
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

  const bench::BenchEntries shuffled = bench::MakeBenchEntries(n);
  bench::BenchEntries sorted = shuffled;
  std::sort(sorted.begin(), sorted.end());
  const double raw_mb = bench::RawBytes(shuffled) / 1e6;
  bool run[kBuilders];
  for (int k = 0; k < kBuilders; ++k) {
#ifdef VAROTABLE_HAVE_PEERS
    run[k] = true;
#else
    run[k] = k < kLevelDB;
#endif
    if (!only.empty() && only.find(std::string(",") + kBuilderNames[k] + ",") == std::string::npos) {
      run[k] = false;
    }
  }
  double sort_seconds = -1;
  for (int r = 0; r < reps; ++r) {
    double t = SortSeconds(shuffled);
    if (sort_seconds < 0 || t < sort_seconds) sort_seconds = t;
  }
  double load[3] = {-1, -1, -1};
  getloadavg(load, 3);
  printf("table_bench: n=%zu (%.1f MB of keys and values), best of %d, dir %s, writer thread %s, "
         "load %.2f %.2f %.2f\n",
         n, raw_mb, reps, dir.c_str(), FLAGS_sstable_writer_thread ? "on" : "off", load[0],
         load[1], load[2]);
  printf("sort of string_view pairs (charged to the peers on unsorted input): %.0f ms\n",
         sort_seconds * 1e3);
  printf("%-6s %5s | %-39s | %-17s | %-17s | %-17s | %s\n", "codec", "block",
         "MB/s: ours uns stream ldb rdb", "ours/ldb /rdb", "stream/ldb /rdb",
         "uns/(peer+sort)", "peak MB: ours uns stream ldb rdb");

  const int block_sizes[] = {4096, 65536};
  int status = 0;
  for (int c = 0; c < 3; ++c) {
    if (!codec.empty() && codec != kCodecNames[c]) continue;
    for (int b = 0; b < 2; ++b) {
      double best[kBuilders];
      double peak[kBuilders];
      int64_t size[kBuilders];
      for (int k = 0; k < kBuilders; ++k) {
        best[k] = -1;
        peak[k] = -1;
        size[k] = -1;
      }
      for (int r = 0; r < reps; ++r) {
        for (int k = 0; k < kBuilders; ++k) {
          if (!run[k]) continue;
          const std::string path = dir + "/" + kBuilderNames[k] + ".tbl";
          double peak_mb = -1;
          double t = Build(k, shuffled, sorted, static_cast<Codec>(c), block_sizes[b], path,
                           &peak_mb);
          if (t >= 0 && (best[k] < 0 || t < best[k])) best[k] = t;
          if (peak_mb > peak[k]) peak[k] = peak_mb;
          if (t >= 0) size[k] = FileSize(path);
          unlink(path.c_str());
        }
      }
      // Every builder of ours that ran must succeed, with the same file.
      for (int k = 0; k < kLevelDB; ++k) {
        if (run[k] && (best[k] < 0 || size[k] != size[kOursSorted])) status = 1;
      }
      printf("%-6s %5d |", kCodecNames[c], block_sizes[b]);
      for (int k = 0; k < kBuilders; ++k) {
        if (best[k] < 0) {
          printf(" %7s", "n/a");
        } else {
          printf(" %7.1f", raw_mb / best[k]);
        }
      }
      printf(" |");
      // Ours and the streaming builder against each peer; ours on unsorted
      // input against peer + sort.
      const int ours_of[] = {kOursSorted, kOursStreaming, kOursUnsorted};
      for (int u = 0; u < 3; ++u) {
        const double ours = best[ours_of[u]];
        for (int k = kLevelDB; k <= kRocksDB; ++k) {
          if (ours > 0 && best[k] > 0) {
            printf(" %8.2f", (best[k] + (u == 2 ? sort_seconds : 0)) / ours);
          } else {
            printf(" %8s", "n/a");
          }
        }
        printf(" |");
      }
      for (int k = 0; k < kBuilders; ++k) {
        if (peak[k] < 0) {
          printf(" %6s", "n/a");
        } else {
          printf(" %6.1f", peak[k]);
        }
      }
      printf("\n");
      fflush(stdout);
    }
  }
  printf("raw key+value bytes: %.1f MB (peak goal for ours: <= %.1f MB)\n", raw_mb,
         raw_mb * 1.15 + 16 * 1.048576);
  if (own_dir) file::File::DeleteRecursively(dir);
  return status;
}
