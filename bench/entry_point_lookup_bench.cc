// What a lookup costs through the C++ entry point (varotable::Table::Get,
// which tells absent from damaged) against file::SSTable::Lookup on the same
// table, for keys present and absent, on disk and in memory.
//
//   entry_point_lookup_bench [ENTRIES [LOOKUPS [ROUNDS]]]
// (defaults 200000, 100000, 3). Builds one snappy table with checksums and
// a 10-bit filter (the defaults) in a temporary directory, then ROUNDS
// times opens the table each way in turn (each first in every other round),
// runs its loop over the same keys and closes it, keeping each loop's best
// round, by wall time and by this thread's CPU time (the machine is
// shared, so CPU time is the steadier figure). Prints per case the
// nanoseconds per lookup of each and the ratio Get / Lookup, and, as a
// control, the CPU time of Lookup on the very table Get wraps (so that a
// difference between the two tables' loads is told from Get's own cost).
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_data.h"
#include "file/sstable/internal/c_api_entry_point.h"
#include "file/sstable/public/sstable.h"
#include "file/sstable/public/varotable.h"

namespace {

double Seconds(clockid_t clock) {
  struct timespec ts;
  clock_gettime(clock, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

struct Timing {
  double wall = 1e30;
  double cpu = 1e30;
  long found = 0;
};

template <typename Loop>
void Measure(Loop loop, Timing* best) {
  const double wall = Seconds(CLOCK_MONOTONIC);
  const double cpu = Seconds(CLOCK_THREAD_CPUTIME_ID);
  best->found = loop();
  best->wall = std::min(best->wall, Seconds(CLOCK_MONOTONIC) - wall);
  best->cpu = std::min(best->cpu, Seconds(CLOCK_THREAD_CPUTIME_ID) - cpu);
}

}  // namespace

int main(int argc, char** argv) {
  const long entries = argc > 1 ? atol(argv[1]) : 200000;
  const long lookups = argc > 2 ? atol(argv[2]) : 100000;
  const int rounds = argc > 3 ? atoi(argv[3]) : 3;
  if (entries <= 0 || lookups <= 0 || rounds <= 0) {
    fprintf(stderr, "usage: %s [ENTRIES [LOOKUPS [ROUNDS]]]\n", argv[0]);
    return 2;
  }
  char dir[] = "/tmp/entry_point_bench.XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    perror("mkdtemp");
    return 1;
  }
  const std::string path = std::string(dir) + "/table";
  {
    std::unique_ptr<varotable::TableBuilder> builder;
    varotable::Status s = varotable::TableBuilder::Open(
        varotable::BuildOptions(), varotable::TableBuilder::kInMemory, path, &builder);
    for (long i = 0; s.ok() && i < entries; ++i) {
      s = builder->Add(bench::BenchKey(i), bench::BenchValue(i));
    }
    if (s.ok()) s = builder->Finish();
    if (!s.ok()) {
      fprintf(stderr, "%s\n", s.ToString().c_str());
      return 1;
    }
  }
  std::vector<std::string> present, absent;
  for (long i = 0; i < lookups; ++i) {
    const long n = (i * 7919) % entries;
    present.push_back(bench::BenchKey(n));
    absent.push_back(bench::BenchKey(entries + n));
  }
  printf("entries %ld lookups %ld rounds %d load %.2f\n", entries, lookups, rounds,
         bench::LoadAverage());
  int failures = 0;
  // On disk; in memory; in memory with Get asking the key filter first.
  for (int mode : {0, 1, 2}) {
    const bool in_memory = mode > 0;
    varotable::Options options;
    options.in_memory = in_memory;
    options.filter_in_memory = mode == 2;
    // Per round, each side opens its own table, runs both key lists and
    // closes it, so that only one table's entries compete for the caches and
    // each side takes its turn first.
    Timing lookup[2], get[2], wrapped[2];
    std::string value;
    for (int r = 0; r < rounds * 2; ++r) {
      if ((r + r / 2) % 2 == 0) {
        std::unique_ptr<file::SSTable> plain(file::SSTable::Open(
            path, in_memory ? file::SSTable::IN_MEMORY : file::SSTable::ON_DISK));
        if (plain == nullptr) {
          fprintf(stderr, "cannot open %s\n", path.c_str());
          return 1;
        }
        for (int k = 0; k < 2; ++k) {
          const std::vector<std::string>& keys = k == 0 ? present : absent;
          Measure([&] {
            long found = 0;
            for (const std::string& key : keys) found += plain->Lookup(key, &value);
            return found;
          }, &lookup[k]);
        }
      } else {
        std::unique_ptr<varotable::Table> table;
        const varotable::Status s = varotable::Table::Open(options, path, &table);
        if (!s.ok()) {
          fprintf(stderr, "%s\n", s.ToString().c_str());
          return 1;
        }
        for (int k = 0; k < 2; ++k) {
          const std::vector<std::string>& keys = k == 0 ? present : absent;
          const file::SSTable& inner = file::c_api::EntryPoint::TableOf(*table);
          // Each goes first in every other round.
          for (int turn = 0; turn < 2; ++turn) {
            if ((turn + r / 2) % 2 == 0) {
              Measure([&] {
                long found = 0;
                for (const std::string& key : keys) found += inner.Lookup(key, &value);
                return found;
              }, &wrapped[k]);
            } else {
              Measure([&] {
                long found = 0;
                for (const std::string& key : keys) found += table->Get(key, &value).ok();
                return found;
              }, &get[k]);
            }
          }
        }
      }
    }
    for (int k = 0; k < 2; ++k) {
      if (lookup[k].found != get[k].found) {
        fprintf(stderr, "Lookup found %ld keys, Get %ld\n", lookup[k].found, get[k].found);
        ++failures;
      }
      const double n = static_cast<double>(lookups);
      printf("%-16s %-7s Lookup %7.1f ns (cpu %7.1f)  Get %7.1f ns (cpu %7.1f)  "
             "ratio %.3f (cpu %.3f)\n",
             mode == 0 ? "on-disk" : mode == 1 ? "in-memory" : "in-memory+filter", k == 0 ? "present" : "absent",
             lookup[k].wall / n * 1e9, lookup[k].cpu / n * 1e9, get[k].wall / n * 1e9,
             get[k].cpu / n * 1e9, get[k].wall / lookup[k].wall, get[k].cpu / lookup[k].cpu);
      printf("%-24s Lookup on the table Get wraps: cpu %7.1f ns\n", "",
             wrapped[k].cpu / n * 1e9);
    }
  }
  unlink(path.c_str());
  rmdir(dir);
  return failures == 0 ? 0 : 1;
}
