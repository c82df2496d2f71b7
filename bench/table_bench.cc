// Table build throughput against LevelDB and RocksDB, like with like.
//
// The dataset is bench/bench_data.h (by default 1,000,000 entries, 16-byte
// hex keys, 100-byte values). A key-sorted copy is made once, before any
// timing. Three comparisons, each of builders doing the same work:
//  - one thread: our single builder and our streaming builder on the sorted
//    copy, without the writer thread, against LevelDB's TableBuilder and
//    RocksDB's SstFileWriter (one thread each);
//  - two threads: the same two builders of ours with the writer thread
//    (as the varotable tool runs them) against RocksDB's SstFileWriter with
//    CompressionOptions::parallel_threads = 2;
//  - in-memory sort: our single builder on the shuffled entries (one
//    thread), which it sorts itself, against a good sort of the same entries
//    (std::sort of string_view pairs) plus the faster one-thread peer.
// Every side writes 10-bit Bloom filters, a CRC-32C of every block and
// syncs its file before it is done. Each configuration (codec x block size)
// is run --reps times, builders interleaved; the best wall time and the best
// CPU time (CLOCK_PROCESS_CPUTIME_ID: every thread of the process) of each
// are kept. Ratios above 1 mean ours is faster; "vs best" is the faster
// peer in that measure.
//
// Usage: table_bench [--n=1000000] [--reps=3] [--dir=DIR]
//                    [--only=ours,ours-stream,leveldb,rocksdb,ours-2t,
//                            ours-stream-2t,rocksdb-2t,ours-unsorted]
//                    [--codec=none|snappy|zlib] [--block=4096|65536]
// (--only, --codec and --block restrict the run, e.g. for a profile.)
// Output: what is compared, the load average, then one table per
// comparison with MB/s (keys and values over the wall time and over the CPU
// time, sync included) and the ratios in both, and the peak memory of the
// in-memory sort (MB above what the process held before it started, from
// VmHWM after resetting it through /proc/self/clear_refs; n/a where the
// kernel does not allow that). The exit status is 1 when a builder of ours
// failed or two of ours wrote files of different sizes.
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
#include <leveldb/filter_policy.h>
#include <leveldb/options.h>
#include <leveldb/table_builder.h>
#include <rocksdb/filter_policy.h>
#include <rocksdb/options.h>
#include <rocksdb/sst_file_writer.h>
#include <rocksdb/table.h>
#endif

namespace {

// Wall and CPU seconds (CPU: every thread of the process).
struct Times {
  double wall = -1;
  double cpu = -1;
  bool ok() const { return wall >= 0; }
};

struct Clock {
  static double Now(clockid_t id) {
    struct timespec ts;
    clock_gettime(id, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
  }
  Clock() : wall(Now(CLOCK_MONOTONIC)), cpu(Now(CLOCK_PROCESS_CPUTIME_ID)) {}
  Times Elapsed() const {
    Times t;
    t.wall = Now(CLOCK_MONOTONIC) - wall;
    t.cpu = Now(CLOCK_PROCESS_CPUTIME_ID) - cpu;
    return t;
  }
  double wall, cpu;
};

const Times kFailed;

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
const int kFilterBits = 10;

file::SSTableBuildOption VaroTableOption(Codec codec, int block_size, const std::string& path) {
  const int codecs[] = {file::Compression_Codec::kUnCompress, file::Compression_Codec::kSnappy,
                        file::Compression_Codec::kZlib};
  file::SSTableBuildOption option;
  option.SetPath(path);
  option.SetBlockSize(block_size);
  option.SetCompressionCodec(codecs[codec]);
  option.SetBlockChecksums(true);
  option.SetFilterBitsPerKey(kFilterBits);
  return option;
}

Times BuildVaroTable(const bench::BenchEntries& entries, Codec codec, int block_size,
                     const std::string& path) {
  Clock clock;
  file::SingleSSTableBuilder builder(VaroTableOption(codec, block_size, path));
  for (size_t i = 0; i < entries.size(); ++i) builder.Add(entries[i].first, entries[i].second);
  if (!builder.Flush()) return kFailed;
  return clock.Elapsed();
}

// The streaming builder, which takes entries in key order and writes them as
// they arrive.
Times BuildVaroTableStreaming(const bench::BenchEntries& sorted, Codec codec, int block_size,
                              const std::string& path) {
  Clock clock;
  file::UnsortedSSTableBuilder builder(VaroTableOption(codec, block_size, path));
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (!builder.Add(sorted[i].first, sorted[i].second)) return kFailed;
  }
  if (!builder.Flush()) return kFailed;
  return clock.Elapsed();
}

// What a good sort of the entries by key costs: std::sort of string_view
// pairs, the view array included.
Times SortTimes(const bench::BenchEntries& entries) {
  Clock clock;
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
  Times t = clock.Elapsed();
  // Keep the sort from being optimised away.
  if (!views.empty() && views.front().first.size() == 12345) printf(" ");
  return t;
}

#ifdef VAROTABLE_HAVE_PEERS
Times BuildLevelDB(const bench::BenchEntries& sorted, Codec codec, int block_size,
                   const std::string& path) {
  if (codec == kZlib) return kFailed;  // LevelDB has no zlib
  static const leveldb::FilterPolicy* const filter = leveldb::NewBloomFilterPolicy(kFilterBits);
  Clock clock;
  leveldb::Options options;
  options.block_size = block_size;
  options.compression = codec == kNone ? leveldb::kNoCompression : leveldb::kSnappyCompression;
  options.filter_policy = filter;
  leveldb::WritableFile* file = NULL;
  if (!leveldb::Env::Default()->NewWritableFile(path, &file).ok()) return kFailed;
  leveldb::TableBuilder builder(options, file);
  for (size_t i = 0; i < sorted.size(); ++i) builder.Add(sorted[i].first, sorted[i].second);
  bool ok = builder.Finish().ok() && file->Sync().ok() && file->Close().ok();
  delete file;
  if (!ok) return kFailed;
  return clock.Elapsed();
}

// threads: RocksDB's CompressionOptions::parallel_threads (1: none).
Times BuildRocksDB(const bench::BenchEntries& sorted, Codec codec, int block_size,
                   const std::string& path, int threads) {
  Clock clock;
  rocksdb::Options options;
  const rocksdb::CompressionType types[] = {rocksdb::kNoCompression, rocksdb::kSnappyCompression,
                                            rocksdb::kZlibCompression};
  options.compression = types[codec];
  options.compression_opts.parallel_threads = threads;
  rocksdb::BlockBasedTableOptions table_options;
  table_options.block_size = block_size;
  table_options.checksum = rocksdb::kCRC32c;
  table_options.filter_policy.reset(rocksdb::NewBloomFilterPolicy(kFilterBits));
  options.table_factory.reset(rocksdb::NewBlockBasedTableFactory(table_options));
  rocksdb::SstFileWriter writer(rocksdb::EnvOptions(), options);
  if (!writer.Open(path).ok()) return kFailed;
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (!writer.Put(sorted[i].first, sorted[i].second).ok()) return kFailed;
  }
  if (!writer.Finish().ok()) return kFailed;  // Finish syncs the file
  return clock.Elapsed();
}
#endif

enum Builder {
  kOurs,           // single builder, sorted input, one thread
  kOursStream,     // streaming builder, sorted input, one thread
  kLevelDB,
  kRocksDB,
  kOurs2,          // single builder, sorted input, with the writer thread
  kOursStream2,    // streaming builder, sorted input, with the writer thread
  kRocksDB2,       // parallel_threads = 2
  kOursUnsorted,   // single builder, shuffled input, one thread
  kBuilders
};
const char* const kBuilderNames[] = {"ours",    "ours-stream",    "leveldb",    "rocksdb",
                                     "ours-2t", "ours-stream-2t", "rocksdb-2t", "ours-unsorted"};
bool IsOurs(int builder) { return builder != kLevelDB && builder != kRocksDB && builder != kRocksDB2; }

}  // namespace

DECLARE_bool(sstable_writer_thread);

namespace {

Times BuildOne(int builder, const bench::BenchEntries& shuffled, const bench::BenchEntries& sorted,
               Codec codec, int block_size, const std::string& path) {
  FLAGS_sstable_writer_thread = builder == kOurs2 || builder == kOursStream2;
  switch (builder) {
    case kOurs:
    case kOurs2: return BuildVaroTable(sorted, codec, block_size, path);
    case kOursStream:
    case kOursStream2: return BuildVaroTableStreaming(sorted, codec, block_size, path);
    case kOursUnsorted: return BuildVaroTable(shuffled, codec, block_size, path);
#ifdef VAROTABLE_HAVE_PEERS
    case kLevelDB: return BuildLevelDB(sorted, codec, block_size, path);
    case kRocksDB: return BuildRocksDB(sorted, codec, block_size, path, 1);
    case kRocksDB2: return BuildRocksDB(sorted, codec, block_size, path, 2);
#endif
    default: return kFailed;
  }
}

// *peak_mb gets the memory the build added at its peak, or a negative value
// when that cannot be measured.
Times Build(int builder, const bench::BenchEntries& shuffled, const bench::BenchEntries& sorted,
            Codec codec, int block_size, const std::string& path, double* peak_mb) {
  unlink(path.c_str());
  const bool peak_known = ResetPeakMemory();
  const int64_t before_kb = StatusKb("VmRSS");
  Times t = BuildOne(builder, shuffled, sorted, codec, block_size, path);
  const int64_t peak_kb = StatusKb("VmHWM");
  *peak_mb = peak_known && before_kb >= 0 && peak_kb >= 0 ? (peak_kb - before_kb) * 1024 / 1e6 : -1;
  return t;
}

// Prints MB/s for raw_mb over seconds, or n/a.
void PrintRate(double raw_mb, double seconds) {
  if (seconds > 0) {
    printf(" %7.1f", raw_mb / seconds);
  } else {
    printf(" %7s", "n/a");
  }
}

void PrintRatio(double theirs, double ours) {
  if (theirs > 0 && ours > 0) {
    printf(" %5.2f", theirs / ours);
  } else {
    printf(" %5s", "n/a");
  }
}

// The faster of two times (a negative one is missing).
double Faster(double a, double b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return a < b ? a : b;
}

}  // namespace

int main(int argc, char** argv) {
  size_t n = 1000000;
  int reps = 3;
  int only_block = 0;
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
    } else if (strncmp(argv[i], "--block=", 8) == 0) {
      only_block = atoi(argv[i] + 8);
    } else {
      fprintf(stderr,
              "usage: %s [--n=N] [--reps=R] [--dir=DIR] [--only=BUILDER,...] [--codec=NAME]"
              " [--block=SIZE]\n",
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
    run[k] = IsOurs(k);
#endif
    if (!only.empty() && only.find(std::string(",") + kBuilderNames[k] + ",") == std::string::npos) {
      run[k] = false;
    }
  }
  Times sort;
  for (int r = 0; r < reps && run[kOursUnsorted]; ++r) {
    Times t = SortTimes(shuffled);
    if (!sort.ok() || t.wall < sort.wall) sort.wall = t.wall;
    if (sort.cpu < 0 || t.cpu < sort.cpu) sort.cpu = t.cpu;
  }
  double load[3] = {-1, -1, -1};
  getloadavg(load, 3);
  printf("table_bench: n=%zu (%.1f MB of keys and values), best of %d, dir %s, "
         "load %.2f %.2f %.2f on %ld cores\n",
         n, raw_mb, reps, dir.c_str(), load[0], load[1], load[2], sysconf(_SC_NPROCESSORS_ONLN));
  printf("Like with like: every side writes 10-bit Bloom filters and a CRC-32C per block and "
         "syncs its file.\n"
         "MB/s of keys and values per wall second and per CPU second (all threads of the "
         "process); ratios >1: ours faster; 'best' is the faster peer in that measure.\n"
         "[1] one thread: our single and streaming builders (no writer thread) vs LevelDB "
         "TableBuilder and RocksDB SstFileWriter, sorted input\n"
         "[2] two threads: the same with our writer thread vs RocksDB SstFileWriter with "
         "CompressionOptions::parallel_threads=2\n"
         "[3] in-memory sort, one thread: our single builder on shuffled input vs std::sort of "
         "string_view pairs (%.0f ms wall, %.0f ms CPU) + the faster peer of [1]\n",
         sort.wall * 1e3, sort.cpu * 1e3);

  const int block_sizes[] = {4096, 65536};
  int status = 0;
  struct Row {
    int codec, block;
    Times best[kBuilders];
    double peak_unsorted;
  };
  std::vector<Row> rows;
  for (int c = 0; c < 3; ++c) {
    if (!codec.empty() && codec != kCodecNames[c]) continue;
    for (int b = 0; b < 2; ++b) {
      if (only_block != 0 && only_block != block_sizes[b]) continue;
      Row row;
      row.codec = c;
      row.block = block_sizes[b];
      row.peak_unsorted = -1;
      int64_t size[kBuilders];
      for (int k = 0; k < kBuilders; ++k) size[k] = -1;
      for (int r = 0; r < reps; ++r) {
        for (int k = 0; k < kBuilders; ++k) {
          if (!run[k]) continue;
          const std::string path = dir + "/" + kBuilderNames[k] + ".tbl";
          double peak_mb = -1;
          Times t = Build(k, shuffled, sorted, static_cast<Codec>(c), row.block, path, &peak_mb);
          Times& best = row.best[k];
          if (t.ok()) {
            if (!best.ok() || t.wall < best.wall) best.wall = t.wall;
            if (best.cpu < 0 || t.cpu < best.cpu) best.cpu = t.cpu;
            size[k] = FileSize(path);
          }
          if (k == kOursUnsorted && peak_mb > row.peak_unsorted) row.peak_unsorted = peak_mb;
          unlink(path.c_str());
        }
      }
      // Every builder of ours that ran must succeed, with the same file.
      int64_t ours_size = -1;
      for (int k = 0; k < kBuilders; ++k) {
        if (!run[k] || !IsOurs(k)) continue;
        if (!row.best[k].ok() || (ours_size >= 0 && size[k] != ours_size)) {
          fprintf(stderr, "%s %d: %s failed or wrote another size\n", kCodecNames[c], row.block,
                  kBuilderNames[k]);
          status = 1;
        }
        if (ours_size < 0) ours_size = size[k];
      }
      rows.push_back(row);
    }
  }

  printf("\n[1] one thread\n%-6s %5s | %-31s | %-31s | %-11s | %-11s\n", "codec", "block",
         "wall MB/s: ours stream ldb rdb", "CPU MB/s: ours stream ldb rdb", "ours/best",
         "stream/best");
  printf("%-6s %5s | %31s | %31s | %11s | %11s\n", "", "", "", "", " wall   CPU", " wall   CPU");
  for (const Row& row : rows) {
    const Times* t = row.best;
    printf("%-6s %5d |", kCodecNames[row.codec], row.block);
    for (int k : {kOurs, kOursStream, kLevelDB, kRocksDB}) PrintRate(raw_mb, t[k].wall);
    printf(" |");
    for (int k : {kOurs, kOursStream, kLevelDB, kRocksDB}) PrintRate(raw_mb, t[k].cpu);
    printf(" |");
    const double best_wall = Faster(t[kLevelDB].wall, t[kRocksDB].wall);
    const double best_cpu = Faster(t[kLevelDB].cpu, t[kRocksDB].cpu);
    for (int k : {kOurs, kOursStream}) {
      PrintRatio(best_wall, t[k].wall);
      PrintRatio(best_cpu, t[k].cpu);
      printf(" |");
    }
    printf("\n");
  }

  printf("\n[2] two threads\n%-6s %5s | %-23s | %-23s | %-11s | %-11s\n", "codec", "block",
         "wall MB/s: ours str rdb", "CPU MB/s: ours str rdb", "ours/rdb", "stream/rdb");
  printf("%-6s %5s | %23s | %23s | %11s | %11s\n", "", "", "", "", " wall   CPU", " wall   CPU");
  for (const Row& row : rows) {
    const Times* t = row.best;
    printf("%-6s %5d |", kCodecNames[row.codec], row.block);
    for (int k : {kOurs2, kOursStream2, kRocksDB2}) PrintRate(raw_mb, t[k].wall);
    printf(" |");
    for (int k : {kOurs2, kOursStream2, kRocksDB2}) PrintRate(raw_mb, t[k].cpu);
    printf(" |");
    for (int k : {kOurs2, kOursStream2}) {
      PrintRatio(t[kRocksDB2].wall, t[k].wall);
      PrintRatio(t[kRocksDB2].cpu, t[k].cpu);
      printf(" |");
    }
    printf("\n");
  }

  printf("\n[3] in-memory sort, one thread\n%-6s %5s | %-19s | %-19s | %-11s | %s\n", "codec",
         "block", "wall MB/s: ours s+p", "CPU MB/s: ours s+p", "ours/(s+p)",
         "peak MB (x raw)");
  for (const Row& row : rows) {
    const Times* t = row.best;
    const double peer_wall = Faster(t[kLevelDB].wall, t[kRocksDB].wall);
    const double peer_cpu = Faster(t[kLevelDB].cpu, t[kRocksDB].cpu);
    const double sp_wall = peer_wall > 0 ? peer_wall + sort.wall : -1;
    const double sp_cpu = peer_cpu > 0 ? peer_cpu + sort.cpu : -1;
    printf("%-6s %5d |", kCodecNames[row.codec], row.block);
    PrintRate(raw_mb, t[kOursUnsorted].wall);
    PrintRate(raw_mb, sp_wall);
    printf("   |");
    PrintRate(raw_mb, t[kOursUnsorted].cpu);
    PrintRate(raw_mb, sp_cpu);
    printf("   |");
    PrintRatio(sp_wall, t[kOursUnsorted].wall);
    PrintRatio(sp_cpu, t[kOursUnsorted].cpu);
    printf(" |");
    if (row.peak_unsorted < 0) {
      printf(" n/a\n");
    } else {
      printf(" %.1f (%.2fx)\n", row.peak_unsorted, row.peak_unsorted / raw_mb);
    }
  }
  printf("raw key+value bytes: %.1f MB\n", raw_mb);
  if (own_dir) file::File::DeleteRecursively(dir);
  return status;
}
