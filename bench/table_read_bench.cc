// Table read throughput against LevelDB and RocksDB, measured in one run.
//
// For each codec (none, snappy, zlib) and block size (4096, 65536) the same
// entries (bench/bench_data.h) are written once by each library, then read:
//   open     open and close the table (--opens times)
//   hit      random lookups of existing keys (--lookups, fixed seed)
//   miss     random lookups of absent keys (--lookups, fixed seed)
//   hit x2   the hit lookups from 2 threads sharing one table, each thread
//            doing --lookups of its own; throughput of both together
//   scan     a full forward scan touching every key and value (the best of
//            5 passes per repetition)
// Our table is the on-disk kind with the default cache of 128 blocks; each
// peer gets a block cache of 128 blocks' worth of bytes. A lookup is our
// SSTable::Lookup; for a peer it is Seek on an iterator kept per thread, a
// key comparison and a copy of the value (what Lookup returns). Checksums
// are not verified by the peers (our format has none). LevelDB has no zlib.
// Every measurement is taken --reps times, libraries interleaved, and the
// best is kept.
//
// A "scale" line gives how each library's lookups scale from one thread to
// two: hit x2 over hit, measured back to back in each repetition, the
// median over the repetitions.
// Our table is then also opened as the in-memory kind (unless --op names
// another operation): the "memory" line gives its open time (best of the
// repetitions), the memory it holds over the raw key and value bytes
// (heap bytes an open holds), its hit, hit x2 and scan figures and their
// ratios to the on-disk table's.
//
// Usage: table_read_bench [--n=200000] [--lookups=200000] [--opens=200]
//                         [--reps=3] [--dir=DIR] [--codec=C] [--block=B]
//                         [--busy=N] [--parallel_load=1]
// (--codec and --block restrict the run to one codec or block size,
// --ours-only leaves the peers out and --op=NAME measures that operation
// only, for profiling; --busy=N runs N busy-looping child processes for the
// whole run, to measure under contention for the processors, and kills them
// at the end; the in-memory table loads on two threads, as the varotable
// tool has it, the library only when asked: --parallel_load=0 measures it
// without)
// Output: one line per configuration and operation with each library's
// throughput (operations per second; entries per second for scans) and the
// ratio of ours to each peer's (at least 1: we are as fast or faster). The
// load average is printed before and after the run.
#include <malloc.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "base/flags.h"
#include "base/scoped_ptr.h"
#include "bench/bench_data.h"
#include "file/sstable/public/sstable.h"
#include "file/sstable/public/sstable_builder.h"

#ifdef VAROTABLE_HAVE_PEERS
#include <leveldb/cache.h>
#include <leveldb/env.h>
#include <leveldb/iterator.h>
#include <leveldb/options.h>
#include <leveldb/table.h>
#include <leveldb/table_builder.h>
#include <rocksdb/cache.h>
#include <rocksdb/iterator.h>
#include <rocksdb/options.h>
#include <rocksdb/sst_file_reader.h>
#include <rocksdb/sst_file_writer.h>
#include <rocksdb/table.h>
#endif

DECLARE_bool(in_memory_sstable_parallel_load);

namespace {

double NowSeconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

enum Codec { kNone, kSnappy, kZlib };
const char* const kCodecNames[] = {"none", "snappy", "zlib"};
const int kCacheBlocks = 128;
const int kScanPasses = 5;

typedef std::vector<const std::pair<std::string, std::string>*> Refs;

// One library's table, opened for reading. Lookups go through a Reader,
// one per thread.
class Table {
 public:
  class Reader {
   public:
    virtual ~Reader() {}
    // The value of key in *value; false when absent.
    virtual bool Lookup(const std::string& key, std::string* value) = 0;
  };
  virtual ~Table() {}
  virtual Reader* NewReader() = 0;
  // Visits every entry; returns the number of entries and adds the bytes
  // seen to *bytes.
  virtual size_t Scan(size_t* bytes) = 0;
};

// Writes the table at path and can open it. Each function returns false
// when the library cannot do the configuration.
class Library {
 public:
  virtual ~Library() {}
  virtual const char* Name() const = 0;
  virtual bool Build(const Refs& sorted, Codec codec, int block_size, const std::string& path) = 0;
  virtual Table* Open(const std::string& path, int block_size) = 0;
};

// ---- VaroTable

class VaroTable : public Table {
 public:
  explicit VaroTable(file::SSTable* t) : t_(t) {}
  class VaroReader : public Reader {
   public:
    explicit VaroReader(const file::SSTable* t) : t_(t) {}
    virtual bool Lookup(const std::string& key, std::string* value) {
      return t_->Lookup(key, value);
    }

   private:
    const file::SSTable* t_;
  };
  virtual Reader* NewReader() { return new VaroReader(t_.get()); }
  virtual size_t Scan(size_t* bytes) {
    size_t n = 0;
    scoped_ptr<file::SSTable::Iterator> it(t_->NewIterator());
    for (; !it->done(); it->Next(), ++n) *bytes += it->key().size() + it->value().size();
    return n;
  }

 private:
  scoped_ptr<file::SSTable> t_;
};

class VaroLibrary : public Library {
 public:
  virtual const char* Name() const { return "varotable"; }
  virtual bool Build(const Refs& sorted, Codec codec, int block_size, const std::string& path) {
    const int codecs[] = {file::Compression_Codec::kUnCompress, file::Compression_Codec::kSnappy,
                          file::Compression_Codec::kZlib};
    file::SSTableBuildOption option;
    option.SetPath(path);
    option.SetBlockSize(block_size);
    option.SetCompressionCodec(codecs[codec]);
    file::SingleSSTableBuilder builder(option);
    for (size_t i = 0; i < sorted.size(); ++i) builder.Add(sorted[i]->first, sorted[i]->second);
    return builder.Flush();
  }
  virtual Table* Open(const std::string& path, int block_size) {
    file::SSTable* t = file::SSTable::Open(path, file::SSTable::ON_DISK);
    return t == NULL ? NULL : new VaroTable(t);
  }
};

#ifdef VAROTABLE_HAVE_PEERS
// ---- LevelDB

class LevelTable : public Table {
 public:
  LevelTable(leveldb::RandomAccessFile* file, leveldb::Cache* cache, leveldb::Table* table)
      : file_(file), cache_(cache), table_(table) {}
  ~LevelTable() {
    delete table_;
    delete file_;
    delete cache_;
  }
  class LevelReader : public Reader {
   public:
    explicit LevelReader(leveldb::Table* table) : it_(table->NewIterator(leveldb::ReadOptions())) {}
    ~LevelReader() { delete it_; }
    virtual bool Lookup(const std::string& key, std::string* value) {
      it_->Seek(key);
      if (!it_->Valid() || it_->key() != leveldb::Slice(key)) return false;
      value->assign(it_->value().data(), it_->value().size());
      return true;
    }

   private:
    leveldb::Iterator* it_;
  };
  virtual Reader* NewReader() { return new LevelReader(table_); }
  virtual size_t Scan(size_t* bytes) {
    size_t n = 0;
    leveldb::Iterator* it = table_->NewIterator(leveldb::ReadOptions());
    for (it->SeekToFirst(); it->Valid(); it->Next(), ++n) {
      *bytes += it->key().size() + it->value().size();
    }
    delete it;
    return n;
  }

 private:
  leveldb::RandomAccessFile* file_;
  leveldb::Cache* cache_;
  leveldb::Table* table_;
};

class LevelLibrary : public Library {
 public:
  virtual const char* Name() const { return "leveldb"; }
  virtual bool Build(const Refs& sorted, Codec codec, int block_size, const std::string& path) {
    if (codec == kZlib) return false;
    leveldb::Options options;
    options.block_size = block_size;
    options.compression = codec == kNone ? leveldb::kNoCompression : leveldb::kSnappyCompression;
    leveldb::WritableFile* file = NULL;
    if (!leveldb::Env::Default()->NewWritableFile(path, &file).ok()) return false;
    leveldb::TableBuilder builder(options, file);
    for (size_t i = 0; i < sorted.size(); ++i) builder.Add(sorted[i]->first, sorted[i]->second);
    bool ok = builder.Finish().ok() && file->Close().ok();
    delete file;
    return ok;
  }
  virtual Table* Open(const std::string& path, int block_size) {
    leveldb::Env* env = leveldb::Env::Default();
    uint64_t size = 0;
    leveldb::RandomAccessFile* file = NULL;
    if (!env->GetFileSize(path, &size).ok() || !env->NewRandomAccessFile(path, &file).ok()) {
      return NULL;
    }
    leveldb::Options options;
    leveldb::Cache* cache = leveldb::NewLRUCache(static_cast<size_t>(kCacheBlocks) * block_size);
    options.block_cache = cache;
    leveldb::Table* table = NULL;
    if (!leveldb::Table::Open(options, file, size, &table).ok()) {
      delete file;
      delete cache;
      return NULL;
    }
    return new LevelTable(file, cache, table);
  }
};

// ---- RocksDB

rocksdb::Options RocksOptions(Codec codec, int block_size) {
  rocksdb::Options options;
  const rocksdb::CompressionType types[] = {rocksdb::kNoCompression, rocksdb::kSnappyCompression,
                                            rocksdb::kZlibCompression};
  options.compression = types[codec];
  rocksdb::BlockBasedTableOptions table_options;
  table_options.block_size = block_size;
  table_options.block_cache = rocksdb::NewLRUCache(static_cast<size_t>(kCacheBlocks) * block_size);
  options.table_factory.reset(rocksdb::NewBlockBasedTableFactory(table_options));
  return options;
}

rocksdb::ReadOptions RocksReadOptions() {
  rocksdb::ReadOptions read_options;
  read_options.verify_checksums = false;
  return read_options;
}

class RocksTable : public Table {
 public:
  explicit RocksTable(rocksdb::SstFileReader* reader) : reader_(reader) {}
  class RocksReader : public Reader {
   public:
    explicit RocksReader(rocksdb::SstFileReader* reader)
        : it_(reader->NewIterator(RocksReadOptions())) {}
    virtual bool Lookup(const std::string& key, std::string* value) {
      it_->Seek(key);
      if (!it_->Valid() || it_->key() != rocksdb::Slice(key)) return false;
      value->assign(it_->value().data(), it_->value().size());
      return true;
    }

   private:
    std::unique_ptr<rocksdb::Iterator> it_;
  };
  virtual Reader* NewReader() { return new RocksReader(reader_.get()); }
  virtual size_t Scan(size_t* bytes) {
    size_t n = 0;
    std::unique_ptr<rocksdb::Iterator> it(reader_->NewIterator(RocksReadOptions()));
    for (it->SeekToFirst(); it->Valid(); it->Next(), ++n) {
      *bytes += it->key().size() + it->value().size();
    }
    return n;
  }

 private:
  std::unique_ptr<rocksdb::SstFileReader> reader_;
};

class RocksLibrary : public Library {
 public:
  RocksLibrary() : codec_(kNone) {}
  virtual const char* Name() const { return "rocksdb"; }
  virtual bool Build(const Refs& sorted, Codec codec, int block_size, const std::string& path) {
    codec_ = codec;
    rocksdb::SstFileWriter writer(rocksdb::EnvOptions(), RocksOptions(codec, block_size));
    if (!writer.Open(path).ok()) return false;
    for (size_t i = 0; i < sorted.size(); ++i) {
      if (!writer.Put(sorted[i]->first, sorted[i]->second).ok()) return false;
    }
    return writer.Finish().ok();
  }
  virtual Table* Open(const std::string& path, int block_size) {
    rocksdb::SstFileReader* reader = new rocksdb::SstFileReader(RocksOptions(codec_, block_size));
    if (!reader->Open(path).ok()) {
      delete reader;
      return NULL;
    }
    return new RocksTable(reader);
  }

 private:
  Codec codec_;
};
#endif

// ---- Measurements, each returning operations per second (0 on failure).

double MeasureOpen(Library* lib, const std::string& path, int block_size, int opens) {
  double start = NowSeconds();
  for (int i = 0; i < opens; ++i) {
    Table* t = lib->Open(path, block_size);
    if (t == NULL) return 0;
    delete t;
  }
  return opens / (NowSeconds() - start);
}

// Runs keys through readers of t from threads threads at once; each thread
// looks up all keys (rotated by thread). Counts found keys into *found.
double MeasureLookups(Table* t, const std::vector<std::string>& keys, int threads,
                      size_t* found) {
  std::vector<size_t> hits(threads, 0);
  std::vector<std::thread> workers;
  double start = NowSeconds();
  for (int k = 0; k < threads; ++k) {
    workers.emplace_back([&, k] {
      std::unique_ptr<Table::Reader> reader(t->NewReader());
      std::string value;
      const size_t n = keys.size();
      // Counted in a local and stored once: the threads' counters share a
      // cache line, and a store per lookup would pass it between the cores
      // at every lookup, for every library alike.
      size_t found_here = 0;
      for (size_t i = 0; i < n; ++i) {
        if (reader->Lookup(keys[(i + k * n / threads) % n], &value)) ++found_here;
      }
      hits[k] = found_here;
    });
  }
  for (size_t k = 0; k < workers.size(); ++k) workers[k].join();
  double elapsed = NowSeconds() - start;
  *found = 0;
  for (int k = 0; k < threads; ++k) *found += hits[k];
  return keys.size() * threads / elapsed;
}

struct Result {
  double ops[5];  // open, hit, miss, hit x2, scan
  // Per repetition, hit x2 over hit as measured in it, back to back.
  std::vector<double> scales;
};
const char* const kOpNames[] = {"open", "hit", "miss", "hit x2", "scan"};
// The --op= name of each operation.
const char* const kOpFlags[] = {"open", "hit", "miss", "x2", "scan"};
const int kOps = 5;
const int kBlockSizes[] = {4096, 65536};

struct Options {
  Options()
      : n(200000), lookups(200000), opens(200), reps(3), only_block(0), busy(0),
        ours_only(false) {}
  size_t n, lookups;
  int opens, reps;
  std::string dir, only_codec, only_op;
  int only_block;
  int busy;
  bool ours_only;
};

// Fills *options from the command line; false after printing the usage.
bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "--ours-only", 11) == 0) {
      options->ours_only = true;
    } else if (strncmp(argv[i], "--op=", 5) == 0) {
      options->only_op = argv[i] + 5;
    } else if (strncmp(argv[i], "--codec=", 8) == 0) {
      options->only_codec = argv[i] + 8;
    } else if (strncmp(argv[i], "--block=", 8) == 0) {
      options->only_block = atoi(argv[i] + 8);
    } else if (strncmp(argv[i], "--n=", 4) == 0) {
      options->n = strtoull(argv[i] + 4, nullptr, 10);
    } else if (strncmp(argv[i], "--lookups=", 10) == 0) {
      options->lookups = strtoull(argv[i] + 10, nullptr, 10);
    } else if (strncmp(argv[i], "--opens=", 8) == 0) {
      options->opens = atoi(argv[i] + 8);
    } else if (strncmp(argv[i], "--reps=", 7) == 0) {
      options->reps = atoi(argv[i] + 7);
    } else if (strncmp(argv[i], "--dir=", 6) == 0) {
      options->dir = argv[i] + 6;
    } else if (strncmp(argv[i], "--busy=", 7) == 0) {
      options->busy = atoi(argv[i] + 7);
    } else if (strncmp(argv[i], "--parallel_load=", 16) == 0) {
      FLAGS_in_memory_sstable_parallel_load = atoi(argv[i] + 16) != 0;
    } else {
      fprintf(stderr,
              "usage: %s [--n=N] [--lookups=L] [--opens=O] [--reps=R] [--dir=DIR]"
              " [--codec=none|snappy|zlib] [--block=4096|65536] [--ours-only]"
              " [--op=open|hit|miss|x2|scan|memory] [--busy=N] [--parallel_load=0|1]\n",
              argv[0]);
      return false;
    }
  }
  if (options->n == 0 || options->lookups == 0 || options->opens < 1 || options->reps < 1 ||
      options->busy < 0) {
    fprintf(stderr, "--n, --lookups, --opens and --reps must be positive, --busy not negative\n");
    return false;
  }
  return true;
}

// The same entries and keys for every library.
struct Workload {
  bench::BenchEntries entries;
  Refs sorted;
  std::vector<std::string> hit_keys, miss_keys;
};

void MakeWorkload(size_t n, size_t lookups, Workload* w) {
  w->entries = bench::MakeBenchEntries(n);
  for (size_t i = 0; i < w->entries.size(); ++i) w->sorted.push_back(&w->entries[i]);
  std::stable_sort(w->sorted.begin(), w->sorted.end(),
                   [](const std::pair<std::string, std::string>* a,
                      const std::pair<std::string, std::string>* b) { return a->first < b->first; });
  // Existing keys: random picks (the entries are shuffled with a fixed seed,
  // and the picks use another fixed seed). Missing keys: keys of entries
  // beyond n, which no table holds.
  uint64_t state = 7;
  for (size_t i = 0; i < lookups; ++i) {
    state = bench::SplitMix64(state);
    w->hit_keys.push_back(w->entries[state % n].first);
    w->miss_keys.push_back(bench::BenchKey(n + i));
  }
}

// What one operation measures on: a library's open table and its file.
struct OpContext {
  Library* lib;
  Table* table;
  const std::string* path;
  int block_size;
  const Options* options;
  const Workload* workload;
};

// One function per operation, each returning operations per second and
// setting *failed when the results are wrong.

double OpenOp(const OpContext& c, bool* failed) {
  const double ops = MeasureOpen(c.lib, *c.path, c.block_size, c.options->opens);
  if (ops == 0) *failed = true;
  return ops;
}

double HitOp(const OpContext& c, bool* failed) {
  size_t found = 0;
  const double ops = MeasureLookups(c.table, c.workload->hit_keys, 1, &found);
  if (found != c.options->lookups) {
    fprintf(stderr, "%s found %zu of %zu keys\n", c.lib->Name(), found, c.options->lookups);
    *failed = true;
  }
  return ops;
}

double MissOp(const OpContext& c, bool* failed) {
  size_t found = 0;
  const double ops = MeasureLookups(c.table, c.workload->miss_keys, 1, &found);
  if (found != 0) {
    fprintf(stderr, "%s found %zu missing keys\n", c.lib->Name(), found);
    *failed = true;
  }
  return ops;
}

double SharedHitOp(const OpContext& c, bool* failed) {
  size_t found = 0;
  return MeasureLookups(c.table, c.workload->hit_keys, 2, &found);
}

// A scan is short next to the lookups, so each repetition keeps the best of
// several to steady the figure.
double ScanOp(const OpContext& c, bool* failed) {
  double best = 0;
  for (int pass = 0; pass < kScanPasses; ++pass) {
    size_t bytes = 0;
    const double start = NowSeconds();
    const size_t scanned = c.table->Scan(&bytes);
    best = std::max(best, scanned / (NowSeconds() - start));
    if (scanned != c.options->n) {
      fprintf(stderr, "%s scanned %zu of %zu entries\n", c.lib->Name(), scanned, c.options->n);
      *failed = true;
    }
  }
  return best;
}

typedef double (*OpFunction)(const OpContext& c, bool* failed);
const OpFunction kOpFunctions[kOps] = {&OpenOp, &HitOp, &MissOp, &SharedHitOp, &ScanOp};

// One repetition of the selected operations on one library's table, each
// result raising best. False when the table cannot be opened or an
// operation gave wrong results (*usable is cleared when it cannot be opened).
bool RunRepetition(Library* lib, const std::string& path, int block_size, const Options& options,
                   const Workload& workload, Result* best, bool* usable) {
  std::unique_ptr<Table> t(lib->Open(path, block_size));
  if (t == nullptr) {
    fprintf(stderr, "%s cannot open its table\n", lib->Name());
    *usable = false;
    return false;
  }
  const OpContext context = {lib, t.get(), &path, block_size, &options, &workload};
  bool failed = false;
  // hit and hit x2 run back to back, so that the scale of a repetition
  // compares figures taken under the same conditions: on a shared machine
  // the speed of a core drifts over seconds.
  const int kRunOrder[kOps] = {0, 2, 1, 3, 4};
  double figures[kOps] = {0, 0, 0, 0, 0};
  for (int i = 0; i < kOps; ++i) {
    const int op = kRunOrder[i];
    if (!options.only_op.empty() && options.only_op != kOpFlags[op]) continue;
    figures[op] = kOpFunctions[op](context, &failed);
    best->ops[op] = std::max(best->ops[op], figures[op]);
  }
  if (figures[1] > 0 && figures[3] > 0) best->scales.push_back(figures[3] / figures[1]);
  return !failed;
}

// One line per operation: each library's figure and our ratio to each peer.
void PrintResults(const char* codec, int block_size, const Options& options,
                  const std::vector<Result>& best, const std::vector<bool>& usable) {
  for (int op = 0; op < kOps; ++op) {
    if (best[0].ops[op] == 0 && !options.only_op.empty()) continue;
    printf("%-6s %6d %-7s |", codec, block_size, kOpNames[op]);
    for (size_t k = 0; k < 3; ++k) {
      if (k < best.size() && usable[k]) {
        printf(" %12.0f", best[k].ops[op]);
      } else {
        printf(" %12s", "n/a");
      }
    }
    printf(" |");
    for (size_t k = 1; k < 3; ++k) {
      if (k < best.size() && usable[k] && usable[0]) {
        printf(" %6.2f", best[0].ops[op] / best[k].ops[op]);
      } else {
        printf(" %6s", "n/a");
      }
    }
    printf("\n");
  }
  if (options.only_op.empty()) {
    // How each library's lookups scale from one thread to two.
    printf("%-6s %6d %-7s |", codec, block_size, "scale");
    for (size_t k = 0; k < 3; ++k) {
      if (k < best.size() && usable[k] && !best[k].scales.empty()) {
        std::vector<double> scales = best[k].scales;
        std::sort(scales.begin(), scales.end());
        printf(" %12.2f", scales[scales.size() / 2]);
      } else {
        printf(" %12s", "n/a");
      }
    }
    printf(" |\n");
  }
  fflush(stdout);
}

// Heap bytes in use by this process (malloc'd and not freed, whether from
// the heap or mapped chunks). Resident memory would miss an open that
// reuses pages an earlier configuration's table freed.
double HeapBytesInUse() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks) + static_cast<double>(info.hblkhd);
}

// Our table opened as the in-memory kind: the best open time, the most
// memory an open gained, and the best hit, hit x2 and scan figures. False
// when it cannot be opened or gives wrong results.
struct MemoryResult {
  double open_seconds, memory_bytes, ops[5];
};

bool MeasureInMemory(Library* ours, const std::string& path, int block_size,
                     const Options& options, const Workload& workload, MemoryResult* best) {
  best->open_seconds = 0;
  best->memory_bytes = 0;
  memset(best->ops, 0, sizeof(best->ops));
  for (int r = 0; r < options.reps; ++r) {
    const double before = HeapBytesInUse();
    const double start = NowSeconds();
    file::SSTable* t = file::SSTable::Open(path, file::SSTable::IN_MEMORY);
    const double seconds = NowSeconds() - start;
    const double after = HeapBytesInUse();
    if (t == nullptr) {
      fprintf(stderr, "the in-memory table cannot be opened\n");
      return false;
    }
    std::unique_ptr<Table> table(new VaroTable(t));
    if (r == 0 || seconds < best->open_seconds) best->open_seconds = seconds;
    best->memory_bytes = std::max(best->memory_bytes, after - before);
    const OpContext context = {ours, table.get(), &path, block_size, &options, &workload};
    bool failed = false;
    for (int op : {1, 3, 4}) best->ops[op] = std::max(best->ops[op], kOpFunctions[op](context, &failed));
    if (failed) return false;
  }
  return true;
}

void PrintInMemory(const char* codec, int block_size, const MemoryResult& m,
                   const Result& on_disk, uint64_t raw_bytes) {
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  printf("%-6s %6d %-7s | open %.3f s, %.2f x raw bytes | hit %.0f (%.2f x on-disk), "
         "hit x2 %.0f (%.2f x on-disk, %.2f x hit), scan %.0f (%.2f x on-disk)\n",
         codec, block_size, "memory", m.open_seconds, ratio(m.memory_bytes, raw_bytes), m.ops[1],
         ratio(m.ops[1], on_disk.ops[1]), m.ops[3], ratio(m.ops[3], on_disk.ops[3]),
         ratio(m.ops[3], m.ops[1]), m.ops[4], ratio(m.ops[4], on_disk.ops[4]));
  fflush(stdout);
}

// Builds every library's table of one configuration, measures it
// --reps times with the libraries interleaved and prints the best figures.
// False when some result was wrong.
bool RunConfiguration(const std::vector<Library*>& libs, Codec codec, int block_size,
                      const Options& options, const Workload& workload) {
  std::vector<Result> best(libs.size());
  std::vector<bool> usable(libs.size());
  std::vector<std::string> paths(libs.size());
  for (size_t k = 0; k < libs.size(); ++k) {
    paths[k] = options.dir + "/" + libs[k]->Name() + ".tbl";
    unlink(paths[k].c_str());
    usable[k] = libs[k]->Build(workload.sorted, codec, block_size, paths[k]);
    memset(best[k].ops, 0, sizeof(best[k].ops));
  }
  bool ok = true;
  for (int r = 0; r < options.reps; ++r) {
    for (size_t k = 0; k < libs.size(); ++k) {
      if (!usable[k]) continue;
      bool usable_k = true;
      if (!RunRepetition(libs[k], paths[k], block_size, options, workload, &best[k], &usable_k)) {
        ok = false;
      }
      usable[k] = usable_k;
    }
  }
  PrintResults(kCodecNames[codec], block_size, options, best, usable);
  if ((options.only_op.empty() || options.only_op == "memory") && usable[0]) {
    MemoryResult memory;
    if (MeasureInMemory(libs[0], paths[0], block_size, options, workload, &memory)) {
      PrintInMemory(kCodecNames[codec], block_size, memory, best[0],
                    bench::RawBytes(workload.entries));
    } else {
      ok = false;
    }
  }
  for (size_t k = 0; k < libs.size(); ++k) unlink(paths[k].c_str());
  return ok;
}

// Starts count child processes that loop until killed (and die with this
// process); their ids go to *children.
void StartBusyLoops(int count, std::vector<pid_t>* children) {
  for (int i = 0; i < count; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      for (volatile unsigned long spin = 0;; spin = spin + 1) {
      }
    }
    if (pid > 0) children->push_back(pid);
    if (pid < 0) perror("fork");
  }
}

void StopBusyLoops(const std::vector<pid_t>& children) {
  for (pid_t pid : children) kill(pid, SIGKILL);
  for (pid_t pid : children) waitpid(pid, nullptr, 0);
}

std::string LoadAverage() {
  char text[64] = "";
  FILE* f = fopen("/proc/loadavg", "r");
  if (f != nullptr) {
    if (fgets(text, sizeof(text), f) == nullptr) text[0] = '\0';
    fclose(f);
  }
  // The three averages only.
  std::string s(text);
  size_t at = 0;
  for (int field = 0; field < 3 && at != std::string::npos; ++field) at = s.find(' ', at + 1);
  return at == std::string::npos ? s : s.substr(0, at);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  FLAGS_in_memory_sstable_parallel_load = true;
  if (!ParseOptions(argc, argv, &options)) return 2;
  const bool own_dir = options.dir.empty();
  if (own_dir) {
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/table_read_bench_XXXXXX";
    if (mkdtemp(&templ[0]) == nullptr) {
      perror("mkdtemp");
      return 1;
    }
    options.dir = templ;
  }
  Workload workload;
  MakeWorkload(options.n, options.lookups, &workload);

  std::vector<Library*> libs;
  libs.push_back(new VaroLibrary());
#ifdef VAROTABLE_HAVE_PEERS
  if (!options.ours_only) {
    libs.push_back(new LevelLibrary());
    libs.push_back(new RocksLibrary());
  }
#endif
  printf("table_read_bench: n=%zu entries, %zu lookups, %d opens, best of %d, dir %s, "
         "%d busy processes, in-memory load on %d threads, load average %s\n",
         options.n, options.lookups, options.opens, options.reps, options.dir.c_str(),
         options.busy, FLAGS_in_memory_sstable_parallel_load ? 2 : 1, LoadAverage().c_str());
  std::vector<pid_t> busy;
  StartBusyLoops(options.busy, &busy);
  printf("%-6s %6s %-7s | %12s %12s %12s | %s\n", "codec", "block", "op", "varotable/s",
         "leveldb/s", "rocksdb/s", "ratio vs leveldb, rocksdb");

  int status = 0;
  for (int c = 0; c < 3; ++c) {
    if (!options.only_codec.empty() && options.only_codec != kCodecNames[c]) continue;
    for (int block_size : kBlockSizes) {
      if (options.only_block != 0 && options.only_block != block_size) continue;
      if (!RunConfiguration(libs, static_cast<Codec>(c), block_size, options, workload)) {
        status = 1;
      }
    }
  }
  StopBusyLoops(busy);
  printf("load average at the end %s\n", LoadAverage().c_str());
  for (size_t k = 0; k < libs.size(); ++k) delete libs[k];
  if (own_dir) rmdir(options.dir.c_str());
  return status;
}
