// Throughput of base::Fingerprint over short keys and 4 KiB blocks.
#include <string>

#include "base/hash.h"
#include "benchmark/benchmark.h"

namespace {

// A 32-bit linear congruential generator: the state wraps modulo 2^32, and each byte takes bits 16
// to 23, so the input is the same on every run.
std::string MakeInput(size_t n) {
  std::string s(n, '\0');
  uint32 x = 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245 + 12345;
    s[i] = static_cast<char>(x >> 16);
  }
  return s;
}

void BM_Fingerprint(benchmark::State& state) {
  const std::string input = MakeInput(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    // Marking the constant input as used on every pass keeps the compiler from computing the
    // fingerprint once and hoisting it out of the loop.
    benchmark::DoNotOptimize(input.data());
    uint64 fp = base::Fingerprint(input.data(), static_cast<int>(input.size()));
    benchmark::DoNotOptimize(fp);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Fingerprint)->Arg(16)->Arg(4096);

// Many distinct short keys, as when sharding.
void BM_FingerprintKeys(benchmark::State& state) {
  const size_t kKeys = 1024;
  const size_t len = static_cast<size_t>(state.range(0));
  // The pool holds 1024 keys of len bytes back to back, with key i at offset i * len; for len 16
  // that is 16384 bytes.
  const std::string pool = MakeInput(kKeys * len);
  size_t i = 0;
  for (auto _ : state) {
    uint64 fp = base::Fingerprint(base::StringPiece(pool.data() + i * len, len));
    benchmark::DoNotOptimize(fp);
    i = (i + 1) % kKeys;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_FingerprintKeys)->Arg(16);

}  // namespace

BENCHMARK_MAIN();
