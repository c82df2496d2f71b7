// Compress and uncompress throughput of every codec over 64 KiB blocks of
// table-like data, each beside the bare library call on the same block, so
// the codec's own cost (framing, copies, set-up) shows as the ratio of the
// two times. Run: scripts/bench compression_bench
#include <lzo/lzo1x.h>
#include <snappy.h>
#include <stdio.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "util/compression/compression.h"

namespace {

const size_t kBlockSize = 64 * 1024;

// Sorted 16-hex-digit keys, each with a 100-byte value of lower-case letters
// in which half of the 10-letter pieces repeat one of a few common words.
const std::string& Block() {
  static const std::string block = [] {
    std::mt19937 rng(42);
    std::vector<std::string> words(64);
    for (std::string& w : words) {
      for (int i = 0; i < 10; ++i) w += static_cast<char>('a' + rng() % 26);
    }
    std::string s;
    unsigned long long key = 0x1000;
    while (s.size() < kBlockSize) {
      char text[17];
      key += 1 + rng() % 5000;
      snprintf(text, sizeof(text), "%016llx", key);
      s += text;
      for (int piece = 0; piece < 10; ++piece) {
        if (rng() % 2) {
          s += words[rng() % words.size()];
        } else {
          for (int i = 0; i < 10; ++i) s += static_cast<char>('a' + rng() % 26);
        }
      }
    }
    s.resize(kBlockSize);
    return s;
  }();
  return block;
}

void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockSize);
}

void BM_CodecCompress(benchmark::State& state, const char* name) {
  std::unique_ptr<util::Compression> codec(util::Compression::GetCompressionAlgorithm(name));
  const std::string& block = Block();
  std::string out;
  for (auto _ : state) {
    codec->Compress(block, &out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ratio"] = static_cast<double>(block.size()) / out.size();
  SetBytes(state);
}

void BM_CodecUncompress(benchmark::State& state, const char* name) {
  std::unique_ptr<util::Compression> codec(util::Compression::GetCompressionAlgorithm(name));
  std::string packed, out;
  codec->Compress(Block(), &packed);
  for (auto _ : state) {
    if (!codec->Uncompress(packed, &out)) state.SkipWithError("uncompress failed");
    benchmark::DoNotOptimize(out.data());
  }
  SetBytes(state);
}

// Bare library calls on the same block, into buffers prepared beforehand.
class Raw {
 public:
  explicit Raw(const std::string& which) : which_(which), out_(kBlockSize * 2 + 1024),
                                           work_(LZO1X_1_MEM_COMPRESS) {
    std::unique_ptr<util::Compression> codec(
        util::Compression::GetCompressionAlgorithm(which));
    codec->Compress(Block(), &packed_);
    // The chunk codecs hold one record for a 64 KiB block; the library sees
    // only its data, after the two length words.
    if (which == "lzo" || which == "snappy") packed_ = packed_.substr(8);
  }

  void Compress() {
    const std::string& block = Block();
    const unsigned char* in = reinterpret_cast<const unsigned char*>(block.data());
    if (which_ == "zlib") {
      uLongf size = out_.size();
      compress(out_.data(), &size, in, block.size());
    } else if (which_ == "gzip") {
      z_stream s = {};
      deflateInit2(&s, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
      s.next_in = const_cast<unsigned char*>(in);
      s.avail_in = block.size();
      s.next_out = out_.data();
      s.avail_out = out_.size();
      deflate(&s, Z_FINISH);
      deflateEnd(&s);
    } else if (which_ == "lzo") {
      lzo_uint size = 0;
      lzo1x_1_compress(in, block.size(), out_.data(), &size, work_.data());
    } else {
      size_t size = 0;
      snappy::RawCompress(block.data(), block.size(), reinterpret_cast<char*>(out_.data()),
                          &size);
    }
    benchmark::DoNotOptimize(out_.data());
  }

  void Uncompress() {
    const unsigned char* in = reinterpret_cast<const unsigned char*>(packed_.data());
    if (which_ == "zlib") {
      uLongf size = kBlockSize;
      uncompress(out_.data(), &size, in, packed_.size());
    } else if (which_ == "gzip") {
      z_stream s = {};
      inflateInit2(&s, 16 + MAX_WBITS);
      s.next_in = const_cast<unsigned char*>(in);
      s.avail_in = packed_.size();
      s.next_out = out_.data();
      s.avail_out = kBlockSize;
      inflate(&s, Z_FINISH);
      inflateEnd(&s);
    } else if (which_ == "lzo") {
      lzo_uint size = kBlockSize;
      lzo1x_decompress_safe(in, packed_.size(), out_.data(), &size, NULL);
    } else {
      snappy::RawUncompress(packed_.data(), packed_.size(), reinterpret_cast<char*>(out_.data()));
    }
    benchmark::DoNotOptimize(out_.data());
  }

 private:
  std::string which_;
  std::string packed_;
  std::vector<unsigned char> out_;
  std::vector<unsigned char> work_;
};

void BM_RawCompress(benchmark::State& state, const char* name) {
  Raw raw(name);
  for (auto _ : state) raw.Compress();
  SetBytes(state);
}

void BM_RawUncompress(benchmark::State& state, const char* name) {
  Raw raw(name);
  for (auto _ : state) raw.Uncompress();
  SetBytes(state);
}

// The codec's cost over the bare call, robust against a busy machine: the
// two run alternately and each keeps its fastest time; "overhead" is the
// codec's fastest time divided by the bare call's, minus one.
void BM_Overhead(benchmark::State& state, const char* name, bool compress) {
  std::unique_ptr<util::Compression> codec(util::Compression::GetCompressionAlgorithm(name));
  Raw raw(name);
  std::string packed, out;
  codec->Compress(Block(), &packed);
  double best_codec = 1e30, best_raw = 1e30;
  typedef std::chrono::steady_clock Clock;
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    if (compress) {
      codec->Compress(Block(), &out);
    } else {
      codec->Uncompress(packed, &out);
    }
    benchmark::DoNotOptimize(out.data());
    Clock::time_point t1 = Clock::now();
    if (compress) {
      raw.Compress();
    } else {
      raw.Uncompress();
    }
    Clock::time_point t2 = Clock::now();
    best_codec = std::min(best_codec, std::chrono::duration<double, std::micro>(t1 - t0).count());
    best_raw = std::min(best_raw, std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  state.counters["codec_us"] = best_codec;
  state.counters["raw_us"] = best_raw;
  state.counters["overhead_pct"] = 100.0 * (best_codec / best_raw - 1.0);
}

#define CODEC_BENCHMARKS(name)                        \
  BENCHMARK_CAPTURE(BM_CodecCompress, name, #name);   \
  BENCHMARK_CAPTURE(BM_RawCompress, name, #name);     \
  BENCHMARK_CAPTURE(BM_CodecUncompress, name, #name); \
  BENCHMARK_CAPTURE(BM_RawUncompress, name, #name);   \
  BENCHMARK_CAPTURE(BM_Overhead, name##_compress, #name, true);    \
  BENCHMARK_CAPTURE(BM_Overhead, name##_uncompress, #name, false)

CODEC_BENCHMARKS(snappy);
CODEC_BENCHMARKS(zlib);
CODEC_BENCHMARKS(lzo);
CODEC_BENCHMARKS(gzip);

}  // namespace

BENCHMARK_MAIN();
