// Scale of the streaming, external-sort and sharding builders, measured in
// one run:
//
// 1. Peak resident memory of the streaming builder writing N sorted entries
//    (N = 1M and 10M): it should stay flat as N grows.
// 2. Peak resident memory of the external-sort builder with a batch budget of
//    B MiB, building 10 x B MiB of 100-byte entries, against 2 x B + 64 MiB.
// 3. External sort of an unsorted TSV file (--sort_mb of 16-byte keys and
//    100-byte values) with a 64 MiB budget, against
//    `LC_ALL=C sort -S 64M FILE | this program as a streaming builder`. Both
//    read the same file and parse it with the same reader; both write an
//    uncompressed table.
// 4. Streaming against single builder in MB/s on the same sorted entries in
//    memory (best of --reps, interleaved).
// 5. Sharding builder, 4 shards, flushed on 1 and 2 threads.
//
// Every peak-memory figure and both sides of (3) run in a child process of
// their own (the program re-executes itself with --mode=...), so a figure
// holds only that run's memory; it is the kernel's ru_maxrss of the child.
//
// Usage: builder_scale_bench [--dir=DIR] [--sort_mb=256] [--budget_mb=32]
//                            [--stream_n=1000000,10000000] [--reps=3]
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/flags.h"
#include "bench/bench_data.h"
#include "file/file.h"
#include "file/sstable/internal/sstable_builder.h"
#include "file/sstable/public/sstable_builder.h"

DEFINE_string(dir, "/tmp/builder_scale_bench", "directory of the tables and the input");
DEFINE_int32(sort_mb, 256, "megabytes of TSV for the external sort comparison");
DEFINE_int32(budget_mb, 32, "batch budget of the external-sort memory run");
DEFINE_string(stream_n, "1000000,10000000", "entry counts of the streaming memory runs");
DEFINE_int32(reps, 3, "repetitions of the in-process timings");
// Child modes, set by the driver when it runs itself.
DEFINE_string(mode, "", "child mode");
DEFINE_string(out, "", "child: output path");
DEFINE_string(in, "", "child: input path");
DEFINE_int64(n, 0, "child: entries");
DEFINE_int64(budget, 0, "child: batch budget in bytes");

namespace {

double NowSeconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// A sorted key: 16 hexadecimal digits of a multiple of i.
std::string SortedKey(uint64_t i) {
  char buf[17];
  snprintf(buf, sizeof(buf), "%016llx", static_cast<unsigned long long>(i * 1000003ULL));
  return std::string(buf, 16);
}

struct ChildResult {
  bool ok;
  double seconds;
  double peak_mib;
};

// Runs argv (argv[0] a program path) in a child; its wall time and peak RSS.
ChildResult RunChild(const std::vector<std::string>& args) {
  ChildResult result = {false, 0, 0};
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const double start = NowSeconds();
  const pid_t pid = fork();
  if (pid == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return result;
  result.seconds = NowSeconds() - start;
  result.peak_mib = usage.ru_maxrss / 1024.0;
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

std::string Self() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  return n > 0 ? std::string(buf, n) : std::string();
}

file::SSTableBuildOption Option(const std::string& path, int codec) {
  file::SSTableBuildOption option;
  option.SetPath(path);
  option.SetCompressionCodec(codec);
  return option;
}

// Adds every "key\tvalue" line of in to builder; false on a bad line or a
// refused entry.
bool AddTsv(FILE* in, file::SSTableBuilder* builder) {
  char* line = nullptr;
  size_t cap = 0;
  ssize_t n;
  std::string key, value;
  bool ok = true;
  while (ok && (n = getline(&line, &cap, in)) > 0) {
    if (line[n - 1] == '\n') --n;
    const char* tab = static_cast<const char*>(memchr(line, '\t', n));
    if (tab == nullptr) {
      ok = false;
      break;
    }
    key.assign(line, tab - line);
    value.assign(tab + 1, line + n - tab - 1);
    ok = builder->Add(key, value);
  }
  free(line);
  return ok;
}

// --- Child modes: each exits 0 on success. ---

int StreamSorted(const std::string& out, uint64_t n) {
  file::UnsortedSSTableBuilder builder(Option(out, file::Compression_Codec::kSnappy));
  for (uint64_t i = 0; i < n; ++i) {
    if (!builder.Add(SortedKey(i), bench::BenchValue(i))) return 1;
  }
  return builder.Flush() ? 0 : 1;
}

int CompositedRandom(const std::string& out, int64_t budget, uint64_t n) {
  file::CompositedSingleSSTableBuilder builder(Option(out, file::Compression_Codec::kSnappy),
                                               budget);
  for (uint64_t i = 0; i < n; ++i) {
    // 100 bytes of key and value.
    if (!builder.Add(bench::BenchKey(i), bench::BenchValue(i).substr(0, 84))) return 1;
  }
  return builder.Flush() ? 0 : 1;
}

int TsvStream(const std::string& out) {
  file::UnsortedSSTableBuilder builder(Option(out, file::Compression_Codec::kUnCompress));
  return AddTsv(stdin, &builder) && builder.Flush() ? 0 : 1;
}

int TsvComposited(const std::string& in, const std::string& out, int64_t budget) {
  FILE* f = fopen(in.c_str(), "r");
  if (f == nullptr) return 1;
  file::CompositedSingleSSTableBuilder builder(Option(out, file::Compression_Codec::kUnCompress),
                                               budget);
  const bool ok = AddTsv(f, &builder) && builder.Flush();
  fclose(f);
  return ok ? 0 : 1;
}

// --- The driver. ---

template <typename Builder>
double TimeSortedBuild(const bench::BenchEntries& entries, const std::string& path, int codec) {
  const double start = NowSeconds();
  Builder builder(Option(path, codec));
  for (const auto& e : entries) builder.Add(e.first, e.second);
  if (!builder.Flush()) return -1;
  return NowSeconds() - start;
}

double TimeSharding(const bench::BenchEntries& entries, const std::string& path, int threads,
                    double* flush_seconds) {
  FLAGS_sharding_builder_flush_threads = threads;
  file::SSTableBuildOption option = Option(path, file::Compression_Codec::kSnappy);
  option.SetShardingPolicy("FingerprintSharding");
  const double start = NowSeconds();
  file::ShardingSSTableBuilder builder(4, option, int64_t(1) << 30);
  builder.SetSetID(1);
  for (const auto& e : entries) builder.Add(e.first, e.second);
  const double flush_start = NowSeconds();
  if (!builder.Flush()) return -1;
  *flush_seconds = NowSeconds() - flush_start;
  return NowSeconds() - start;
}

int Driver() {
  const std::string dir = FLAGS_dir;
  const int sort_mb = FLAGS_sort_mb;
  const int budget_mb = FLAGS_budget_mb;
  const int reps = FLAGS_reps;
  const std::string stream_n = FLAGS_stream_n;
  file::File::RecursivelyCreateDir(dir, 0755);
  FLAGS_tmp_dir_and_prefix = dir + "/mid_";
  const std::string self = Self();
  const std::string prefix_flag = "--tmp_dir_and_prefix=" + FLAGS_tmp_dir_and_prefix;
  printf("builder_scale_bench: dir %s, load average %.2f at start on %ld cores\n", dir.c_str(),
         bench::LoadAverage(), sysconf(_SC_NPROCESSORS_ONLN));

  // 1. Streaming builder memory.
  printf("\n1. streaming builder, sorted 16+100-byte entries, snappy\n");
  printf("%12s %10s %10s %12s\n", "entries", "seconds", "MB/s", "peak MiB");
  for (size_t pos = 0; pos < stream_n.size();) {
    size_t comma = stream_n.find(',', pos);
    if (comma == std::string::npos) comma = stream_n.size();
    const std::string n = stream_n.substr(pos, comma - pos);
    pos = comma + 1;
    ChildResult r = RunChild({self, "--mode=stream_sorted", "--n=" + n, "--out=" + dir + "/s"});
    printf("%12s %10.2f %10.1f %12.1f%s\n", n.c_str(), r.seconds,
           atof(n.c_str()) * 116 / 1e6 / r.seconds, r.peak_mib, r.ok ? "" : "  FAILED");
    remove((dir + "/s").c_str());
  }

  // 2. External-sort builder memory.
  {
    const int64_t budget = int64_t(budget_mb) << 20;
    const int64_t n = 10 * budget / 100;
    ChildResult r = RunChild({self, "--mode=composited_random", "--n=" + std::to_string(n),
                              "--budget=" + std::to_string(budget), "--out=" + dir + "/c",
                              prefix_flag});
    printf("\n2. external-sort builder, budget %d MiB, %lld entries of 100 bytes (10 x budget)\n",
           budget_mb, static_cast<long long>(n));
    printf("   %.2f s, peak %.1f MiB, bound 2 x budget + 64 = %d MiB, peak / bound %.2f%s\n",
           r.seconds, r.peak_mib, 2 * budget_mb + 64, r.peak_mib / (2 * budget_mb + 64),
           r.ok ? "" : "  FAILED");
    remove((dir + "/c").c_str());
  }

  // 3. External sort against sort(1) piped into the streaming builder.
  {
    const std::string tsv = dir + "/input.tsv";
    FILE* f = fopen(tsv.c_str(), "w");
    const uint64_t n = (uint64_t(sort_mb) << 20) / 117;
    for (uint64_t i = 0; i < n && f != nullptr; ++i) {
      fprintf(f, "%s\t%s\n", bench::BenchKey(i).c_str(), bench::BenchValue(i).c_str());
    }
    if (f != nullptr) fclose(f);
    printf("\n3. external sort of %d MB TSV (%llu entries), 64 MiB budget, uncompressed output\n",
           sort_mb, static_cast<unsigned long long>(n));
    printf("%-44s %10s %10s %10s\n", "", "seconds", "MB/s", "peak MiB");
    for (int rep = 0; rep < 1; ++rep) {
      ChildResult ours = RunChild({self, "--mode=tsv_composited", "--in=" + tsv,
                                   "--out=" + dir + "/o", "--budget=67108864", prefix_flag});
      const std::string pipeline = "LC_ALL=C sort -S 64M -T " + dir + " " + tsv + " | " + self +
                                   " --mode=tsv_stream --out=" + dir + "/p";
      ChildResult peer = RunChild({"/bin/sh", "-c", pipeline});
      printf("%-44s %10.2f %10.1f %10.1f%s\n", "external-sort builder", ours.seconds,
             sort_mb * 1.048576 / ours.seconds, ours.peak_mib, ours.ok ? "" : "  FAILED");
      printf("%-44s %10.2f %10.1f %10s%s\n", "LC_ALL=C sort -S 64M | streaming builder",
             peer.seconds, sort_mb * 1.048576 / peer.seconds, "-", peer.ok ? "" : "  FAILED");
      printf("   speed ratio (peer seconds / ours): %.2f\n", peer.seconds / ours.seconds);
    }
    remove(tsv.c_str());
    remove((dir + "/o").c_str());
    remove((dir + "/p").c_str());
  }

  // 4. Streaming against single builder on sorted input.
  {
    const size_t n = 1000000;
    bench::BenchEntries entries;
    entries.reserve(n);
    for (size_t i = 0; i < n; ++i) entries.push_back(std::make_pair(SortedKey(i), bench::BenchValue(i)));
    const double mb = bench::RawBytes(entries) / 1e6;
    printf("\n4. sorted input, %zu entries (%.0f MB), best of %d\n", n, mb, reps);
    printf("%-10s %14s %14s %10s\n", "codec", "single MB/s", "streaming MB/s", "ratio");
    const int codecs[] = {file::Compression_Codec::kUnCompress, file::Compression_Codec::kSnappy};
    const char* names[] = {"none", "snappy"};
    for (int c = 0; c < 2; ++c) {
      double single = 1e9, streaming = 1e9;
      for (int rep = 0; rep < reps; ++rep) {
        single = std::min(single,
                          TimeSortedBuild<file::SingleSSTableBuilder>(entries, dir + "/a", codecs[c]));
        streaming = std::min(streaming, TimeSortedBuild<file::UnsortedSSTableBuilder>(
                                            entries, dir + "/b", codecs[c]));
      }
      printf("%-10s %14.1f %14.1f %10.2f\n", names[c], mb / single, mb / streaming,
             single / streaming);
    }
    remove((dir + "/a").c_str());
    remove((dir + "/b").c_str());
  }

  // 5. Sharding builder on 1 and 2 threads.
  {
    const bench::BenchEntries entries = bench::MakeBenchEntries(1000000);
    double total[2] = {1e9, 1e9}, flush[2] = {1e9, 1e9};
    for (int rep = 0; rep < std::max(1, reps - 1); ++rep) {
      for (int t = 1; t <= 2; ++t) {
        double f = 0;
        const double s = TimeSharding(entries, dir + "/shard", t, &f);
        if (s < 0) printf("   sharding build FAILED\n");
        total[t - 1] = std::min(total[t - 1], s);
        flush[t - 1] = std::min(flush[t - 1], f);
      }
    }
    printf("\n5. sharding builder, 1M random entries, 4 shards, snappy, best of %d\n",
           std::max(1, reps - 1));
    printf("%-10s %10s %10s\n", "threads", "total s", "Flush s");
    printf("%-10d %10.2f %10.2f\n", 1, total[0], flush[0]);
    printf("%-10d %10.2f %10.2f\n", 2, total[1], flush[1]);
    printf("   speed-up at 2 threads: total %.2f, Flush %.2f\n", total[0] / total[1],
           flush[0] / flush[1]);
    for (int i = 0; i < 4; ++i) {
      remove(file::ShardingSSTableBuilder::GetShardingPath(dir + "/shard", i, 4).c_str());
    }
  }
  printf("\nload average %.2f at end\n", bench::LoadAverage());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  base::ParseCommandLineNonHelpFlags(&argc, &argv, true);
  if (FLAGS_mode == "stream_sorted") return StreamSorted(FLAGS_out, FLAGS_n);
  if (FLAGS_mode == "composited_random") return CompositedRandom(FLAGS_out, FLAGS_budget, FLAGS_n);
  if (FLAGS_mode == "tsv_stream") return TsvStream(FLAGS_out);
  if (FLAGS_mode == "tsv_composited") return TsvComposited(FLAGS_in, FLAGS_out, FLAGS_budget);
  return Driver();
}
