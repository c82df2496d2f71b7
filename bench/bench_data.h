// Benchmark data shared by the table benchmarks: N entries whose keys are the
// 16 lower-case hexadecimal digits of splitmix64(i) and whose values are 100
// bytes: 50 pseudo-random lower-case letters seeded from
// splitmix64(i ^ 0x9e3779b97f4a7c15), then their first 10 letters five times
// (so that the values compress about as well as text does).
#ifndef BENCH_BENCH_DATA_H_
#define BENCH_BENCH_DATA_H_

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <utility>
#include <vector>

namespace bench {

inline uint64_t SplitMix64(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

inline std::string BenchKey(uint64_t i) {
  char buf[17];
  snprintf(buf, sizeof(buf), "%016llx", static_cast<unsigned long long>(SplitMix64(i)));
  return std::string(buf, 16);
}

inline std::string BenchValue(uint64_t i) {
  uint64_t state = SplitMix64(i ^ 0x9e3779b97f4a7c15ULL);
  std::string value(100, ' ');
  for (int j = 0; j < 50; ++j) {
    state = SplitMix64(state);
    value[j] = static_cast<char>('a' + state % 26);
  }
  for (int j = 50; j < 100; ++j) value[j] = value[j % 10];
  return value;
}

typedef std::vector<std::pair<std::string, std::string> > BenchEntries;

// Entries 0 to n-1, then shuffled with a fixed seed: the same vector on every
// run, in no key order.
inline BenchEntries MakeBenchEntries(size_t n) {
  BenchEntries entries;
  entries.reserve(n);
  for (size_t i = 0; i < n; ++i) entries.push_back(std::make_pair(BenchKey(i), BenchValue(i)));
  uint64_t state = 42;
  for (size_t i = n; i > 1; --i) {
    state = SplitMix64(state);
    std::swap(entries[i - 1], entries[state % i]);
  }
  return entries;
}

// Bytes of keys and values.
inline uint64_t RawBytes(const BenchEntries& entries) {
  uint64_t total = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    total += entries[i].first.size() + entries[i].second.size();
  }
  return total;
}

// The one-minute load average of the machine, or -1: benchmarks print it,
// since their figures depend on what else runs.
inline double LoadAverage() {
  double load = -1;
  FILE* f = fopen("/proc/loadavg", "r");
  if (f != NULL) {
    if (fscanf(f, "%lf", &load) != 1) load = -1;
    fclose(f);
  }
  return load;
}

}  // namespace bench

#endif  // BENCH_BENCH_DATA_H_
