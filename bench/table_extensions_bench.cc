// What the block checksums and the key filter cost and save, with LevelDB
// and RocksDB (each with its own 10-bit Bloom filter) measured in the same
// run.
//
// For each codec (none, snappy; zlib too with --zlib, slow to read) and
// block size (4096, 65536) the same entries (bench/bench_data.h, key-sorted
// once before any timing) are written as:
//   ours-c    our table with block checksums and no filter
//   ours-cf   our table with block checksums and a 10-bit key filter
//   leveldb   a LevelDB table with NewBloomFilterPolicy(10) (no zlib)
//   rocksdb   a RocksDB table with its full filter, NewBloomFilterPolicy(10)
//             (format_version 5), ingested into an otherwise empty DB
// and read with these operations, on tables opened for the purpose whose
// block cache holds 128 blocks (a peer's cache holds 128 blocks' worth of
// bytes):
//   hit       lookups of existing keys in random order (--lookups)
//   miss      lookups of absent keys (--lookups; keys of other indices)
//   scan      a full forward scan touching every key and value
// Our lookup is SSTable::Lookup. LevelDB's is Table::InternalGet, the call
// its DB makes (index search, then the filter of the block's file range),
// reached through an explicit instantiation because the table keeps it for
// its cache; RocksDB has no public lookup on a lone table file, so its
// lookup is DB::Get on the DB holding the ingested file. Each peer verifies
// checksums as its read options default (LevelDB no, RocksDB yes); ours
// verifies them unless a column says otherwise.
//
// Times are the CPU time of the measuring thread, so that a loaded machine
// disturbs them less. The columns, each the best of --reps repetitions
// (variants interleaved), throughput in operations (entries for scans) per
// CPU second:
//   hit/scan chk on, chk off, cost: ours-cf read with the flag
//     verify_block_checksums on and off, and the cost of checking in %
//     (goal: at most 3% on snappy 64K, 8% on none 4K);
//   miss no filter, filter, x: ours-c and ours-cf and their ratio (goal 5);
//   miss ldb, rdb, x: the peers and ours-cf's ratio to each, each peer
//     timed in pair with ours-cf (goal 1.0);
//   hit no filter, filter, loss: ours-cf read with the flag
//     use_key_filters off and on, and what the filter costs (goal: at most
//     3%).
// Each pair of variants compared is timed in alternating chunks of 500
// lookups after an untimed pass (a warm block cache), and a variant's
// figure is its median chunk; a scan starts from a fresh open, variants
// alternating, the best of 5 each (a scan is short, and its figure noisy).
// Last, the false-positive rate of a 10-bit filter over --n keys (the
// filter the table carries, built by the same code) on --fp_keys absent
// keys, against the rate theory gives for its size and probe count (goal:
// within 20%).
//
// Usage: table_extensions_bench [--n=200000] [--lookups=20000] [--reps=3]
//                               [--fp_keys=1000000] [--zlib] [--dir=DIR]
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/flags.h"
#include "base/scoped_ptr.h"
#include "bench/bench_data.h"
#include "file/file.h"
#include "file/sstable/internal/crc32c.h"
#include "file/sstable/internal/table_extensions.h"
#include "file/sstable/public/sstable.h"
#include "file/sstable/public/sstable_builder.h"

#ifdef VAROTABLE_HAVE_PEERS
#include <leveldb/cache.h>
#include <leveldb/env.h>
#include <leveldb/filter_policy.h>
#include <leveldb/options.h>
#include <leveldb/table.h>
#include <leveldb/table_builder.h>
#include <rocksdb/cache.h>
#include <rocksdb/db.h>
#include <rocksdb/filter_policy.h>
#include <rocksdb/options.h>
#include <rocksdb/sst_file_writer.h>
#include <rocksdb/table.h>
#endif

DECLARE_bool(verify_block_checksums);
DECLARE_bool(use_key_filters);

namespace {

// The CPU time of the calling thread (user and system): every measurement
// runs on the main thread, and on a shared machine the time it was not
// scheduled would otherwise swamp differences of a few percent.
double NowSeconds() {
  struct timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

enum Codec { kNone, kSnappy, kZlib };
const char* const kCodecNames[] = {"none", "snappy", "zlib"};
const int kCacheBlocks = 128;
const int kFilterBits = 10;

typedef bench::BenchEntries Entries;

// One library's open table. Lookup answers whether key is present and
// copies its value; Scan visits every entry and returns how many.
class Reader {
 public:
  virtual ~Reader() {}
  virtual bool Lookup(const std::string& key, std::string* value) = 0;
  virtual size_t Scan(size_t* bytes) = 0;
};

// ---- VaroTable

class VaroReader : public Reader {
 public:
  explicit VaroReader(file::SSTable* t) : t_(t) {}
  bool Lookup(const std::string& key, std::string* value) override {
    return t_->Lookup(key, value);
  }
  size_t Scan(size_t* bytes) override {
    size_t n = 0;
    scoped_ptr<file::SSTable::Iterator> it(t_->NewIterator());
    for (; !it->done(); it->Next(), ++n) *bytes += it->key().size() + it->value().size();
    return n;
  }

 private:
  scoped_ptr<file::SSTable> t_;
};

bool BuildVaroTable(const Entries& sorted, Codec codec, int block_size, int filter_bits,
                    const std::string& path) {
  const int codecs[] = {file::Compression_Codec::kUnCompress, file::Compression_Codec::kSnappy,
                        file::Compression_Codec::kZlib};
  file::SSTableBuildOption option;
  option.SetPath(path);
  option.SetBlockSize(block_size);
  option.SetCompressionCodec(codecs[codec]);
  option.SetBlockChecksums(true);
  option.SetFilterBitsPerKey(filter_bits);
  file::SingleSSTableBuilder builder(option);
  for (size_t i = 0; i < sorted.size(); ++i) builder.Add(sorted[i].first, sorted[i].second);
  return builder.Flush();
}

Reader* OpenVaroTable(const std::string& path) {
  file::SSTable* t = file::SSTable::Open(path, file::SSTable::ON_DISK);
  return t == nullptr ? nullptr : new VaroReader(t);
}

#ifdef VAROTABLE_HAVE_PEERS
// ---- LevelDB

// Table::InternalGet is private (the DB's table cache calls it). An
// explicit instantiation may name a private member, which lets the
// benchmark call the lookup LevelDB's own Get makes.
typedef leveldb::Status (leveldb::Table::*InternalGetFn)(
    const leveldb::ReadOptions&, const leveldb::Slice&, void*,
    void (*)(void*, const leveldb::Slice&, const leveldb::Slice&));
struct InternalGetTag {
  typedef InternalGetFn type;
  friend type InternalGetOf(InternalGetTag);
};
template <typename Tag, typename Tag::type Member>
struct MemberOf {
  friend typename Tag::type InternalGetOf(Tag) { return Member; }
};
template struct MemberOf<InternalGetTag, &leveldb::Table::InternalGet>;

struct LevelGetResult {
  const std::string* key;
  std::string* value;
  bool found;
};

void LevelSaveValue(void* arg, const leveldb::Slice& key, const leveldb::Slice& value) {
  LevelGetResult* result = static_cast<LevelGetResult*>(arg);
  if (key == leveldb::Slice(*result->key)) {
    result->value->assign(value.data(), value.size());
    result->found = true;
  }
}

class LevelReader : public Reader {
 public:
  LevelReader(leveldb::RandomAccessFile* file, leveldb::Cache* cache,
              const leveldb::FilterPolicy* policy, leveldb::Table* table)
      : file_(file), cache_(cache), policy_(policy), table_(table) {}
  ~LevelReader() override {
    delete table_;
    delete file_;
    delete cache_;
    delete policy_;
  }
  bool Lookup(const std::string& key, std::string* value) override {
    LevelGetResult result = {&key, value, false};
    const InternalGetFn get = InternalGetOf(InternalGetTag());
    if (!(table_->*get)(leveldb::ReadOptions(), key, &result, &LevelSaveValue).ok()) return false;
    return result.found;
  }
  size_t Scan(size_t* bytes) override {
    size_t n = 0;
    std::unique_ptr<leveldb::Iterator> it(table_->NewIterator(leveldb::ReadOptions()));
    for (it->SeekToFirst(); it->Valid(); it->Next(), ++n) {
      *bytes += it->key().size() + it->value().size();
    }
    return n;
  }

 private:
  leveldb::RandomAccessFile* file_;
  leveldb::Cache* cache_;
  const leveldb::FilterPolicy* policy_;
  leveldb::Table* table_;
};

bool BuildLevelDB(const Entries& sorted, Codec codec, int block_size, const std::string& path) {
  if (codec == kZlib) return false;  // LevelDB has no zlib
  leveldb::Options options;
  options.block_size = block_size;
  options.compression = codec == kNone ? leveldb::kNoCompression : leveldb::kSnappyCompression;
  std::unique_ptr<const leveldb::FilterPolicy> policy(leveldb::NewBloomFilterPolicy(kFilterBits));
  options.filter_policy = policy.get();
  leveldb::WritableFile* file = nullptr;
  if (!leveldb::Env::Default()->NewWritableFile(path, &file).ok()) return false;
  leveldb::TableBuilder builder(options, file);
  for (size_t i = 0; i < sorted.size(); ++i) builder.Add(sorted[i].first, sorted[i].second);
  const bool ok = builder.Finish().ok() && file->Close().ok();
  delete file;
  return ok;
}

Reader* OpenLevelDB(const std::string& path, int block_size) {
  leveldb::Env* env = leveldb::Env::Default();
  uint64_t size = 0;
  leveldb::RandomAccessFile* file = nullptr;
  if (!env->GetFileSize(path, &size).ok() || !env->NewRandomAccessFile(path, &file).ok()) {
    return nullptr;
  }
  leveldb::Options options;
  options.block_cache = leveldb::NewLRUCache(static_cast<size_t>(kCacheBlocks) * block_size);
  options.filter_policy = leveldb::NewBloomFilterPolicy(kFilterBits);
  leveldb::Table* table = nullptr;
  if (!leveldb::Table::Open(options, file, size, &table).ok()) {
    delete file;
    delete options.block_cache;
    delete options.filter_policy;
    return nullptr;
  }
  return new LevelReader(file, options.block_cache, options.filter_policy, table);
}

// ---- RocksDB

rocksdb::Options RocksOptions(Codec codec, int block_size) {
  rocksdb::Options options;
  const rocksdb::CompressionType types[] = {rocksdb::kNoCompression, rocksdb::kSnappyCompression,
                                            rocksdb::kZlibCompression};
  options.compression = types[codec];
  options.create_if_missing = true;
  options.disable_auto_compactions = true;
  rocksdb::BlockBasedTableOptions table_options;
  table_options.block_size = block_size;
  table_options.format_version = std::max(table_options.format_version, 5u);
  table_options.filter_policy.reset(rocksdb::NewBloomFilterPolicy(kFilterBits, false));
  table_options.block_cache = rocksdb::NewLRUCache(static_cast<size_t>(kCacheBlocks) * block_size);
  options.table_factory.reset(rocksdb::NewBlockBasedTableFactory(table_options));
  return options;
}

class RocksReader : public Reader {
 public:
  explicit RocksReader(rocksdb::DB* db) : db_(db) {}
  bool Lookup(const std::string& key, std::string* value) override {
    return db_->Get(rocksdb::ReadOptions(), key, value).ok();
  }
  size_t Scan(size_t* bytes) override {
    size_t n = 0;
    std::unique_ptr<rocksdb::Iterator> it(db_->NewIterator(rocksdb::ReadOptions()));
    for (it->SeekToFirst(); it->Valid(); it->Next(), ++n) {
      *bytes += it->key().size() + it->value().size();
    }
    return n;
  }

 private:
  std::unique_ptr<rocksdb::DB> db_;
};

// Writes the table at dir/table.sst and ingests it into a new DB at dir/db.
bool BuildRocksDB(const Entries& sorted, Codec codec, int block_size, const std::string& dir) {
  file::File::DeleteRecursively(dir);
  if (!file::File::RecursivelyCreateDir(dir, 0755)) return false;
  const rocksdb::Options options = RocksOptions(codec, block_size);
  const std::string sst = dir + "/table.sst";
  rocksdb::SstFileWriter writer(rocksdb::EnvOptions(), options);
  if (!writer.Open(sst).ok()) return false;
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (!writer.Put(sorted[i].first, sorted[i].second).ok()) return false;
  }
  if (!writer.Finish().ok()) return false;
  rocksdb::DB* db = nullptr;
  if (!rocksdb::DB::Open(options, dir + "/db", &db).ok()) return false;
  rocksdb::IngestExternalFileOptions ingest;
  ingest.move_files = true;
  const bool ok = db->IngestExternalFile({sst}, ingest).ok();
  delete db;
  return ok;
}

Reader* OpenRocksDB(const std::string& dir, Codec codec, int block_size) {
  rocksdb::DB* db = nullptr;
  if (!rocksdb::DB::Open(RocksOptions(codec, block_size), dir + "/db", &db).ok()) return nullptr;
  return new RocksReader(db);
}
#endif

// ---- Measurements: operations per second, 0 on failure.

// One of two variants compared: a table, read with the flags
// verify_block_checksums and use_key_filters on or off (which only our
// tables heed).
struct Variant {
  Reader* reader;
  bool checked;
  bool filtered;
};

void SetFlags(const Variant& variant) {
  FLAGS_verify_block_checksums = variant.checked;
  FLAGS_use_key_filters = variant.filtered;
}

// Times the lookups of keys on two variants in alternating chunks of 500
// (the variant going first alternating too), so that both meet the machine
// in the same state, and takes the median chunk time of each: a difference
// of a few percent is otherwise lost in what other processes do. Each
// variant first looks up every key untimed, to reach the steady state of
// its block cache (and of our mapped blocks, whose checksum is checked when
// first used). Writes the lookups per second of each in rate[0] and rate[1]
// (0 when the number found is not expect_found).
void MeasureLookupPair(const Variant (&variants)[2], const std::vector<std::string>& keys,
                       size_t expect_found, double (&rate)[2]) {
  const size_t kChunk = 500;
  std::string value;
  std::vector<double> seconds[2];
  size_t found[2] = {0, 0};
  for (int v = 0; v < 2; ++v) {
    rate[v] = 0;
    if (variants[v].reader == nullptr) return;
    SetFlags(variants[v]);
    for (size_t i = 0; i < keys.size(); ++i) variants[v].reader->Lookup(keys[i], &value);
  }
  const size_t chunks = std::max<size_t>(1, keys.size() / kChunk);
  for (size_t chunk = 0; chunk < chunks; ++chunk) {
    const size_t begin = chunk * kChunk;
    const size_t end = chunk + 1 == chunks ? keys.size() : begin + kChunk;
    for (int turn = 0; turn < 2; ++turn) {
      const int v = (turn + chunk) % 2;
      Reader* const reader = variants[v].reader;
      SetFlags(variants[v]);
      const double start = NowSeconds();
      for (size_t i = begin; i < end; ++i) {
        if (reader->Lookup(keys[i], &value)) ++found[v];
      }
      // Per lookup, so that the longer last chunk weighs as the others.
      seconds[v].push_back((NowSeconds() - start) / (end - begin));
    }
  }
  FLAGS_verify_block_checksums = true;
  FLAGS_use_key_filters = true;
  for (int v = 0; v < 2; ++v) {
    if (found[v] != expect_found) {
      fprintf(stderr, "found %zu of %zu keys, expected %zu\n", found[v], keys.size(),
              expect_found);
      continue;
    }
    std::vector<double>& times = seconds[v];
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    rate[v] = 1 / times[times.size() / 2];
  }
}

// Scans of each variant per repetition, alternating with the other's.
const int kScanPasses = 5;

// Entries per second of a full scan of a freshly opened table at path.
double MeasureScan(const std::string& path, size_t expect_entries) {
  std::unique_ptr<Reader> reader(OpenVaroTable(path));
  if (reader == nullptr) return 0;
  size_t bytes = 0;
  const double start = NowSeconds();
  const size_t n = reader->Scan(&bytes);
  const double seconds = NowSeconds() - start;
  if (n != expect_entries) {
    fprintf(stderr, "scan saw %zu entries, expected %zu\n", n, expect_entries);
    return 0;
  }
  return n / seconds;
}

// The figures of one configuration, each the best over the repetitions.
enum Figure {
  kHitChecked,
  kHitUnchecked,
  kScanChecked,
  kScanUnchecked,
  kMissNoFilter,
  kMissFilter,
  kMissLevelDB,
  kMissOursByLevelDB,  // ours-cf, timed beside LevelDB
  kMissRocksDB,
  kMissOursByRocksDB,
  kHitNoFilter,
  kHitFilter,
  kFigures
};

void Keep(double value, double* best) {
  if (value > *best) *best = value;
}

// Runs one repetition of every measurement of a configuration.
void MeasureOnce(const std::string& dir, Codec codec, int block_size, size_t n,
                 const std::vector<std::string>& hits, const std::vector<std::string>& misses,
                 double* best) {
  const std::string c_path = dir + "/ours-c.tbl";
  const std::string cf_path = dir + "/ours-cf.tbl";
  double rate[2];
  {
    // The same table opened twice, each with its own cache.
    std::unique_ptr<Reader> on(OpenVaroTable(cf_path)), off(OpenVaroTable(cf_path));
    MeasureLookupPair({{on.get(), true, true}, {off.get(), false, true}}, hits, hits.size(),
                      rate);
    Keep(rate[0], &best[kHitChecked]);
    Keep(rate[1], &best[kHitUnchecked]);
  }
  for (int pass = 0; pass < kScanPasses; ++pass) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool checked = (turn + pass) % 2 == 0;
      FLAGS_verify_block_checksums = checked;
      Keep(MeasureScan(cf_path, n), &best[checked ? kScanChecked : kScanUnchecked]);
    }
  }
  FLAGS_verify_block_checksums = true;
  {
    std::unique_ptr<Reader> plain(OpenVaroTable(c_path)), filtered(OpenVaroTable(cf_path));
    MeasureLookupPair({{plain.get(), true, true}, {filtered.get(), true, true}}, misses, 0, rate);
    Keep(rate[0], &best[kMissNoFilter]);
    Keep(rate[1], &best[kMissFilter]);
  }
  {
    // What the filter costs a key that is there: the same table opened
    // twice, each with its own cache, one of them ignoring its filter, so
    // that nothing but the filter differs.
    std::unique_ptr<Reader> ignoring(OpenVaroTable(cf_path)), filtered(OpenVaroTable(cf_path));
    MeasureLookupPair({{ignoring.get(), true, false}, {filtered.get(), true, true}}, hits,
                      hits.size(), rate);
    Keep(rate[0], &best[kHitNoFilter]);
    Keep(rate[1], &best[kHitFilter]);
  }
#ifdef VAROTABLE_HAVE_PEERS
  // Each peer is paired with ours-cf like our own variants, so that the
  // ratio compares figures taken the same way at the same moments.
  if (codec != kZlib) {
    std::unique_ptr<Reader> ours(OpenVaroTable(cf_path));
    std::unique_ptr<Reader> peer(OpenLevelDB(dir + "/leveldb.ldb", block_size));
    MeasureLookupPair({{ours.get(), true, true}, {peer.get(), true, true}}, misses, 0, rate);
    Keep(rate[0], &best[kMissOursByLevelDB]);
    Keep(rate[1], &best[kMissLevelDB]);
  }
  {
    std::unique_ptr<Reader> ours(OpenVaroTable(cf_path));
    std::unique_ptr<Reader> peer(OpenRocksDB(dir + "/rocksdb", codec, block_size));
    MeasureLookupPair({{ours.get(), true, true}, {peer.get(), true, true}}, misses, 0, rate);
    Keep(rate[0], &best[kMissOursByRocksDB]);
    Keep(rate[1], &best[kMissRocksDB]);
  }
#else
  (void)block_size;
  (void)codec;
#endif
}

std::string Rate(double ops) {
  char buf[32];
  if (ops <= 0) {
    snprintf(buf, sizeof(buf), "n/a");
  } else if (ops >= 1e6) {
    snprintf(buf, sizeof(buf), "%.2fM", ops / 1e6);
  } else {
    snprintf(buf, sizeof(buf), "%.0fk", ops / 1e3);
  }
  return buf;
}

// (slow / fast - 1) in percent: what the slower variant gives up.
std::string Cost(double with, double without) {
  char buf[32];
  if (with <= 0 || without <= 0) {
    snprintf(buf, sizeof(buf), "n/a");
  } else {
    snprintf(buf, sizeof(buf), "%+.1f%%", (1 - with / without) * 100);
  }
  return buf;
}

std::string Ratio(double ours, double peer) {
  char buf[32];
  if (ours <= 0 || peer <= 0) {
    snprintf(buf, sizeof(buf), "n/a");
  } else {
    snprintf(buf, sizeof(buf), "%.2f", ours / peer);
  }
  return buf;
}

// The filter's measured and theoretical false-positive rates.
void FalsePositives(const Entries& entries, size_t fp_keys) {
  file::sstable::KeyFilterBuilder builder(kFilterBits);
  for (size_t i = 0; i < entries.size(); ++i) {
    builder.AddKey(entries[i].first.data(), entries[i].first.size());
  }
  const std::string value = builder.Finish();
  file::sstable::KeyFilter filter;
  std::string why;
  if (!filter.Parse(value, &why)) {
    printf("filter does not parse: %s\n", why.c_str());
    return;
  }
  size_t positives = 0;
  const double start = NowSeconds();
  for (size_t i = 0; i < fp_keys; ++i) {
    const std::string key = bench::BenchKey(entries.size() + i);
    if (filter.MayContain(key.data(), key.size())) ++positives;
  }
  const double seconds = NowSeconds() - start;
  const int probes = static_cast<unsigned char>(value[0]);
  const double bits = (value.size() - 1) * 8.0;
  const double theory = pow(1 - exp(-probes * static_cast<double>(entries.size()) / bits), probes);
  const double measured = static_cast<double>(positives) / fp_keys;
  printf("false positives of a %d-bit filter over %zu keys (%d probes, %.0f bits): %zu of %zu "
         "absent keys = %.4f%%, theory %.4f%%, measured/theory %.3f (goal 0.8 to 1.2); "
         "%.0f ns a probe with key making\n",
         kFilterBits, entries.size(), probes, bits, positives, fp_keys, measured * 100,
         theory * 100, measured / theory, seconds / fp_keys * 1e9);
}

// The speed of the block checksum on 64 KiB.
void ChecksumSpeed() {
  std::string block = bench::BenchValue(1);
  while (block.size() < 65536) block += bench::BenchValue(block.size());
  block.resize(65536);
  uint32_t sum = 0;
  const int kRounds = 2000;
  const double start = NowSeconds();
  for (int i = 0; i < kRounds; ++i) {
    block[i % block.size()] ^= static_cast<char>(sum);
    sum += file::sstable::crc32c::Value(block.data(), block.size());
  }
  const double seconds = NowSeconds() - start;
  printf("crc32c of 64 KiB: %.1f GB/s (%s)\n", kRounds * 65536.0 / seconds / 1e9,
         file::sstable::crc32c::FoldingAvailable()    ? "carry-less folding"
         : file::sstable::crc32c::HardwareAvailable() ? "crc32 instruction"
                                                      : "byte table");
}

}  // namespace

int main(int argc, char** argv) {
  size_t n = 200000;
  size_t lookups = 20000;
  bool zlib = false;
  size_t fp_keys = 1000000;
  int reps = 3;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "--n=", 4) == 0) {
      n = strtoull(argv[i] + 4, nullptr, 10);
    } else if (strncmp(argv[i], "--lookups=", 10) == 0) {
      lookups = strtoull(argv[i] + 10, nullptr, 10);
    } else if (strncmp(argv[i], "--fp_keys=", 10) == 0) {
      fp_keys = strtoull(argv[i] + 10, nullptr, 10);
    } else if (strncmp(argv[i], "--reps=", 7) == 0) {
      reps = atoi(argv[i] + 7);
    } else if (strcmp(argv[i], "--zlib") == 0) {
      zlib = true;
    } else if (strncmp(argv[i], "--dir=", 6) == 0) {
      dir = argv[i] + 6;
    } else {
      fprintf(stderr,
              "usage: %s [--n=N] [--lookups=L] [--reps=R] [--fp_keys=F] [--zlib] [--dir=DIR]\n",
              argv[0]);
      return 2;
    }
  }
  if (n == 0 || lookups == 0 || fp_keys == 0 || reps < 1) {
    fprintf(stderr, "--n, --lookups, --fp_keys and --reps must be positive\n");
    return 2;
  }
  const bool own_dir = dir.empty();
  if (own_dir) {
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/table_extensions_XXXXXX";
    if (mkdtemp(&templ[0]) == nullptr) {
      perror("mkdtemp");
      return 1;
    }
    dir = templ;
  }

  const Entries shuffled = bench::MakeBenchEntries(n);
  Entries sorted = shuffled;
  std::sort(sorted.begin(), sorted.end());
  // Existing keys in the shuffled (random) order; absent keys are the keys
  // of the indices after the table's.
  std::vector<std::string> hits, misses;
  for (size_t i = 0; i < lookups; ++i) {
    hits.push_back(shuffled[i % n].first);
    misses.push_back(bench::BenchKey(n + i));
  }

  printf("table_extensions_bench: n=%zu, %zu lookups, best of %d, load average %.2f at start "
         "(%d CPUs, shared)\n",
         n, lookups, reps, bench::LoadAverage(), static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
  printf("ops/s; cost and loss: %% of throughput given up; x: ratio (ours-cf / other)\n");
  printf("%-6s %5s | %-25s | %-25s | %-20s | %-19s | %s\n", "codec", "block",
         "hit: chk on off cost", "scan: chk on off cost", "miss: nofilt filt x",
         "miss: ldb rdb x x", "hit: nofilt filt loss");

  const int block_sizes[] = {4096, 65536};
  int status = 0;
  for (int c = kNone; c <= (zlib ? kZlib : kSnappy); ++c) {
    const Codec codec = static_cast<Codec>(c);
    for (int block_size : block_sizes) {
      bool built = BuildVaroTable(sorted, codec, block_size, 0, dir + "/ours-c.tbl") &&
                   BuildVaroTable(sorted, codec, block_size, kFilterBits, dir + "/ours-cf.tbl");
#ifdef VAROTABLE_HAVE_PEERS
      if (codec != kZlib) built = built && BuildLevelDB(sorted, codec, block_size,
                                                        dir + "/leveldb.ldb");
      built = built && BuildRocksDB(sorted, codec, block_size, dir + "/rocksdb");
#endif
      if (!built) {
        fprintf(stderr, "cannot build the %s %d tables\n", kCodecNames[codec], block_size);
        status = 1;
        continue;
      }
      double best[kFigures];
      for (int f = 0; f < kFigures; ++f) best[f] = 0;
      for (int r = 0; r < reps; ++r) {
        MeasureOnce(dir, codec, block_size, n, hits, misses, best);
      }
      for (int f = 0; f < kFigures; ++f) {
        const bool peer = f == kMissLevelDB || f == kMissRocksDB || f == kMissOursByLevelDB ||
                          f == kMissOursByRocksDB;
        if (best[f] <= 0 && !peer) status = 1;
      }
      printf("%-6s %5d | %7s %7s %7s | %7s %7s %7s | %6s %6s %6s | %5s %5s %3s %3s | %6s %6s "
             "%6s\n",
             kCodecNames[codec], block_size, Rate(best[kHitChecked]).c_str(),
             Rate(best[kHitUnchecked]).c_str(),
             Cost(best[kHitChecked], best[kHitUnchecked]).c_str(),
             Rate(best[kScanChecked]).c_str(), Rate(best[kScanUnchecked]).c_str(),
             Cost(best[kScanChecked], best[kScanUnchecked]).c_str(),
             Rate(best[kMissNoFilter]).c_str(), Rate(best[kMissFilter]).c_str(),
             Ratio(best[kMissFilter], best[kMissNoFilter]).c_str(),
             Rate(best[kMissLevelDB]).c_str(), Rate(best[kMissRocksDB]).c_str(),
             Ratio(best[kMissOursByLevelDB], best[kMissLevelDB]).c_str(),
             Ratio(best[kMissOursByRocksDB], best[kMissRocksDB]).c_str(),
             Rate(best[kHitNoFilter]).c_str(), Rate(best[kHitFilter]).c_str(),
             Cost(best[kHitFilter], best[kHitNoFilter]).c_str());
      fflush(stdout);
    }
  }
  FalsePositives(shuffled, fp_keys);
  ChecksumSpeed();
  printf("load average %.2f at the end\n", bench::LoadAverage());
  if (own_dir) file::File::DeleteRecursively(dir);
  return status;
}
