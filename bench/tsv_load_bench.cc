// Loads a key-sorted KEY<TAB>VALUE file into a peer's table writer, the
// baseline for "varotable build --sorted": the file is read in 1 MiB chunks
// and split in place (no escapes decoded, no per-line allocation), and the
// entries go to LevelDB's TableBuilder or RocksDB's SstFileWriter with
// 10-bit Bloom filters, per-block CRC-32C and the file synced, as the tool
// writes its tables by default.
//
// Usage: tsv_load_bench INPUT OUTPUT [--peer=leveldb|rocksdb]
//                       [--codec=none|snappy] [--block=65536]
// Prints one line: the peer, the input MB, the wall and CPU seconds
// (CLOCK_PROCESS_CPUTIME_ID) and MB/s of input over each. Compare with
// "/usr/bin/time -f '%e %U %S' varotable build --sorted --compression=C
// --block_size=B OUTPUT INPUT" (CPU: user + sys).
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <string>

#ifdef VAROTABLE_HAVE_PEERS
#include <leveldb/env.h>
#include <leveldb/filter_policy.h>
#include <leveldb/options.h>
#include <leveldb/table_builder.h>
#include <rocksdb/filter_policy.h>
#include <rocksdb/options.h>
#include <rocksdb/sst_file_writer.h>
#include <rocksdb/table.h>

namespace {

double Now(clockid_t id) {
  struct timespec ts;
  clock_gettime(id, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Calls add(key, key_size, value, value_size) for every line of fd, read in
// 1 MiB chunks; false on a read error or a line without a tab.
template <typename Add>
bool ForEachLine(int fd, int64_t* bytes, Add add) {
  size_t capacity = 1 << 20;
  std::unique_ptr<char[]> buf(new char[capacity]);
  size_t begin = 0, end = 0;
  bool eof = false;
  for (;;) {
    char* nl = static_cast<char*>(memchr(buf.get() + begin, '\n', end - begin));
    if (nl == nullptr && !eof) {
      memmove(buf.get(), buf.get() + begin, end - begin);
      end -= begin;
      begin = 0;
      if (end == capacity) {
        std::unique_ptr<char[]> grown(new char[capacity * 2]);
        memcpy(grown.get(), buf.get(), end);
        buf.swap(grown);
        capacity *= 2;
      }
      const ssize_t n = read(fd, buf.get() + end, capacity - end);
      if (n < 0) return false;
      if (n == 0) eof = true;
      end += n;
      *bytes += n;
      continue;
    }
    char* line = buf.get() + begin;
    char* line_end = nl != nullptr ? nl : buf.get() + end;
    if (line == line_end) return true;  // the end (an empty line ends too)
    char* tab = static_cast<char*>(memchr(line, '\t', line_end - line));
    if (tab == nullptr) return false;
    if (!add(line, tab - line, tab + 1, line_end - tab - 1)) return false;
    begin = line_end - buf.get() + (nl != nullptr ? 1 : 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s INPUT OUTPUT [--peer=leveldb|rocksdb] [--codec=none|snappy]"
                    " [--block=N]\n", argv[0]);
    return 2;
  }
  std::string peer = "leveldb", codec = "snappy";
  int block = 65536;
  for (int i = 3; i < argc; ++i) {
    if (strncmp(argv[i], "--peer=", 7) == 0) peer = argv[i] + 7;
    else if (strncmp(argv[i], "--codec=", 8) == 0) codec = argv[i] + 8;
    else if (strncmp(argv[i], "--block=", 8) == 0) block = atoi(argv[i] + 8);
    else return 2;
  }
  const int fd = open(argv[1], O_RDONLY);
  if (fd < 0) {
    perror(argv[1]);
    return 1;
  }
  const double wall = Now(CLOCK_MONOTONIC), cpu = Now(CLOCK_PROCESS_CPUTIME_ID);
  int64_t bytes = 0;
  bool ok;
  if (peer == "leveldb") {
    leveldb::Options options;
    options.block_size = block;
    options.compression = codec == "none" ? leveldb::kNoCompression : leveldb::kSnappyCompression;
    options.filter_policy = leveldb::NewBloomFilterPolicy(10);
    leveldb::WritableFile* file = nullptr;
    if (!leveldb::Env::Default()->NewWritableFile(argv[2], &file).ok()) return 1;
    leveldb::TableBuilder builder(options, file);
    ok = ForEachLine(fd, &bytes, [&](const char* k, size_t ks, const char* v, size_t vs) {
      builder.Add(leveldb::Slice(k, ks), leveldb::Slice(v, vs));
      return true;
    });
    ok = ok && builder.Finish().ok() && file->Sync().ok() && file->Close().ok();
    delete file;
  } else {
    rocksdb::Options options;
    options.compression = codec == "none" ? rocksdb::kNoCompression : rocksdb::kSnappyCompression;
    rocksdb::BlockBasedTableOptions table_options;
    table_options.block_size = block;
    table_options.checksum = rocksdb::kCRC32c;
    table_options.filter_policy.reset(rocksdb::NewBloomFilterPolicy(10));
    options.table_factory.reset(rocksdb::NewBlockBasedTableFactory(table_options));
    rocksdb::SstFileWriter writer(rocksdb::EnvOptions(), options);
    if (!writer.Open(argv[2]).ok()) return 1;
    ok = ForEachLine(fd, &bytes, [&](const char* k, size_t ks, const char* v, size_t vs) {
      return writer.Put(rocksdb::Slice(k, ks), rocksdb::Slice(v, vs)).ok();
    });
    ok = ok && writer.Finish().ok();
  }
  close(fd);
  const double wall_s = Now(CLOCK_MONOTONIC) - wall, cpu_s = Now(CLOCK_PROCESS_CPUTIME_ID) - cpu;
  if (!ok) {
    fprintf(stderr, "load failed\n");
    return 1;
  }
  printf("%s %s %d: %.1f MB in %.2f s wall (%.1f MB/s), %.2f s CPU (%.1f MB/s)\n", peer.c_str(),
         codec.c_str(), block, bytes / 1e6, wall_s, bytes / 1e6 / wall_s, cpu_s,
         bytes / 1e6 / cpu_s);
  return 0;
}
#else
int main() {
  fprintf(stderr, "built without LevelDB and RocksDB\n");
  return 1;
}
#endif
