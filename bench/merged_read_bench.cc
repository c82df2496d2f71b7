// Merged reading against one table holding the same entries, in one run.
//
// The entries of bench/bench_data.h are written once as one table and once
// as 16 shard tables (FingerprintSharding, with the four shard metadata
// items the sharding builder writes), for each configuration: snappy with
// 64 KiB blocks and uncompressed with 4 KiB blocks. Then:
//   lookup  random lookups of existing keys (--lookups, fixed seed): one
//           SSTable::Lookup on the single table against MergedSSTable::Lookup
//           routed to one shard. Two cache settings: the same total cache
//           (128 blocks for the single table, 8 per shard), and an
//           unbounded cache for both (the cost of routing alone).
//   scan    a full forward scan touching every key and value: the single
//           table's iterator against the merged iterator over 16 tables;
//           then the same backward (reverse scan).
//   plain   the same 16 parts written as plain tables (no shard metadata,
//           10-bit key filters, as the single table has here), so that a
//           merged lookup must ask every table: existing and missing keys
//           against the single table. The ratio is merged / (single / 16):
//           at least 0.8 means asking 16 tables costs at most 1.25 times 16
//           lookups of one. Unbounded caches on both sides.
//   open    MergedSSTable::OpenByPatterns of --tables small shard tables
//           (10 entries each): the time per table, the heap memory each
//           open table holds (glibc's mallinfo2), and the resident memory
//           each adds once every table has been read (/proc/self/statm:
//           heap, file mappings and the blocks read).
// Every measurement is taken --reps times, the two sides interleaved, and
// the best is kept. Each rate is given by wall time and, in brackets, by the
// thread's CPU time: on a machine shared with other work the wall-time
// ratios move with its load, the CPU-time ones much less. Ratios are merged / single: at least 1 means the merged
// table is as fast as the single one.
//
// Usage: merged_read_bench [--n=200000] [--lookups=200000] [--reps=3]
//                          [--tables=1000] [--dir=DIR] [--config=snappy|none]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/flags.h"
#include "bench/bench_data.h"
#include "file/sstable/public/merged_sstable.h"
#include "file/sstable/public/sstable.h"
#include "file/sstable/public/sstable_builder.h"
#include "file/sstable/public/types.h"
#include "util/sharding/sharding.h"

DECLARE_int32(on_disk_sstable_block_cache);

namespace {

const int kShards = 16;

double NowSeconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

double CpuSeconds() {
  struct timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Operations per second by wall time and by CPU time.
struct Rate {
  double wall = 0;
  double cpu = 0;
  void KeepBest(const Rate& other) {
    wall = std::max(wall, other.wall);
    cpu = std::max(cpu, other.cpu);
  }
};

// Times n operations from the given start readings.
Rate RateSince(size_t n, double wall_start, double cpu_start) {
  Rate rate;
  rate.wall = n / (NowSeconds() - wall_start);
  rate.cpu = n / std::max(CpuSeconds() - cpu_start, 1e-9);
  return rate;
}

// Bytes allocated from the heap and not freed.
long HeapBytes() { return static_cast<long>(mallinfo2().uordblks); }

// Resident set size in bytes.
long ResidentBytes() {
  FILE* f = fopen("/proc/self/statm", "r");
  if (f == NULL) return 0;
  long size = 0, resident = 0;
  if (fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
  fclose(f);
  return resident * sysconf(_SC_PAGESIZE);
}

typedef std::vector<const std::pair<std::string, std::string>*> Refs;

bool BuildTable(const Refs& sorted, int codec, int block_size, const std::string& path,
                const std::vector<std::pair<std::string, std::string> >& meta,
                int filter_bits = 0) {
  file::SSTableBuildOption option;
  option.SetFilterBitsPerKey(filter_bits);
  option.SetPath(path);
  option.SetBlockSize(block_size);
  option.SetCompressionCodec(codec);
  file::SingleSSTableBuilder builder(option);
  for (size_t i = 0; i < sorted.size(); ++i) builder.Add(sorted[i]->first, sorted[i]->second);
  for (size_t i = 0; i < meta.size(); ++i) builder.AddMetaData(meta[i].first, meta[i].second);
  return builder.Flush();
}

std::vector<std::pair<std::string, std::string> > ShardMeta(int shard, int count) {
  std::vector<std::pair<std::string, std::string> > meta;
  meta.push_back(std::make_pair(file::sstable::kSSTableSetID, std::string("1")));
  meta.push_back(std::make_pair(file::sstable::kShardPolicy, std::string("FingerprintSharding")));
  meta.push_back(std::make_pair(file::sstable::kShardTotalNum, std::to_string(count)));
  meta.push_back(std::make_pair(file::sstable::kShardID, std::to_string(shard)));
  return meta;
}

std::string ShardPath(const std::string& base, int shard, int count) {
  char name[64];
  snprintf(name, sizeof(name), "-%05d-of-%05d", shard, count);
  return base + name;
}

// Writes sorted as count shards of base, or as count plain tables (no
// shard metadata, with key filters) when plain; false on failure.
bool BuildShards(const Refs& sorted, int count, int codec, int block_size,
                 const std::string& base, bool plain = false) {
  std::unique_ptr<util::ShardingPolicy> policy(
      util::ShardingPolicyRegisterer::GetInstanceByName("FingerprintSharding"));
  policy->SetShardingNumber(count);
  std::vector<Refs> shards(count);
  for (size_t i = 0; i < sorted.size(); ++i) {
    shards[policy->ShardIndex(sorted[i]->first)].push_back(sorted[i]);
  }
  for (int s = 0; s < count; ++s) {
    const std::vector<std::pair<std::string, std::string> > meta =
        plain ? std::vector<std::pair<std::string, std::string> >() : ShardMeta(s, count);
    if (!BuildTable(shards[s], codec, block_size, ShardPath(base, s, count), meta,
                    plain ? 10 : 0)) {
      return false;
    }
  }
  return true;
}

// Lookups per second; aborts on a wrong answer. Missing keys (the picks'
// keys with "!" appended, which no table holds) must all be absent.
Rate TimeLookups(const file::SSTable& table, const std::vector<const std::pair<std::string, std::string>*>& picks,
                 bool missing = false) {
  std::vector<std::string> absent;
  if (missing) {
    for (size_t i = 0; i < picks.size(); ++i) absent.push_back(picks[i]->first + "!");
  }
  std::string value;
  const double start = NowSeconds(), cpu_start = CpuSeconds();
  for (size_t i = 0; i < picks.size(); ++i) {
    if (missing) {
      if (table.Lookup(absent[i], &value)) {
        fprintf(stderr, "lookup of missing %s found a value\n", absent[i].c_str());
        exit(1);
      }
    } else if (!table.Lookup(picks[i]->first, &value) || value.size() != picks[i]->second.size()) {
      fprintf(stderr, "lookup of %s failed\n", picks[i]->first.c_str());
      exit(1);
    }
  }
  return RateSince(picks.size(), start, cpu_start);
}

// Entries per second of a full scan, forward or backward; aborts on a wrong
// count.
Rate TimeScan(const file::SSTable& table, size_t n, bool reverse) {
  const double start = NowSeconds(), cpu_start = CpuSeconds();
  size_t count = 0, bytes = 0;
  std::unique_ptr<file::SSTable::Iterator> it(reverse ? table.NewReverseIterator()
                                                      : table.NewIterator());
  for (; !it->done(); it->Next(), ++count) bytes += it->key().size() + it->value().size();
  const Rate rate = RateSince(count, start, cpu_start);
  if (count != n || bytes == 0) {
    fprintf(stderr, "scan saw %zu entries, not %zu\n", count, n);
    exit(1);
  }
  return rate;
}

struct Config {
  const char* name;
  int codec;
  int block_size;
};

}  // namespace

int main(int argc, char** argv) {
  size_t n = 200000, lookups = 200000;
  int reps = 3, small_tables = 1000;
  std::string dir, only_config;
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "--n=", 4) == 0) {
      n = strtoull(argv[i] + 4, NULL, 10);
    } else if (strncmp(argv[i], "--lookups=", 10) == 0) {
      lookups = strtoull(argv[i] + 10, NULL, 10);
    } else if (strncmp(argv[i], "--reps=", 7) == 0) {
      reps = atoi(argv[i] + 7);
    } else if (strncmp(argv[i], "--tables=", 9) == 0) {
      small_tables = atoi(argv[i] + 9);
    } else if (strncmp(argv[i], "--config=", 9) == 0) {
      only_config = argv[i] + 9;
    } else if (strncmp(argv[i], "--dir=", 6) == 0) {
      dir = argv[i] + 6;
    } else {
      fprintf(stderr, "usage: %s [--n=N] [--lookups=L] [--reps=R] [--tables=T] [--dir=DIR]"
              " [--config=snappy|none]\n",
              argv[0]);
      return 2;
    }
  }
  if (n < static_cast<size_t>(kShards) || lookups == 0 || reps < 1 || small_tables < 1) {
    fprintf(stderr, "--n must be at least 16; --lookups, --reps and --tables positive\n");
    return 2;
  }
  const bool own_dir = dir.empty();
  if (own_dir) {
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/merged_read_bench_XXXXXX";
    if (mkdtemp(&templ[0]) == NULL) {
      perror("mkdtemp");
      return 1;
    }
    dir = templ;
  }

  const bench::BenchEntries entries = bench::MakeBenchEntries(n);
  Refs sorted;
  for (size_t i = 0; i < entries.size(); ++i) sorted.push_back(&entries[i]);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const std::pair<std::string, std::string>* a,
                      const std::pair<std::string, std::string>* b) { return a->first < b->first; });
  std::vector<const std::pair<std::string, std::string>*> picks;
  uint64_t state = 7;
  for (size_t i = 0; i < lookups; ++i) {
    state = bench::SplitMix64(state);
    picks.push_back(&entries[state % n]);
  }

  printf("%zu entries, %zu lookups, %d shards, best of %d; one thread on each side; "
         "load average %.2f\n",
         n, lookups, kShards, reps, bench::LoadAverage());
  const Config configs[] = {{"snappy 64 KiB", file::Compression_Codec::kSnappy, 65536},
                            {"none 4 KiB", file::Compression_Codec::kUnCompress, 4096}};
  for (const Config& config : configs) {
    if (!only_config.empty() && strncmp(config.name, only_config.c_str(), only_config.size()) != 0) {
      continue;
    }
    const std::string single_path = dir + "/single";
    const std::string shard_base = dir + "/shard";
    if (!BuildTable(sorted, config.codec, config.block_size, single_path, {}) ||
        !BuildShards(sorted, kShards, config.codec, config.block_size, shard_base)) {
      fprintf(stderr, "building the tables failed\n");
      return 1;
    }
    std::vector<std::string> shard_paths;
    for (int s = 0; s < kShards; ++s) shard_paths.push_back(ShardPath(shard_base, s, kShards));

    struct CacheSetting {
      const char* name;
      int single_blocks;
      int shard_blocks;
    } caches[] = {{"same total cache", 128, 128 / kShards}, {"unbounded cache", -1, -1}};
    for (const CacheSetting& cache : caches) {
      FLAGS_on_disk_sstable_block_cache = cache.single_blocks;
      std::unique_ptr<file::SSTable> single(file::SSTable::Open(single_path, file::SSTable::ON_DISK));
      FLAGS_on_disk_sstable_block_cache = cache.shard_blocks;
      file::MergedSSTable merged;
      if (single == NULL || !merged.Open(shard_paths, file::SSTable::ON_DISK, false)) {
        fprintf(stderr, "opening the tables failed\n");
        return 1;
      }
      Rate best_single, best_merged;
      for (int r = 0; r < reps; ++r) {
        best_single.KeepBest(TimeLookups(*single, picks));
        best_merged.KeepBest(TimeLookups(merged, picks));
      }
      printf("%-14s lookup (%s): single %10.0f/s [cpu %10.0f/s]  merged %10.0f/s [cpu %10.0f/s]"
             "  ratio %.2f [cpu %.2f]\n",
             config.name, cache.name, best_single.wall, best_single.cpu, best_merged.wall,
             best_merged.cpu, best_merged.wall / best_single.wall,
             best_merged.cpu / best_single.cpu);
      if (cache.single_blocks == 128) {
        for (const bool reverse : {false, true}) {
          best_single = best_merged = Rate();
          for (int r = 0; r < reps; ++r) {
            best_single.KeepBest(TimeScan(*single, n, reverse));
            best_merged.KeepBest(TimeScan(merged, n, reverse));
          }
          printf("%-14s %s: single %10.0f entries/s [cpu %10.0f]  merged %10.0f entries/s"
                 " [cpu %10.0f]  ratio %.2f [cpu %.2f]\n",
                 config.name, reverse ? "reverse scan" : "scan", best_single.wall,
                 best_single.cpu, best_merged.wall, best_merged.cpu,
                 best_merged.wall / best_single.wall, best_merged.cpu / best_single.cpu);
        }
      }
    }

    // Plain tables: every lookup asks all of them.
    const std::string filtered_path = dir + "/filtered";
    const std::string plain_base = dir + "/plain";
    if (!BuildTable(sorted, config.codec, config.block_size, filtered_path, {}, 10) ||
        !BuildShards(sorted, kShards, config.codec, config.block_size, plain_base, true)) {
      fprintf(stderr, "building the plain tables failed\n");
      return 1;
    }
    std::vector<std::string> plain_paths;
    for (int s = 0; s < kShards; ++s) plain_paths.push_back(ShardPath(plain_base, s, kShards));
    {
      FLAGS_on_disk_sstable_block_cache = -1;
      std::unique_ptr<file::SSTable> single(
          file::SSTable::Open(filtered_path, file::SSTable::ON_DISK));
      file::MergedSSTable merged;
      if (single == NULL || !merged.Open(plain_paths, file::SSTable::ON_DISK, false)) {
        fprintf(stderr, "opening the plain tables failed\n");
        return 1;
      }
      for (const bool missing : {false, true}) {
        Rate best_single, best_merged;
        for (int r = 0; r < reps; ++r) {
          best_single.KeepBest(TimeLookups(*single, picks, missing));
          best_merged.KeepBest(TimeLookups(merged, picks, missing));
        }
        printf("%-14s plain %s keys: single %10.0f/s [cpu %10.0f/s]  %d plain tables %10.0f/s"
               " [cpu %10.0f/s]  ratio to single/%d %.2f [cpu %.2f]\n",
               config.name, missing ? "missing" : "present", best_single.wall, best_single.cpu,
               kShards, best_merged.wall, best_merged.cpu, kShards,
               best_merged.wall * kShards / best_single.wall,
               best_merged.cpu * kShards / best_single.cpu);
      }
    }
    unlink(filtered_path.c_str());
    for (size_t s = 0; s < plain_paths.size(); ++s) unlink(plain_paths[s].c_str());
    FLAGS_on_disk_sstable_block_cache = 128;
    unlink(single_path.c_str());
    for (size_t s = 0; s < shard_paths.size(); ++s) unlink(shard_paths[s].c_str());
  }

  // Opening many small tables.
  const std::string small_base = dir + "/small";
  size_t next = 0;
  for (int s = 0; s < small_tables; ++s) {
    Refs few;
    for (int j = 0; j < 10; ++j) few.push_back(sorted[next++ % n]);
    std::sort(few.begin(), few.end(),
              [](const std::pair<std::string, std::string>* a,
                 const std::pair<std::string, std::string>* b) { return a->first < b->first; });
    if (!BuildTable(few, file::Compression_Codec::kSnappy, 65536,
                    ShardPath(small_base, s, small_tables), ShardMeta(s, small_tables))) {
      fprintf(stderr, "building the small tables failed\n");
      return 1;
    }
  }
  double best_open = 1e30;
  for (int r = 0; r < reps; ++r) {
    file::MergedSSTable merged;
    const long heap_before = HeapBytes();
    const long resident_before = ResidentBytes();
    const double start = NowSeconds();
    if (!merged.OpenByPatterns(small_base + "-*", file::SSTable::ON_DISK, false) ||
        merged.EntryCount() != 10 * small_tables) {
      fprintf(stderr, "opening the small tables failed\n");
      return 1;
    }
    const double seconds = NowSeconds() - start;
    best_open = std::min(best_open, seconds);
    const long heap_open = HeapBytes() - heap_before;
    // Read every table once, so its mapping and first block count too.
    std::unique_ptr<file::SSTable::Iterator> it(merged.NewIterator());
    size_t count = 0;
    for (; !it->done(); it->Next()) ++count;
    if (r == 0) {
      printf("open %d small tables: %.1f ms (%.1f us per table); per table %.1f KiB heap after"
             " open, %.1f KiB heap and %.1f KiB resident after one scan\n",
             small_tables, seconds * 1e3, seconds * 1e6 / small_tables,
             heap_open / 1024.0 / small_tables,
             (HeapBytes() - heap_before) / 1024.0 / small_tables,
             (ResidentBytes() - resident_before) / 1024.0 / small_tables);
    }
  }
  printf("open %d small tables: best %.1f ms (%.1f us per table)\n", small_tables,
         best_open * 1e3, best_open * 1e6 / small_tables);
  for (int s = 0; s < small_tables; ++s) unlink(ShardPath(small_base, s, small_tables).c_str());
  if (own_dir) rmdir(dir.c_str());
  return 0;
}
